// The WebView2 layer with the loader and its runtime played by fakes: the
// loader library's load and its procedures come through the procedure table,
// the environment, the control, its page view and settings are small COM
// objects of the test's own built on the declared method tables. What the
// tests hold: when WebView2 counts as present, that the control is made in
// the host window with the data folder, its menus and tools off, navigated
// and focused, that every failing step answers "not available" once, and
// that the program window then shows the page elsewhere, at the DPI's size.
#include "platform/windows/webview_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/win_procs.h"
#include "fakes/eventually.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/window_windows.h"

namespace platform::win {
namespace {

// A handle the fake loader hands out; never a real module.
HMODULE const kFakeLoader = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7A110000));

// What the fake runtime does and what it saw. Guarded by g_wv_mu.
struct Runtime {
  bool loader = true;       // the loader library loads
  bool has_create = true;   // it has the environment procedure
  bool has_version = true;  // it has the version procedure
  HRESULT version_result = S_OK;
  const wchar_t* version = L"120.0.2210.91";  // null: no text
  HRESULT create_result = S_OK;               // the procedure's own answer
  HRESULT env_result = S_OK;                  // the environment's answer
  HRESULT controller_result = S_OK;           // the control's answer
  bool navigate_fails = false;
  // Seen.
  std::wstring loaded;
  int freed_libraries = 0;
  int freed_texts = 0;
  std::wstring data_folder;
  HWND parent = nullptr;
  std::wstring navigated;
  int menus_off = 0;
  int tools_off = 0;
  int focused = 0;
  int visible = 0;
  int bounds = 0;
  int closed = 0;
  int controller_refs = 0;
};
std::mutex g_wv_mu;
Runtime g_rt;

Runtime rt() {
  std::lock_guard lock(g_wv_mu);
  return g_rt;
}

// The fake COM objects: one each, their reference counts kept in g_rt where
// the test looks at them.
HRESULT STDMETHODCALLTYPE noQuery(void*, REFIID, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
template <typename T>
ULONG STDMETHODCALLTYPE oneRef(T*) {
  return 1;
}

HRESULT STDMETHODCALLTYPE settingsMenus(wv2::Settings*, BOOL on) {
  std::lock_guard lock(g_wv_mu);
  if (!on) ++g_rt.menus_off;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE settingsTools(wv2::Settings*, BOOL on) {
  std::lock_guard lock(g_wv_mu);
  if (!on) ++g_rt.tools_off;
  return S_OK;
}
wv2::SettingsMethods makeSettingsMethods() {
  wv2::SettingsMethods m{};
  m.QueryInterface = reinterpret_cast<decltype(m.QueryInterface)>(&noQuery);
  m.AddRef = oneRef<wv2::Settings>;
  m.Release = oneRef<wv2::Settings>;
  m.put_AreDevToolsEnabled = settingsTools;
  m.put_AreDefaultContextMenusEnabled = settingsMenus;
  return m;
}
const wv2::SettingsMethods kSettingsMethods = makeSettingsMethods();
wv2::Settings g_settings{&kSettingsMethods};

HRESULT STDMETHODCALLTYPE viewSettings(wv2::WebView*, wv2::Settings** out) {
  *out = &g_settings;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewNavigate(wv2::WebView*, LPCWSTR uri) {
  std::lock_guard lock(g_wv_mu);
  g_rt.navigated = uri;
  return g_rt.navigate_fails ? E_INVALIDARG : S_OK;
}
wv2::WebViewMethods makeViewMethods() {
  wv2::WebViewMethods m{};
  m.QueryInterface = reinterpret_cast<decltype(m.QueryInterface)>(&noQuery);
  m.AddRef = oneRef<wv2::WebView>;
  m.Release = oneRef<wv2::WebView>;
  m.get_Settings = viewSettings;
  m.Navigate = viewNavigate;
  return m;
}
const wv2::WebViewMethods kViewMethods = makeViewMethods();
wv2::WebView g_view{&kViewMethods};

ULONG STDMETHODCALLTYPE controllerAddRef(wv2::Controller*) {
  std::lock_guard lock(g_wv_mu);
  return ++g_rt.controller_refs;
}
ULONG STDMETHODCALLTYPE controllerRelease(wv2::Controller*) {
  std::lock_guard lock(g_wv_mu);
  return --g_rt.controller_refs;
}
HRESULT STDMETHODCALLTYPE controllerVisible(wv2::Controller*, BOOL on) {
  std::lock_guard lock(g_wv_mu);
  if (on) ++g_rt.visible;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerBounds(wv2::Controller*, RECT) {
  std::lock_guard lock(g_wv_mu);
  ++g_rt.bounds;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerFocus(wv2::Controller*, int reason) {
  std::lock_guard lock(g_wv_mu);
  if (reason == wv2::kMoveFocusProgrammatic) ++g_rt.focused;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerClose(wv2::Controller*) {
  std::lock_guard lock(g_wv_mu);
  ++g_rt.closed;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controllerView(wv2::Controller*, wv2::WebView** out) {
  *out = &g_view;
  return S_OK;
}
wv2::ControllerMethods makeControllerMethods() {
  wv2::ControllerMethods m{};
  m.QueryInterface = reinterpret_cast<decltype(m.QueryInterface)>(&noQuery);
  m.AddRef = controllerAddRef;
  m.Release = controllerRelease;
  m.put_IsVisible = controllerVisible;
  m.put_Bounds = controllerBounds;
  m.MoveFocus = controllerFocus;
  m.Close = controllerClose;
  m.get_CoreWebView2 = controllerView;
  return m;
}
const wv2::ControllerMethods kControllerMethods = makeControllerMethods();
wv2::Controller g_controller{&kControllerMethods};

// The runtime answers on the window thread's message loop, as the real one
// does: the environment's and the control's answers are posted to the host
// window and delivered from there.
constexpr UINT kMsgEnvironment = WM_APP + 0x300;
constexpr UINT kMsgController = WM_APP + 0x301;

HRESULT STDMETHODCALLTYPE envController(wv2::Environment*, HWND parent, wv2::ControllerDone* done) {
  {
    std::lock_guard lock(g_wv_mu);
    g_rt.parent = parent;
  }
  // Answered later, from the window's message loop.
  done->methods->AddRef(done);
  ::PostMessageW(parent, kMsgController, 0, reinterpret_cast<LPARAM>(done));
  return S_OK;
}
wv2::EnvironmentMethods makeEnvMethods() {
  wv2::EnvironmentMethods m{};
  m.QueryInterface = reinterpret_cast<decltype(m.QueryInterface)>(&noQuery);
  m.AddRef = oneRef<wv2::Environment>;
  m.Release = oneRef<wv2::Environment>;
  m.CreateCoreWebView2Controller = envController;
  return m;
}
const wv2::EnvironmentMethods kEnvMethods = makeEnvMethods();
wv2::Environment g_env{&kEnvMethods};

// The pending environment answer: the handler and the window it goes to.
wv2::EnvironmentDone* g_env_done = nullptr;  // Guarded by g_wv_mu.

HRESULT STDAPICALLTYPE fakeCreate(PCWSTR, PCWSTR data, void*, wv2::EnvironmentDone* done) {
  std::lock_guard lock(g_wv_mu);
  g_rt.data_folder = data != nullptr ? data : L"";
  if (FAILED(g_rt.create_result)) return g_rt.create_result;
  done->methods->AddRef(done);
  g_env_done = done;
  return S_OK;
}

HRESULT STDAPICALLTYPE fakeVersion(PCWSTR, LPWSTR* out) {
  std::lock_guard lock(g_wv_mu);
  *out = nullptr;
  if (g_rt.version != nullptr) {
    const size_t n = wcslen(g_rt.version) + 1;
    *out = static_cast<LPWSTR>(win::CoTaskMemAlloc(n * sizeof(wchar_t)));
    wcscpy(*out, g_rt.version);
  }
  return g_rt.version_result;
}

HMODULE WINAPI fakeLoad(LPCWSTR file, HANDLE, DWORD flags) {
  std::wstring name(file);
  if (name.find(L"WebView2Loader.dll") == std::wstring::npos) return win::LoadLibraryExW.Real()(file, nullptr, flags);
  std::lock_guard lock(g_wv_mu);
  g_rt.loaded = name;
  return g_rt.loader ? kFakeLoader : nullptr;
}

FARPROC WINAPI fakeFind(HMODULE module, LPCSTR name) {
  if (module != kFakeLoader) return win::GetProcAddress.Real()(module, name);
  std::lock_guard lock(g_wv_mu);
  if (std::string(name) == wv2::kCreateEnvironmentName && g_rt.has_create) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeCreate));
  }
  if (std::string(name) == wv2::kRuntimeVersionName && g_rt.has_version) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeVersion));
  }
  return nullptr;
}

BOOL WINAPI fakeFree(HMODULE module) {
  if (module != kFakeLoader) return win::FreeLibrary.Real()(module);
  std::lock_guard lock(g_wv_mu);
  ++g_rt.freed_libraries;
  return TRUE;
}

void WINAPI recordTextFree(LPVOID p) {
  if (p != nullptr) {
    std::lock_guard lock(g_wv_mu);
    ++g_rt.freed_texts;
  }
  win::CoTaskMemFree.Real()(p);
}

struct Created {
  int w, h;
};
std::vector<Created> g_created;  // Guarded by g_wv_mu.
bool g_create_fails = false;     // Guarded by g_wv_mu. The system refuses the window.

HWND WINAPI recordCreate(DWORD ex, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                         HMENU menu, HINSTANCE inst, LPVOID param) {
  {
    std::lock_guard lock(g_wv_mu);
    g_created.push_back({w, h});
    if (g_create_fails) return nullptr;
  }
  return win::CreateWindowExW.Real()(ex, cls, name, style, x, y, w, h, parent, menu, inst, param);
}

std::atomic<UINT> g_dpi{96};
UINT WINAPI fakeDpi() { return g_dpi.load(); }

class WebViewFake : public ::testing::Test {
 protected:
  WebViewFake() {
    std::lock_guard lock(g_wv_mu);
    g_rt = Runtime();
    g_env_done = nullptr;
    g_created.clear();
    g_create_fails = false;
    g_dpi = 96;
  }

  base::win::ScopedProcOverride<decltype(win::LoadLibraryExW)> load_{win::LoadLibraryExW, &fakeLoad};
  base::win::ScopedProcOverride<decltype(win::GetProcAddress)> find_{win::GetProcAddress, &fakeFind};
  base::win::ScopedProcOverride<decltype(win::FreeLibrary)> free_{win::FreeLibrary, &fakeFree};
  base::win::ScopedProcOverride<decltype(win::CoTaskMemFree)> text_{win::CoTaskMemFree, &recordTextFree};
  base::win::ScopedProcOverride<decltype(win::CreateWindowExW)> create_{win::CreateWindowExW, &recordCreate};
  base::win::ScopedProcOverride<decltype(win::GetDpiForSystem)> dpi_{win::GetDpiForSystem, &fakeDpi};
};

// The causes the user is told, one for each kind of failure.
constexpr std::string_view kNoLoader = "프로그램 폴더에 WebView2Loader.dll이 없습니다";
constexpr std::string_view kWrongLoader = "프로그램 폴더의 WebView2Loader.dll을 쓸 수 없습니다";
constexpr std::string_view kNoRuntime = "WebView2 런타임이 설치되어 있지 않습니다";
constexpr std::string_view kNoControl = "WebView2를 시작하지 못했습니다";
constexpr std::string_view kNoWindow = "Windows에서 창을 만들지 못했습니다";

// A "not available" answer: its text is the cause for the user, in the
// run's language; the details for the log are in what it wraps.
void ExpectCause(const base::Error& err, std::string_view cause) {
  EXPECT_TRUE(err.Is(kErrWebViewUnavailable));
  EXPECT_EQ(err.Text(), i18n::T(cause));
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_TRUE(err.Cause()->Text().starts_with("WebView2 is not available: ")) << err.Cause()->Text();
}

TEST(WebViewCause, EachKindSaysItsOwnCause) {
  const i18n::Lang en("en");
  struct Case {
    WebViewMissing what;
    std::string_view cause;
    const char* english;
  };
  const Case cases[] = {
      {WebViewMissing::kLoader, kNoLoader, "WebView2Loader.dll is not in the program's folder"},
      {WebViewMissing::kWrongLoader, kWrongLoader, "the WebView2Loader.dll in the program's folder cannot be used"},
      {WebViewMissing::kRuntime, kNoRuntime, "the WebView2 runtime is not installed"},
      {WebViewMissing::kControl, kNoControl, "WebView2 could not be started"},
      {WebViewMissing::kHostWindow, kNoWindow, "Windows could not create the window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    ExpectCause(WebViewUnavailable(c.what, "details"), c.cause);
    EXPECT_EQ(en.T(c.cause), c.english);
  }
}

TEST_F(WebViewFake, ThePresenceOfTheRuntime) {
  struct Case {
    const char* name;
    std::function<void(Runtime&)> set;
    std::string_view cause;  // empty: present
  };
  const std::vector<Case> cases = {
      {"loader and runtime", [](Runtime&) {}, ""},
      {"no loader library", [](Runtime& r) { r.loader = false; }, kNoLoader},
      {"no environment procedure", [](Runtime& r) { r.has_create = false; }, kWrongLoader},
      {"no version procedure", [](Runtime& r) { r.has_version = false; }, kWrongLoader},
      {"no runtime installed",
       [](Runtime& r) {
         r.version_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
         r.version = nullptr;
       },
       kNoRuntime},
      {"a failure with a text", [](Runtime& r) { r.version_result = E_FAIL; }, kNoRuntime},
      {"success without a text", [](Runtime& r) { r.version = nullptr; }, kNoRuntime},
      {"an empty version", [](Runtime& r) { r.version = L""; }, kNoRuntime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_wv_mu);
      g_rt = Runtime();
      c.set(g_rt);
    }
    {
      auto found = WebViewRuntime::Find(L"C:\\Program Files\\KestrelPass");
      EXPECT_EQ(found.has_value(), c.cause.empty());
      if (found) {
        EXPECT_EQ((*found)->Version(), L"120.0.2210.91");
      } else {
        ExpectCause(found.error(), c.cause);
      }
    }
    const Runtime seen = rt();
    EXPECT_EQ(seen.loaded, L"C:\\Program Files\\KestrelPass\\WebView2Loader.dll");
    // The library goes with its runtime object, or at once when it is of
    // no use; every version text is freed.
    EXPECT_EQ(seen.freed_libraries, seen.loader ? 1 : 0);
    const bool had_text = seen.loader && seen.has_create && seen.has_version && seen.version != nullptr;
    EXPECT_EQ(seen.freed_texts, had_text ? 1 : 0);
  }
}

TEST_F(WebViewFake, NoFolderIsNoLoader) {
  for (const std::filesystem::path& folder : {std::filesystem::path(), std::filesystem::path(L"relative\\dir")}) {
    auto found = WebViewRuntime::Find(folder);
    ASSERT_FALSE(found.has_value());
    ExpectCause(found.error(), kNoLoader);
  }
  EXPECT_TRUE(rt().loaded.empty());
}

TEST(WebViewData, TheDataFolderIsNeverRelative) {
  struct Case {
    std::wstring asked, local, want;
  };
  for (const Case& c : std::vector<Case>{
           {L"D:\\once\\webview", L"C:\\users\\me\\AppData\\Local", L"D:\\once\\webview"},
           {L"", L"C:\\users\\me\\AppData\\Local", L"C:\\users\\me\\AppData\\Local\\KestrelPass\\WebView2"},
           {L"", L"", L""},
           {L"", L"AppData", L""},
           {L"", L"\\no-drive", L""},
       }) {
    EXPECT_EQ(WebViewDataFolder(c.asked, c.local), c.want) << std::string(c.local.begin(), c.local.end());
  }
}

// The fake runtime's deliveries, in front of the host window's own
// procedure.
WNDPROC g_host_proc = nullptr;
std::atomic<HRESULT> g_env_answer{S_OK};

// The program window with the fake runtime, run as the program runs it.
class WebViewWindow : public WebViewFake {
 protected:
  ~WebViewWindow() override {
    window_.Close();
    if (runner_.joinable()) runner_.join();
  }

  HWND start() {
    o_.url = L"http://127.0.0.1:5/?t=1";
    o_.title = L"KestrelPass";
    o_.width = 1120;
    o_.height = 740;
    o_.min_width = 880;
    o_.min_height = 600;
    o_.data_dir = L"C:\\users\\me\\AppData\\Local\\KestrelPass\\WebView2";
    o_.loader_dir = L"C:\\Program Files\\KestrelPass";
    o_.on_no_view = [this](const base::Error& why, bool) {
      EXPECT_TRUE(why.Is(kErrWebViewUnavailable));
      {
        std::lock_guard lock(g_wv_mu);
        why_ = why.Text();
      }
      ++no_views_;
    };
    o_.open_elsewhere = [this] { ++opened_; };
    o_.on_close = [this] { ++closes_; };
    runner_ = std::thread([this] { static_cast<void>(window_.Run(o_)); });
    // The first window of a fresh wine prefix takes a while.
    EXPECT_TRUE(testing_wait::Eventually([&] { return window_.Window() != nullptr; }, std::chrono::seconds(60)));
    return window_.Window();
  }

  // Hands the runtime's pending environment answer to the window thread.
  void answerEnvironment(HWND hwnd) {
    wv2::EnvironmentDone* done = nullptr;
    HRESULT result = S_OK;
    // The window exists a moment before the runtime is asked.
    ASSERT_TRUE(testing_wait::Eventually([] {
      std::lock_guard lock(g_wv_mu);
      return g_env_done != nullptr;
    }));
    {
      std::lock_guard lock(g_wv_mu);
      done = std::exchange(g_env_done, nullptr);
      result = g_rt.env_result;
    }
    ASSERT_NE(done, nullptr);
    // Delivered on the window thread through a window message of the
    // test's own, handled by a subclass below.
    g_env_answer = result;
    ::SendMessageW(hwnd, kMsgEnvironment, 0, reinterpret_cast<LPARAM>(done));
  }

  WindowOptions o_;
  AppWindow window_;
  std::thread runner_;
  std::atomic<int> no_views_{0};
  std::atomic<int> opened_{0};
  std::atomic<int> closes_{0};
  std::string why_;  // Guarded by g_wv_mu. The cause on_no_view was given.
};

LRESULT CALLBACK deliverProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kMsgEnvironment) {
    auto* done = reinterpret_cast<wv2::EnvironmentDone*>(lparam);
    const HRESULT r = g_env_answer.load();
    done->methods->Invoke(done, r, SUCCEEDED(r) ? &g_env : nullptr);
    done->methods->Release(done);
    return 0;
  }
  if (msg == kMsgController) {
    auto* done = reinterpret_cast<wv2::ControllerDone*>(lparam);
    HRESULT r = S_OK;
    {
      std::lock_guard lock(g_wv_mu);
      r = g_rt.controller_result;
    }
    done->methods->Invoke(done, r, SUCCEEDED(r) ? &g_controller : nullptr);
    done->methods->Release(done);
    return 0;
  }
  return ::CallWindowProcW(g_host_proc, hwnd, msg, wparam, lparam);
}

void subclass(HWND hwnd) {
  g_host_proc =
      reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&deliverProc)));
}

TEST_F(WebViewWindow, TheControlIsMadeInTheWindowAtTheDpisSize) {
  g_dpi = 144;
  HWND hwnd = start();
  subclass(hwnd);
  g_env_answer = S_OK;
  answerEnvironment(hwnd);
  // The control's answer was posted to the window; a round trip after it.
  ASSERT_TRUE(testing_wait::Eventually([&] {
    ::SendMessageW(hwnd, WM_NULL, 0, 0);
    return !rt().navigated.empty();
  }));
  const Runtime seen = rt();
  EXPECT_EQ(seen.data_folder, L"C:\\users\\me\\AppData\\Local\\KestrelPass\\WebView2");
  EXPECT_EQ(seen.parent, hwnd);
  EXPECT_EQ(seen.navigated, L"http://127.0.0.1:5/?t=1");
  EXPECT_EQ(seen.menus_off, 1);
  EXPECT_EQ(seen.tools_off, 1);
  EXPECT_EQ(seen.visible, 1);
  EXPECT_GE(seen.bounds, 1);
  EXPECT_EQ(seen.focused, 1);
  EXPECT_EQ(seen.controller_refs, 1);
  EXPECT_EQ(no_views_.load(), 0);
  EXPECT_EQ(opened_.load(), 0);
  {
    std::lock_guard lock(g_wv_mu);
    ASSERT_FALSE(g_created.empty());
    EXPECT_EQ(g_created.back().w, 1680);
    EXPECT_EQ(g_created.back().h, 1110);
  }
  MINMAXINFO mmi{};
  ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, 1320);
  EXPECT_EQ(mmi.ptMinTrackSize.y, 900);
  // Shown with the page in it: the window itself comes forward. The page's
  // arrival may have shown it already; hidden first, its showing again
  // proves the posted show was handled before the close below.
  ::ShowWindow(hwnd, SW_HIDE);
  ASSERT_TRUE(testing_wait::Eventually([&] { return ::IsWindowVisible(hwnd) == 0; }));
  window_.Show();
  EXPECT_TRUE(testing_wait::Eventually([&] { return ::IsWindowVisible(hwnd) != 0; }));
  EXPECT_EQ(opened_.load(), 0);
  // The close button hides it; the run goes on.
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  window_.Close();
  runner_.join();
  // The control is closed and let go with the window.
  EXPECT_EQ(rt().closed, 1);
  EXPECT_EQ(rt().controller_refs, 0);
  EXPECT_EQ(rt().freed_libraries, 1);
  EXPECT_EQ(closes_.load(), 1);
}

TEST_F(WebViewWindow, EveryFailingStepShowsThePageElsewhereOnce) {
  struct Case {
    const char* name;
    std::function<void(Runtime&)> set;
    HRESULT env;
    bool answers;  // the environment's answer comes (the start was taken)
  };
  const std::vector<Case> cases = {
      {"the start refused", [](Runtime& r) { r.create_result = E_ACCESSDENIED; }, S_OK, false},
      {"the environment failed", [](Runtime&) {}, E_FAIL, true},
      {"the control failed", [](Runtime& r) { r.controller_result = E_FAIL; }, S_OK, true},
      {"the page refused", [](Runtime& r) { r.navigate_fails = true; }, S_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_wv_mu);
      g_rt = Runtime();
      c.set(g_rt);
    }
    no_views_ = 0;
    opened_ = 0;
    o_.hidden = false;
    HWND hwnd = start();
    subclass(hwnd);
    if (c.answers) {
      {
        std::lock_guard lock(g_wv_mu);
        g_rt.env_result = c.env;
      }
      answerEnvironment(hwnd);
    }
    ASSERT_TRUE(testing_wait::Eventually([&] {
      ::SendMessageW(hwnd, WM_NULL, 0, 0);
      return no_views_.load() == 1;
    }));
    // Once: the page opened elsewhere, and the window hidden for good. The
    // runtime is there: the control is what failed.
    {
      std::lock_guard lock(g_wv_mu);
      EXPECT_EQ(why_, i18n::T(kNoControl));
    }
    EXPECT_EQ(opened_.load(), 1);
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    window_.Show();
    EXPECT_TRUE(testing_wait::Eventually([&] { return opened_.load() == 2; }));
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    EXPECT_EQ(no_views_.load(), 1);
    window_.Close();
    runner_.join();
    // A control that was had is closed and let go again.
    EXPECT_EQ(rt().controller_refs, 0);
  }
}

// The program window itself refused by the system: the run fails with
// that cause, which the entry puts after its own sentence.
TEST_F(WebViewFake, AWindowTheSystemRefusesSaysSo) {
  {
    std::lock_guard lock(g_wv_mu);
    g_create_fails = true;
  }
  AppWindow window;
  WindowOptions o;
  o.url = L"http://127.0.0.1:5/?t=1";
  o.title = L"KestrelPass";
  o.loader_dir = L"C:\\Program Files\\KestrelPass";
  auto ran = window.Run(o);
  ASSERT_FALSE(ran);
  ExpectCause(ran.error(), kNoWindow);
  EXPECT_EQ(window.Window(), nullptr);
}

}  // namespace
}  // namespace platform::win
