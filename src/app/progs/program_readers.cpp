#include "app/progs/program_readers.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cerrno>

#include "base/format.h"
#include "base/system.h"
#include "base/try.h"

namespace app::progs {

namespace {

base::Error fail(std::string text) { return base::Errorf("%s", text); }

class PlainReader : public ProgramReader {
 public:
  PlainReader(base::Fd fd, int64_t size) : fd_(std::move(fd)), left_(size) {}

  base::Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    if (left_ == 0) {
      // One more byte would mean the file grew after it was measured.
      char probe;
      const size_t n = TRY(base::system::Read(fd_.Get(), std::span<char>(&probe, 1)));
      if (n != 0) return base::Fail(fail("program file grew while it was sent"));
      return 0;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    const size_t n = TRY(base::system::Read(fd_.Get(), std::span<char>(reinterpret_cast<char*>(buf.data()), want)));
    if (n == 0) return base::Fail(fail("program file shrank while it was sent"));
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  base::Fd fd_;
  int64_t left_;
};

class GzipReader : public ProgramReader {
 public:
  GzipReader(base::Fd fd, int64_t max_size) : fd_(std::move(fd)), max_size_(max_size) {}
  ~GzipReader() override {
    if (started_) inflateEnd(&z_);
  }

  base::Result<void> Start() {
    // 16 + MAX_WBITS: a gzip wrapper, not a raw or zlib stream.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return base::Fail(fail("gzip: cannot start"));
    started_ = true;
    // The header is read now, so a file that is no gzip fails at open.
    TRY(fill());
    if (z_.avail_in < 3 || in_[0] != 0x1f || in_[1] != 0x8b || in_[2] != 8)
      return base::Fail(fail("gzip: invalid header"));
    return {};
  }

  base::Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    for (;;) {
      if (ended_) {
        // A further gzip member may follow; anything else is damage.
        if (z_.avail_in == 0) TRY(fill());
        if (z_.avail_in == 0) return 0;
        if (inflateReset(&z_) != Z_OK) return base::Fail(fail("gzip: cannot restart"));
        ended_ = false;
      }
      if (z_.avail_in == 0) {
        TRY(fill());
        if (z_.avail_in == 0) return base::Fail(fail("gzip: unexpected end of file"));
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf.data());
      z_.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const size_t n = buf.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && n == 0 && z_.avail_in == 0)) {
        return base::Fail(fail(base::Sprintf("gzip: %s", z_.msg != nullptr ? z_.msg : "damaged data")));
      }
      out_total_ += static_cast<int64_t>(n);
      if (out_total_ > max_size_) return base::Fail(fail("gzip: unpacked program file too large"));
      if (n > 0) return n;
    }
  }

 private:
  base::Result<void> fill() {
    const size_t n =
        TRY(base::system::Read(fd_.Get(), std::span<char>(reinterpret_cast<char*>(in_.data()), in_.size())));
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(n);
    return {};
  }

  base::Fd fd_;
  int64_t max_size_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;
  int64_t out_total_ = 0;
  std::array<Bytef, 65536> in_{};
};

class ZipReader : public ProgramReader {
 public:
  ZipReader(unzFile zip, int64_t size) : zip_(zip), left_(size) {}
  ~ZipReader() override {
    if (entry_open_) unzCloseCurrentFile(zip_);
    unzClose(zip_);
  }

  base::Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    const unsigned want = static_cast<unsigned>(std::min<size_t>(buf.size(), 1u << 30));
    const int n = unzReadCurrentFile(zip_, buf.data(), want);
    if (n < 0) return base::Fail(fail(base::Sprintf("zip: damaged entry (%d)", n)));
    if (n == 0) {
      if (left_ != 0) return base::Fail(fail("zip: entry shorter than its size"));
      // Closing the entry checks its checksum.
      entry_open_ = false;
      if (unzCloseCurrentFile(zip_) != UNZ_OK) return base::Fail(fail("zip: entry checksum mismatch"));
      return 0;
    }
    left_ -= n;
    if (left_ < 0) return base::Fail(fail("zip: entry longer than its size"));
    return static_cast<size_t>(n);
  }

  bool entry_open_ = true;

 private:
  unzFile zip_;
  int64_t left_;
};

}  // namespace

base::Result<OpenedProgram> OpenPlainProgram(base::Fd fd) {
  const int64_t size = TRY(base::system::Fstat(fd.Get())).st_size;
  return OpenedProgram{std::make_unique<PlainReader>(std::move(fd), size), size};
}

base::Result<OpenedProgram> OpenGzipProgram(base::Fd fd, int64_t max_size) {
  auto reader = std::make_unique<GzipReader>(std::move(fd), max_size);
  TRY(reader->Start());
  return OpenedProgram{std::move(reader), -1};
}

base::Result<OpenedProgram> OpenZipProgram(const std::string& zip_path, const std::string& entry) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) return base::Fail(fail(base::Sprintf("zip: cannot open %s", zip_path)));
  // 1: names compare case-sensitively; the entry must match exactly.
  if (unzLocateFile(zip, entry.c_str(), 1) != UNZ_OK) {
    unzClose(zip);
    return base::Fail(base::Error::Wrap(base::Sprintf("open %s in %s: no such file or directory", entry, zip_path),
                                        base::Error::FromSyscall("open", ENOENT)));
  }
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      unzOpenCurrentFile(zip) != UNZ_OK) {
    unzClose(zip);
    return base::Fail(fail(base::Sprintf("zip: cannot open %s in %s", entry, zip_path)));
  }
  const int64_t size = static_cast<int64_t>(info.uncompressed_size);
  return OpenedProgram{std::make_unique<ZipReader>(zip, size), size};
}

namespace {

// Copies a reader to a new file at `out_path`, synced; at most `max_size` bytes.
base::Result<void> drainTo(ProgramReader& reader, const std::string& out_path, int64_t max_size) {
  base::Fd out = TRY(base::system::Open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
  std::array<std::byte, 65536> buf{};
  int64_t total = 0;
  for (;;) {
    const size_t n = TRY(reader.Read(buf));
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    if (total > max_size) return base::Fail(fail("unpacked program file too large"));
    TRY(base::system::WriteAll(out.Get(), std::string_view(reinterpret_cast<const char*>(buf.data()), n)));
  }
  if (total == 0) return base::Fail(fail("empty program inside"));
  TRY(base::system::Fsync(out.Get()));
  TRY(out.Close());
  return {};
}

// Walks the central directory: every entry it lists must be readable there,
// and the count must match the one its end record gives.
base::Result<void> checkCentralDirectory(const std::string& zip_path) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) return base::Fail(fail("zip: no central directory at the end"));
  unz_global_info64 global{};
  int rc = unzGetGlobalInfo64(zip, &global);
  uint64_t seen = 0;
  if (rc == UNZ_OK) {
    for (rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) ++seen;
  }
  unzClose(zip);
  if (rc != UNZ_END_OF_LIST_OF_FILE || seen != global.number_entry || seen == 0)
    return base::Fail(fail("zip: damaged central directory"));
  return {};
}

}  // namespace

base::Result<void> UnpackCloseEndedBody(const std::string& body_path, const std::string& out_path,
                                        const std::string& zip_entry, int64_t max_size) {
  unsigned char magic[4] = {};
  {
    base::Fd fd = TRY(base::system::Open(body_path, O_RDONLY | O_CLOEXEC));
    size_t got = 0;
    while (got < sizeof magic) {
      const size_t n =
          TRY(base::system::Read(fd.Get(), std::span<char>(reinterpret_cast<char*>(magic) + got, sizeof magic - got)));
      if (n == 0) break;
      got += n;
    }
    if (got < sizeof magic) return base::Fail(fail("too short to check"));
  }
  if (magic[0] == 0x1f && magic[1] == 0x8b) {
    base::Fd fd = TRY(base::system::Open(body_path, O_RDONLY | O_CLOEXEC));
    OpenedProgram gz = TRY(OpenGzipProgram(std::move(fd), max_size));
    return drainTo(*gz.reader, out_path, max_size);
  }
  if (magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4) {
    TRY(checkCentralDirectory(body_path));
    if (zip_entry.empty()) return base::Fail(fail("zip: an archive serves no program for this system"));
    OpenedProgram entry = TRY(OpenZipProgram(body_path, zip_entry));
    if (entry.size > max_size) return base::Fail(fail("zip: program inside too large"));
    return drainTo(*entry.reader, out_path, max_size);
  }
  return base::Fail(fail("no length and no chunks"));
}

}  // namespace app::progs
