#include "entry/settings_file.h"

#include "base/path_text.h"
#include "config/paths.h"
#include "entry/once.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace entry {

std::filesystem::path SettingsPath(const Flags& flags) {
  if (flags.has_config) return base::PathFromUTF8(flags.config);
  if (const auto work = onceWork(); !work.empty()) return work / config::kFileName;
  return config::DefaultPath();
}

base::Result<std::shared_ptr<config::Config>> LoadSettings(const Flags& flags) {
  const std::filesystem::path path = SettingsPath(flags);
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
