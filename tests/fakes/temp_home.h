// A home of its own for tests that install the program or apply an update:
// a fresh folder with HOME pointed into it and every variable that moves the
// install's folders unset, all undone and removed when it goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/files.h"
#include "fakes/scoped_env.h"

namespace testing_env {

class TempHome {
 public:
  // The variables the install reads to find its folders and the running
  // program; a test sets the ones it is about.
  static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPIMAGE", "APPDIR", "OWD",
                                               "ARGV0"};

  explicit TempHome(const std::string& prefix = "kp-home-") : root_(testing_files::NewTempDir(prefix)) {
    if (root_.empty()) return;
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    for (const char* name : kVariables) env_.Unset(name);
    env_.Set("HOME", home_.string());
  }
  ~TempHome() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // False when no folder could be made; the environment is then untouched.
  bool Ok() const { return !root_.empty(); }
  // The folder that holds the home, free for the test's other files.
  const std::filesystem::path& Root() const { return root_; }
  // HOME while this lives.
  const std::filesystem::path& Home() const { return home_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  ScopedEnv env_;
};

}  // namespace testing_env
