// A small Windows program for the end-to-end drag test under wine: it plays
// the user's file manager on the Windows desktop, a drag source of files.
//
//   kp_wine_dragger [-stay] LOG PATH...
//
// It shows a window over the middle of the desktop and writes "ready" to
// LOG. A left-button press in the window starts a system drag (DoDragDrop)
// of the paths as a drop-file list, with a data object and drop source of
// its own (wine has no shell data object of files); the drag runs while the
// left button stays down and drops where it is released. LOG gets
// "dragging" when the drag starts and "ended <result> <effect>" (hex, then
// decimal) when it ends; the program then ends, or with -stay keeps its
// window until it is ended, as a file manager would (under wine the release
// of a button pressed in a window that is gone reaches no program). Without
// a press within 600 s it ends with exit status 2.
//
// Exit 0 after a drag, 1 on a failure (written to standard error).
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 600000;

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

int fail(const char* what) {
  std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(GetLastError()));
  return 1;
}

FILE* g_log = nullptr;
void say(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

// The drop-file list of the paths: the DROPFILES header, then each path in
// UTF-16 with its zero, then one more zero.
HGLOBAL dropList(const std::vector<std::wstring>& paths) {
  std::vector<wchar_t> names;
  for (const std::wstring& p : paths) {
    names.insert(names.end(), p.begin(), p.end());
    names.push_back(L'\0');
  }
  names.push_back(L'\0');
  const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (h == nullptr) return nullptr;
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(p, &header, sizeof header);
  std::memcpy(p + sizeof header, names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(h);
  return h;
}

// The dragged files as the shell's drop-file format. The objects live as
// long as the program; their reference counts are answered, never acted on.
class FileData final : public IDataObject {
 public:
  explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    HGLOBAL h = dropList(paths_);
    if (h == nullptr) return E_OUTOFMEMORY;
    m->tymed = TYMED_HGLOBAL;
    m->hGlobal = h;
    m->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    if (f == nullptr) return E_INVALIDARG;
    if (f->cfFormat != CF_HDROP || (f->tymed & TYMED_HGLOBAL) == 0 || f->dwAspect != DVASPECT_CONTENT) {
      return DV_E_FORMATETC;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &f, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  const std::vector<std::wstring> paths_;
};

// The drag runs while the left button is down and drops where it goes up.
class ButtonSource final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
      *out = static_cast<IDropSource*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    if ((keys & MK_LBUTTON) == 0) return DRAGDROP_S_DROP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

FileData* g_data = nullptr;
ButtonSource g_source;
bool g_stay = false;

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      KillTimer(hwnd, kGiveUpTimer);
      say("dragging");
      DWORD effect = DROPEFFECT_NONE;
      const HRESULT hr = DoDragDrop(g_data, &g_source, DROPEFFECT_COPY, &effect);
      char line[64];
      std::snprintf(line, sizeof line, "ended 0x%08lx %lu", static_cast<unsigned long>(hr),
                    static_cast<unsigned long>(effect));
      say(line);
      if (!g_stay) PostQuitMessage(0);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kGiveUpTimer) {
        say("no press");
        PostQuitMessage(2);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

int main() {
  // The arguments are read as UTF-16: the narrow argv is in the system code
  // page, which would mangle a name such as "메모.txt".
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wargv == nullptr) return fail("CommandLineToArgvW");
  std::vector<std::wstring> args(wargv, wargv + argc);
  LocalFree(wargv);
  if (argc > 1 && args[1] == L"-stay") {
    g_stay = true;
    args.erase(args.begin() + 1);
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: kp_wine_dragger [-stay] LOG PATH...\n");
    return 1;
  }
  g_log = _wfopen(args[1].c_str(), L"a");
  if (g_log == nullptr) return fail("opening the log");
  if (OleInitialize(nullptr) < 0) return fail("OleInitialize");
  FileData data(std::vector<std::wstring>(args.begin() + 2, args.end()));
  g_data = &data;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"KpWineDragger";
  if (RegisterClassExW(&wc) == 0) return fail("RegisterClassExW");
  // The middle of a 1280 x 800 desktop, clear of its left edge.
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, L"KpWineDragger", L"kp_wine_dragger", WS_POPUP | WS_VISIBLE, 440, 250, 400,
                              300, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return fail("CreateWindowExW");
  SetTimer(hwnd, kGiveUpTimer, kGiveUpMs, nullptr);
  UpdateWindow(hwnd);
  say("ready " + narrow(args[2]));
  MSG msg;
  int status = 0;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) return fail("GetMessageW");
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(hwnd);
  OleUninitialize();
  std::fclose(g_log);
  return status;
}
