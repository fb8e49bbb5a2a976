#include <string>
#include <string_view>

#include "i18n/i18n.h"
#include "install/install.h"

namespace install {

namespace {

// Quotes one Exec argument. Inside double quotes the Exec rules want a
// backslash before '"', '`', '$' and '\'; a percent sign would start a field
// code, so it is doubled.
std::string quoteArg(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Escapes a value as a desktop entry string: a reader undoes this before it
// reads the Exec quoting, so every backslash of the quoting is doubled here,
// and a line break becomes "\n" so that it can never start a line of its
// own.
std::string escapeValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string ExecValue(const std::string& program, std::string_view args) {
  std::string exec = quoteArg(program);
  if (!args.empty()) {
    exec += ' ';
    exec += args;
  }
  return escapeValue(exec);
}

std::string DesktopEntry(const std::string& program, std::string_view args, std::string_view version) {
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=KestrelPass\n";
  s += "Comment=" + escapeValue(i18n::T("여러 컴퓨터를 키보드·마우스 하나로")) + "\n";
  s += "Exec=" + ExecValue(program, args) + "\n";
  s += "Icon=kestrelpass\n";
  s += "Terminal=false\n";
  s += "Categories=Utility;\n";
  s += "StartupNotify=false\n";
  if (!version.empty()) s += "X-KestrelPass-Version=" + escapeValue(version) + "\n";
  return s;
}

std::vector<std::string> WithoutAppImageEnv(const std::vector<std::string>& environment) {
  std::vector<std::string> kept;
  kept.reserve(environment.size());
  for (const std::string& entry : environment) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name == "OWD" || name == "ARGV0" || name == "APPDIR" || name == "APPIMAGE") continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace install
