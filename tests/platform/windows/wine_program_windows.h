// Pieces shared by the small Windows programs that the end-to-end tests run
// under wine (kp_wine_*.exe): text between UTF-8 and UTF-16, the command
// line read as UTF-16, a log of lines that the test reads while the program
// runs, a pop-up window and its message loop, global memory blocks, the
// shell's file formats, and COM objects that live as long as the program.
//
// Header only: each program is one source file of its own and links nothing
// else of the project. Each program runs on one thread (its main thread);
// nothing here takes a lock.
#pragma once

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

namespace wine_program {

inline std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

inline std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// An HRESULT as the logs write it: "0x" and eight hex digits.
inline std::string hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(hr));
  return b;
}

// Writes what failed, with the system's last error, to standard error and
// answers the programs' failure status, 1.
inline int fail(const char* what) {
  std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(GetLastError()));
  return 1;
}

// The program's arguments, read as UTF-16: the narrow argv is in the system
// code page, which would mangle a name such as "메모.txt". Empty (and the
// failure written) when the command line cannot be read.
inline std::vector<std::wstring> arguments() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wargv == nullptr) {
    fail("CommandLineToArgvW");
    return {};
  }
  std::vector<std::wstring> args(wargv, wargv + argc);
  LocalFree(wargv);
  return args;
}

// The program's log: one line per step, each flushed at once, since the
// test reads the file while the program runs.
inline FILE*& logFile() {
  static FILE* file = nullptr;
  return file;
}
// Opens the log with the mode of _wfopen ("w" or "a"); false when it
// cannot be opened.
inline bool openLog(const std::wstring& path, const wchar_t* mode) {
  logFile() = _wfopen(path.c_str(), mode);
  return logFile() != nullptr;
}
inline void say(const std::string& line) {
  std::fprintf(logFile(), "%s\n", line.c_str());
  std::fflush(logFile());
}
inline void closeLog() {
  if (logFile() != nullptr) std::fclose(logFile());
  logFile() = nullptr;
}

// Registers a window class named `name` with `proc` and shows a pop-up
// window of it titled `title` over `at` (left, top, right, bottom).
// Nullptr, with the failure written, when either step fails.
inline HWND popUp(const wchar_t* name, const wchar_t* title, DWORD ex_style, RECT at, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  if (RegisterClassExW(&wc) == 0) {
    fail("RegisterClassExW");
    return nullptr;
  }
  HWND hwnd = CreateWindowExW(ex_style, name, title, WS_POPUP | WS_VISIBLE, at.left, at.top, at.right - at.left,
                              at.bottom - at.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) fail("CreateWindowExW");
  return hwnd;
}

// Runs the thread's messages until WM_QUIT and answers the status it
// carries; -1 when GetMessageW failed.
inline int runMessages() {
  MSG msg;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return -1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A movable global block holding a copy of `n` bytes at `p`; nullptr when
// the system has no memory for it.
inline HGLOBAL globalBlock(const void* p, size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  if (h == nullptr) return nullptr;
  void* to = GlobalLock(h);
  if (to == nullptr) {
    GlobalFree(h);
    return nullptr;
  }
  if (n > 0) std::memcpy(to, p, n);
  GlobalUnlock(h);
  return h;
}

// The shell's drop-file list of `paths` (CF_HDROP): the DROPFILES header,
// then each path in UTF-16 with its zero, then one more zero.
inline std::vector<uint8_t> dropFileList(const std::vector<std::wstring>& paths) {
  std::vector<uint8_t> b(sizeof(DROPFILES), 0);
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(b.data(), &header, sizeof header);
  for (const std::wstring& path : paths) {
    const auto* p = reinterpret_cast<const uint8_t*>(path.c_str());
    b.insert(b.end(), p, p + (path.size() + 1) * sizeof(wchar_t));
  }
  b.insert(b.end(), sizeof(wchar_t), 0);
  return b;
}

// The entries of a file-group descriptor block ("FileGroupDescriptorW"),
// no more than the block holds whatever its count says.
inline std::vector<FILEDESCRIPTORW> descriptorsOf(HGLOBAL h) {
  std::vector<FILEDESCRIPTORW> items;
  const SIZE_T have = GlobalSize(h);
  if (const auto* g = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(h)); g != nullptr) {
    const size_t fits = have < sizeof(UINT) ? 0 : (have - sizeof(UINT)) / sizeof(FILEDESCRIPTORW);
    for (UINT i = 0; i < g->cItems && i < fits; ++i) items.push_back(g->fgd[i]);
    GlobalUnlock(h);
  }
  return items;
}

inline uint64_t sizeOf(const FILEDESCRIPTORW& d) { return (uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow; }

// A COM object that lives as long as the program (a global, or a local of
// main that outlives every use): it answers for IUnknown and `I` (whose
// interface id is `kIid`), and its reference counts are answered, never
// acted on.
template <typename I, const IID& kIid>
class Unowned : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

}  // namespace wine_program
