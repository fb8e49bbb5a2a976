// A small Windows program for the end-to-end clipboard test under wine: it
// plays the user's other programs on the Windows desktop, copying and
// pasting through the system's clipboard independently of the node.
//
//   settext FILE        puts the UTF-8 text of FILE on the clipboard
//   gettext FILE        writes the clipboard's text to FILE as UTF-8
//                       (exit 2 when there is none)
//   setfiles PATH...    puts a drop-file list of the paths on the clipboard
//   virtual DIR LOG     reads the virtual files on the OLE clipboard (the
//                       file-group descriptor and one contents stream per
//                       file) into DIR; LOG gets one line per step
//
// Exit 0 on success, 1 on a failure (written to standard error).
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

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

bool openClipboard() {
  for (int i = 0; i < 100; ++i) {
    if (OpenClipboard(nullptr) != 0) return true;
    Sleep(20);
  }
  return false;
}

HGLOBAL block(const void* p, size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  std::memcpy(GlobalLock(h), p, n);
  GlobalUnlock(h);
  return h;
}

int setText(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::wstring w = wide(s.str());
  if (!openClipboard()) return fail("OpenClipboard");
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, block(w.c_str(), (w.size() + 1) * 2)) == nullptr) {
    CloseClipboard();
    return fail("SetClipboardData");
  }
  CloseClipboard();
  return 0;
}

int getText(const char* file) {
  if (!openClipboard()) return fail("OpenClipboard");
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (h == nullptr) {
    CloseClipboard();
    return 2;
  }
  std::wstring w(static_cast<const wchar_t*>(GlobalLock(h)));
  GlobalUnlock(h);
  CloseClipboard();
  std::ofstream(file, std::ios::binary) << narrow(w);
  return 0;
}

int setFiles(int n, char** paths) {
  std::vector<uint8_t> b(sizeof(DROPFILES), 0);
  auto* df = reinterpret_cast<DROPFILES*>(b.data());
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  for (int i = 0; i < n; ++i) {
    std::wstring w = wide(paths[i]);
    const auto* p = reinterpret_cast<const uint8_t*>(w.c_str());
    b.insert(b.end(), p, p + (w.size() + 1) * 2);
  }
  b.push_back(0);
  b.push_back(0);
  const DWORD copy = DROPEFFECT_COPY;
  if (!openClipboard()) return fail("OpenClipboard");
  EmptyClipboard();
  SetClipboardData(CF_HDROP, block(b.data(), b.size()));
  SetClipboardData(RegisterClipboardFormatW(L"Preferred DropEffect"), block(&copy, sizeof copy));
  CloseClipboard();
  return 0;
}

int readVirtual(const char* dir, const char* log_path) {
  FILE* log = std::fopen(log_path, "w");
  if (log == nullptr) return fail("fopen");
  auto say = [log](const std::string& line) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };
  if (FAILED(OleInitialize(nullptr))) return fail("OleInitialize");
  IDataObject* obj = nullptr;
  if (FAILED(OleGetClipboard(&obj)) || obj == nullptr) return fail("OleGetClipboard");
  const auto cf_desc = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  const auto cf_contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));
  FORMATETC f{cf_desc, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  if (FAILED(obj->GetData(&f, &m))) return fail("GetData descriptor");
  std::vector<FILEDESCRIPTORW> items;
  {
    const auto* g = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(m.hGlobal));
    for (UINT i = 0; i < g->cItems; ++i) items.push_back(g->fgd[i]);
    GlobalUnlock(m.hGlobal);
  }
  ReleaseStgMedium(&m);
  say("items " + std::to_string(items.size()));
  std::vector<char> buf(1 << 16);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string name = narrow(items[i].cFileName);
    if ((items[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CreateDirectoryW(wide(std::string(dir) + "\\" + name).c_str(), nullptr);
      say("folder " + name);
      continue;
    }
    const uint64_t size = (uint64_t{items[i].nFileSizeHigh} << 32) | items[i].nFileSizeLow;
    say("open " + name + " " + std::to_string(size));
    FORMATETC fc{cf_contents, nullptr, DVASPECT_CONTENT, static_cast<LONG>(i), TYMED_ISTREAM};
    STGMEDIUM sm{};
    if (FAILED(obj->GetData(&fc, &sm)) || sm.tymed != TYMED_ISTREAM) return fail("GetData contents");
    std::ofstream out(wide(std::string(dir) + "\\" + name).c_str(), std::ios::binary);
    uint64_t total = 0;
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = sm.pstm->Read(buf.data(), static_cast<ULONG>(buf.size()), &got);
      if (FAILED(hr)) return fail("Read");
      out.write(buf.data(), got);
      total += got;
      if (got == 0 || hr == S_FALSE) break;
    }
    ReleaseStgMedium(&sm);
    say("read " + name + " " + std::to_string(total));
  }
  obj->Release();
  say("done");
  OleUninitialize();
  std::fclose(log);
  return 0;
}

}  // namespace

int main() {
  // The arguments are read as UTF-16: the narrow argv is in the system code
  // page, which would mangle a name such as "메모.txt".
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wargv == nullptr) return fail("CommandLineToArgvW");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  if (argc < 2) return 1;
  const std::string cmd = argv[1];
  if (cmd == "settext" && argc == 3) return setText(argv[2]);
  if (cmd == "gettext" && argc == 3) return getText(argv[2]);
  if (cmd == "setfiles" && argc >= 3) return setFiles(argc - 2, argv.data() + 2);
  if (cmd == "virtual" && argc == 4) return readVirtual(argv[2], argv[3]);
  std::fprintf(stderr, "unknown command\n");
  return 1;
}
