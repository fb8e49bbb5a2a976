#include "entry/settings_file.h"

#include <cstdlib>
#include <system_error>

#include "base/path_text.h"
#include "config/paths.h"
#include "entry/once.h"
#include "entry/self_path.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace entry {

namespace {

std::string appImageVariable(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::filesystem::path appImageSettingsPath(const std::filesystem::path& self, const std::string& appdir,
                                           const std::string& appimage, const std::filesystem::path& user_path,
                                           std::optional<config::Unmade>* unmade, const std::filesystem::path& spare) {
  if (self.empty() || appdir.empty()) return {};
  // The program's own path has every link resolved; the folder is given as
  // the runtime named it.
  std::error_code ec;
  const std::filesystem::path from = std::filesystem::weakly_canonical(base::PathFromUTF8(appdir), ec);
  if (ec) return {};
  const std::filesystem::path to = std::filesystem::weakly_canonical(self, ec);
  if (ec) return {};
  const std::string rel = to.lexically_relative(from).generic_string();
  if (rel.empty() || rel == ".." || rel.starts_with("../")) return {};
  if (!user_path.empty()) {
    auto made = config::makeUserDir(user_path);
    if (made) return user_path;
    if (unmade != nullptr) *unmade = config::Unmade{user_path.parent_path(), made.error()};
  }
  // No user folder: the AppImage file's own folder, where the user put it.
  const std::filesystem::path beside =
      appimage.empty() ? std::filesystem::path() : base::PathFromUTF8(appimage).parent_path() / config::kFileName;
  if (!beside.empty() && config::writable(beside.parent_path())) return beside;
  if (auto there = config::sparePathIn(spare); !there.empty()) return there;
  return beside;
}

std::filesystem::path SettingsPath(const Flags& flags, std::optional<config::Unmade>* unmade) {
  if (flags.has_config) return base::PathFromUTF8(flags.config);
  if (const auto work = onceWork(); !work.empty()) return work / config::kFileName;
  if (auto path = appImageSettingsPath(selfPath(), appImageVariable("APPDIR"), appImageVariable("APPIMAGE"),
                                       config::UserPath(), unmade, config::SpareDir());
      !path.empty())
    return path;
  return config::DefaultPath(unmade);
}

base::Result<std::shared_ptr<config::Config>> LoadSettings(const Flags& flags, std::string* note) {
  std::optional<config::Unmade> unmade;
  const std::filesystem::path path = SettingsPath(flags, &unmade);
  if (note != nullptr) {
    *note = unmade ? i18n::Tf("⚠ 설정 폴더 %s를 만들 수 없어 설정을 %s에 둡니다(%v).", base::UTF8(unmade->dir),
                              base::UTF8(path), unmade->error)
                   : std::string();
  }
  config::Loaded loaded = config::Load(path);
  if (loaded.error) {
    return base::Fail(
        base::Error(i18n::Tf("설정 파일(%s)을 읽을 수 없습니다: %v\n파일을 지우거나 고친 뒤 다시 실행하세요.",
                             base::UTF8(path), *loaded.error)));
  }
  term::Start(path.parent_path() / "kestrelpass.log");
  return loaded.config;
}

}  // namespace entry
