// Text for a Windows console. A console shows the bytes written to it in its
// code page, which is the OEM one unless something changed it, so UTF-8
// written as bytes comes out mangled. Text for a console goes to it as UTF-16
// instead, which it shows as written whatever its code page; the console's
// code pages stay as they were (they belong to the console, which a parent
// shell shares). A file or a pipe gets the UTF-8 bytes unchanged. Windows
// only (console_text_windows.cpp).
//
// Threads: WriteText and ReadConsoleLine keep the state they are handed;
// the caller serialises calls on one state.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace term::win {

// `pending` (an incomplete sequence left by the last call) and `text` as
// UTF-16: every complete UTF-8 sequence converted, a malformed one as
// U+FFFD; an incomplete sequence at the end is left in `pending`.
std::wstring ConsoleWide(std::string& pending, std::string_view text);

// The handle is a console's screen buffer or input.
bool IsConsole(HANDLE h);

// Writes the UTF-8 `text` to `h`: as UTF-16 to a console, as bytes to
// anything else. Answers how many bytes of `text` were taken (all of them
// for a console that took its text; an incomplete sequence at the end
// counts as taken and waits in `pending`).
std::size_t WriteText(HANDLE h, std::string& pending, std::string_view text);

// Writes the UTF-8 `text` to the standard output of the moment (dropped
// when there is none).
void WriteStdout(std::string_view text);

// Reads what the console input `h` gives (one line, or part of one) as
// UTF-8 into `out`, typed text of any language included. A high surrogate
// at the end of one read waits in `pending_high` for its pair. Answers the
// bytes written to `out` (which holds at least 16 bytes), 0 at the end of
// the input (Ctrl+Z at the start of a line, as a console read of bytes
// reports it), or -1 when the read failed (GetLastError tells why).
long ReadConsoleText(HANDLE h, std::span<char> out, wchar_t& pending_high);

}  // namespace term::win
