// The output queue and its one writer.
//
// The process-wide state lives in one object allocated at first use and never
// freed, so the output task can go on writing while the process exits: its
// thread is never joined (it blocks on the queue until the process ends) and
// nothing it touches is destroyed under it. Only testing::Reset replaces the
// object, after closing the queue and joining the task.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/queue.h"
#include "term/console_out.h"
#include "term/crash_report.h"
#include "term/input.h"
#include "term/local_time.h"
#include "term/log_file.h"
#include "term/term.h"
#include "term/testing.h"

namespace term {
namespace {

constexpr size_t kQueueCapacity = 1024;
constexpr auto kFlushWait = std::chrono::seconds(2);

using Tap = std::function<void(std::string_view)>;

struct item {
  enum class Kind { kLine, kPrompt, kMarker };
  Kind kind = Kind::kLine;
  std::string text;
  bool stamp = false;
  bool debug = false;
  // Fired by the output task once the item is written (kPrompt, kMarker).
  std::shared_ptr<std::promise<void>> marker;
  // What the log file gets in place of `text` when the line shows a secret.
  std::optional<std::string> log_text;
};

struct State {
  std::shared_ptr<base::Notifier> note = std::make_shared<base::Notifier>();
  base::Queue<item> queue{kQueueCapacity, note};

  std::mutex start_mu;
  bool start_called = false;  // Guarded by start_mu.
  bool closed = false;        // Guarded by start_mu.
  std::thread task;           // Guarded by start_mu; never joined in the program.
  // True once the output task runs: lines are queued instead of written.
  std::atomic<bool> running{false};

  std::atomic<std::ostream*> out{detail::ConsoleOut()};
  // Serialises writes to the output writer (the task, and callers before Start).
  std::mutex write_mu;

  std::mutex log_mu;
  int log_fd = -1;                 // Guarded by log_mu.
  std::filesystem::path log_path;  // Guarded by log_mu.
  int64_t log_size = 0;            // Guarded by log_mu. Bytes in the open log.
  int64_t rotate_at = 0;           // Guarded by log_mu. Size past which the log moves aside.

  std::mutex tap_mu;
  std::shared_ptr<const Tap> tap;  // Guarded by tap_mu.
};

std::atomic<State*> g_state{nullptr};

State& state() {
  State* s = g_state.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  auto* fresh = new State;
  if (g_state.compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *s;
}

void writeConsole(State& s, std::string_view text) {
  std::lock_guard lock(s.write_mu);
  std::ostream* out = s.out.load(std::memory_order_acquire);
  if (out == nullptr) return;
  try {
    out->clear();  // A failed write must not silence every later line.
    out->write(text.data(), static_cast<std::streamsize>(text.size()));
    out->flush();
  } catch (...) {
    // Write errors are ignored, also from streams set to throw.
  }
}

// The size of the log file at `path`, or 0 when it cannot be read.
int64_t fileSize(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// The size past which a log opened at `size` moves aside during the run: the
// limit, or one limit more for a log that start-up kept although it was
// already past it (exactly at the limit plus the header, or a failed move),
// so such a log is not moved aside again at every line.
int64_t rotateAt(int64_t size) {
  return size <= detail::kLogRotateSize ? detail::kLogRotateSize : size + detail::kLogRotateSize;
}

// Opens the log (moving a large one aside) and writes the header of a run.
int openLog(const std::filesystem::path& path) {
  int fd = detail::OpenLog(path);
  if (fd < 0) return fd;
  detail::LocalTime t = detail::Now();
  char header[64];
  std::snprintf(header, sizeof header, "\n===== %04d-%02d-%02d %02d:%02d:%02d =====\n", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  detail::WriteLog(fd, header);
  return fd;
}

void writeLog(State& s, std::string_view text) {
  std::lock_guard lock(s.log_mu);
  if (s.log_fd < 0) return;
  detail::WriteLog(s.log_fd, text);
  s.log_size += static_cast<int64_t>(text.size());
  if (s.log_size <= s.rotate_at) return;
  // A long run, or a peer that makes the node print a lot, must not fill
  // the disk: past its limit the log moves aside as at start, and a new one
  // begins. When the new one cannot be opened the old one stays in use.
  const int fd = openLog(s.log_path);
  if (fd < 0) return;
  detail::DirectCrashReports(fd);
  detail::CloseLog(s.log_fd);
  s.log_fd = fd;
  s.log_size = fileSize(s.log_path);
  s.rotate_at = rotateAt(s.log_size);
}

// Longest line kept, in bytes: the backstop for any text that reaches a line
// without being shortened first.
constexpr size_t kMaxLineBytes = 8192;

// `text` cut to kMaxLineBytes at a character boundary, marked when cut.
void capLine(std::string& text) {
  if (text.size() <= kMaxLineBytes) return;
  size_t cut = kMaxLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "…";
}

std::string stamp() {
  detail::LocalTime t = detail::Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d  ", t.hour, t.minute, t.second);
  return buf;
}

void write(State& s, item& it) {
  if (it.kind != item::Kind::kMarker) {
    std::string line;
    if (it.stamp) line = stamp();
    line += it.text;
    if (it.kind == item::Kind::kLine) line += '\n';
    if (!it.debug) writeConsole(s, line);
    if (it.kind == item::Kind::kLine) {
      if (it.log_text) {
        line.clear();
        if (it.stamp) line = stamp();
        line += *it.log_text;
        line += '\n';
      }
      writeLog(s, line);
    }
  }
  if (it.marker) it.marker->set_value();
}

// The output task. Ends only when the queue is closed (tests).
void loop(State* s) {
  while (auto it = s->queue.Recv(std::stop_token{})) write(*s, *it);
}

// Queues `it`, waiting for room until `deadline`. False when it did not fit.
bool sendUntil(State& s, item&& it, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    uint64_t seen = s.note->Generation();
    if (s.queue.TrySend(std::move(it))) return true;
    if (s.queue.Closed()) return false;
    if (!s.note->Wait(seen, std::stop_token{}, deadline)) return false;
  }
}

// Queues an item carrying a marker and waits until the task wrote it, both
// within one bounded wait.
void queueAndWait(State& s, item&& it) {
  auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  it.marker = std::make_shared<std::promise<void>>();
  std::future<void> written = it.marker->get_future();
  if (!sendUntil(s, std::move(it), deadline)) return;
  written.wait_until(deadline);
}

void closeLog(State& s) {
  std::lock_guard lock(s.log_mu);
  if (s.log_fd < 0) return;
  detail::DirectCrashReports(-1);
  detail::CloseLog(s.log_fd);
  s.log_fd = -1;
}

}  // namespace

void Start(const std::filesystem::path& log_path) {
  State& s = state();
  std::lock_guard lock(s.start_mu);
  if (s.start_called) return;
  s.start_called = true;

  if (!log_path.empty()) {
    int fd = openLog(log_path);
    if (fd >= 0) {
      std::lock_guard log_lock(s.log_mu);
      s.log_fd = fd;
      s.log_path = log_path;
      s.log_size = fileSize(log_path);
      s.rotate_at = rotateAt(s.log_size);
      detail::DirectCrashReports(fd);
    }
  }

  try {
    s.task = std::thread(loop, &s);
    s.running.store(true, std::memory_order_release);
  } catch (const std::system_error&) {
    // Without an output task the lines keep going straight to the console,
    // as before the start.
  }
}

void push(std::string text, bool stamp, bool debug) { pushLine(std::move(text), std::nullopt, stamp, debug); }

void pushLine(std::string text, std::optional<std::string> log_text, bool stamp, bool debug) {
  State& s = state();
  capLine(text);
  if (log_text) capLine(*log_text);
  if (stamp && !debug) {
    std::shared_ptr<const Tap> tap;
    {
      std::lock_guard lock(s.tap_mu);
      tap = s.tap;
    }
    if (tap) (*tap)(text);
  }
  if (s.running.load(std::memory_order_acquire)) {
    s.queue.TrySend(item{item::Kind::kLine, std::move(text), stamp, debug, nullptr, std::move(log_text)});
    return;
  }
  if (debug) return;
  text += '\n';
  writeConsole(s, text);
}

void Plain(std::string_view text) {
  std::string_view all = i18n::T(text);
  if (!all.empty() && all.back() == '\n') all.remove_suffix(1);
  for (;;) {
    size_t end = all.find('\n');
    push(std::string(all.substr(0, end)), false, false);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
}

void PlainMasked(std::string_view text, std::string_view log_text) {
  auto trim = [](std::string_view t) {
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    return t;
  };
  std::string_view all = trim(text);
  std::string_view logged = trim(log_text);
  for (;;) {
    size_t end = all.find('\n');
    size_t log_end = logged.find('\n');
    pushLine(std::string(all.substr(0, end)), std::string(logged.substr(0, log_end)), false, false);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
    logged = log_end == std::string_view::npos ? std::string_view() : logged.substr(log_end + 1);
  }
}

void PrintMasked(std::string text, std::string log_text) {
  pushLine(std::move(text), std::move(log_text), true, false);
}

void Flush() {
  State& s = state();
  if (!s.running.load(std::memory_order_acquire)) return;
  queueAndWait(s, item{item::Kind::kMarker, {}, false, false, nullptr, std::nullopt});
}

std::string Prompt(std::string_view question, std::stop_token stop) {
  State& s = state();
  std::string text(i18n::T(question));
  if (s.running.load(std::memory_order_acquire)) {
    // Queued behind every earlier line, so the flush and the question are one
    // bounded wait.
    queueAndWait(s, item{item::Kind::kPrompt, std::move(text), false, false, nullptr, std::nullopt});
  } else {
    writeConsole(s, text);
  }
  auto line = ReadLine(std::move(stop));
  return line ? std::move(*line) : std::string();
}

void SetOutput(std::ostream* out) { state().out.store(out, std::memory_order_release); }

void SetTap(std::function<void(std::string_view)> tap) {
  State& s = state();
  std::shared_ptr<const Tap> next = tap ? std::make_shared<const Tap>(std::move(tap)) : nullptr;
  std::lock_guard lock(s.tap_mu);
  s.tap = std::move(next);
}

void Close() {
  State& s = state();
  {
    std::lock_guard lock(s.start_mu);
    if (!s.start_called || s.closed) return;
    s.closed = true;
  }
  Flush();
  closeLog(s);
}

namespace testing {

void Reset() {
  State* old = g_state.exchange(nullptr, std::memory_order_acq_rel);
  if (old != nullptr) {
    old->queue.Close();
    {
      std::lock_guard lock(old->start_mu);
      if (old->task.joinable()) old->task.join();
    }
    closeLog(*old);
    delete old;
  }
  detail::ResetInput();
}

}  // namespace testing
}  // namespace term
