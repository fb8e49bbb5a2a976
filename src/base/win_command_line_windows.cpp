#include "base/win_command_line.h"

namespace base::win {

std::wstring QuoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // The backslashes before a quote are doubled, and one more escapes
      // the quote itself.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, backslashes are doubled so that the last one
  // does not escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLine(std::span<const std::wstring> args) {
  std::wstring out;
  for (const std::wstring& arg : args) {
    if (!out.empty()) out += L' ';
    out += QuoteArg(arg);
  }
  return out;
}

}  // namespace base::win
