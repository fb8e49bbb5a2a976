// The user at the message boxes of the install end-to-end test under wine
// (scripts/test-wine-install): waits for message boxes with the given
// title, writes each one's text as a line into the given file and presses
// its Yes button, or its OK button when it has no Yes, as a user would.
//
// With a fourth file, it also writes there, at each box, how many console
// windows are shown beside it (a console window made for a program that
// only asks in boxes stands empty behind them).
//
// Usage: kp_wine_answer.exe <title> <boxes> <out file> [seconds] [consoles file]
// Ends with 0 once <boxes> boxes were answered, 1 when the time (60 s by
// default) ran out first, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

namespace {

struct Found {
  const std::wstring* title;
  HWND box = nullptr;
  const std::set<HWND>* answered;
};

BOOL CALLBACK findBox(HWND w, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  if (!::IsWindowVisible(w) || f->answered->contains(w)) return TRUE;
  wchar_t text[512];
  if (::GetWindowTextW(w, text, 512) <= 0 || *f->title != text) return TRUE;
  f->box = w;
  return FALSE;
}

BOOL CALLBACK collectText(HWND w, LPARAM param) {
  auto* out = reinterpret_cast<std::wstring*>(param);
  wchar_t cls[64];
  if (::GetClassNameW(w, cls, 64) <= 0 || ::_wcsicmp(cls, L"Static") != 0) return TRUE;
  wchar_t text[2048];
  if (::GetWindowTextW(w, text, 2048) > 0) {
    if (!out->empty()) out->push_back(L' ');
    out->append(text);
  }
  return TRUE;
}

BOOL CALLBACK countConsole(HWND w, LPARAM param) {
  wchar_t cls[64];
  // Windows' console window class, and wine's.
  if (::IsWindowVisible(w) && ::GetClassNameW(w, cls, 64) > 0 &&
      (::_wcsicmp(cls, L"ConsoleWindowClass") == 0 || ::_wcsicmp(cls, L"WineConsoleClass") == 0)) {
    ++*reinterpret_cast<int*>(param);
  }
  return TRUE;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring title = argv[1];
  const int boxes = _wtoi(argv[2]);
  const int seconds = argc > 4 ? _wtoi(argv[4]) : 60;
  FILE* out = ::_wfopen(argv[3], L"ab");
  if (out == nullptr || boxes <= 0) return 2;
  FILE* consoles = argc > 5 ? ::_wfopen(argv[5], L"ab") : nullptr;
  std::set<HWND> answered;
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  int done = 0;
  while (done < boxes && ::GetTickCount64() < until) {
    // A closed box's handle may be given to the next one.
    std::erase_if(answered, [](HWND w) { return !::IsWindow(w); });
    Found f{&title, nullptr, &answered};
    ::EnumWindows(findBox, reinterpret_cast<LPARAM>(&f));
    if (f.box == nullptr) {
      ::Sleep(100);
      continue;
    }
    // The box is shown before its text and buttons are all in place.
    ::Sleep(300);
    std::wstring text;
    ::EnumChildWindows(f.box, collectText, reinterpret_cast<LPARAM>(&text));
    for (wchar_t& c : text) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    const std::string line = utf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    if (consoles != nullptr) {
      int shown = 0;
      ::EnumWindows(countConsole, reinterpret_cast<LPARAM>(&shown));
      std::fprintf(consoles, "%d\n", shown);
      std::fflush(consoles);
    }
    const int id = ::GetDlgItem(f.box, IDYES) != nullptr ? IDYES : IDOK;
    HWND button = ::GetDlgItem(f.box, id);
    ::PostMessageW(f.box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    answered.insert(f.box);
    ++done;
  }
  std::fclose(out);
  if (consoles != nullptr) std::fclose(consoles);
  return done == boxes ? 0 : 1;
}
