// Installing, start at login and uninstalling on Windows, against the real
// registry, files and shell links of the (wine) test prefix, with the user's
// folders pointed into the test's own folder. Process starts that would
// outlive the test are recorded by a fake in the procedure table, or run for
// real and waited for.
#include <gtest/gtest.h>
#include <httplib.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "base/win_procs.h"
#include "base/win_text.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/procs_windows.h"
#include "install/start_windows.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelPass";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using testing_env::ScopedEnv;

std::optional<std::wstring> RegString(const wchar_t* key, const wchar_t* name) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, &type, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

std::optional<DWORD> RegNumber(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

fs::path DesktopShortcut() {
  constexpr KNOWNFOLDERID kDesktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
  PWSTR desktop = nullptr;
  fs::path out;
  if (SUCCEEDED(win::SHGetKnownFolderPath(kDesktop, 0, nullptr, &desktop))) out = fs::path(desktop) / "KestrelPass.lnk";
  win::CoTaskMemFree(desktop);
  return out;
}

// Recorded process starts.
struct Started {
  std::wstring program;
  std::wstring line;
  std::wstring dir;  // the working folder
  DWORD flags = 0;
  int calls = 0;
  bool run_for_real = false;
  DWORD exit_code = 0;
};
Started g_started;

BOOL WINAPI RecordCreateProcess(LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES sa, LPSECURITY_ATTRIBUTES ta,
                                BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                LPPROCESS_INFORMATION pi) {
  g_started.program = app ? app : L"";
  g_started.line = line ? line : L"";
  g_started.flags = flags;
  ++g_started.calls;
  g_started.dir = dir ? dir : L"";
  if (!g_started.run_for_real) {
    pi->hProcess = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pi->hThread = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return TRUE;
  }
  // Run it and wait, so the test sees what it did.
  if (!win::CreateProcessW.Real()(app, line, sa, ta, inherit, flags, env, dir, si, pi)) return FALSE;
  ::WaitForSingleObject(pi->hProcess, 30000);
  ::GetExitCodeProcess(pi->hProcess, &g_started.exit_code);
  return TRUE;
}

class InstallWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started = {};
    // Nothing of an earlier test (or run) is left in the prefix's registry.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    static_cast<void>(SetAutoStart(false, {}));
    fs::create_directories(from_);
    testing_files::WriteFile(from_ / "KestrelPass (2).exe", std::string(10 * 1024 * 1024, 'p'));
  }
  void TearDown() override {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    static_cast<void>(SetAutoStart(false, {}));
    std::error_code ec;
    fs::remove(DesktopShortcut(), ec);
  }

  fs::path Dir() const { return home_.Path() / "Local" / "Programs" / "KestrelPass"; }
  fs::path StartMenuShortcut() const {
    return home_.Path() / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "KestrelPass.lnk";
  }
  InstallRequest Request() const {
    InstallRequest r;
    r.self = base::UTF8(from_ / "KestrelPass (2).exe");
    r.version = "2.0.1";
    return r;
  }

  testing_files::TempDir home_{"kp-instw-"};
  // A profile path with a single quote and a percent sign, which a command
  // built from paths would misread.
  fs::path from_ = home_.Path() / L"O'Brien %PATH%" / "Downloads";
  ScopedEnv local_{"LOCALAPPDATA", home_.Path() / "Local"};
  ScopedEnv appdata_{"APPDATA", home_.Path() / "Roaming"};
  base::win::ScopedProcOverride<decltype(win::CreateProcessW)> fake_{win::CreateProcessW, &RecordCreateProcess};
};

TEST_F(InstallWindows, InstallLeavesProgramShortcutsAndEntry) {
  EXPECT_EQ(base::PathFromUTF8(install::Dir()), Dir());
  EXPECT_FALSE(Installed(Request().self));
  // The other systems' files and the settings come along.
  const fs::path files = home_.Path() / "files";
  fs::create_directories(files);
  testing_files::WriteFile(files / "KestrelPass-mac", "mac");
  testing_files::WriteFile(files / "KestrelPass-linux-x64.gz", "x64");
  testing_files::WriteFile(files / "KestrelPass-linux-x64", "not taken");
  testing_files::WriteFile(from_ / "kestrelpass.json", "{}");
  InstallRequest r = Request();
  r.files_dir = base::UTF8(files);
  r.settings = base::UTF8(from_ / "kestrelpass.json");

  auto installed = Install(r);
  ASSERT_TRUE(installed.has_value()) << installed.error().Text();
  const fs::path program = Dir() / "KestrelPass.exe";
  EXPECT_EQ(base::PathFromUTF8(installed->program), program);
  EXPECT_FALSE(installed->warning);
  EXPECT_TRUE(Installed(installed->program));
  EXPECT_EQ(fs::file_size(program), 10u * 1024 * 1024);
  EXPECT_EQ(testing_files::ReadFile(Dir() / "KestrelPass-mac"), "mac");
  EXPECT_EQ(testing_files::ReadFile(Dir() / "KestrelPass-linux-x64.gz"), "x64");
  EXPECT_FALSE(fs::exists(Dir() / "KestrelPass-linux-x64"));
  EXPECT_EQ(testing_files::ReadFile(Dir() / "kestrelpass.json"), "{}");
  EXPECT_TRUE(fs::exists(StartMenuShortcut()));
  EXPECT_TRUE(fs::exists(DesktopShortcut()));

  const std::wstring quoted = L"\"" + program.native() + L"\"";
  struct Value {
    const wchar_t* name;
    std::wstring want;
  };
  for (const Value& v :
       {Value{L"DisplayName", L"KestrelPass"}, Value{L"Publisher", L"KestrelPass"}, Value{L"DisplayVersion", L"2.0.1"},
        Value{L"DisplayIcon", program.native()}, Value{L"InstallLocation", Dir().native()},
        Value{L"UninstallString", quoted + L" uninstall"}}) {
    EXPECT_EQ(RegString(kUninstallKey, v.name), v.want) << base::UTF8(v.name);
  }
  EXPECT_EQ(RegNumber(kUninstallKey, L"NoModify"), 1u);
  EXPECT_EQ(RegNumber(kUninstallKey, L"NoRepair"), 1u);
  // 10 MiB of program and a few bytes of companions and settings.
  EXPECT_EQ(RegNumber(kUninstallKey, L"EstimatedSize"), 10240u);

  // Installing again from the installed copy copies nothing and keeps the
  // installed settings.
  testing_files::WriteFile(Dir() / "kestrelpass.json", "{\"port\": 1}");
  r.self = installed->program;
  auto again = Install(r);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(testing_files::ReadFile(Dir() / "kestrelpass.json"), "{\"port\": 1}");

  // Uninstalling removes the entry, the shortcuts and start at login, and
  // leaves the files for the removal after exit.
  ASSERT_TRUE(SetAutoStart(true, installed->program));
  ASSERT_TRUE(Uninstall().has_value());
  EXPECT_FALSE(RegString(kUninstallKey, L"DisplayName"));
  EXPECT_FALSE(AutoStart());
  EXPECT_FALSE(fs::exists(StartMenuShortcut()));
  EXPECT_FALSE(fs::exists(DesktopShortcut()));
  EXPECT_TRUE(fs::exists(program));
}

// Registry writes that fail, by the name of the value (nullptr: the key
// itself cannot be made).
const wchar_t* g_refused_value = nullptr;
bool g_refuse_key = false;

LSTATUS WINAPI RefuseSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (g_refused_value != nullptr && name != nullptr && std::wstring_view(name) == g_refused_value) {
    return ERROR_ACCESS_DENIED;
  }
  return win::RegSetValueExW.Real()(key, name, reserved, type, data, size);
}

LSTATUS WINAPI RefuseCreateKey(HKEY key, LPCWSTR sub, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                               const LPSECURITY_ATTRIBUTES sa, PHKEY out, LPDWORD disposition) {
  if (g_refuse_key && sub != nullptr && std::wstring_view(sub) == kUninstallKey) return ERROR_ACCESS_DENIED;
  return win::RegCreateKeyExW.Real()(key, sub, reserved, cls, options, sam, sa, out, disposition);
}

// The list of installed programs that cannot name the program does not
// undo the install: the installed path comes back together with the
// reason, for the caller to tell the user.
TEST_F(InstallWindows, AnEntryThatCannotBeWrittenComesBackWithThePath) {
  base::win::ScopedProcOverride<decltype(win::RegSetValueExW)> set{win::RegSetValueExW, &RefuseSetValue};
  base::win::ScopedProcOverride<decltype(win::RegCreateKeyExW)> create{win::RegCreateKeyExW, &RefuseCreateKey};
  struct Case {
    const char* what;
    const wchar_t* refused_value;
    bool refuse_key;
  };
  for (const Case& c : {Case{"key", nullptr, true}, Case{"first value", L"DisplayName", false},
                        Case{"last value", L"UninstallString", false}}) {
    g_refused_value = c.refused_value;
    g_refuse_key = c.refuse_key;
    auto installed = Install(Request());
    g_refused_value = nullptr;
    g_refuse_key = false;
    ASSERT_TRUE(installed.has_value()) << c.what << ": " << installed.error().Text();
    EXPECT_EQ(base::PathFromUTF8(installed->program), Dir() / "KestrelPass.exe") << c.what;
    EXPECT_TRUE(fs::exists(Dir() / "KestrelPass.exe")) << c.what;
    ASSERT_TRUE(installed->warning) << c.what;
    const std::string lead =
        i18n::Errf("설치는 했지만 '설치된 앱' 목록에 등록하지 못했습니다: %v", base::Error("")).Text();
    const std::string text = installed->warning->Text();
    EXPECT_EQ(text.substr(0, lead.size()), lead) << c.what << ": " << text;
    EXPECT_NE(text.find(base::win::ErrorText(ERROR_ACCESS_DENIED)), std::string::npos) << c.what << ": " << text;
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
  }
}

TEST_F(InstallWindows, StartAtLogin) {
  // Off when already off is no error.
  ASSERT_TRUE(SetAutoStart(false, {}));
  EXPECT_FALSE(AutoStart());
  const std::string program = base::UTF8(Dir() / "KestrelPass.exe");
  ASSERT_TRUE(SetAutoStart(true, program));
  EXPECT_TRUE(AutoStart());
  EXPECT_EQ(RegString(kRunKey, L"KestrelPass"), L"\"" + (Dir() / "KestrelPass.exe").native() + L"\" -tray");
  ASSERT_TRUE(SetAutoStart(false, {}));
  EXPECT_FALSE(AutoStart());
  EXPECT_FALSE(RegString(kRunKey, L"KestrelPass"));
}

TEST_F(InstallWindows, WithoutAFolderNothingIsInstalledOrRemoved) {
  ASSERT_TRUE(SetAutoStart(true, "C:\\x\\KestrelPass.exe"));
  struct Case {
    const char* what;
    std::wstring local;
    bool install_fails;
  };
  for (const Case& c : {Case{"empty", L"", true}, Case{"relative", L"relative\\folder", false}}) {
    ScopedEnv local("LOCALAPPDATA", std::filesystem::path(c.local));
    if (c.install_fails) {
      EXPECT_TRUE(install::Dir().empty()) << c.what;
      EXPECT_FALSE(Installed(Request().self)) << c.what;
      auto installed = Install(Request());
      ASSERT_FALSE(installed.has_value()) << c.what;
      EXPECT_EQ(installed.error().Text(), std::string(i18n::T("설치 폴더(LOCALAPPDATA)를 찾을 수 없습니다"))) << c.what;
    }
    auto removed = Uninstall();
    ASSERT_FALSE(removed.has_value()) << c.what;
    const std::string dir =
        c.local.empty() ? std::string() : base::UTF8(fs::path(c.local) / "Programs" / "KestrelPass");
    EXPECT_EQ(removed.error().Text(), i18n::Errf("설치 폴더가 이상합니다: %q", dir).Text()) << c.what;
    EXPECT_FALSE(RemoveFilesLater().has_value()) << c.what;
    // Start at login is untouched.
    EXPECT_TRUE(AutoStart()) << c.what;
    EXPECT_EQ(g_started.calls, 0) << c.what;
  }
}

TEST_F(InstallWindows, FolderIsRemovedAfterExitWhateverItsName) {
  // Characters that cmd reads as commands or variables in a script line.
  const fs::path local = home_.Path() / L"a%PATH%&b^c!d";
  ScopedEnv env("LOCALAPPDATA", local);
  const fs::path dir = local / "Programs" / "KestrelPass";
  fs::create_directories(dir / "sub");
  testing_files::WriteFile(dir / "KestrelPass.exe", "program");
  testing_files::WriteFile(dir / "sub" / "f", "x");
  // A folder beside it that must survive.
  fs::create_directories(local / "Programs" / "Other");

  g_started.run_for_real = true;
  ASSERT_TRUE(RemoveFilesLater().has_value());
  ASSERT_EQ(g_started.calls, 1);
  EXPECT_EQ(g_started.program, SystemProgram(L"cmd.exe").native());
  EXPECT_EQ(g_started.dir, (local / "Programs").native());
  EXPECT_TRUE(g_started.flags & CREATE_NO_WINDOW);
  EXPECT_EQ(g_started.exit_code, 0u);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(local / "Programs" / "Other"));
  // The script deletes itself.
  EXPECT_FALSE(fs::exists(local / "Programs" / "KestrelPass-uninstall.cmd"));
  // Nothing to remove is no error and starts nothing.
  g_started.calls = 0;
  ASSERT_TRUE(RemoveFilesLater().has_value());
  EXPECT_EQ(g_started.calls, 0);
}

TEST_F(InstallWindows, RelaunchStartsTheProgramInItsFolder) {
  const std::string program = base::UTF8(home_.Path() / "a b" / "KestrelPass.exe");
  ASSERT_TRUE(RelaunchArgs(program, {"-tray", "x y"}).has_value());
  EXPECT_EQ(g_started.program, base::PathFromUTF8(program).native());
  EXPECT_EQ(g_started.line, L"\"" + base::PathFromUTF8(program).native() + L"\" -tray \"x y\"");
}

TEST(StopRunningWindows, AsksTheCopyToQuitAndWaitsForItsPort) {
  httplib::Server copy;
  std::atomic<int> quits{0};
  copy.Post("/quit", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-KestrelPass") == "quit") ++quits;
    res.set_content("bye", "text/plain");
  });
  const int port = copy.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { copy.listen_after_bind(); });
  for (int i = 0; i < 10000 && !copy.is_running(); ++i) std::this_thread::sleep_for(1ms);
  // The copy closes its port a little after it was asked to quit.
  std::thread quitter([&] {
    for (int i = 0; i < 5000 && quits == 0; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    copy.stop();
  });

  StopTiming timing;
  timing.settle = 10ms;
  timing.after_kill = 10ms;
  const auto start = std::chrono::steady_clock::now();
  StopRunning(port, timing);
  quitter.join();
  loop.join();
  EXPECT_EQ(quits, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Nobody listening: one failed probe and the pauses.
  const auto again = std::chrono::steady_clock::now();
  StopRunning(port, timing);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 4s);
}

// Run by EndsOnlyOtherCopiesOfThisUser in a child process named
// KestrelPass.exe: it waits to be ended.
TEST(EndOtherCopiesHelper, Wait) {
  if (::_wgetenv(L"KP_TEST_WAIT_CHILD") == nullptr) GTEST_SKIP() << "run by another test";
  std::this_thread::sleep_for(60s);
}

TEST(EndOtherCopiesWindows, EndsOtherCopiesOfThisUser) {
  testing_files::TempDir dir{"kp-endw-"};
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const fs::path copy = dir.Path() / "KestrelPass.exe";
  fs::copy_file(self, copy);
  ScopedEnv wait("KP_TEST_WAIT_CHILD", "1");
  std::wstring line = L"\"" + copy.native() + L"\" --gtest_filter=EndOtherCopiesHelper.Wait";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
  ::CloseHandle(pi.hThread);
  // Still running after a moment: only the ending below stops it.
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(EndOtherCopies(), 1);
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 1u);
  ::CloseHandle(pi.hProcess);
  // None is left to end.
  EXPECT_EQ(EndOtherCopies(), 0);
}

}  // namespace
}  // namespace install
