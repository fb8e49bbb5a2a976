// Console output and log. Every user line goes through one bounded queue
// (1024 lines) written by one output task, so printing never blocks: a full
// queue loses the line. Safe from any thread, including input callbacks.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "i18n/i18n.h"

namespace ui {

// Starts the package once per process; later calls do nothing. An empty path
// keeps no log file.
void Start(const std::filesystem::path& log_path);

// Queues one line. Internal step of Printf, Plain and Debugf.
void push(std::string text, bool stamp, bool debug);

// A stamped line: the format is translated, then formatted.
template <class... A>
void Printf(std::string_view format, const A&... args) {
  push(base::Sprintf(i18n::T(format), args...), true, false);
}

// Unstamped lines: the text is translated, one trailing newline removed,
// and every line queued on its own.
void Plain(std::string_view text);

// A stamped "[debug] " line for the log only, never translated.
template <class... A>
void Debugf(std::string_view format, const A&... args) {
  push("[debug] " + base::Sprintf(format, args...), true, true);
}

// Waits until every line queued before it is written, at most 2 s.
void Flush();

// Translates and writes the question without a line end, then reads a line.
std::string Prompt(std::string_view question);

// Reads one line, white space trimmed at both ends.
std::expected<std::string, base::Error> ReadLine();

// Replaces the console input (standard input by default). Not owned.
void SetInput(std::istream* in);
// Replaces the output writer (standard output by default). Not owned.
void SetOutput(std::ostream* out);
// The hook that sees every stamped user line (window mode's activity log).
void SetTap(std::function<void(std::string_view)> tap);

// Flushes and closes the log file.
void Close();

}  // namespace ui
