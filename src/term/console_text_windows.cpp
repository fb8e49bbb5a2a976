#include "term/console_text_windows.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace term::win {
namespace {

// The bytes a UTF-8 sequence with this first byte takes; 1 for a byte that
// cannot start one (it converts on its own, as U+FFFD).
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where an incomplete sequence at the end of `bytes` starts; its size when
// there is none.
std::size_t incompleteTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if (continuation(c)) continue;
    return sequenceLength(c) > back ? n - back : n;
  }
  return n;
}

// Chunks small enough for every console's write.
constexpr std::size_t kWriteUnits = 8192;

}  // namespace

std::wstring ConsoleWide(std::string& pending, std::string_view text) {
  std::string bytes = std::move(pending);
  pending.clear();
  bytes.append(text);
  const std::size_t whole = incompleteTail(bytes);
  pending.assign(bytes, whole, std::string::npos);
  bytes.resize(whole);
  if (bytes.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, out.data(), units);
  return out;
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

std::size_t WriteText(HANDLE h, std::string& pending, std::string_view text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
  if (IsConsole(h)) {
    const std::wstring wide = ConsoleWide(pending, text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD wrote = 0;
      const auto want = static_cast<DWORD>(std::min(rest.size(), kWriteUnits));
      if (!::WriteConsoleW(h, rest.data(), want, &wrote, nullptr) || wrote == 0) return 0;
      rest.remove_prefix(wrote);
    }
    return text.size();
  }
  // Text that was meant for a console before the handle changed goes first.
  if (!pending.empty()) {
    DWORD wrote = 0;
    ::WriteFile(h, pending.data(), static_cast<DWORD>(pending.size()), &wrote, nullptr);
    pending.clear();
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, INT_MAX));
    DWORD wrote = 0;
    if (!::WriteFile(h, text.data() + done, want, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  return done;
}

void WriteStdout(std::string_view text) {
  std::string pending;
  WriteText(::GetStdHandle(STD_OUTPUT_HANDLE), pending, text);
}

long ReadConsoleText(HANDLE h, std::span<char> out, wchar_t& pending_high) {
  // Every UTF-16 unit takes at most three bytes of UTF-8 (a pair, four).
  const std::size_t cap = std::max<std::size_t>(out.size() / 3, 2);
  std::vector<wchar_t> buf(cap);
  for (;;) {
    std::size_t have = 0;
    if (pending_high != 0) {
      buf[0] = pending_high;
      pending_high = 0;
      have = 1;
    }
    DWORD read = 0;
    if (!::ReadConsoleW(h, buf.data() + have, static_cast<DWORD>(cap - have), &read, nullptr)) return -1;
    // Ctrl+Z first on a line ends the input, as a read of bytes says it.
    if (have == 0 && read > 0 && buf[0] == 0x1A) return 0;
    if (read == 0 && have == 0) return 0;
    have += read;
    if (have > 0 && buf[have - 1] >= 0xD800 && buf[have - 1] <= 0xDBFF) {
      pending_high = buf[have - 1];
      --have;
    }
    if (have == 0) continue;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(have), out.data(),
                                        static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX)), nullptr, nullptr);
    return n > 0 ? n : -1;
  }
}

}  // namespace term::win
