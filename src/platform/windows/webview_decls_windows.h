// The few WebView2 interfaces and loader procedures the program window uses,
// declared by us from their documented shape: the loader is loaded at run
// time and its runtime may be missing, so nothing of WebView2 is included or
// linked. Each interface is a C-style COM object (a pointer to its table of
// methods); only the methods called are named, every other slot is kept as
// a placeholder so that the named ones sit at their documented positions
// (the static_asserts below pin them). Windows only.
#pragma once

#include <windows.h>

#include <cstddef>

namespace platform::win::wv2 {

struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct EnvironmentDone;
struct ControllerDone;

// A method slot that is never called here.
using Unused = void*;

// The three methods every COM interface starts with. Written into each
// table rather than inherited, so that every table stays a plain record
// whose slot positions offsetof can check.
#define KP_WV2_UNKNOWN(Self)                                                       \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self * self, REFIID iid, void** out); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self * self);                                   \
  ULONG(STDMETHODCALLTYPE* Release)(Self * self)

// ICoreWebView2Environment.
struct EnvironmentMethods {
  KP_WV2_UNKNOWN(Environment);
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(Environment* self, HWND parent, ControllerDone* done);
};
struct Environment {
  const EnvironmentMethods* methods;
};

// The focus reason of MoveFocus: asked for by the program.
constexpr int kMoveFocusProgrammatic = 0;

// ICoreWebView2Controller.
struct ControllerMethods {
  KP_WV2_UNKNOWN(Controller);
  Unused get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL visible);
  Unused get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);
  Unused zoom_and_focus_events[5];  // get/put_ZoomFactor, add/remove_ZoomFactorChanged, SetBoundsAndZoomFactor
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller* self, int reason);
  Unused focus_and_key_events[8];  // add/remove MoveFocusRequested, GotFocus, LostFocus, AcceleratorKeyPressed
  Unused parent_window[3];         // get/put_ParentWindow, NotifyParentWindowPositionChanged
  HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, WebView** view);
};
struct Controller {
  const ControllerMethods* methods;
};

// ICoreWebView2.
struct WebViewMethods {
  KP_WV2_UNKNOWN(WebView);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(WebView* self, Settings** settings);
  Unused get_Source;
  HRESULT(STDMETHODCALLTYPE* Navigate)(WebView* self, LPCWSTR uri);
};
struct WebView {
  const WebViewMethods* methods;
};

// ICoreWebView2Settings.
struct SettingsMethods {
  KP_WV2_UNKNOWN(Settings);
  Unused script_message_dialog_status[8];  // get/put of IsScriptEnabled, IsWebMessageEnabled,
                                           // AreDefaultScriptDialogsEnabled, IsStatusBarEnabled
  Unused get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings* self, BOOL enabled);
  Unused get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings* self, BOOL enabled);
};
struct Settings {
  const SettingsMethods* methods;
};

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler: made by us,
// called by the loader on the window thread.
struct EnvironmentDoneMethods {
  KP_WV2_UNKNOWN(EnvironmentDone);
  HRESULT(STDMETHODCALLTYPE* Invoke)(EnvironmentDone* self, HRESULT result, Environment* env);
};
struct EnvironmentDone {
  const EnvironmentDoneMethods* methods;
};

// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler: made by us.
struct ControllerDoneMethods {
  KP_WV2_UNKNOWN(ControllerDone);
  HRESULT(STDMETHODCALLTYPE* Invoke)(ControllerDone* self, HRESULT result, Controller* controller);
};
struct ControllerDone {
  const ControllerDoneMethods* methods;
};

// The interface identities of the two handlers.
constexpr GUID kIidEnvironmentDone = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID kIidControllerDone = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// The loader's two procedures (WebView2Loader.dll).
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR data_folder, void* options,
                                                     EnvironmentDone* done);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
inline constexpr const char* kCreateEnvironmentName = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr const char* kRuntimeVersionName = "GetAvailableCoreWebView2BrowserVersionString";
inline constexpr const wchar_t* kLoaderFile = L"WebView2Loader.dll";

// The documented positions of the methods called, in pointer-sized slots.
constexpr size_t slot(size_t offset) { return offset / sizeof(void*); }
static_assert(slot(offsetof(EnvironmentMethods, CreateCoreWebView2Controller)) == 3);
static_assert(slot(offsetof(ControllerMethods, put_IsVisible)) == 4);
static_assert(slot(offsetof(ControllerMethods, put_Bounds)) == 6);
static_assert(slot(offsetof(ControllerMethods, MoveFocus)) == 12);
static_assert(slot(offsetof(ControllerMethods, Close)) == 24);
static_assert(slot(offsetof(ControllerMethods, get_CoreWebView2)) == 25);
static_assert(slot(offsetof(WebViewMethods, get_Settings)) == 3);
static_assert(slot(offsetof(WebViewMethods, Navigate)) == 5);
static_assert(slot(offsetof(SettingsMethods, put_AreDevToolsEnabled)) == 12);
static_assert(slot(offsetof(SettingsMethods, put_AreDefaultContextMenusEnabled)) == 14);
static_assert(slot(offsetof(EnvironmentDoneMethods, Invoke)) == 3);
static_assert(slot(offsetof(ControllerDoneMethods, Invoke)) == 3);

#undef KP_WV2_UNKNOWN

}  // namespace platform::win::wv2
