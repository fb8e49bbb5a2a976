#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/fd.h"
#include "base/process.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/install_files.h"
#include "update/apply.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kProgramMode = 0755;
// How long an extraction that was cancelled may take to end before it is
// killed.
constexpr auto kExtractGrace = std::chrono::seconds(2);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// `path` lies directly in a folder that only this user can reach: owned by
// this user, mode 0700, not a symbolic link; and is itself a regular file
// owned by this user. Anything else could have been swapped by another
// user between the download's check and its use.
bool inPrivateFolder(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) return false;
  auto st = base::system::Lstat(folder);
  if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::geteuid() || (st->st_mode & 07777) != 0700) return false;
  st = base::system::Lstat(path);
  return st && S_ISREG(st->st_mode) && st->st_uid == ::geteuid();
}

// The lowercase hex SHA-256 of the file at `path`.
base::Result<std::string> sha256Of(const std::string& path) {
  base::Fd in = TRY(base::system::Open(path, O_RDONLY | O_CLOEXEC));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return base::Fail(base::Error("sha256"));
  char buf[65536];
  for (;;) {
    const std::size_t n = TRY(base::system::Read(in.Get(), buf));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return base::Fail(base::Error("sha256"));
  }
  std::array<unsigned char, 32> md{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1 || len != md.size()) return base::Fail(base::Error("sha256"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : md) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The release file may be used now: it lies in a private folder and still
// has the hash that was checked after the download.
base::Result<void> checkRelease(const std::string& downloaded, const std::string& sha256_hex) {
  if (!inPrivateFolder(downloaded))
    return base::Fail(base::Error("update file " + downloaded + " is not in a private folder"));
  if (sha256_hex.empty()) return {};
  const std::string hash = TRY(sha256Of(downloaded));
  if (hash != sha256_hex) return base::Fail(base::Error("update file " + downloaded + " changed after its check"));
  return {};
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Everything written to the descriptor, read from its start.
std::string readBack(int fd) {
  std::string out;
  if (::lseek(fd, 0, SEEK_SET) != 0) return out;
  char buf[4096];
  for (;;) {
    auto n = base::system::Read(fd, buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
    // The output only explains a failure; a page of it is enough.
    if (out.size() > 64 * 1024) break;
  }
  return out;
}

// Runs `release --appimage-extract usr/bin/KestrelPass` in `folder`;
// cancelling `stop` ends it.
base::Result<void> extract(std::stop_token stop, const std::string& release, const fs::path& folder) {
  base::Fd out(::memfd_create("appimage-extract", MFD_CLOEXEC));
  if (out.Get() < 0) return base::Fail(base::Error::FromSyscall("memfd_create", errno));
  base::process::StartOptions options;
  options.output = base::process::StartOptions::Output::kDescriptor;
  options.output_fd = out.Get();
  options.working_dir = folder.string();
  options.new_session = true;
  auto child = base::process::Start({release, "--appimage-extract", "usr/bin/KestrelPass"}, options);
  if (!child) return base::Fail(base::Error::Wrap("appimage-extract", child.error()));
  const base::process::Exit exit = child->Wait(stop, kExtractGrace);
  if (stop.stop_requested())
    return base::Fail(base::Error("appimage-extract: cancelled: " + trimmed(readBack(out.Get()))));
  if (!exit.Ok()) {
    const std::string how =
        exit.signal != 0 ? "signal " + std::to_string(exit.signal) : "exit status " + std::to_string(exit.exit_code);
    return base::Fail(base::Error("appimage-extract: " + how + ": " + trimmed(readBack(out.Get()))));
  }
  return {};
}

}  // namespace

std::string AppImageOf(const std::string& self) {
  const std::string appimage = env("APPIMAGE");
  if (appimage.empty() || env("APPDIR").empty()) return {};
  // The launch path turns into the AppImage file exactly when `self` lies
  // inside the mounted image (the mount folder itself included) and that
  // file is there.
  const std::string launch = install::LaunchPath(self);
  return launch == appimage && launch != self ? appimage : std::string();
}

bool Supported(const std::string& self) { return !AppImageOf(self).empty() || install::Installed(self); }

base::Result<void> Replace(const std::string& source, const std::string& target) {
  const fs::path folder = fs::path(target).parent_path();
  // A folder that takes no new file fails here, before any byte is written.
  std::string probe = (folder / ".kestrelpass-write-test-XXXXXX").string();
  const base::Fd fd(::mkstemp(probe.data()));
  if (!fd.Valid()) return base::Fail(i18n::Errf("%s 폴더에 쓸 수 없어 업데이트하지 못했습니다", folder.string()));
  static_cast<void>(base::system::Unlink(probe));
  return install::CopyFile(source, target, kProgramMode);
}

base::Result<Pending> Prepare(std::stop_token stop, const std::string& downloaded, const std::string& self,
                              const std::string& sha256_hex) {
  TRY(checkRelease(downloaded, sha256_hex));
  TRY(base::system::Chmod(downloaded, kProgramMode));
  if (const std::string appimage = AppImageOf(self); !appimage.empty()) {
    TRY(Replace(downloaded, appimage));
    return Pending{self};
  }
  if (!install::Installed(self))
    return base::Fail(base::Error(std::string(i18n::T("이 실행 방식에서는 자동 업데이트를 할 수 없습니다"))));

  std::string tmpl = (fs::path(downloaded).parent_path() / "extract-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(base::Error::FromSyscall("mkdtemp", errno));
  const fs::path folder = tmpl;
  base::ScopeExit remove_folder([&folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  });
  // The file is run now: it must still be the one that was checked.
  TRY(checkRelease(downloaded, sha256_hex));
  TRY(extract(stop, downloaded, folder));
  const fs::path program = folder / "squashfs-root/usr/bin/KestrelPass";
  if (auto st = base::system::Lstat(program); !st || !S_ISREG(st->st_mode))
    return base::Fail(base::Error(std::string(i18n::T("받은 파일 안에 KestrelPass가 없습니다"))));
  TRY(Replace(program.string(), self));
  return Pending{self};
}

base::Result<void> Finish(const Pending& pending, const std::vector<std::string>& args) {
  return install::RelaunchArgs(pending.exe, args);
}

}  // namespace update
