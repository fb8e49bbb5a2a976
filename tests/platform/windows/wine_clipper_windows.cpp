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
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

bool openClipboard() {
  for (int i = 0; i < 100; ++i) {
    if (OpenClipboard(nullptr) != 0) return true;
    Sleep(20);
  }
  return false;
}

int setText(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::wstring w = wide(s.str());
  if (!openClipboard()) return fail("OpenClipboard");
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, globalBlock(w.c_str(), (w.size() + 1) * 2)) == nullptr) {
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
  std::vector<std::wstring> wide_paths;
  for (int i = 0; i < n; ++i) wide_paths.push_back(wide(paths[i]));
  const std::vector<uint8_t> b = dropFileList(wide_paths);
  const DWORD copy = DROPEFFECT_COPY;
  if (!openClipboard()) return fail("OpenClipboard");
  EmptyClipboard();
  SetClipboardData(CF_HDROP, globalBlock(b.data(), b.size()));
  SetClipboardData(RegisterClipboardFormatW(L"Preferred DropEffect"), globalBlock(&copy, sizeof copy));
  CloseClipboard();
  return 0;
}

int readVirtual(const char* dir, const char* log_path) {
  if (!openLog(wide(log_path), L"w")) return fail("opening the log");
  if (FAILED(OleInitialize(nullptr))) return fail("OleInitialize");
  IDataObject* obj = nullptr;
  if (FAILED(OleGetClipboard(&obj)) || obj == nullptr) return fail("OleGetClipboard");
  const auto cf_desc = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  const auto cf_contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));
  FORMATETC f{cf_desc, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  if (FAILED(obj->GetData(&f, &m))) return fail("GetData descriptor");
  const std::vector<FILEDESCRIPTORW> items = descriptorsOf(m.hGlobal);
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
    const uint64_t size = sizeOf(items[i]);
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
  closeLog();
  return 0;
}

}  // namespace

int main() {
  std::vector<std::string> args;
  for (const std::wstring& a : arguments()) args.push_back(narrow(a));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const int argc = static_cast<int>(argv.size());
  if (argc < 2) return 1;
  const std::string cmd = argv[1];
  if (cmd == "settext" && argc == 3) return setText(argv[2]);
  if (cmd == "gettext" && argc == 3) return getText(argv[2]);
  if (cmd == "setfiles" && argc >= 3) return setFiles(argc - 2, argv.data() + 2);
  if (cmd == "virtual" && argc == 4) return readVirtual(argv[2], argv[3]);
  std::fprintf(stderr, "unknown command\n");
  return 1;
}
