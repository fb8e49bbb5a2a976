// The system's language preferences on Windows: the user's preferred
// interface languages. The procedure is bound from the system folder's
// kernel32.dll only, so that no library planted beside the program is used.
#include <windows.h>

#include <algorithm>

#include "base/win_procs.h"
#include "base/win_text.h"
#include "i18n/i18n.h"

namespace i18n {
namespace {

// The translation package's own small table.
base::win::Library kernel32(L"kernel32.dll");
base::win::Proc<BOOL(WINAPI*)(DWORD flags, PULONG count, PZZWSTR buffer, PULONG size)> getUserPreferredUILanguages(
    kernel32, "GetUserPreferredUILanguages");

// MUI_LANGUAGE_NAME: names such as "ko-KR" rather than numbers.
constexpr DWORD kLanguageNames = 0x8;

}  // namespace

std::vector<std::string> osLangs() {
  std::vector<std::string> langs;
  auto& fn = getUserPreferredUILanguages;
  ULONG count = 0;
  ULONG size = 0;
  if (!fn(kLanguageNames, &count, nullptr, &size) || size == 0) return langs;
  std::wstring buf(size, L'\0');
  if (!fn(kLanguageNames, &count, buf.data(), &size)) return langs;
  // The names follow each other, each ended by a 0 unit; an empty name (or
  // the end of the buffer) ends the list.
  std::wstring_view rest(buf.data(), std::min<size_t>(size, buf.size()));
  while (!rest.empty()) {
    const size_t end = rest.find(L'\0');
    const std::wstring_view name = rest.substr(0, end);
    if (name.empty()) break;
    langs.push_back(base::win::Narrow(name));
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return langs;
}

}  // namespace i18n
