// Reading a source file for sending: holes come out as zeros without being
// read, data as written, and a file cut short while it is read still fails.
#include "app/files/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "files_fixture.h"

namespace app {
namespace {

constexpr int64_t kMiB = 1 << 20;

// A file of `size` bytes that holds only the given runs of data; the rest
// is never written, so it is a hole where the file system makes holes.
// Answers the bytes the file holds.
std::string MakeFile(const std::filesystem::path& p, int64_t size,
                     const std::vector<std::pair<int64_t, std::string>>& runs) {
  std::string want(static_cast<size_t>(size), '\0');
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  for (const auto& [at, data] : runs) {
    EXPECT_EQ(::pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
    want.replace(static_cast<size_t>(at), data.size(), data);
  }
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return want;
}

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return s;
}

TEST(SourceReader, GivesTheFileBytesInPiecesOfEveryLayout) {
  struct Case {
    const char* name;
    int64_t size;
    std::vector<std::pair<int64_t, std::string>> runs;
  };
  const std::vector<Case> cases = {
      {"dense", 100000, {{0, Pattern(100000, 'a')}}},
      {"all hole", 3 * kMiB + 5, {}},
      {"data at both ends, hole between", 5 * kMiB, {{0, Pattern(70000, 'b')}, {5 * kMiB - 9000, Pattern(9000, 'c')}}},
      {"islands across piece borders",
       4 * kMiB,
       {{32768 - 10, Pattern(20, 'd')}, {kMiB + 4096, Pattern(8192, 'e')}, {3 * kMiB - 1, Pattern(3, 'f')}}},
      {"trailing hole", 2 * kMiB + 123, {{0, Pattern(4096, 'g')}}},
      {"leading hole", 2 * kMiB, {{2 * kMiB - 4096, Pattern(4096, 'h')}}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{32768}, size_t{4093}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      testing::TempDir dir;
      const auto path = dir.Path() / "f.bin";
      const std::string want = MakeFile(path, c.size, c.runs);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      files::SourceReader reader(fd);
      std::string got;
      std::string buf;
      for (int64_t left = c.size; left > 0;) {
        // Stale bytes in the buffer must never survive into a piece.
        buf.assign(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece))), '\x7f');
        auto r = reader.ReadExact(buf);
        ASSERT_TRUE(r) << r.error().Text();
        got += buf;
        left -= static_cast<int64_t>(buf.size());
      }
      // The file ends where it was listed: one byte more is an error.
      char extra = 0;
      EXPECT_FALSE(reader.ReadExact(std::span<char>(&extra, 1)));
      ::close(fd);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(SourceReader, AFileCutShortWhileReadFails) {
  // Cut inside data and inside a hole: the rest of the listed size cannot
  // be read either way, at the latest a hole span after the cut.
  for (const bool cut_in_hole : {false, true}) {
    SCOPED_TRACE(cut_in_hole ? "cut in a hole" : "cut in data");
    testing::TempDir dir;
    const auto path = dir.Path() / "f.bin";
    const int64_t size = 4 * kMiB;
    MakeFile(path, size,
             cut_in_hole ? std::vector<std::pair<int64_t, std::string>>{}
                         : std::vector<std::pair<int64_t, std::string>>{{0, Pattern(size, 'x')}});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    files::SourceReader reader(fd);
    std::string buf(32768, '\0');
    ASSERT_TRUE(reader.ReadExact(buf));
    ASSERT_EQ(::truncate(path.c_str(), 65536), 0);
    bool failed = false;
    for (int64_t read = 32768; read < size && !failed; read += 32768) failed = !reader.ReadExact(buf);
    ::close(fd);
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace app
