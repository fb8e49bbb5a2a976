// The program window on Windows (the page in a WebView2 window, with its
// tray icon) comes with the Windows window work. Until then there is no
// window: Supported is false, so the entry runs in console mode, and the
// dialogs are the system's message boxes.
#include <windows.h>

#include <istream>
#include <ostream>

#include "base/win_text.h"
#include "browser/window.h"

namespace browser {

namespace {

std::wstring wide(const std::string& text) {
  if (auto w = base::win::Widen(text)) return *w;
  return L"?";
}

}  // namespace

bool Supported() { return false; }

base::Result<void> Run(const Options&) { return base::Fail(ErrUnavailable()); }

void Show() {}

void Close() {}

void SetTitle(const std::string&) {}

void Alert(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void Alert(const std::string& title, const std::string& text, std::ostream& err) {
  err << title << ": " << text << "\n";
  err.flush();
}

bool Confirm(const std::string& title, const std::string& text) {
  return ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_DEFBUTTON2) == IDYES;
}

bool Confirm(const std::string& title, const std::string& text, std::istream& in, std::ostream& out) {
  out << title << "\n" << text << "\n[y/N] ";
  out.flush();
  std::string word;
  in >> word;
  return !word.empty() && (word[0] == 'y' || word[0] == 'Y');
}

}  // namespace browser
