#include "app/page/upload.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/files/batch.h"
#include "app/files/names.h"
#include "app/files/staging.h"
#include "app/page/upload_batches.h"
#include "app/page/upload_files.h"
#include "base/path_text.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace app::page {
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

// A Content-Length: a decimal count of at most 63 bits; nullopt when absent,
// -1 when it is not such a count.
std::optional<int64_t> BodyLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0) return -1;
  return n;
}

// The reserve is named: without it a refusal of less than the free space
// reads as a mistake. It is an item of its own, not a part of the free
// space, which on a nearly full disk is smaller than it.
base::Error NoSpace(int64_t need, int64_t free) {
  return i18n::Errf("이 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)",
                    files::SizeText(need), files::SizeText(std::max<int64_t>(free, 0)),
                    files::SizeText(files::kDiskReserve));
}

}  // namespace

base::Result<void> RoomForUpload(PageServer& page, int64_t need) {
  if (need <= 0) return {};
  auto out = page.Stage().SubDir(files::kStageOut);
  if (!out) return std::unexpected(i18n::Errf("임시 폴더를 만들지 못했습니다: %v", out.error()));
  const auto [free, known] = page.Stage().DiskFree(*out);
  if (known && need > free - files::kDiskReserve) return std::unexpected(NoSpace(need, free));
  return {};
}

bool ValidBatch(std::string_view batch) {
  return batch.size() >= 8 && batch.size() <= 40 && std::all_of(batch.begin(), batch.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<void> SaveUpload(PageServer& page, const UploadItem& item, const BodyReader& body) {
  const auto bad = [] { return std::unexpected(base::Error(std::string(i18n::T("잘못된 요청입니다")))); };
  if (!ValidBatch(item.batch)) return bad();
  const auto decoded = Unescape(item.path);
  if (!decoded) return bad();
  const auto rel = files::SafeRel(*decoded);
  if (!rel) return std::unexpected(base::Error(std::string(i18n::T("쓸 수 없는 파일 이름입니다"))));
  const bool is_dir = item.dir == "1";
  const auto length = BodyLength(item.length);
  if (length && *length < 0) return bad();

  auto out = page.Stage().SubDir(files::kStageOut);
  if (!out) return std::unexpected(i18n::Errf("임시 폴더를 만들지 못했습니다: %v", out.error()));

  // The space is asked before anything is made: a file that cannot fit
  // leaves nothing behind. Free space less the reserve that received
  // batches leave may be below zero; then only empty files fit.
  const auto [free, known] = page.Stage().DiskFree(*out);
  const int64_t budget = known ? free - files::kDiskReserve : INT64_MAX;
  if (!is_dir && length && *length > 0 && *length > budget) return std::unexpected(NoSpace(*length, free));

  const fs::path folder = *out / item.batch;
  UploadBatches& batches = page.Uploads();
  const auto claim = batches.ForUpload(item.batch, [&] { return MakeNewUploadDir(folder); });
  if (claim == UploadBatches::Claim::kRefused) return bad();
  std::vector<fs::path> made;
  if (claim == UploadBatches::Claim::kNew) made.push_back(folder);
  // On failure every folder this upload made goes again, newest first; a
  // folder that another upload has filled meanwhile stays (only an empty
  // folder is removed).
  bool ok = false;
  // The batch is forgotten only when its folder, made by this upload, is
  // gone again: then the page may open the same id afresh.
  struct Undo {
    UploadBatches& batches;
    const std::string& id;
    std::vector<fs::path>& made;
    const bool new_batch;
    const bool& ok;
    ~Undo() {
      bool batch_gone = false;
      if (!ok) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
          std::error_code ec;
          const bool removed = fs::remove(*it, ec);
          if (new_batch && it + 1 == made.rend()) batch_gone = removed;
        }
      }
      batches.Release(id, batch_gone);
    }
  } undo{batches, item.batch, made, claim == UploadBatches::Claim::kNew, ok};

  const fs::path rel_path = base::PathFromUTF8(*rel);
  const fs::path place = folder / rel_path;
  if (is_dir) {
    auto r = MakeUploadDirs(folder, rel_path, &made);
    ok = r.has_value();
    return r;
  }
  if (auto r = MakeUploadDirs(folder, rel_path.parent_path(), &made); !r) {
    return std::unexpected(i18n::Errf("임시 폴더를 만들지 못했습니다: %v", r.error()));
  }

  // The item itself is never a link that leads out of the batch.
  auto file = CreateUploadFile(place);
  if (!file) return std::unexpected(i18n::Errf("임시 파일을 만들지 못했습니다: %v", file.error()));
  std::optional<base::Error> failed;
  std::optional<base::Error> full;
  int64_t written = 0;
  const bool read_ok = body([&](std::string_view piece) {
    // A body without a length, or a longer one than it said, is held to the
    // same space as one that announced its size.
    int64_t after = 0;
    if (__builtin_add_overflow(written, static_cast<int64_t>(piece.size()), &after) || after > budget) {
      full = NoSpace(std::max(after, length.value_or(0)), free);
      return false;
    }
    if (auto wrote = WriteUploadPiece(*file, place, piece); !wrote) {
      failed = wrote.error();
      return false;
    }
    written = after;
    return true;
  });
  if (!read_ok && !failed && !full) failed = base::Error("the upload ended early");
  if (auto closed = CloseUploadFile(std::move(*file), place); !closed && !failed) failed = closed.error();
  if (full || failed) {
    RemoveUploadFile(place);
    if (full) return std::unexpected(*full);
    return std::unexpected(i18n::Errf("'%s'을(를) 읽지 못했습니다: %v", base::UTF8(place.filename()), *failed));
  }
  ok = true;

  int64_t ms = 0;
  const auto r = std::from_chars(item.time.data(), item.time.data() + item.time.size(), ms, 10);
  if (r.ec == std::errc() && r.ptr == item.time.data() + item.time.size() && ms > 0) files::SetTime(place, ms / 1000);
  return {};
}

base::Result<void> PageServer::sendDropped(const std::string& peer_id, const std::string& batch) {
  if (!ValidBatch(batch)) return std::unexpected(base::Error(std::string(i18n::T("잘못된 요청입니다"))));
  const fs::path folder = p_.staging.Dir(files::kStageOut) / batch;
  const auto drop = [folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  };
  switch (uploads_.StartSend(batch)) {
    case UploadBatches::Send::kStarted:
      break;
    case UploadBatches::Send::kUnknown:
      // Never this page's: whatever lies under the id goes, as it would for
      // any batch that is refused.
      drop();
      return std::unexpected(base::Error(std::string(i18n::T("보낼 파일이 없습니다"))));
    case UploadBatches::Send::kClosed:
      // Its send owns the folder now.
      return std::unexpected(base::Error(std::string(i18n::T("보낼 파일이 없습니다"))));
    case UploadBatches::Send::kBusy:
      return std::unexpected(base::Error(std::string(i18n::T("잘못된 요청입니다"))));
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(base::UTF8(it->path().filename()));
  }
  if (ec || names.empty()) {
    drop();
    return std::unexpected(base::Error(std::string(i18n::T("보낼 파일이 없습니다"))));
  }
  const auto link = p_.links.Find(peer_id);
  if (!link || link->IsDone()) {
    drop();
    return std::unexpected(base::Error(std::string(i18n::T("연결된 컴퓨터에만 보낼 수 있습니다"))));
  }
  if (!link->Peer().Files()) {
    drop();
    return std::unexpected(
        i18n::Errf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 파일을 받을 수 있습니다", link->Peer().Name()));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> sources;
  for (const auto& n : names) sources.push_back(base::UTF8(folder / base::PathFromUTF8(n)));
  const std::string name = link->Peer().Name();
  PageActions& actions = p_.actions;
  const bool started = spawn("send dropped files", [&actions, peer_id, sources, name, drop](std::stop_token) {
    if (auto sent = actions.SendFiles(peer_id, sources, files::kPurposeSave); !sent) {
      term::Printf("⚠ '%s'에 파일을 보내지 못했습니다: %v", name, sent.error());
    }
    drop();
  });
  if (!started) drop();
  return {};
}

}  // namespace app::page
