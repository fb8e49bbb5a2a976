#include "app/progs/programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/files/staging.h"
#include "app/progs/stub_http.h"
#include "fakes/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testing_files::TempDir;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& [name, body] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, body.data(), static_cast<unsigned>(body.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

void SetTime(const fs::path& path, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads a stream to its end in small pieces; the error text when it fails.
struct Drained {
  std::string bytes;
  std::string error;
};
Drained Drain(progs::ProgramReader& r) {
  Drained d;
  std::byte buf[1000];
  for (;;) {
    auto n = r.Read(buf);
    if (!n) {
      d.error = n.error().Text();
      return d;
    }
    if (*n == 0) return d;
    d.bytes.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// A node's program files: a files folder, a staging area and the running
// program, on a Linux x86-64 computer unless a test says otherwise.
struct Fixture {
  TempDir dir;
  fs::path files = dir.Path() / "files";
  fs::path self = dir.Path() / "self" / "KestrelPass-linux-x64";
  files::Staging staging{(dir.Path() / "stage").string(), nullptr, nullptr};

  progs::Programs Make(std::string os = "linux", std::string arch = "amd64", bool with_self = true) {
    fs::create_directories(files);
    if (with_self) WriteFile(self, "running program");
    progs::Programs::Options o;
    o.os = std::move(os);
    o.arch = std::move(arch);
    o.version = "2.0.1";
    o.self_path = with_self ? self.string() : "";
    o.files_dir = files.string();
    return progs::Programs(o, staging);
  }
  fs::path Bin() const { return dir.Path() / "stage" / "bin"; }
};

TEST(ProgramFiles, ChoosesTheFileForEachTarget) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // in the files folder
    std::vector<std::string> folders;                        // folders in the files folder
    const char* target;
    std::string want;  // file name in the files folder, "SELF" or empty
  } cases[] = {
      {"own target from the running program", {}, {}, "linux-x64", "SELF"},
      {"other Linux from a compressed file",
       {{"KestrelPass-linux-arm64.gz", "x"}},
       {},
       "linux-arm64",
       "KestrelPass-linux-arm64.gz"},
      {"plain before compressed",
       {{"KestrelPass-linux-arm64", "p"}, {"KestrelPass-linux-arm64.gz", "x"}},
       {},
       "linux-arm64",
       "KestrelPass-linux-arm64"},
      {"a folder is skipped", {{"KestrelPass.exe.gz", "x"}}, {"KestrelPass.exe"}, "windows", "KestrelPass.exe.gz"},
      {"mac file before any archive",
       {{"KestrelPass-mac", "m"}, {"KestrelPass-mac.zip", "z"}},
       {},
       "darwin",
       "KestrelPass-mac"},
      {"an archive is no binary", {{"KestrelPass-mac.zip", "z"}}, {}, "darwin", ""},
      {"unknown target", {{"KestrelPass-freebsd", "f"}}, {}, "freebsd", ""},
      {"the word linux has no file", {}, {}, "linux", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs p = f.Make();
    for (const auto& [name, body] : c.files) WriteFile(f.files / name, body);
    for (const auto& name : c.folders) fs::create_directories(f.files / name);
    const std::string want = c.want.empty() ? "" : c.want == "SELF" ? f.self.string() : (f.files / c.want).string();
    EXPECT_EQ(p.BinaryFor(c.target), want) << c.what;
  }
}

TEST(ProgramFiles, WhatCanBeServed) {
  struct Case {
    const char* what;
    bool with_self;
    std::vector<std::string> files;
    std::vector<std::string> yes, no;
  } cases[] = {
      {"only the running program", true, {}, {"linux", "linux-x64"}, {"linux-arm64", "darwin", "windows", "freebsd"}},
      {"only a compressed arm64 file",
       false,
       {"KestrelPass-linux-arm64.gz"},
       {"linux", "linux-arm64"},
       {"linux-x64", "darwin", "windows"}},
      {"a versioned Mac archive", false, {"KestrelPass_2.0.1_macOS.zip"}, {"darwin"}, {"linux", "windows"}},
      {"a Windows program", false, {"KestrelPass.exe"}, {"windows"}, {"linux", "darwin"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs p = f.Make("linux", "amd64", c.with_self);
    for (const auto& name : c.files) WriteFile(f.files / name, "x");
    for (const auto& t : c.yes) EXPECT_TRUE(p.CanServe(t)) << c.what << ": " << t;
    for (const auto& t : c.no) EXPECT_FALSE(p.CanServe(t)) << c.what << ": " << t;
  }
}

TEST(ProgramFiles, SelfTargetFollowsTheArchitecture) {
  EXPECT_EQ(progs::SelfTarget("linux", "amd64"), "linux-x64");
  EXPECT_EQ(progs::SelfTarget("linux", "arm64"), "linux-arm64");
  EXPECT_EQ(progs::SelfTarget("windows", "amd64"), "windows");
  EXPECT_EQ(progs::SelfTarget("darwin", "arm64"), "darwin");
}

TEST(ProgramFiles, FindsTheNewestMacArchive) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, time_t>> files;
    std::string want;
  } cases[] = {
      {"none", {}, ""},
      {"newer versioned archive",
       {{"KestrelPass_2.0.0_macOS.zip", 2000}, {"KestrelPass_2.0.1_macOS.zip", 1000}},
       "KestrelPass_2.0.0_macOS.zip"},
      {"equal times: first by name",
       {{"KestrelPass_2.0.1_macOS.zip", 1000}, {"KestrelPass_2.0.0_macOS.zip", 1000}},
       "KestrelPass_2.0.0_macOS.zip"},
      {"the plain archive newer than both",
       {{"KestrelPass_2.0.0_macOS.zip", 1000}, {"KestrelPass_2.0.1_macOS.zip", 1000}, {"KestrelPass-mac.zip", 3000}},
       "KestrelPass-mac.zip"},
      {"the plain archive as old loses",
       {{"KestrelPass_2.0.0_macOS.zip", 1000}, {"KestrelPass-mac.zip", 1000}},
       "KestrelPass_2.0.0_macOS.zip"},
      {"names that do not match", {{"KestrelPass_2.0.0_linux.zip", 1000}, {"kestrelpass-mac.zip", 2000}}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, t] : c.files) {
      WriteFile(dir.Path() / name, "z");
      SetTime(dir.Path() / name, t);
    }
    const std::string want = c.want.empty() ? "" : (dir.Path() / c.want).string();
    EXPECT_EQ(progs::FindMacZip(dir.Path().string()), want) << c.what;
  }
  TempDir dir;
  fs::create_directories(dir.Path() / "KestrelPass-mac.zip");
  EXPECT_EQ(progs::FindMacZip(dir.Path().string()), "") << "a folder is no archive";
  EXPECT_EQ(progs::FindMacZip((dir.Path() / "missing").string()), "");
}

TEST(ProgramFiles, StreamsPlainCompressedAndArchivedFiles) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  Fixture f;
  progs::Programs p = f.Make();
  // Two gzip members one after the other unpack as one file, as gzip does.
  WriteFile(f.files / "KestrelPass-linux-arm64.gz", Gzip(big.substr(0, 70000)) + Gzip(big.substr(70000)));
  WriteFile(f.files / "KestrelPass.exe", big);
  WriteZip(f.files / "KestrelPass-mac.zip",
           {{"KestrelPass.app/Contents/Info.plist", "plist"}, {"KestrelPass.app/Contents/MacOS/KestrelPass", big}});
  struct Case {
    const char* target;
    int64_t size;
    std::string bytes;
  } cases[] = {
      {"linux-x64", 15, "running program"},
      {"linux-arm64", -1, big},
      {"windows", static_cast<int64_t>(big.size()), big},
      {"darwin", static_cast<int64_t>(big.size()), big},
  };
  for (const auto& c : cases) {
    auto opened = p.OpenBinary(c.target);
    ASSERT_TRUE(opened) << c.target << ": " << opened.error().Text();
    EXPECT_EQ(opened->size, c.size) << c.target;
    Drained d = Drain(*opened->reader);
    EXPECT_EQ(d.error, "") << c.target;
    EXPECT_TRUE(d.bytes == c.bytes) << c.target << ": " << d.bytes.size() << " bytes";
  }
}

TEST(ProgramFiles, MissingOrMisplacedFilesAreNotFound) {
  Fixture f;
  progs::Programs p = f.Make("windows", "amd64", false);
  WriteZip(f.files / "KestrelPass-mac.zip",
           {{"Other.app/Contents/MacOS/KestrelPass", "x"}, {"kestrelpass.app/Contents/MacOS/KestrelPass", "x"}});
  for (const char* target : {"darwin", "linux-x64", "freebsd"}) {
    auto opened = p.OpenBinary(target);
    ASSERT_FALSE(opened) << target;
    EXPECT_EQ(opened.error().Errno(), ENOENT) << target << ": " << opened.error().Text();
  }
}

TEST(ProgramFiles, DamagedStreamsEndInAnError) {
  std::string body(100000, 'k');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 23);
  const std::string gz = Gzip(body);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
  struct Case {
    const char* what;
    std::string file;
    bool open_fails;
  } cases[] = {
      {"cut compressed stream", gz.substr(0, gz.size() / 2), false},
      {"cut before the checksum", gz.substr(0, gz.size() - 4), false},
      {"damaged compressed data", flipped, false},
      {"garbage after the stream", gz + "garbage!", false},
      {"no gzip at all", "plain text, not compressed", true},
      {"empty file", "", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs p = f.Make();
    WriteFile(f.files / "KestrelPass.exe.gz", c.file);
    auto opened = p.OpenBinary("windows");
    if (c.open_fails) {
      EXPECT_FALSE(opened) << c.what;
      continue;
    }
    ASSERT_TRUE(opened) << c.what << ": " << opened.error().Text();
    EXPECT_NE(Drain(*opened->reader).error, "") << c.what;
  }
}

TEST(ProgramFiles, APlainFileThatChangesSizeWhileSentIsAnError) {
  for (bool grow : {false, true}) {
    Fixture f;
    progs::Programs p = f.Make("windows", "amd64", false);
    WriteFile(f.files / "KestrelPass-linux-x64", std::string(5000, 'x'));
    auto opened = p.OpenBinary("linux-x64");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size, 5000);
    if (grow) {
      std::ofstream(f.files / "KestrelPass-linux-x64", std::ios::app) << "more";
    } else {
      fs::resize_file(f.files / "KestrelPass-linux-x64", 100);
    }
    EXPECT_NE(Drain(*opened->reader).error, "") << (grow ? "grew" : "shrank");
  }
}

// ---- Copies fetched from peers

progs::ProgramPeer Peer(const testing::StubHttp& http, std::string os, std::string version = "2.0.1") {
  return progs::ProgramPeer{"peer-pc", std::move(os), std::move(version), http.Base()};
}

TEST(PeerPrograms, StoredCopyCountsOnlyForThisVersion) {
  struct Case {
    const char* what;
    std::string version_file;  // absent when "-"
    std::string body;
    bool used;
  } cases[] = {
      {"same version", "2.0.1", "exe", true},     {"version with a line break", "2.0.1\n", "exe", true},
      {"another version", "2.0.0", "exe", false}, {"no version file", "-", "exe", false},
      {"empty program", "2.0.1", "", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs p = f.Make();
    WriteFile(f.Bin() / "KestrelPass.exe", c.body);
    ::chmod(f.Bin().parent_path().c_str(), 0700);
    ::chmod(f.Bin().c_str(), 0700);
    if (c.version_file != "-") WriteFile(f.Bin() / "KestrelPass.exe.version", c.version_file);
    const std::string want = c.used ? (f.Bin() / "KestrelPass.exe").string() : "";
    EXPECT_EQ(p.CachedBinary("windows"), want) << c.what;
    EXPECT_EQ(p.BinaryFor("windows"), want) << c.what;
    EXPECT_EQ(p.CanServe("windows"), c.used) << c.what;
  }
  Fixture f;
  EXPECT_EQ(f.Make().CachedBinary("freebsd"), "");
  // Looking makes no folder: a run that fetches nothing leaves none behind.
  EXPECT_EQ(f.Make().CachedBinary("windows"), "");
  EXPECT_FALSE(fs::exists(f.Bin().parent_path()));
}

TEST(PeerPrograms, FetchesTheLinuxTargetsOfALinuxPeer) {
  Fixture f;
  progs::Programs p = f.Make("windows", "amd64");
  testing::StubHttp http;
  http.Answer("/f/linux-x64", testing::StubHttp::Ok("linux program"));
  // "/f/linux-arm64" answers 404: only a log line.
  p.FetchPeerBinary(Peer(http, "linux"), {});
  EXPECT_EQ(http.Paths(), (std::vector<std::string>{"/f/linux-x64", "/f/linux-arm64"}));
  EXPECT_EQ(testing_files::ReadFile(f.Bin() / "KestrelPass-linux-x64"), "linux program");
  EXPECT_EQ(testing_files::ReadFile(f.Bin() / "KestrelPass-linux-x64.version"), "2.0.1");
  EXPECT_FALSE(fs::exists(f.Bin() / "KestrelPass-linux-x64.part"));
  EXPECT_FALSE(fs::exists(f.Bin() / "KestrelPass-linux-arm64"));
  EXPECT_FALSE(fs::exists(f.Bin() / "KestrelPass-linux-arm64.part"));
  struct stat st {};
  ASSERT_EQ(::stat((f.Bin() / "KestrelPass-linux-x64").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Now this node serves it, streamed from the stored copy.
  auto opened = p.OpenBinary("linux-x64");
  ASSERT_TRUE(opened);
  EXPECT_EQ(Drain(*opened->reader).bytes, "linux program");
  // A second link to such a peer asks only for what is still missing.
  p.FetchPeerBinary(Peer(http, "linux"), {});
  EXPECT_EQ(http.Paths(), (std::vector<std::string>{"/f/linux-x64", "/f/linux-arm64", "/f/linux-arm64"}));
}

TEST(PeerPrograms, NeverAsksPeersOfTheSameSystemOrAnotherVersion) {
  Fixture f;
  progs::Programs p = f.Make("linux", "amd64");
  testing::StubHttp http;
  http.Answer("/f/win", testing::StubHttp::Ok("exe"));
  http.Answer("/f/linux-x64", testing::StubHttp::Ok("elf"));
  p.FetchPeerBinary(Peer(http, "linux"), {});
  p.FetchPeerBinary(Peer(http, "windows", "2.0.0"), {});
  p.FetchPeerBinary(Peer(http, "plan9"), {});
  EXPECT_TRUE(http.Paths().empty());
  // The same peer of this version and another system is asked.
  p.FetchPeerBinary(Peer(http, "windows"), {});
  EXPECT_EQ(http.Paths(), std::vector<std::string>{"/f/win"});
}

TEST(PeerPrograms, IncompleteBodiesAreDropped) {
  const std::string head200 = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string answer;
    bool stored;
  } cases[] = {
      {"announced length met", testing::StubHttp::Ok("complete program"), true},
      {"no length, ended by close: maybe cut", head200 + "\r\ncomplete program", false},
      {"chunked, properly ended", head200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true},
      {"shorter than announced", head200 + "Content-Length: 1000\r\n\r\nonly a little", false},
      {"chunked, cut before its end", head200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nwor", false},
      {"empty body", testing::StubHttp::Ok(""), false},
      {"longer than this node takes",
       head200 + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + std::string(5000, 'x') + "\r\n0\r\n\r\n", false},
      {"announced longer than this node takes", head200 + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       false},
      {"an error status", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs::Options o;
    o.os = "linux";
    o.arch = "amd64";
    o.version = "2.0.1";
    o.files_dir = f.files.string();
    o.max_size = 4096;
    progs::Programs p(o, f.staging);
    // An older copy of another version stays until a whole new one replaces it.
    fs::create_directories(f.Bin());
    WriteFile(f.Bin() / "KestrelPass.exe", "old copy");
    WriteFile(f.Bin() / "KestrelPass.exe.version", "1.9.9");
    testing::StubHttp http;
    http.Answer("/f/win", c.answer);
    p.FetchTarget(Peer(http, "windows"), "windows", {});
    EXPECT_FALSE(fs::exists(f.Bin() / "KestrelPass.exe.part")) << c.what;
    if (c.stored) {
      EXPECT_NE(p.CachedBinary("windows"), "") << c.what;
      EXPECT_NE(testing_files::ReadFile(f.Bin() / "KestrelPass.exe"), "old copy") << c.what;
    } else {
      EXPECT_EQ(p.CachedBinary("windows"), "") << c.what;
      EXPECT_EQ(testing_files::ReadFile(f.Bin() / "KestrelPass.exe"), "old copy") << c.what;
    }
  }
}

// A zip archive's bytes, built in a file and read back.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  const fs::path path = dir.Path() / "a.zip";
  WriteZip(path, entries);
  return testing_files::ReadFile(path);
}

TEST(PeerPrograms, CloseEndedBodiesCountWhenTheirOwnEndChecksOut) {
  const std::string head200 = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const std::string program(3000, 'p');
  const std::string gz = Gzip(program);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 0x55;  // the trailer's checksum
  std::string bad_size = gz;
  bad_size[bad_size.size() - 4] ^= 0x01;  // the trailer's length
  const std::string mac_zip = ZipBytes({{"KestrelPass.app/Contents/MacOS/KestrelPass", program}, {"README", "x"}});
  const std::string other_zip = ZipBytes({{"something/else", program}});
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    bool stored;
  } cases[] = {
      {"gzip, whole", "windows", gz, true},
      {"gzip of two members, whole", "windows", Gzip(program.substr(0, 1000)) + Gzip(program.substr(1000)), true},
      {"gzip, cut inside the data", "windows", gz.substr(0, gz.size() / 2), false},
      {"gzip, cut inside the trailer", "windows", gz.substr(0, gz.size() - 3), false},
      {"gzip, wrong checksum", "windows", bad_crc, false},
      {"gzip, wrong size", "windows", bad_size, false},
      {"gzip, something after it", "windows", gz + "trailing", false},
      {"gzip, unpacks past what this node takes", "windows", Gzip(std::string(5000, 'q')), false},
      {"zip with the Mac program, whole", "darwin", mac_zip, true},
      {"zip, cut before its central directory", "darwin", mac_zip.substr(0, mac_zip.size() - 30), false},
      {"zip, cut in the middle", "darwin", mac_zip.substr(0, mac_zip.size() / 2), false},
      {"zip without the Mac program", "darwin", other_zip, false},
      {"zip for a system it does not serve", "windows", mac_zip, false},
      {"plain program", "windows", program, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    progs::Programs::Options o;
    o.os = "linux";
    o.arch = "amd64";
    o.version = "2.0.1";
    o.files_dir = f.files.string();
    o.max_size = 4096;
    progs::Programs p(o, f.staging);
    testing::StubHttp http;
    http.Answer(std::string(progs::ProgramRoute(c.target)), head200 + c.body);
    p.FetchTarget(Peer(http, c.target == "darwin" ? "darwin" : "windows"), c.target, {});
    const fs::path stored = f.Bin() / std::string(progs::ProgramFile(c.target));
    if (c.stored) {
      ASSERT_NE(p.CachedBinary(c.target), "") << c.what;
      EXPECT_EQ(testing_files::ReadFile(stored), program) << c.what << ": the program is kept unpacked";
      struct stat st {};
      ASSERT_EQ(::stat(stored.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u) << c.what;
    } else {
      EXPECT_EQ(p.CachedBinary(c.target), "") << c.what;
      EXPECT_FALSE(fs::exists(stored)) << c.what;
    }
    // Nothing half-made stays beside the stored name.
    for (const auto& e : fs::directory_iterator(f.Bin())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == stored.filename().string() || name == stored.filename().string() + ".version")
          << c.what << ": " << name;
    }
  }
}

TEST(PeerPrograms, TwoLinksAtOnceDownloadOnce) {
  Fixture f;
  progs::Programs p = f.Make("linux", "amd64");
  testing::StubHttp http;
  http.Answer("/f/mac", testing::StubHttp::Ok("mac program"));
  std::thread a([&] { p.FetchPeerBinary(Peer(http, "darwin"), {}); });
  std::thread b([&] { p.FetchPeerBinary(Peer(http, "darwin"), {}); });
  a.join();
  b.join();
  EXPECT_EQ(http.Paths(), std::vector<std::string>{"/f/mac"});
  EXPECT_EQ(testing_files::ReadFile(p.BinaryFor("darwin")), "mac program");
}

TEST(PeerPrograms, APlantedFolderIsNeitherServedNorWritten) {
  Fixture f;
  progs::Programs p = f.Make("linux", "amd64");
  // Someone else's folder, linked in place of "bin" in a shared temporary
  // folder, holds a program stamped with this version.
  fs::create_directories(f.Bin().parent_path());
  fs::create_directories(f.dir.Path() / "real-bin");
  WriteFile(f.dir.Path() / "real-bin" / "KestrelPass.exe", "planted");
  WriteFile(f.dir.Path() / "real-bin" / "KestrelPass.exe.version", "2.0.1");
  fs::create_directory_symlink(f.dir.Path() / "real-bin", f.Bin());
  EXPECT_EQ(p.CachedBinary("windows"), "") << "a symbolic link in place of the folder is refused";
  testing::StubHttp http;
  http.Answer("/f/win", testing::StubHttp::Ok("fetched"));
  p.FetchTarget(Peer(http, "windows"), "windows", {});
  EXPECT_TRUE(http.Paths().empty()) << "nothing is fetched into a folder that is not ours";
  EXPECT_EQ(testing_files::ReadFile(f.dir.Path() / "real-bin" / "KestrelPass.exe"), "planted");
}

}  // namespace
}  // namespace app
