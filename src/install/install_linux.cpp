#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/process.h"
#include "base/reaper.h"
#include "base/system.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/install_files.h"

extern char** environ;

namespace install {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kProgramMode = 0755;
constexpr unsigned kSettingsMode = 0600;
constexpr unsigned kEntryMode = 0644;

// The confirmation word the running copy's quit route expects.
constexpr std::string_view kQuitWord = "quit";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A base folder variable counts only when it holds an absolute path; a
// relative one would put the install wherever the program was started.
std::string baseDirEnv(const char* name) {
  std::string v = env(name);
  return v.starts_with('/') ? v : std::string();
}

std::string homeDir() {
  if (std::string home = env("HOME"); !home.empty()) return home;
  // A service or a login without HOME still has a home in the user database.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0]) return pw->pw_dir;
  return {};
}

std::string join(const std::string& base, const char* rest) {
  return base.empty() ? std::string() : (fs::path(base) / rest).string();
}

// Creates `dir` and its missing parents, each new folder with mode 0755
// whatever the umask; folders that exist keep their mode.
base::Result<void> makeDirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (at.empty() || fs::is_directory(at)) continue;
    if (auto made = base::system::Mkdir(at, kDirMode); !made) {
      if (made.error().Errno() == EEXIST && fs::is_directory(at)) continue;
      return base::Fail(base::system::About("mkdir", at.string(), made.error()));
    }
    static_cast<void>(base::system::Chmod(at, kDirMode));
  }
  return {};
}

base::Result<void> writeEntry(const std::string& path, const std::string& text) {
  TRY(makeDirs(fs::path(path).parent_path()));
  return WriteFile(path, text, kEntryMode);
}

// Connects to 127.0.0.1:port within `timeout`; an invalid descriptor when
// nothing answered.
base::Fd connectLoopback(int port, std::chrono::milliseconds timeout) {
  auto sock = base::system::Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (!sock) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock->Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return std::move(*sock);
  if (errno != EINPROGRESS) return {};
  pollfd p{sock->Get(), POLLOUT, 0};
  auto ready = base::system::Poll(&p, 1, static_cast<int>(timeout.count()));
  if (!ready || *ready == 0) return {};
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock->Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  return std::move(*sock);
}

// Sends the quit request and waits for the answer to begin (or the peer to
// close), all within `timeout`. The answer itself is not read.
void sendQuit(int port, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto left = [&] {
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  base::Fd sock = connectLoopback(port, timeout);
  if (sock.Get() < 0) return;
  const std::string request = "POST /quit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-KestrelPass: " + std::string(kQuitWord) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    pollfd p{sock.Get(), POLLOUT, 0};
    auto ready = base::system::Poll(&p, 1, left());
    if (!ready || *ready == 0) return;
    const ssize_t n = ::send(sock.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    sent += static_cast<size_t>(n);
  }
  pollfd p{sock.Get(), POLLIN, 0};
  (void)base::system::Poll(&p, 1, left());
}

}  // namespace

std::string DataHome() {
  if (std::string data = baseDirEnv("XDG_DATA_HOME"); !data.empty()) return data;
  return join(homeDir(), ".local/share");
}

std::string ConfigHome() {
  if (std::string config = baseDirEnv("XDG_CONFIG_HOME"); !config.empty()) return config;
  return join(homeDir(), ".config");
}

std::string Dir() { return join(DataHome(), "KestrelPass"); }
std::string InstalledProgram() { return join(Dir(), "KestrelPass"); }
std::string DesktopFile() { return join(DataHome(), "applications/kestrelpass.desktop"); }
std::string IconFile() { return join(DataHome(), "icons/hicolor/512x512/apps/kestrelpass.png"); }
std::string AutostartFile() { return join(ConfigHome(), "autostart/kestrelpass.desktop"); }

bool Supported() { return !Dir().empty(); }

bool Present() {
  const std::string dir = Dir();
  std::error_code ec;
  return (!dir.empty() && fs::symlink_status(dir, ec).type() != fs::file_type::not_found) || FileExists(DesktopFile());
}

bool Installed(const std::string& self) {
  const std::string installed = InstalledProgram();
  return !installed.empty() && Same(self, installed);
}

base::Result<InstallDone> Install(const InstallRequest& request) {
  const std::string dir = Dir();
  if (dir.empty()) return base::Fail(base::Error(std::string(i18n::T("홈 폴더를 찾을 수 없습니다"))));
  TRY(makeDirs(dir));
  std::error_code ec;
  const std::string program = InstalledProgram();
  TRY(CopyFile(request.self, program, kProgramMode));

  if (!request.files_dir.empty() && !SameDir(request.files_dir, dir)) {
    std::vector<std::string> names(otherFiles.begin(), otherFiles.end());
    for (const auto& e : fs::directory_iterator(request.files_dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("KestrelPass_") && name.ends_with("_macOS.zip")) names.push_back(name);
    }
    for (const std::string& name : names) {
      const std::string from = (fs::path(request.files_dir) / name).string();
      // The other systems' files are a convenience for later pairings; the
      // install stands without them.
      if (FileExists(from)) (void)CopyFile(from, (fs::path(dir) / name).string(), kProgramMode);
    }
  }

  const std::string settings = (fs::path(dir) / "kestrelpass.json").string();
  // The installed copy's own settings win over those of the copy installing
  // it: a second install must not reset its pairings.
  if (!request.settings.empty() && FileExists(request.settings) && !Same(request.settings, settings) &&
      !FileExists(settings))
    TRY(CopyFile(request.settings, settings, kSettingsMode));

  if (!request.icon_png.empty()) (void)writeEntry(IconFile(), request.icon_png);
  TRY(writeEntry(DesktopFile(), DesktopEntry(program, "", request.version)));
  if (AutoStart()) (void)SetAutoStart(true, program);
  return InstallDone{program, std::nullopt};
}

base::Result<void> Uninstall() {
  for (const std::string& path : {DesktopFile(), IconFile(), AutostartFile()}) {
    if (!path.empty()) static_cast<void>(base::system::Unlink(path));
  }
  return {};
}

base::Result<void> RemoveFilesLater() {
  const std::string dir = Dir();
  if (dir.empty()) return {};
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return base::Fail(base::Error("remove " + dir + ": " + ec.message()));
  return {};
}

bool AutoStart() { return FileExists(AutostartFile()); }

base::Result<void> SetAutoStart(bool on, const std::string& program) {
  const std::string path = AutostartFile();
  if (path.empty()) return base::Fail(base::Error(std::string(i18n::T("설정 폴더를 찾을 수 없습니다"))));
  if (!on) {
    if (auto removed = base::system::Unlink(path); !removed && removed.error().Errno() != ENOENT) {
      return base::Fail(removed.error());
    }
    return {};
  }
  return writeEntry(path, DesktopEntry(LaunchPath(program), "-tray", "") + "X-GNOME-Autostart-enabled=true\n");
}

void StopRunning(int port, const StopTiming& timing) {
  if (port <= 0 || port > 65535) return;
  sendQuit(port, timing.request_timeout);
  for (int i = 0; i < timing.probes; ++i) {
    base::Fd probe = connectLoopback(port, timing.probe_timeout);
    if (probe.Get() < 0) return;
    probe.Reset();
    std::this_thread::sleep_for(timing.probe_pause);
  }
}

std::string LaunchPath(const std::string& program) {
  const std::string appimage = env("APPIMAGE");
  const std::string appdir = env("APPDIR");
  if (appimage.empty() || appdir.empty() || !FileExists(appimage)) return program;
  std::error_code ec;
  const fs::path from = fs::absolute(appdir, ec).lexically_normal();
  if (ec) return program;
  const fs::path to = fs::absolute(program, ec).lexically_normal();
  if (ec) return program;
  const std::string rel = to.lexically_relative(from).generic_string();
  if (rel.empty() || rel == ".." || rel.starts_with("../")) return program;
  return appimage;
}

base::Result<void> RelaunchArgs(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = LaunchPath(program);
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  base::process::StartOptions options;
  options.new_session = true;
  if (const fs::path folder = fs::path(path).parent_path(); !folder.empty()) options.working_dir = folder.string();
  options.environment = WithoutAppImageEnv(environment);
  // The child outlives this program, which may end right after this call:
  // the process's reaper waits for it without holding up that exit.
  base::process::Reaper::Process().Adopt(TRY(base::process::Start(argv, options)));
  return {};
}

base::Result<void> Relaunch(const std::string& program) { return RelaunchArgs(program, {}); }

}  // namespace install
