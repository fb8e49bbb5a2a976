// Installing the running program: the page's install action, the install
// that -install asks for once the first link is up, and the program to start
// once this run has ended (the installed copy, a restart or an update).
//
// Owns: the relaunch path and the once-per-run flag of the install after a
// join. Threads: every member may be called from any task. Lock: mu_ is a
// leaf, held only to read or write the relaunch path.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/settings/node_options.h"
#include "base/error.h"
#include "base/task.h"
#include "install/install.h"

namespace app::installer {

class Installer {
 public:
  // `o` and `tasks` (the node's task group, for the delayed quit and the
  // install after a join) outlive the installer.
  Installer(const settings::Options& o, base::TaskGroup& tasks) : o_(o), tasks_(tasks) {}

  // Installs this program for the user with its settings, turns start at
  // login on and, when this run ends, has the installed copy started (see
  // RelaunchPath); the run itself ends shortly after when it can be quit.
  // Errors are translated texts for the user. An install that stands but
  // could not do all of its work answers with a warning, which is printed
  // here and which the caller shows too.
  [[nodiscard]] base::Result<install::InstallDone> InstallSelf();
  // The program to start once this run has ended (the installed copy, or
  // this program for a restart); empty: none.
  std::string RelaunchPath() const;
  // Sets the program to start once this run has ended.
  void SetRelaunch(const std::string& path);
  // This run is the installed copy.
  bool InstalledRun() const;
  // This run has installed itself: once it has ended, the installed copy
  // takes over its links (with the same id and settings).
  bool HandsOver() const { return installed_.load(); }
  // At the start of every link: with -install, installs once per run a
  // little after the first link is up. When that install fails the window is
  // shown (a run that hands over starts without it).
  void AfterJoin();
  // This run installs itself once its first link is up and then hands over
  // to the installed copy (-install, where it can install, and not the
  // installed copy itself).
  bool InstallsAfterJoin() const;

 private:
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);

  const settings::Options& o_;
  base::TaskGroup& tasks_;
  std::atomic<bool> install_after_{false};  // the install after the first link has started
  std::atomic<bool> installed_{false};      // an install of this run succeeded
  mutable std::mutex mu_;                   // a leaf
  std::string relaunch_;                    // Guarded by mu_.
};

}  // namespace app::installer
