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
#include <string>
#include <vector>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 600000;

// The dragged files as the shell's drop-file format.
class FileData final : public Unowned<IDataObject, IID_IDataObject> {
 public:
  explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    const std::vector<uint8_t> list = dropFileList(paths_);
    HGLOBAL h = globalBlock(list.data(), list.size());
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
class ButtonSource final : public Unowned<IDropSource, IID_IDropSource> {
 public:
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
      say("ended " + hex(hr) + " " + std::to_string(effect));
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
  std::vector<std::wstring> args = arguments();
  if (args.size() > 1 && args[1] == L"-stay") {
    g_stay = true;
    args.erase(args.begin() + 1);
  }
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: kp_wine_dragger [-stay] LOG PATH...\n");
    return 1;
  }
  if (!openLog(args[1], L"a")) return fail("opening the log");
  if (OleInitialize(nullptr) < 0) return fail("OleInitialize");
  FileData data(std::vector<std::wstring>(args.begin() + 2, args.end()));
  g_data = &data;

  // The middle of a 1280 x 800 desktop, clear of its left edge.
  HWND hwnd = popUp(L"KpWineDragger", L"kp_wine_dragger", WS_EX_TOPMOST, {440, 250, 840, 550}, proc);
  if (hwnd == nullptr) return 1;
  SetTimer(hwnd, kGiveUpTimer, kGiveUpMs, nullptr);
  UpdateWindow(hwnd);
  say("ready " + narrow(args[2]));
  const int status = runMessages();
  if (status < 0) return fail("GetMessageW");
  DestroyWindow(hwnd);
  OleUninitialize();
  closeLog();
  return status;
}
