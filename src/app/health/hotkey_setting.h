// The cursor-return hotkey as the user chose it in the settings.
//
// Threads: any task; only the Config lock is taken, and the Controller's.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/health/hotkey_choices.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "base/error.h"
#include "core/controller.h"

namespace app::health {

class HotkeySetting {
 public:
  HotkeySetting(const settings::Options& o, settings::NodeSettings& settings, core::Controller& ctrl)
      : o_(o), settings_(settings), ctrl_(ctrl) {}

  // The stored choice with invalid parts replaced by "ctrl" / "F12".
  std::pair<std::string, std::string> Names() const;
  std::string ModLabel(std::string_view mod) const;
  std::vector<UIChoice> ModChoices() const;
  // The hotkey as the user reads it ("Ctrl + F12").
  std::string Text() const;
  // Validates, stores and applies a new choice.
  [[nodiscard]] base::Result<void> Set(const std::string& mod, const std::string& key);
  // Gives the stored choice to the Controller and the platform.
  void Apply();

 private:
  const settings::Options& o_;
  settings::NodeSettings& settings_;
  core::Controller& ctrl_;
};

}  // namespace app::health
