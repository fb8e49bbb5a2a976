// Console output and log. Every user line goes through one bounded queue
// (1024 lines) written by one output task, so printing never blocks: a full
// queue loses the line. Safe from any thread, including input callbacks.
//
// Lines printed before Start reach the console at once, unstamped, and never
// the log. After Start the output task stamps them ("15:04:05  text"), writes
// them to the output writer and to the log file "kestrelpass.log".
//
// The log is a plain file: nothing here knows what a secret is. Never print a
// group key, UI token, pass or code through any of these calls, debug lines
// included.
//
// Locks: the tap lock and the input lock are leaves. The tap runs on the
// printing thread outside every term lock, so it must not print through term.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "i18n/i18n.h"

namespace term {

// ReadLine found the end of the input with nothing read.
inline constexpr base::ErrorId kErrEndOfInput{"end of input"};
// ReadLine's stop token fired before a line came.
inline constexpr base::ErrorId kErrCancelled{"input cancelled"};

// Starts the package once per process; later calls do nothing (the first log
// stays). An empty path keeps no log file. A log larger than 1 MiB is moved
// aside to "<path>.old" first. Also directs fatal-signal reports (a short
// note and a backtrace) to the log file. Opening the log happens on the
// calling thread; a log that cannot be opened leaves the program without one.
void Start(const std::filesystem::path& log_path);

// Queues one line without waiting. Internal step of Printf, Plain and Debugf:
// a stamped non-debug line is first handed to the tap on the calling thread.
void push(std::string text, bool stamp, bool debug);

// A stamped line: the format is translated, then formatted.
template <class... A>
void Printf(std::string_view format, const A&... args) {
  push(i18n::FixCountParticles(base::Sprintf(i18n::T(format), args...)), true, false);
}

// Unstamped lines: the text is translated, one trailing newline removed,
// and every line queued on its own (an empty text gives one empty line).
void Plain(std::string_view text);

// Lines that show the user a secret they must read off the screen (the
// connection code): the console and the tap get `text`, the log file gets
// `log_text` line by line in its place. Both are already translated and
// formatted; PlainMasked splits them like Plain, PrintMasked is one stamped
// line.
void PlainMasked(std::string_view text, std::string_view log_text);
void PrintMasked(std::string text, std::string log_text);

// Internal step behind push and the masked lines.
void pushLine(std::string text, std::optional<std::string> log_text, bool stamp, bool debug);

// A stamped "[debug] " line for the log only, never translated. Lost before
// Start.
template <class... A>
void Debugf(std::string_view format, const A&... args) {
  push("[debug] " + base::Sprintf(format, args...), true, true);
}

// Debugf over an argument list that was already collected.
inline void Vdebugf(std::string_view format, std::span<const base::FmtArg> args) {
  push("[debug] " + base::Vsprintf(format, args), true, true);
}

// Waits until every line queued before it is written, at most 2 s in all
// (also when the queue is full and the writer stalls). Returns at once before
// Start.
void Flush();

// Translates the question, flushes, writes it to the output writer without a
// line end (never to the log), then reads one line with ReadLine. An input
// error or a cancellation gives the text read so far (usually empty).
std::string Prompt(std::string_view question, std::stop_token stop = {});

// Reads up to and including the next newline, or to the end of the input,
// and returns the line with white space trimmed at both ends. Text before
// the end of the input without a newline is returned as a line; the next call
// then reports kErrEndOfInput. Blocks under the input lock until a line
// comes, the input ends, a read fails (the system error) or `stop` fires
// (kErrCancelled; what was read stays buffered for the next call).
[[nodiscard]] std::expected<std::string, base::Error> ReadLine(std::stop_token stop = {});

// Whether the console input is a terminal that is still there (not hung
// up): an end of the input read from it is the user's Ctrl+D, after which
// it gives more lines. False for a file, a pipe, the null device, a closed
// input, and on Windows.
bool InputIsLiveTerminal();

// Replaces the console input (standard input, descriptor 0, by default) with
// a file descriptor that the caller keeps open and closes. Discards what was
// buffered from the previous input. Waits for a ReadLine in progress.
void SetInput(int fd);
// Replaces the output writer (standard output by default); null discards
// every console line (a window-mode program without a console). Not owned:
// the stream must outlive every later write, also writes already queued.
void SetOutput(std::ostream* out);
// The hook that sees every stamped user line, translated and formatted,
// without the stamp (window mode's activity log). Runs on the printing
// thread; must not print through ui. An empty function removes it.
void SetTap(std::function<void(std::string_view)> tap);

// When started: flushes, then closes the log file; later calls do nothing.
// The output task keeps running; later lines reach the console only.
void Close();

}  // namespace term
