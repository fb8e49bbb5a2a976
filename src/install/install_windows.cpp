// Installing on Windows (the user's program folder, the Start menu and the
// start-at-login entry) comes with the Windows install work. Until then the
// program names no install folder and every install step answers that it is
// not available, so the node and the page offer no install.
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "install/install.h"

namespace install {

namespace {

inline constexpr base::ErrorId kErrNotAvailable{"install.windows-not-available"};

base::Error notAvailable() {
  return base::Error(kErrNotAvailable, std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다")));
}

}  // namespace

std::string DataHome() { return {}; }
std::string ConfigHome() { return {}; }
std::string Dir() { return {}; }
std::string InstalledProgram() { return {}; }
std::string DesktopFile() { return {}; }
std::string IconFile() { return {}; }
std::string AutostartFile() { return {}; }
bool Supported() { return false; }
bool Installed(const std::string&) { return false; }

base::Result<std::string> Install(const InstallRequest&) { return base::Fail(notAvailable()); }
base::Result<void> Uninstall() { return {}; }
base::Result<void> RemoveFilesLater() { return {}; }
bool AutoStart() { return false; }
base::Result<void> SetAutoStart(bool, const std::string&) { return base::Fail(notAvailable()); }

// Nothing was installed, so no installed copy can be running.
void StopRunning(int, const StopTiming&) {}

std::string LaunchPath(const std::string& program) { return program; }

base::Result<void> RelaunchArgs(const std::string&, const std::vector<std::string>&) {
  return base::Fail(notAvailable());
}

base::Result<void> Relaunch(const std::string& program) { return RelaunchArgs(program, {}); }

}  // namespace install
