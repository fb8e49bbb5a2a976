// The WebView2 control in the program window, through a small layer of our
// own: the loader library (WebView2Loader.dll beside the program) is loaded
// at run time, and only the calls the window makes are declared
// (windows/webview_decls_windows.h). Where the loader or its runtime is missing
// the answer is "not available", and the window shows the page elsewhere.
// Windows only.
//
// Threads: WebViewRuntime may be made and used on any thread. A
// WebViewControl is made, used and ended on the window thread, whose
// message loop carries the runtime's answers; it needs COM (apartment
// threaded) on that thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/windows/webview_decls_windows.h"

namespace platform::win {

// The identity of every "not available" answer of this layer. The text of
// such an answer is the cause as the user is told it, made where the
// failure is known (no loader, no runtime, a control that failed); the
// error it wraps (Cause) has the details for the log.
inline constexpr base::ErrorId kErrWebViewUnavailable{"webview.unavailable"};

// What is missing when WebView2 cannot be had, each with its own cause.
enum class WebViewMissing {
  kLoader,       // no loader library beside the program
  kWrongLoader,  // a library of that name that is not a usable loader
  kRuntime,      // no WebView2 runtime installed
  kControl,      // the runtime is there, but its control could not be made
  kHostWindow,   // the program window itself could not be made
};

// A "not available" answer: the translated cause of `what`, wrapping the
// details for the log.
base::Error WebViewUnavailable(WebViewMissing what, const std::string& details);

// The folder the loader library is looked for in: the program's own.
std::filesystem::path WebViewLoaderFolder();

// The control's data folder: `asked` when set, else `local_app_data`
// (the LOCALAPPDATA folder) joined with KestrelPass and WebView2. Without an
// absolute LOCALAPPDATA it is empty, and the runtime takes its own default
// beside the program: never a folder relative to wherever the program was
// started from.
std::wstring WebViewDataFolder(const std::wstring& asked, const std::wstring& local_app_data);

// The loader library and the installed runtime it found.
class WebViewRuntime {
 public:
  // Loads `folder`\WebView2Loader.dll (only that file; its own needs come
  // from the system folder), finds its procedures and reads the installed
  // runtime's version. Fails with kErrWebViewUnavailable when the loader,
  // one of its procedures or the runtime is missing.
  [[nodiscard]] static base::Result<std::unique_ptr<WebViewRuntime>> Find(const std::filesystem::path& folder);
  ~WebViewRuntime();
  WebViewRuntime(const WebViewRuntime&) = delete;
  WebViewRuntime& operator=(const WebViewRuntime&) = delete;

  // The runtime's version text, as the loader reports it.
  const std::wstring& Version() const { return version_; }
  wv2::CreateEnvironmentFn CreateEnvironment() const { return create_; }

 private:
  WebViewRuntime(HMODULE module, wv2::CreateEnvironmentFn create, std::wstring version)
      : module_(module), create_(create), version_(std::move(version)) {}

  HMODULE module_;
  wv2::CreateEnvironmentFn create_;
  std::wstring version_;
};

// One WebView2 control filling its host window's client area.
class WebViewControl {
 public:
  using Done = std::function<void(const base::Result<void>&)>;

  // Starts making the control: the runtime's environment with `data_dir`,
  // then the control in `host`, with context menus and developer tools off,
  // navigated to `url` and focused. `done` is called once on the window
  // thread: with no error once the page is on its way, or with the error
  // (kErrWebViewUnavailable) when a step failed. A start the loader refuses
  // at once fails here and never calls `done`. The runtime must outlive the
  // control.
  [[nodiscard]] static base::Result<std::unique_ptr<WebViewControl>> Start(const WebViewRuntime& runtime, HWND host,
                                                                           const std::wstring& data_dir,
                                                                           const std::wstring& url, Done done);
  // Closes the control; answers that arrive later are dropped.
  ~WebViewControl();
  WebViewControl(const WebViewControl&) = delete;
  WebViewControl& operator=(const WebViewControl&) = delete;

  // Fits the control to the host's client area (after a size change).
  void Fit();
  // Gives the control the keyboard focus.
  void Focus();

  // The shared state of the control and its pending answers.
  struct State;

 private:
  explicit WebViewControl(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::win
