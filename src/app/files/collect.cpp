#include "app/files/collect.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/files/batch.h"
#include "app/files/names.h"
#include "base/path_text.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "i18n/nfc.h"

namespace app::files {

namespace fs = std::filesystem;

namespace {

int64_t unixSeconds(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

class Collector {
 public:
  explicit Collector(int64_t limit) : limit_(limit) {}

  base::Result<void> add(proto::FileItem item, std::string source) {
    out_.list.total += item.size;
    out_.list.items.push_back(std::move(item));
    out_.sources.push_back(std::move(source));
    if (out_.list.items.size() > kMaxFileItems) {
      return base::Fail(i18n::Errf("파일이 너무 많습니다(%d개 넘음)", static_cast<int64_t>(kMaxFileItems)));
    }
    if (limit_ > 0 && out_.list.total > limit_) {
      return base::Fail(i18n::Errf("파일이 너무 커서 보내지 않았습니다(%s 넘음)", SizeText(limit_)));
    }
    return {};
  }

  // Walks `dir`, whose items go under `prefix` ("top" or "top/sub").
  base::Result<void> walk(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(base::UTF8(it->path().filename()));
    }
    // A folder that cannot be listed keeps its own item and loses its
    // contents; so does one that fails part way.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const fs::path p = dir / base::PathFromUTF8(name);
      std::error_code e2;
      const fs::file_status st = fs::symlink_status(p, e2);
      if (e2) continue;
      std::string inner = name;
      std::replace(inner.begin(), inner.end(), '\\', '_');
      const std::string path = i18n::NFC(prefix + "/" + inner);
      if (fs::is_directory(st)) {
        if (JunkFile(name)) {
          // A junk-named folder is not listed, but its contents are, under it.
          TRY(walk(p, path));
          continue;
        }
        proto::FileItem item;
        item.path = path;
        item.dir = true;
        item.time = unixSeconds(p);
        TRY(add(std::move(item), {}));
        TRY(walk(p, path));
      } else if (fs::is_regular_file(st) && !JunkFile(name)) {
        const auto size = fs::file_size(p, e2);
        if (e2) continue;
        proto::FileItem item;
        item.path = path;
        item.size = static_cast<int64_t>(size);
        item.time = unixSeconds(p);
        TRY(add(std::move(item), base::UTF8(p)));
      }
    }
    return {};
  }

  base::Result<void> top(const std::string& path) {
    const fs::path p = base::PathFromUTF8(path);
    std::string last = base::UTF8(p.filename());
    if (last.empty()) last = base::UTF8(p.parent_path().filename());
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return base::Fail(i18n::Errf("'%s'을(를) 찾을 수 없습니다", last));
    if (!fs::is_directory(st) && !fs::is_regular_file(st)) return {};
    const std::string name = UniqueName(CleanName(last), used_);
    proto::FileItem item;
    item.path = name;
    item.time = unixSeconds(p);
    if (fs::is_directory(st)) {
      item.dir = true;
      TRY(add(std::move(item), {}));
      // A symbolic link to a folder is listed but not walked.
      std::error_code e2;
      if (fs::is_symlink(fs::symlink_status(p, e2))) return {};
      return walk(p, name);
    }
    item.size = static_cast<int64_t>(fs::file_size(p, ec));
    if (ec) return base::Fail(i18n::Errf("'%s'을(를) 찾을 수 없습니다", last));
    return add(std::move(item), path);
  }

  Collected take() { return std::move(out_); }
  bool empty() const { return out_.list.items.empty(); }

 private:
  int64_t limit_;
  std::set<std::string> used_;
  Collected out_;
};

}  // namespace

base::Result<Collected> CollectFiles(const std::vector<std::string>& paths, int64_t limit) {
  Collector c(limit);
  for (const std::string& p : paths) TRY(c.top(p));
  if (c.empty()) return base::Fail(base::Error(std::string(i18n::T("보낼 파일이 없습니다"))));
  return c.take();
}

}  // namespace app::files
