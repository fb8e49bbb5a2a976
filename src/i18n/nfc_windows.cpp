#include <windows.h>

#include <string>

#include "i18n/nfc.h"

namespace i18n {

std::string NFC(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = static_cast<int>(utf8.size());
  const int wide_len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
  if (wide_len <= 0) return std::string(utf8);
  std::wstring wide(static_cast<size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, wide.data(), wide_len);
  // NormalizeString may ask for more room than its estimate; try a few times.
  int guess = NormalizeString(NormalizationC, wide.c_str(), wide_len, nullptr, 0);
  for (int tries = 0; tries < 4 && guess > 0; ++tries) {
    std::wstring out(static_cast<size_t>(guess), L'\0');
    const int got = NormalizeString(NormalizationC, wide.c_str(), wide_len, out.data(), guess);
    if (got > 0) {
      const int len = WideCharToMultiByte(CP_UTF8, 0, out.data(), got, nullptr, 0, nullptr, nullptr);
      if (len <= 0) break;
      std::string result(static_cast<size_t>(len), '\0');
      WideCharToMultiByte(CP_UTF8, 0, out.data(), got, result.data(), len, nullptr, nullptr);
      return result;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    guess = -got;
  }
  return std::string(utf8);
}

}  // namespace i18n
