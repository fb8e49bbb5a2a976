// Command lines for programs started on Windows, where a child receives one
// text and splits it into arguments itself. Windows only
// (win_command_line_windows.cpp).
#pragma once

#include <span>
#include <string>

namespace base::win {

// One argument as the C runtime's and CommandLineToArgvW's rules read it
// back unchanged: an argument without blanks, tabs, line ends or quotes
// stays as it is; any other (the empty one too) goes in double quotes, with
// each quote escaped and the backslashes before a quote or before the
// closing quote doubled.
std::wstring QuoteArg(std::wstring_view arg);

// The arguments quoted and joined by single blanks. The first one (the
// program) is quoted the same way.
std::wstring CommandLine(std::span<const std::wstring> args);

}  // namespace base::win
