#include <fcntl.h>
#include <unistd.h>

#include "base/system.h"
#include "vfile/staged_file.h"

namespace vfile {

base::Result<StagedFile> StagedFile::Open(const std::filesystem::path& path) {
  auto fd = base::system::Open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return base::Fail(fd.error());
  StagedFile f;
  f.h_ = fd->Release();
  return f;
}

void StagedFile::Reset() {
  if (h_ == kNone) return;
  ::close(static_cast<int>(h_));
  h_ = kNone;
}

base::Result<size_t> StagedFile::ReadAt(std::span<char> buf, int64_t offset) {
  auto r = base::system::Pread(static_cast<int>(h_), buf, offset);
  if (!r) return base::Fail(base::Error::FromSyscall("read", r.error().Errno()));
  return *r;
}

}  // namespace vfile
