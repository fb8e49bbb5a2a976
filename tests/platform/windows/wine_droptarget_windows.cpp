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
#include <cstdint>
#include <string>
#include <vector>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 600000;
// The strip along the left edge that the window leaves free.
constexpr int kLeftStrip = 160;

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
  const std::vector<FILEDESCRIPTORW> items = descriptorsOf(m.hGlobal);
  ReleaseStgMedium(&m);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::wstring name = items[i].cFileName;
    const std::wstring path = g_dir + L"\\" + name;
    if ((items[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CreateDirectoryW(path.c_str(), nullptr);
      say("folder " + narrow(name));
      continue;
    }
    const uint64_t size = sizeOf(items[i]);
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

class Target final : public Unowned<IDropTarget, IID_IDropTarget> {
 public:
  explicit Target(HWND hwnd) : hwnd_(hwnd) {}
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
  const std::vector<std::wstring> args = arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: kp_wine_droptarget LOG DIR\n");
    return 1;
  }
  if (!openLog(args[1], L"a")) return 1;
  g_dir = args[2];
  if (FAILED(OleInitialize(nullptr))) {
    say("failed OleInitialize");
    return 1;
  }
  g_descriptor = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  g_contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));

  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = popUp(L"KpWineDropTarget", L"kp_wine_droptarget", 0, {kLeftStrip, 0, w, h}, proc);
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
  const int status = runMessages();
  RevokeDragDrop(hwnd);
  DestroyWindow(hwnd);
  OleUninitialize();
  closeLog();
  return status < 0 ? 1 : status;
}
