#include "platform/windows/webview_windows.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/thread_checker.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {

struct WebViewControl::State {
  HWND host = nullptr;
  std::wstring url;
  Done done;
  // The control once the runtime has made it; one reference held here.
  wv2::Controller* controller = nullptr;
  // The WebViewControl has ended: late answers are dropped.
  bool ended = false;
  // `done` has been called.
  bool answered = false;
  base::ThreadChecker window_thread;

  void Answer(const base::Result<void>& result) {
    KP_DCHECK_ON_THREAD(window_thread);
    if (answered || ended) return;
    answered = true;
    // Moved out first: the callback may end the control, and with it the
    // last owner but the pending handler.
    Done d = std::move(done);
    if (d) d(result);
  }
};

namespace {

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One answer handler: a COM object of our own whose first member is the
// interface the runtime calls, so the interface pointer is the object's
// address. It keeps the control's state alive until its last release.
template <typename Iface>
struct Handler {
  Iface iface;
  // Made with one reference, the maker's.
  std::atomic<ULONG> refs;
  std::shared_ptr<WebViewControl::State> state;

  static Handler* Of(Iface* self) { return reinterpret_cast<Handler*>(self); }
};

template <typename Iface, const GUID& kIid>
HRESULT STDMETHODCALLTYPE handlerQuery(Iface* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, kIid)) {
    Handler<Iface>::Of(self)->refs.fetch_add(1);
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <typename Iface>
ULONG STDMETHODCALLTYPE handlerAddRef(Iface* self) {
  return Handler<Iface>::Of(self)->refs.fetch_add(1) + 1;
}

template <typename Iface>
ULONG STDMETHODCALLTYPE handlerRelease(Iface* self) {
  Handler<Iface>* h = Handler<Iface>::Of(self);
  const ULONG left = h->refs.fetch_sub(1) - 1;
  if (left == 0) delete h;
  return left;
}

HRESULT STDMETHODCALLTYPE controllerDone(wv2::ControllerDone* self, HRESULT result, wv2::Controller* controller) {
  WebViewControl::State& s = *Handler<wv2::ControllerDone>::Of(self)->state;
  if (s.ended || s.answered) return S_OK;
  if (FAILED(result) || controller == nullptr) {
    s.Answer(base::Fail(
        WebViewUnavailable(WebViewMissing::kControl, "the control could not be made (" + hresultText(result) + ")")));
    return S_OK;
  }
  controller->methods->AddRef(controller);
  wv2::WebView* view = nullptr;
  if (FAILED(controller->methods->get_CoreWebView2(controller, &view)) || view == nullptr) {
    controller->methods->Close(controller);
    controller->methods->Release(controller);
    s.Answer(base::Fail(WebViewUnavailable(WebViewMissing::kControl, "the control has no page view")));
    return S_OK;
  }
  s.controller = controller;
  wv2::Settings* settings = nullptr;
  if (SUCCEEDED(view->methods->get_Settings(view, &settings)) && settings != nullptr) {
    settings->methods->put_AreDefaultContextMenusEnabled(settings, FALSE);
    settings->methods->put_AreDevToolsEnabled(settings, FALSE);
    settings->methods->Release(settings);
  }
  RECT bounds{};
  GetClientRect(s.host, &bounds);
  controller->methods->put_Bounds(controller, bounds);
  controller->methods->put_IsVisible(controller, TRUE);
  const HRESULT navigated = view->methods->Navigate(view, s.url.c_str());
  view->methods->Release(view);
  if (FAILED(navigated)) {
    s.Answer(base::Fail(
        WebViewUnavailable(WebViewMissing::kControl, "the page could not be opened (" + hresultText(navigated) + ")")));
    return S_OK;
  }
  controller->methods->MoveFocus(controller, wv2::kMoveFocusProgrammatic);
  s.Answer({});
  return S_OK;
}

constexpr wv2::ControllerDoneMethods kControllerDoneMethods = {
    handlerQuery<wv2::ControllerDone, wv2::kIidControllerDone>, handlerAddRef<wv2::ControllerDone>,
    handlerRelease<wv2::ControllerDone>, controllerDone};

HRESULT STDMETHODCALLTYPE environmentDone(wv2::EnvironmentDone* self, HRESULT result, wv2::Environment* env) {
  const std::shared_ptr<WebViewControl::State>& state = Handler<wv2::EnvironmentDone>::Of(self)->state;
  WebViewControl::State& s = *state;
  if (s.ended || s.answered) return S_OK;
  if (FAILED(result) || env == nullptr) {
    s.Answer(base::Fail(
        WebViewUnavailable(WebViewMissing::kControl, "the runtime could not start (" + hresultText(result) + ")")));
    return S_OK;
  }
  auto* next = new Handler<wv2::ControllerDone>{{&kControllerDoneMethods}, {1}, state};
  const HRESULT asked = env->methods->CreateCoreWebView2Controller(env, s.host, &next->iface);
  // The runtime holds its own reference while the answer is pending.
  handlerRelease(&next->iface);
  if (FAILED(asked))
    s.Answer(base::Fail(
        WebViewUnavailable(WebViewMissing::kControl, "the control was refused (" + hresultText(asked) + ")")));
  return S_OK;
}

constexpr wv2::EnvironmentDoneMethods kEnvironmentDoneMethods = {
    handlerQuery<wv2::EnvironmentDone, wv2::kIidEnvironmentDone>, handlerAddRef<wv2::EnvironmentDone>,
    handlerRelease<wv2::EnvironmentDone>, environmentDone};

}  // namespace

base::Error WebViewUnavailable(WebViewMissing what, const std::string& details) {
  std::string_view cause;
  switch (what) {
    case WebViewMissing::kLoader:
      cause = i18n::Key("프로그램 폴더에 WebView2Loader.dll이 없습니다");
      break;
    case WebViewMissing::kWrongLoader:
      cause = i18n::Key("프로그램 폴더의 WebView2Loader.dll을 쓸 수 없습니다");
      break;
    case WebViewMissing::kRuntime:
      cause = i18n::Key("WebView2 런타임이 설치되어 있지 않습니다");
      break;
    case WebViewMissing::kControl:
      cause = i18n::Key("WebView2를 시작하지 못했습니다");
      break;
    case WebViewMissing::kHostWindow:
      cause = i18n::Key("Windows에서 창을 만들지 못했습니다");
      break;
  }
  return base::Error::Wrap(std::string(i18n::T(cause)),
                           base::Error(kErrWebViewUnavailable, "WebView2 is not available: " + details));
}

std::filesystem::path WebViewLoaderFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    // A full buffer may hold a cut path: try again with more room.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::wstring WebViewDataFolder(const std::wstring& asked, const std::wstring& local_app_data) {
  if (!asked.empty()) return asked;
  const std::filesystem::path local(local_app_data);
  if (local_app_data.empty() || !local.is_absolute()) return {};
  return (local / L"KestrelPass" / L"WebView2").native();
}

base::Result<std::unique_ptr<WebViewRuntime>> WebViewRuntime::Find(const std::filesystem::path& folder) {
  // No folder (the program's path unknown) means no loader: a bare file
  // name would be searched for.
  if (folder.empty() || !folder.is_absolute())
    return base::Fail(WebViewUnavailable(WebViewMissing::kLoader, "no loader folder"));
  const std::filesystem::path file = folder / wv2::kLoaderFile;
  // By its full path only: a loader planted in the current folder or on
  // PATH is never picked up, and the loader's own needs come from the
  // system folder.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return base::Fail(WebViewUnavailable(WebViewMissing::kLoader, "no loader library"));
  auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, wv2::kCreateEnvironmentName)));
  auto version_of = reinterpret_cast<wv2::RuntimeVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, wv2::kRuntimeVersionName)));
  if (create == nullptr || version_of == nullptr) {
    FreeLibrary(module);
    return base::Fail(WebViewUnavailable(WebViewMissing::kWrongLoader, "the loader lacks a procedure"));
  }
  LPWSTR version = nullptr;
  const HRESULT hr = version_of(nullptr, &version);
  std::wstring text = version != nullptr ? std::wstring(version) : std::wstring();
  // Freed on every answer: a loader may hand a text along with a failure.
  if (version != nullptr) CoTaskMemFree(version);
  if (FAILED(hr) || text.empty()) {
    FreeLibrary(module);
    return base::Fail(WebViewUnavailable(WebViewMissing::kRuntime, "no runtime installed (" + hresultText(hr) + ")"));
  }
  return std::unique_ptr<WebViewRuntime>(new WebViewRuntime(module, create, std::move(text)));
}

WebViewRuntime::~WebViewRuntime() {
  if (module_ != nullptr) FreeLibrary(module_);
}

base::Result<std::unique_ptr<WebViewControl>> WebViewControl::Start(const WebViewRuntime& runtime, HWND host,
                                                                    const std::wstring& data_dir,
                                                                    const std::wstring& url, Done done) {
  auto state = std::make_shared<State>();
  state->window_thread.Attach();
  state->host = host;
  state->url = url;
  state->done = std::move(done);
  auto* handler = new Handler<wv2::EnvironmentDone>{{&kEnvironmentDoneMethods}, {1}, state};
  const HRESULT hr =
      runtime.CreateEnvironment()(nullptr, data_dir.empty() ? nullptr : data_dir.c_str(), nullptr, &handler->iface);
  handlerRelease(&handler->iface);
  if (FAILED(hr)) {
    // Refused at once: the caller hears it here, not through `done`.
    state->ended = true;
    return base::Fail(
        WebViewUnavailable(WebViewMissing::kControl, "the runtime refused to start (" + hresultText(hr) + ")"));
  }
  return std::unique_ptr<WebViewControl>(new WebViewControl(std::move(state)));
}

WebViewControl::~WebViewControl() {
  KP_DCHECK_ON_THREAD(state_->window_thread);
  state_->ended = true;
  if (wv2::Controller* c = std::exchange(state_->controller, nullptr)) {
    c->methods->Close(c);
    c->methods->Release(c);
  }
}

void WebViewControl::Fit() {
  KP_DCHECK_ON_THREAD(state_->window_thread);
  if (state_->controller == nullptr) return;
  RECT bounds{};
  GetClientRect(state_->host, &bounds);
  state_->controller->methods->put_Bounds(state_->controller, bounds);
}

void WebViewControl::Focus() {
  KP_DCHECK_ON_THREAD(state_->window_thread);
  if (state_->controller == nullptr) return;
  state_->controller->methods->MoveFocus(state_->controller, wv2::kMoveFocusProgrammatic);
}

}  // namespace platform::win
