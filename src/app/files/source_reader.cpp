#include "app/files/source_reader.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/system.h"
#include "base/try.h"

namespace app::files {

namespace {

constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

base::Error endedEarly() { return base::Error("unexpected EOF"); }

}  // namespace

base::Result<void> SourceReader::probe() {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  if (holes_known_) {
    const off_t data = ::lseek(fd_, static_cast<off_t>(pos_), SEEK_DATA);
    offset_stale_ = true;
    if (data == static_cast<off_t>(pos_)) {
      const off_t hole = ::lseek(fd_, static_cast<off_t>(pos_), SEEK_HOLE);
      // Without an answer the rest is read as data.
      data_end_ = hole > static_cast<off_t>(pos_) ? static_cast<int64_t>(hole) : kNoEnd;
      return {};
    }
    if (data > static_cast<off_t>(pos_)) {
      hole_end_ = std::min(static_cast<int64_t>(data), pos_ + kHoleSpan);
      return {};
    }
    if (data < 0 && errno == ENXIO) {
      // No data from here on: a hole up to the end, or the end itself.
      const int64_t size = TRY(base::system::Fstat(fd_)).st_size;
      if (size <= pos_) return base::Fail(endedEarly());
      hole_end_ = std::min(size, pos_ + kHoleSpan);
      return {};
    }
    // The file system does not say (or answered nonsense): read everything.
    holes_known_ = false;
  }
#endif
  data_end_ = kNoEnd;
  return {};
}

base::Result<void> SourceReader::readData(std::span<char> buf) {
  if (offset_stale_) {
    if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) != static_cast<off_t>(pos_)) {
      return base::Fail(base::Error::FromSyscall("lseek", errno));
    }
    offset_stale_ = false;
  }
  size_t got = 0;
  while (got < buf.size()) {
    const size_t n = TRY(base::system::Read(fd_, buf.subspan(got)));
    if (n == 0) return base::Fail(endedEarly());
    got += n;
    pos_ += static_cast<int64_t>(n);
  }
  return {};
}

base::Result<void> SourceReader::ReadExact(std::span<char> buf) {
  while (!buf.empty()) {
    if (pos_ >= data_end_ && pos_ >= hole_end_) TRY(probe());
    if (pos_ < data_end_) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(data_end_ - pos_, static_cast<int64_t>(buf.size())));
      TRY(readData(buf.first(n)));
      buf = buf.subspan(n);
    } else {
      const size_t n = static_cast<size_t>(std::min<int64_t>(hole_end_ - pos_, static_cast<int64_t>(buf.size())));
      std::memset(buf.data(), 0, n);
      pos_ += static_cast<int64_t>(n);
      offset_stale_ = true;
      buf = buf.subspan(n);
    }
  }
  return {};
}

}  // namespace app::files
