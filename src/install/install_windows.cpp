// Installing on Windows: for the current user only and without elevation,
// into <LOCALAPPDATA>\Programs\KestrelPass, with Start-menu and desktop
// shortcuts, an entry in the user's list of installed programs whose
// uninstall command runs the installed program with "uninstall", and start
// at login as a value under the user's Run key.
//
// Every system call that a test must fake (registry, process start, COM)
// goes through install/procs_windows.h. Nothing here keeps state; any thread
// may call in.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they need.
#include <httplib.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <ws2tcpip.h>

// The system's header names CopyFileW this way; here the name is ours.
#undef CopyFile

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "base/try.h"
#include "base/win_command_line.h"
#include "base/win_files.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/install_files.h"
#include "install/procs_windows.h"
#include "install/start_windows.h"
#include "term/term.h"

namespace install {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelPass";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kName[] = L"KestrelPass";
constexpr wchar_t kProgramName[] = L"KestrelPass.exe";
constexpr wchar_t kShortcutName[] = L"KestrelPass.lnk";
constexpr wchar_t kDirTail[] = L"\\programs\\kestrelpass";
constexpr wchar_t kScriptName[] = L"KestrelPass-uninstall.cmd";
constexpr unsigned kProgramMode = 0755;
constexpr unsigned kDataMode = 0644;
constexpr unsigned kSettingsMode = 0600;

// The shell's shortcut object and the interfaces used on it. mingw's
// headers declare the interfaces; their identifiers are spelled here so the
// program needs no import library for them.
constexpr CLSID kClsidShellLink{0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidShellLinkW{0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidPersistFile{0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr KNOWNFOLDERID kFolderDesktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

fs::path envPath(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v != nullptr && *v != L'\0' ? fs::path(v) : fs::path();
}

fs::path dirPath() {
  const fs::path base = envPath(L"LOCALAPPDATA");
  if (base.empty()) return {};
  return base / L"Programs" / L"KestrelPass";
}

std::wstring lowerW(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

base::Error systemError(std::string_view call, unsigned long code) {
  return base::Error(std::string(call) + ": " + base::win::ErrorText(code));
}

// The install folder, once it has passed the checks that come before
// anything is deleted: absolute, and ending in \Programs\KestrelPass.
base::Result<fs::path> uninstallDir() {
  const fs::path dir = dirPath();
  const std::wstring text = lowerW(dir.native());
  if (dir.empty() || !dir.is_absolute() || !text.ends_with(kDirTail)) {
    return base::Fail(i18n::Errf("설치 폴더가 이상합니다: %q", base::UTF8(dir)));
  }
  return dir;
}

// The bytes of all regular files under `dir`; links are not followed and
// unreadable entries are skipped.
uintmax_t folderBytes(const fs::path& dir) {
  uintmax_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
    const uintmax_t n = it->file_size(fe);
    if (!fe) total += n;
  }
  return total;
}

// One open registry key, closed at the end of its scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) win::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return win::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return win::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::wstring quoted(const fs::path& program) { return L"\"" + program.native() + L"\""; }

base::Result<void> registerEntry(const fs::path& program, const std::string& version) {
  Key key;
  if (const LSTATUS rc = win::RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                              key.Out(), nullptr);
      rc != ERROR_SUCCESS) {
    return base::Fail(systemError("RegCreateKeyEx", static_cast<unsigned long>(rc)));
  }
  const fs::path dir = program.parent_path();
  const uintmax_t kib = folderBytes(dir) / 1024;
  const std::pair<const wchar_t*, std::wstring> strings[] = {
      {L"DisplayName", kName},
      {L"Publisher", kName},
      {L"DisplayVersion", base::win::Widen(version).value_or(L"")},
      {L"DisplayIcon", program.native()},
      {L"InstallLocation", dir.native()},
      {L"UninstallString", quoted(program) + L" uninstall"},
  };
  for (const auto& [name, value] : strings) {
    if (const LSTATUS rc = setString(key.Get(), name, value); rc != ERROR_SUCCESS) {
      return base::Fail(systemError("RegSetValueEx", static_cast<unsigned long>(rc)));
    }
  }
  // The list reads these as hints; an entry without them still uninstalls.
  static_cast<void>(setNumber(key.Get(), L"NoModify", 1));
  static_cast<void>(setNumber(key.Get(), L"NoRepair", 1));
  static_cast<void>(setNumber(key.Get(), L"EstimatedSize", static_cast<DWORD>(std::min<uintmax_t>(kib, 0xFFFFFFFFu))));
  return {};
}

// COM on the calling thread for the length of one shortcut operation. A
// thread that already runs COM in the other model keeps it; the shortcut
// object works from either.
class ComScope {
 public:
  ComScope() : hr_(win::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) win::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

template <class T>
struct ComRelease {
  void operator()(T* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// The two shortcut paths: the Start-menu programs folder under APPDATA and
// the desktop as the shell reports it. A folder that cannot be named is
// left out.
std::vector<fs::path> shortcutPaths() {
  std::vector<fs::path> out;
  if (const fs::path appdata = envPath(L"APPDATA"); !appdata.empty()) {
    out.push_back(appdata / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" / kShortcutName);
  }
  PWSTR desktop = nullptr;
  if (SUCCEEDED(win::SHGetKnownFolderPath(kFolderDesktop, 0, nullptr, &desktop)) && desktop != nullptr) {
    out.push_back(fs::path(desktop) / kShortcutName);
  }
  if (desktop != nullptr) win::CoTaskMemFree(desktop);
  return out;
}

// The paths go to the shell link object as values, so no character of a
// profile path (a quote, a percent sign) can change what is made.
base::Result<void> makeShortcut(const fs::path& at, const fs::path& program) {
  IShellLinkW* raw = nullptr;
  HRESULT hr = win::CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                     reinterpret_cast<void**>(&raw));
  if (FAILED(hr) || raw == nullptr) return base::Fail(systemError("CoCreateInstance", static_cast<unsigned long>(hr)));
  ComPtr<IShellLinkW> link(raw);
  const std::wstring folder = program.parent_path().native();
  if (FAILED(hr = link->SetPath(program.c_str())) || FAILED(hr = link->SetWorkingDirectory(folder.c_str())) ||
      FAILED(hr = link->SetDescription(kName))) {
    return base::Fail(systemError("IShellLinkW", static_cast<unsigned long>(hr)));
  }
  IPersistFile* file_raw = nullptr;
  hr = link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file_raw));
  if (FAILED(hr) || file_raw == nullptr)
    return base::Fail(systemError("QueryInterface", static_cast<unsigned long>(hr)));
  ComPtr<IPersistFile> file(file_raw);
  std::error_code ec;
  fs::create_directories(at.parent_path(), ec);
  if (FAILED(hr = file->Save(at.c_str(), TRUE))) {
    return base::Fail(systemError("IPersistFile::Save", static_cast<unsigned long>(hr)));
  }
  return {};
}

base::Result<void> makeShortcuts(const fs::path& program) {
  ComScope com;
  std::optional<base::Error> first;
  for (const fs::path& at : shortcutPaths()) {
    if (auto made = makeShortcut(at, program); !made && !first) first = made.error();
  }
  if (first) return base::Fail(*first);
  return {};
}

void removeShortcuts() {
  ComScope com;
  for (const fs::path& at : shortcutPaths()) ::DeleteFileW(at.c_str());
}

// Copies `name` from `from` into `dir` when it is a regular file there.
void copyCompanion(const fs::path& from, const fs::path& dir, const wchar_t* name, unsigned mode) {
  const std::string src = base::UTF8(from / name);
  if (FileExists(src)) static_cast<void>(CopyFile(src, base::UTF8(dir / name), mode));
}

void sendQuit(int port, std::chrono::milliseconds limit) {
  httplib::Client cli("127.0.0.1", port);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit - s);
  cli.set_connection_timeout(s.count(), us.count());
  cli.set_read_timeout(s.count(), us.count());
  cli.set_write_timeout(s.count(), us.count());
  cli.set_keep_alive(false);
  try {
    static_cast<void>(cli.Post("/quit", httplib::Headers{{"X-KestrelPass", "quit"}}, "", "text/plain"));
  } catch (const std::exception&) {
    // No answer is the same as an answer: the probes below decide.
  }
}

// Whether a TCP connection to 127.0.0.1:`port` is accepted within `limit`.
bool portOpen(int port, std::chrono::milliseconds limit) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool open = false;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) {
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      open = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
      if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
        int err = 0;
        int len = sizeof err;
        open = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
      }
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return open;
}

// The user that the process `h` runs as is this process's user.
bool sameUser(HANDLE process, const std::vector<BYTE>& mine) {
  HANDLE token = nullptr;
  if (!win::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  std::vector<BYTE> buf(256);
  DWORD len = 0;
  bool same = false;
  if (win::GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &len) ||
      (len > buf.size() && (buf.resize(len), win::GetTokenInformation(token, TokenUser, buf.data(), len, &len)))) {
    same = win::EqualSid(reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid,
                         reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid) != 0;
  }
  win::CloseHandle(token);
  return same;
}

}  // namespace

std::string DataHome() { return {}; }
std::string ConfigHome() { return {}; }
std::string Dir() { return base::UTF8(dirPath()); }
std::string InstalledProgram() {
  const fs::path dir = dirPath();
  return dir.empty() ? std::string() : base::UTF8(dir / kProgramName);
}
std::string DesktopFile() { return {}; }
std::string IconFile() { return {}; }
std::string AutostartFile() { return {}; }

// A missing install folder is reported by Install itself.
bool Supported() { return true; }

bool Present() {
  if (const fs::path dir = dirPath(); !dir.empty() && base::win::Exists(dir)) return true;
  Key key;
  if (win::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_QUERY_VALUE, key.Out()) == ERROR_SUCCESS) return true;
  for (const fs::path& at : shortcutPaths()) {
    if (base::win::Exists(at)) return true;
  }
  return false;
}

bool Installed(const std::string& self) {
  const fs::path dir = dirPath();
  if (dir.empty() || self.empty()) return false;
  return SameDir(base::UTF8(base::PathFromUTF8(self).parent_path()), base::UTF8(dir));
}

base::Result<InstallDone> Install(const InstallRequest& request) {
  const fs::path dir = dirPath();
  if (dir.empty()) return base::Fail(base::Error(std::string(i18n::T("설치 폴더(LOCALAPPDATA)를 찾을 수 없습니다"))));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Fail(base::Error("mkdir " + base::UTF8(dir) + ": " + ec.message()));
  const fs::path program = dir / kProgramName;
  if (auto copied = CopyFile(request.self, base::UTF8(program), kProgramMode); !copied) {
    return base::Fail(i18n::Errf("%v (KestrelPass가 실행 중이면 끄고 다시 시도하세요)", copied.error()));
  }
  // The other systems' files are a convenience for later pairings; the
  // install stands without them.
  if (!request.files_dir.empty()) {
    const fs::path from = base::PathFromUTF8(request.files_dir);
    copyCompanion(from, dir, L"KestrelPass-mac", kProgramMode);
    copyCompanion(from, dir, L"KestrelPass-linux-x64.gz", kDataMode);
    copyCompanion(from, dir, L"KestrelPass-linux-arm64.gz", kDataMode);
  }
  // The installed copy's own settings win over those of the copy installing
  // it: a second install must not reset its pairings.
  if (!request.settings.empty() && FileExists(request.settings)) {
    const fs::path name = base::PathFromUTF8(request.settings).filename();
    const std::string settings = base::UTF8(dir / name);
    if (!Same(request.settings, settings) && !FileExists(settings)) {
      static_cast<void>(CopyFile(request.settings, settings, kSettingsMode));
    }
  }
  if (auto made = makeShortcuts(program); !made) term::Debugf("바로 가기를 만들지 못했습니다: %v", made.error());
  InstallDone done{base::UTF8(program), std::nullopt};
  if (auto registered = registerEntry(program, request.version); !registered) {
    // The program is installed and runs; only the list of installed
    // programs lacks it, which the caller tells the user.
    done.warning = i18n::Errf("설치는 했지만 '설치된 앱' 목록에 등록하지 못했습니다: %v", registered.error());
  }
  return done;
}

base::Result<void> Uninstall() {
  TRY(uninstallDir());
  static_cast<void>(SetAutoStart(false, {}));
  static_cast<void>(win::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey));
  removeShortcuts();
  return {};
}

base::Result<void> RemoveFilesLater() {
  const fs::path dir = TRY(uninstallDir());
  if (!base::win::Exists(dir)) return {};
  // The script removes a whole tree: never through a link to another one.
  if (!base::win::IsRealDir(dir)) return base::Fail(i18n::Errf("설치 폴더가 이상합니다: %q", base::UTF8(dir)));
  // No path is ever written into the script or its command line: cmd reads
  // a script in the console's code page and expands percent signs in it
  // (some versions expand them again in an expanded value). The script
  // runs in the folder that holds the install folder and names only fixed
  // names relative to it. The pause lets this process end first, so that
  // its program file can go.
  const fs::path parent = dir.parent_path();
  const std::string text = std::string("@echo off\r\n") + "ping -n 3 127.0.0.1 >nul\r\n" + "rmdir /s /q \"" +
                           base::UTF8(dir.filename()) + "\"\r\n" + "del \"" + base::win::Narrow(kScriptName) + "\"\r\n";
  TRY(WriteFile(base::UTF8(parent / kScriptName), text, kDataMode));
  StartRequest req;
  req.program = SystemProgram(L"cmd.exe");
  req.command_line = base::win::QuoteArg(req.program.native()) + L" /d /c " + kScriptName;
  req.working_dir = parent;
  req.flags = CREATE_NO_WINDOW;
  return Start(req);
}

bool AutoStart() {
  Key key;
  if (win::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  return win::RegQueryValueExW(key.Get(), kName, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ);
}

base::Result<void> SetAutoStart(bool on, const std::string& program) {
  Key key;
  if (const LSTATUS rc = win::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.Out(), nullptr);
      rc != ERROR_SUCCESS) {
    return base::Fail(systemError("RegCreateKeyEx", static_cast<unsigned long>(rc)));
  }
  if (!on) {
    const LSTATUS rc = win::RegDeleteValueW(key.Get(), kName);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return base::Fail(systemError("RegDeleteValue", static_cast<unsigned long>(rc)));
    }
    return {};
  }
  const std::wstring value = quoted(base::PathFromUTF8(program)) + L" -tray";
  if (const LSTATUS rc = setString(key.Get(), kName, value); rc != ERROR_SUCCESS) {
    return base::Fail(systemError("RegSetValueEx", static_cast<unsigned long>(rc)));
  }
  return {};
}

void StopRunning(int port, const StopTiming& timing) {
  if (port <= 0 || port > 65535) return;
  sendQuit(port, timing.request_timeout);
  for (int i = 0; i < timing.probes; ++i) {
    if (!portOpen(port, timing.probe_timeout)) break;
    std::this_thread::sleep_for(timing.probe_pause);
  }
  std::this_thread::sleep_for(timing.settle);
  EndOtherCopies();
  std::this_thread::sleep_for(timing.after_kill);
}

int EndOtherCopies() {
  // This process's user, whose copies alone may be ended: ending another
  // user's program is not this user's uninstall.
  std::vector<BYTE> mine(256);
  {
    HANDLE token = nullptr;
    if (!win::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    DWORD len = 0;
    bool ok = win::GetTokenInformation(token, TokenUser, mine.data(), static_cast<DWORD>(mine.size()), &len);
    if (!ok && len > mine.size()) {
      mine.resize(len);
      ok = win::GetTokenInformation(token, TokenUser, mine.data(), len, &len);
    }
    win::CloseHandle(token);
    if (!ok) return 0;
  }
  const HANDLE snap = win::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE || snap == nullptr) return 0;
  const DWORD self = ::GetCurrentProcessId();
  const std::wstring image = lowerW(kProgramName);
  int ended = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = win::Process32FirstW(snap, &entry); more; more = win::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self || lowerW(entry.szExeFile) != image) continue;
    const HANDLE h = win::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                      entry.th32ProcessID);
    if (h == nullptr) continue;
    if (sameUser(h, mine) && win::TerminateProcess(h, 1)) {
      win::WaitForSingleObject(h, 2000);
      ++ended;
    }
    win::CloseHandle(h);
  }
  win::CloseHandle(snap);
  return ended;
}

std::string LaunchPath(const std::string& program) { return program; }

base::Result<void> RelaunchArgs(const std::string& program, const std::vector<std::string>& args) {
  StartRequest req;
  req.program = base::PathFromUTF8(program);
  std::vector<std::wstring> argv{req.program.native()};
  for (const std::string& a : args) argv.push_back(base::win::Widen(a).value_or(L""));
  req.command_line = base::win::CommandLine(argv);
  req.working_dir = req.program.parent_path();
  return Start(req);
}

base::Result<void> Relaunch(const std::string& program) { return RelaunchArgs(program, {}); }

}  // namespace install
