// The one crossing between file paths and the program's UTF-8 texts.
//
// Every text in this program is UTF-8: names from peers, the page, the
// settings file and the log. A std::filesystem::path built straight from a
// narrow string is read in the system's narrow encoding, which is UTF-8 on
// Linux but the ANSI code page on Windows, so a Korean or emoji name would
// become another name there (and path::string() would not give it back).
// These functions are correct on both systems; callers need no
// system-specific code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// The path named by the UTF-8 text `utf8`. Where the system keeps paths as
// UTF-16 (Windows), an invalid byte becomes U+FFFD; where it keeps bytes
// (Linux), the bytes are kept as they are.
std::filesystem::path PathFromUTF8(std::string_view utf8);

// The UTF-8 text of `path`. Where the system keeps paths as UTF-16, an
// unpaired surrogate becomes U+FFFD; where it keeps bytes, the bytes are
// given as they are.
std::string UTF8(const std::filesystem::path& path);

// The UTF-16 code units of the UTF-8 text `utf8`, one wchar_t each (the
// Windows system calls' text); every invalid byte becomes U+FFFD and a NUL
// stays. Meant for Windows, where wchar_t holds 16 bits.
std::wstring WideFromUTF8(std::string_view utf8);

}  // namespace base
