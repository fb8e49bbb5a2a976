// A small Windows program for the end-to-end drag test between two Windows
// nodes under wine: it plays a drop target on the receiving desktop, such
// as a folder window of the user's file manager.
//
//   kp_wine_droptarget LOG DIR
//
// It shows a window over most of the desktop (all of it but a strip along
// the left edge, where a drag comes in from the computer on the left),
// registers it as an OLE drop target and writes "ready" to LOG. A drag
// that enters it is accepted as a copy when it carries files the way the
// shell takes them: virtual files ("FileGroupDescriptorW" with one
// "FileContents" per file, as a stream or a global block) or a drop-file
// list (CF_HDROP). On the drop every file is read through the data object
// and written into DIR; LOG gets "entered <formats>" when a drag enters,
// "file <name> <bytes>" per file written, then "done <count>" (or
// "failed <step> <hresult>"), and the program ends. Without a drop within
// 600 s it ends with exit status 2.
//
// Exit 0 after a drop whose files were all written, 1 on a failure.
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 600000;
// The strip along the left edge that the window leaves free.
constexpr int kLeftStrip = 160;

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(hr));
  return b;
}

FILE* g_log = nullptr;
void say(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

CLIPFORMAT g_descriptor = 0;
CLIPFORMAT g_contents = 0;
std::wstring g_dir;
int g_status = 1;

bool offers(IDataObject* data, CLIPFORMAT format, DWORD tymed, LONG index = -1) {
  FORMATETC f{format, nullptr, DVASPECT_CONTENT, index, tymed};
  return data != nullptr && data->QueryGetData(&f) == S_OK;
}

// Writes `bytes` bytes of `in` (read in pieces, as a file manager copies)
// to `path`; false on a failed read or write.
bool copyStream(IStream* in, const std::wstring& path, uint64_t* total) {
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  *total = 0;
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = in->Read(buf.data(), static_cast<ULONG>(buf.size()), &got);
    if (FAILED(hr)) {
      say("failed Read " + hex(hr));
      ok = false;
      break;
    }
    DWORD wrote = 0;
    if (got > 0 && (WriteFile(out, buf.data(), got, &wrote, nullptr) == 0 || wrote != got)) {
      ok = false;
      break;
    }
    *total += got;
    if (got == 0 || hr == S_FALSE) break;
  }
  CloseHandle(out);
  return ok;
}

bool writeBlock(HGLOBAL h, uint64_t size, const std::wstring& path, uint64_t* total) {
  const SIZE_T have = GlobalSize(h);
  const uint64_t n = size < have ? size : have;
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const void* p = GlobalLock(h);
  DWORD wrote = 0;
  const bool ok =
      n == 0 || (p != nullptr && WriteFile(out, p, static_cast<DWORD>(n), &wrote, nullptr) != 0 && wrote == n);
  GlobalUnlock(h);
  CloseHandle(out);
  *total = ok ? n : 0;
  return ok;
}

// The virtual files of `data`: the descriptor, then each file's contents.
bool readVirtual(IDataObject* data) {
  FORMATETC f{g_descriptor, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  HRESULT hr = data->GetData(&f, &m);
  if (FAILED(hr) || m.tymed != TYMED_HGLOBAL) {
    say("failed GetData descriptor " + hex(hr));
    return false;
  }
  std::vector<FILEDESCRIPTORW> items;
  const SIZE_T have = GlobalSize(m.hGlobal);
  if (const auto* g = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(m.hGlobal)); g != nullptr) {
    const size_t fits = have < sizeof(UINT) ? 0 : (have - sizeof(UINT)) / sizeof(FILEDESCRIPTORW);
    for (UINT i = 0; i < g->cItems && i < fits; ++i) items.push_back(g->fgd[i]);
    GlobalUnlock(m.hGlobal);
  }
  ReleaseStgMedium(&m);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::wstring name = items[i].cFileName;
    const std::wstring path = g_dir + L"\\" + name;
    if ((items[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CreateDirectoryW(path.c_str(), nullptr);
      say("folder " + narrow(name));
      continue;
    }
    const uint64_t size = (uint64_t{items[i].nFileSizeHigh} << 32) | items[i].nFileSizeLow;
    FORMATETC fc{g_contents, nullptr, DVASPECT_CONTENT, static_cast<LONG>(i), TYMED_ISTREAM | TYMED_HGLOBAL};
    STGMEDIUM sm{};
    hr = data->GetData(&fc, &sm);
    if (FAILED(hr)) {
      say("failed GetData contents " + narrow(name) + " " + hex(hr));
      return false;
    }
    uint64_t total = 0;
    bool ok = false;
    if (sm.tymed == TYMED_ISTREAM && sm.pstm != nullptr) {
      ok = copyStream(sm.pstm, path, &total);
    } else if (sm.tymed == TYMED_HGLOBAL && sm.hGlobal != nullptr) {
      ok = writeBlock(sm.hGlobal, size, path, &total);
    }
    ReleaseStgMedium(&sm);
    if (!ok) {
      say("failed contents " + narrow(name));
      return false;
    }
    say("file " + narrow(name) + " " + std::to_string(total));
  }
  say("done " + std::to_string(items.size()));
  return true;
}

// A drop-file list: each file copied into the folder.
bool readDropList(IDataObject* data) {
  FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  const HRESULT hr = data->GetData(&f, &m);
  if (FAILED(hr) || m.tymed != TYMED_HGLOBAL) {
    say("failed GetData drop list " + hex(hr));
    return false;
  }
  auto* drop = static_cast<HDROP>(m.hGlobal);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  bool ok = true;
  for (UINT i = 0; i < count && ok; ++i) {
    std::wstring src(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    src.resize(DragQueryFileW(drop, i, src.data(), static_cast<UINT>(src.size())));
    const std::wstring name = src.substr(src.find_last_of(L"\\/") + 1);
    ok = CopyFileW(src.c_str(), (g_dir + L"\\" + name).c_str(), FALSE) != 0;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    GetFileAttributesExW(src.c_str(), GetFileExInfoStandard, &a);
    say(ok ? "file " + narrow(name) + " " + std::to_string((uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow)
           : "failed copy " + narrow(name));
  }
  ReleaseStgMedium(&m);
  if (ok) say("done " + std::to_string(count));
  return ok;
}

// Which of the formats the drag carries.
std::string formatsOf(IDataObject* data) {
  std::string s;
  if (offers(data, g_descriptor, TYMED_HGLOBAL)) s += " descriptor";
  if (offers(data, g_contents, TYMED_ISTREAM | TYMED_HGLOBAL, 0)) s += " contents";
  if (offers(data, CF_HDROP, TYMED_HGLOBAL)) s += " hdrop";
  return s.empty() ? " none" : s;
}

class Target final : public IDropTarget {
 public:
  explicit Target(HWND hwnd) : hwnd_(hwnd) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    const std::string formats = formatsOf(data);
    takes_ = formats.find("descriptor") != std::string::npos || formats.find("hdrop") != std::string::npos;
    say("entered" + formats + " at " + std::to_string(pt.x) + "," + std::to_string(pt.y));
    *effect = takes_ && (*effect & DROPEFFECT_COPY) != 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = takes_ && (*effect & DROPEFFECT_COPY) != 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    say("left");
    takes_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    say("dropped at " + std::to_string(pt.x) + "," + std::to_string(pt.y));
    // Virtual files first, as the shell prefers them when both are there.
    bool ok = false;
    if (offers(data, g_descriptor, TYMED_HGLOBAL)) {
      ok = readVirtual(data);
    } else if (offers(data, CF_HDROP, TYMED_HGLOBAL)) {
      ok = readDropList(data);
    } else {
      say("failed no files");
    }
    *effect = ok ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    g_status = ok ? 0 : 1;
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    return S_OK;
  }

 private:
  HWND hwnd_;
  bool takes_ = false;
};

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_TIMER:
      if (wparam == kGiveUpTimer) {
        say("no drop");
        g_status = 2;
        PostQuitMessage(2);
      }
      return 0;
    case WM_CLOSE:
      PostQuitMessage(g_status);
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
  if (wargv == nullptr) return 1;
  std::vector<std::wstring> args(wargv, wargv + argc);
  LocalFree(wargv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: kp_wine_droptarget LOG DIR\n");
    return 1;
  }
  g_log = _wfopen(args[1].c_str(), L"a");
  if (g_log == nullptr) return 1;
  g_dir = args[2];
  if (FAILED(OleInitialize(nullptr))) {
    say("failed OleInitialize");
    return 1;
  }
  g_descriptor = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  g_contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"KpWineDropTarget";
  if (RegisterClassExW(&wc) == 0) return 1;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = CreateWindowExW(0, L"KpWineDropTarget", L"kp_wine_droptarget", WS_POPUP | WS_VISIBLE, kLeftStrip, 0,
                              w - kLeftStrip, h, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  Target target(hwnd);
  const HRESULT reg = RegisterDragDrop(hwnd, &target);
  if (reg != S_OK) {
    say("failed RegisterDragDrop " + hex(reg));
    return 1;
  }
  SetTimer(hwnd, kGiveUpTimer, kGiveUpMs, nullptr);
  UpdateWindow(hwnd);
  say("ready " + std::to_string(kLeftStrip) + " " + std::to_string(w) + "x" + std::to_string(h));
  MSG msg;
  int status = 1;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  RevokeDragDrop(hwnd);
  DestroyWindow(hwnd);
  OleUninitialize();
  std::fclose(g_log);
  return status;
}
