#include "app/upload.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "app/files/batch.h"
#include "app/files/names.h"
#include "app/files/staging.h"
#include "app/node.h"
#include "app/upload_files.h"
#include "i18n/i18n.h"
#include "ui/ui.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Percent-decoding of a path segment: "+" stays "+"; a "%" must be followed
// by two hexadecimal digits.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    unsigned v = 0;
    const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(v));
    i += 2;
  }
  return out;
}

}  // namespace

bool ValidBatch(std::string_view batch) {
  return batch.size() >= 8 && batch.size() <= 40 && std::all_of(batch.begin(), batch.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<void> SaveUpload(Node& node, const UploadItem& item, const BodyReader& body) {
  const auto bad = [] { return std::unexpected(base::Error(std::string(i18n::T("잘못된 요청입니다")))); };
  if (!ValidBatch(item.batch)) return bad();
  const auto decoded = Unescape(item.path);
  if (!decoded) return bad();
  const auto rel = SafeRel(*decoded);
  if (!rel) return std::unexpected(base::Error(std::string(i18n::T("쓸 수 없는 파일 이름입니다"))));

  auto out = node.Stage().SubDir(kStageOut);
  if (!out) return std::unexpected(i18n::Errf("임시 폴더를 만들지 못했습니다: %v", out.error()));
  const fs::path rel_path = fs::path(item.batch) / *rel;
  const fs::path place = *out / rel_path;
  if (item.dir == "1") return MakeUploadDirs(*out, rel_path);
  if (auto made = MakeUploadDirs(*out, rel_path.parent_path()); !made) {
    return std::unexpected(i18n::Errf("임시 폴더를 만들지 못했습니다: %v", made.error()));
  }

  // The item itself is never a link that leads out of the batch.
  auto file = CreateUploadFile(place);
  if (!file) return std::unexpected(i18n::Errf("임시 파일을 만들지 못했습니다: %v", file.error()));
  std::optional<base::Error> failed;
  const bool read_ok = body([&](std::string_view piece) {
    if (auto wrote = WriteUploadPiece(*file, place, piece); !wrote) {
      failed = wrote.error();
      return false;
    }
    return true;
  });
  if (!read_ok && !failed) failed = base::Error("the upload ended early");
  if (auto closed = CloseUploadFile(std::move(*file), place); !closed && !failed) failed = closed.error();
  if (failed) {
    RemoveUploadFile(place);
    return std::unexpected(i18n::Errf("'%s'을(를) 읽지 못했습니다: %v", place.filename().string(), *failed));
  }

  int64_t ms = 0;
  const auto r = std::from_chars(item.time.data(), item.time.data() + item.time.size(), ms, 10);
  if (r.ec == std::errc() && r.ptr == item.time.data() + item.time.size() && ms > 0) SetTime(place, ms / 1000);
  return {};
}

base::Result<void> SendDropped(Node& node, const std::string& peer_id, const std::string& batch) {
  if (!ValidBatch(batch)) return std::unexpected(base::Error(std::string(i18n::T("잘못된 요청입니다"))));
  const fs::path folder = node.Stage().Dir(kStageOut) / batch;
  const auto drop = [folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  };
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec || names.empty()) {
    drop();
    return std::unexpected(base::Error(std::string(i18n::T("보낼 파일이 없습니다"))));
  }
  const auto link = node.Links().Find(peer_id);
  if (!link || link->IsDone()) {
    drop();
    return std::unexpected(base::Error(std::string(i18n::T("연결된 컴퓨터에만 보낼 수 있습니다"))));
  }
  if (!link->PeerFiles()) {
    drop();
    return std::unexpected(
        i18n::Errf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 파일을 받을 수 있습니다", link->Name()));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> sources;
  for (const auto& n : names) sources.push_back((folder / n).string());
  const std::string name = link->Name();
  const bool started = node.Spawn("send dropped files", [&node, peer_id, sources, name, drop](std::stop_token) {
    if (auto sent = node.SendFiles(peer_id, sources, kPurposeSave); !sent) {
      ui::Printf("⚠ '%s'에 파일을 보내지 못했습니다: %v", name, sent.error());
    }
    drop();
  });
  if (!started) drop();
  return {};
}

}  // namespace app
