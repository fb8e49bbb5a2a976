#include "config/paths.h"

#include <system_error>

#include "config/files.h"

namespace config {
namespace {

// Whether `p` is `dir` or lies below it (both absolute, compared by their
// normal form, without touching the file system).
bool inside(const std::filesystem::path& p, const std::filesystem::path& dir) {
  if (dir.empty() || p.empty()) return false;
  auto a = p.lexically_normal();
  auto b = dir.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // A trailing separator.
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path exeDirFor(const std::filesystem::path& exe, const std::filesystem::path& build_tree,
                                const std::filesystem::path& cwd) {
  if (exe.empty()) return {};
  if (inside(exe, build_tree) && !cwd.empty()) return cwd;
  return exe.parent_path();
}

std::filesystem::path exeDir() {
#ifdef KP_BUILD_TREE
  std::filesystem::path tree = KP_BUILD_TREE;
#else
  std::filesystem::path tree;
#endif
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return exeDirFor(detail::ExePath(), tree, ec ? std::filesystem::path() : cwd);
}

std::filesystem::path appBundle(const std::filesystem::path& dir) {
  std::filesystem::path clean = dir.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();  // A trailing separator.
  std::string text = clean.generic_string();
  if (!text.ends_with(".app/Contents/MacOS")) return {};
  return clean.parent_path().parent_path();
}

std::filesystem::path filesDirFor(const std::filesystem::path& exe_dir) {
  std::filesystem::path bundle = appBundle(exe_dir);
  if (!bundle.empty()) return bundle / "Contents" / "Resources";
  return exe_dir;
}

std::filesystem::path FilesDir() { return filesDirFor(exeDir()); }

bool writable(const std::filesystem::path& dir) { return detail::ProbeWrite(dir); }

std::filesystem::path UserPath() {
  std::filesystem::path base = detail::UserConfigDir();
  if (base.empty()) return {};
  return base / "KestrelPass" / kFileName;
}

base::Result<void> makeUserDir(const std::filesystem::path& user_path) {
  return detail::MakeDirs(user_path.parent_path());
}

std::filesystem::path SpareDir() { return detail::SpareDir(); }

std::filesystem::path sparePathIn(const std::filesystem::path& spare) {
  if (spare.empty() || !detail::MakePrivateDir(spare)) return {};
  return spare / kFileName;
}

std::filesystem::path defaultPathFor(const std::filesystem::path& exe_dir, const std::filesystem::path& user_path,
                                     std::optional<Unmade>* unmade, const std::filesystem::path& spare) {
  if (!exe_dir.empty() && appBundle(exe_dir).empty() && writable(exe_dir)) return exe_dir / kFileName;
  if (!user_path.empty()) {
    auto made = makeUserDir(user_path);
    if (made) return user_path;
    if (unmade != nullptr) *unmade = Unmade{user_path.parent_path(), made.error()};
  }
  // No user folder. Beside the program is written to where that can be
  // done: an unknown program folder leaves the working folder.
  const std::filesystem::path beside = exe_dir.empty() ? std::filesystem::path(kFileName) : exe_dir / kFileName;
  if (exe_dir.empty() && writable(".")) return beside;
  if (auto there = sparePathIn(spare); !there.empty()) return there;
  return beside;
}

std::filesystem::path DefaultPath(std::optional<Unmade>* unmade) {
  return defaultPathFor(exeDir(), UserPath(), unmade, SpareDir());
}

}  // namespace config
