#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/once/once_dir.h"
#include "base/fd.h"
#include "base/scope_guard.h"
#include "base/system.h"

namespace app::once {

namespace {

constexpr int kMaxTries = 100;
// Deeper folders than this (received file trees) are left in place.
constexpr int kMaxDepth = 256;

// Removes every entry of the open folder `dir`, one level at a time, never
// following a link. `depth` stops runaway nesting.
void removeContents(base::Fd dir, int depth) {
  // The stream takes the descriptor over and closes it with itself.
  DIR* d = fdopendir(dir.Get());
  if (d == nullptr) return;
  const int dir_fd = dir.Release();
  base::ScopeExit close_dir([d] { closedir(d); });
  // Names are collected first: removing entries while reading the same
  // stream may skip some.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  for (const auto& name : names) {
    auto removed = base::system::UnlinkAt(dir_fd, name, 0);
    if (removed) continue;
    if (removed.error().Errno() != EISDIR && removed.error().Errno() != EPERM) continue;
    if (depth <= 0) continue;
    auto child = base::system::OpenAt(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!child) continue;
    removeContents(std::move(*child), depth - 1);
    static_cast<void>(base::system::UnlinkAt(dir_fd, name, AT_REMOVEDIR));
  }
}

}  // namespace

std::filesystem::path TempRoot() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

base::Result<std::filesystem::path> MakeOnceDir() {
  const std::filesystem::path root = TempRoot();
  std::random_device rd;
  base::Error failed = base::Error::FromSyscall("mkdir", EEXIST);
  for (int i = 0; i < kMaxTries; ++i) {
    const auto digits = std::to_string((static_cast<uint64_t>(rd()) << 32 | rd()) % 10'000'000'000ULL);
    std::filesystem::path dir = root / (std::string(kOnceTempPrefix) + digits);
    // mkdir never follows a link at the last name and fails on any existing
    // entry, so the folder is ours alone.
    auto made = base::system::Mkdir(dir, 0700);
    if (made) {
      // The umask may have taken bits away; the owner needs all three.
      static_cast<void>(base::system::Chmod(dir, 0700));
      return dir;
    }
    failed = made.error();
    if (failed.Errno() != EEXIST) break;
  }
  return base::Fail(failed);
}

void RemoveOnceDir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (chdir(TempRoot().c_str()) != 0) {
    // The work folder may still be in use as the working folder; the
    // removal below is tried anyway.
  }
  const std::filesystem::path parent = dir.parent_path().empty() ? "." : dir.parent_path();
  const std::string name = dir.filename().string();
  if (name.empty() || name == "." || name == "..") return;
  auto parent_fd = base::system::Open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!parent_fd) return;
  auto fd = base::system::OpenAt(parent_fd->Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd) {
    removeContents(std::move(*fd), kMaxDepth);
    static_cast<void>(base::system::UnlinkAt(parent_fd->Get(), name, AT_REMOVEDIR));
  } else if (fd.error().Errno() == ELOOP || fd.error().Errno() == ENOTDIR) {
    // A link (or a file) in place of the folder: remove only that entry.
    static_cast<void>(base::system::UnlinkAt(parent_fd->Get(), name, 0));
  }
}

}  // namespace app::once
