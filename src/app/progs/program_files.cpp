#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/progs/program_readers.h"
#include "app/progs/programs.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/system.h"
#include "base/try.h"
#include "install/install_files.h"

namespace app::progs {

namespace {

struct Target {
  std::string_view key;
  std::string_view file;
  std::string_view route;
};

constexpr Target kTargets[] = {
    {"darwin", "KestrelPass-mac", "/f/mac"},
    {"windows", "KestrelPass.exe", "/f/win"},
    {"linux-x64", "KestrelPass-linux-x64", "/f/linux-x64"},
    {"linux-arm64", "KestrelPass-linux-arm64", "/f/linux-arm64"},
};

const Target* findTarget(std::string_view key) {
  for (const auto& t : kTargets) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

base::Error notFound(std::string_view target) {
  return base::Error::Wrap(base::Sprintf("open %s: no such file or directory", target),
                           base::Error::FromSyscall("open", ENOENT));
}

}  // namespace

std::string_view ProgramFile(std::string_view target) {
  const Target* t = findTarget(target);
  return t != nullptr ? t->file : std::string_view();
}

std::string_view ProgramRoute(std::string_view target) {
  const Target* t = findTarget(target);
  return t != nullptr ? t->route : std::string_view();
}

std::string SelfTarget(std::string_view os, std::string_view arch) {
  if (os == "linux") return arch == "arm64" ? "linux-arm64" : "linux-x64";
  return std::string(os);
}

std::string FindMacZip(const std::string& folder) {
  namespace fs = std::filesystem;
  // The names "KestrelPass_*_macOS.zip" that release downloads carry.
  constexpr std::string_view kHead = "KestrelPass_";
  constexpr std::string_view kTail = "_macOS.zip";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(base::PathFromUTF8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::UTF8(it->path().filename());
    if (name.size() >= kHead.size() + kTail.size() && name.starts_with(kHead) && name.ends_with(kTail)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  names.push_back("KestrelPass-mac.zip");
  std::string best;
  fs::file_time_type best_time{};
  for (const std::string& name : names) {
    const fs::path path = base::PathFromUTF8(folder) / base::PathFromUTF8(name);
    std::error_code e2;
    if (!fs::is_regular_file(path, e2)) continue;
    const fs::file_time_type t = fs::last_write_time(path, e2);
    if (e2) continue;
    if (best.empty() || t > best_time) {
      best = base::UTF8(path);
      best_time = t;
    }
  }
  return best;
}

Programs::Programs(Options o, const files::Staging& staging) : o_(std::move(o)), staging_(staging) {}

std::string Programs::BinaryFor(std::string_view target) const {
  const std::string_view file = ProgramFile(target);
  if (file.empty()) return "";
  std::vector<std::string> candidates;
  if (target == SelfTarget(o_.os, o_.arch)) candidates.push_back(o_.self_path);
  if (!o_.files_dir.empty()) {
    const std::string base = base::UTF8(base::PathFromUTF8(o_.files_dir) / base::PathFromUTF8(file));
    candidates.push_back(base);
    candidates.push_back(base + ".gz");
  }
  for (const std::string& c : candidates) {
    if (!c.empty() && install::FileExists(c)) return c;
  }
  return CachedBinary(target);
}

bool Programs::CanServe(std::string_view target) const {
  if (target == "linux") return CanServe("linux-x64") || CanServe("linux-arm64");
  if (!BinaryFor(target).empty()) return true;
  return target == "darwin" && !o_.files_dir.empty() && !FindMacZip(o_.files_dir).empty();
}

base::Result<OpenedProgram> Programs::OpenBinary(std::string_view target) const {
  const std::string path = BinaryFor(target);
  if (!path.empty()) {
    base::Fd fd = TRY(base::system::Open(path, O_RDONLY | O_CLOEXEC));
    if (path.ends_with(".gz")) return OpenGzipProgram(std::move(fd), o_.max_size);
    return OpenPlainProgram(std::move(fd));
  }
  if (target == "darwin" && !o_.files_dir.empty()) {
    if (const std::string zip = FindMacZip(o_.files_dir); !zip.empty()) {
      auto opened = OpenZipProgram(zip, kMacEntry);
      // An archive without the executable serves nothing, like a missing file.
      if (opened || opened.error().Errno() != ENOENT) return opened;
    }
  }
  return base::Fail(notFound(target));
}

}  // namespace app::progs
