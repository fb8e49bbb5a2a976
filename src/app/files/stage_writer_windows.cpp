// Windows has no folder descriptors to resolve names against: each segment
// is checked to be a real folder (never a link or junction) as it is made or
// entered, and the file itself is created without following a link. The
// names are UTF-8.
#include <io.h>

#include <cerrno>

#include "app/files/stage_writer.h"
#include "base/path_text.h"
#include "base/system.h"
#include "base/try.h"
#include "base/win_files.h"

namespace app::files {

namespace {

base::Result<std::filesystem::path> joined(const std::filesystem::path& base, std::string_view rel) {
  std::filesystem::path at = base;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string_view seg = rel.substr(start, slash - start);
    start = slash + 1;
    if (seg.empty()) continue;
    at /= base::PathFromUTF8(seg);
    TRY(base::win::MakeRealDir(at));
  }
  return at;
}

}  // namespace

base::Result<StageWriter> StageWriter::Open(const std::filesystem::path& dir) {
  if (!base::win::IsRealDir(dir)) return base::Fail(base::Error("open " + base::UTF8(dir) + ": not a folder"));
  return StageWriter(base::Fd(), dir);
}

base::Result<base::Fd> StageWriter::dirAt(std::string_view) { return base::Fd(); }

base::Result<void> StageWriter::MakeDirs(std::string_view rel) {
  TRY(joined(path_, rel));
  return {};
}

base::Result<base::Fd> StageWriter::Create(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  const std::filesystem::path at = TRY(joined(path_, parent));
  return base::win::CreateNoFollow(at / base::PathFromUTF8(name));
}

base::Result<void> StageWriter::Write(const base::Fd& f, std::string_view data) {
  return base::system::WriteAll(f.Get(), data);
}

base::Result<void> StageWriter::Close(base::Fd f, int64_t unix_seconds) {
  base::win::SetTimes(f.Get(), unix_seconds);
  if (::_close(f.Release()) != 0) return base::Fail(base::Error::FromSyscall("close", errno));
  return {};
}

}  // namespace app::files
