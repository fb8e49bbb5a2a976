// UTF-8 and UTF-16 conversions for the Windows halves of the packages, whose
// system calls take UTF-16 text. Windows only (win_text_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::win {

// `text` as UTF-16; nothing when it holds a NUL (a system call would cut it
// there) or is not valid UTF-8.
std::optional<std::wstring> Widen(std::string_view text);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// The system's text for a Windows error code, without the line break the
// system ends it with; "Windows error <code>" when it has none.
std::string ErrorText(unsigned long code);

}  // namespace base::win
