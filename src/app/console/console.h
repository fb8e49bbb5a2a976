// The text console: reads lines from the node's input descriptor in both
// modes and answers them as commands, or as the answers to the questions
// other parts of the node ask on the console (approve a request, type a
// peer's code). Also the texts it prints: the start-up banner, the status
// report and the help text.
//
// Threads: one reader task per node runs Loop; Ask may be called from any
// task. The console lock is a leaf: answer functions and commands run after
// it is released.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console/console_host.h"
#include "app/dial/dialler.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "core/controller.h"
#include "core/remote.h"
#include "desktop/operations.h"

namespace app::console {

// The longest console line; a longer one ends the console.
inline constexpr size_t kMaxConsoleLine = 64 * 1024;

// An on/off word ("on", "1", "o", "켜", "켬", "켜기"; "off", "0", "x", "꺼",
// "끔", "끄기"), any case; nothing for any other word.
std::optional<bool> OnOff(std::string_view word);
// "켜짐" or "꺼짐", translated.
std::string OnOffText(bool on);

// The help text, translated (one text, ten lines, no final line end).
std::string HelpText();

// The name to place for a typed (possibly partial) name among the linked
// computers, or the message to print instead: {name, ""} or {"", message}.
std::pair<std::string, std::string> ResolveNameOf(const std::vector<core::RemoteInfo>& rows, std::string_view typed);

// What a question says: the same text each time it is shown, or a text made
// again each time (it names another computer, which may be renamed while
// the question waits). The text is made outside the console lock.
class QuestionText {
 public:
  // Implicit: a plain text is a question text.
  QuestionText(std::string text) : text_(std::move(text)) {}
  QuestionText(const char* text) : text_(text) {}
  explicit QuestionText(std::function<std::string()> make) : make_(std::move(make)) {}
  // The text as it reads now.
  std::string Now() const { return make_ ? make_() : text_; }

 private:
  std::string text_;
  std::function<std::string()> make_;
};

class Console {
 public:
  // Only keeps the references: the node may still be under construction.
  // The console quits through `o`, opens addresses through `browser`, asks
  // `clipboard` whether there is one to share, dials through `dial`, reads the typed code from `settings` and gives
  // control back and resolves names through `ctrl`; every reference
  // outlives it. `input` is the descriptor to read (not owned); below 0 the
  // console has no input and Start does nothing.
  Console(ConsoleHost& host, const settings::Options& o, desktop::ClipboardAccess& clipboard,
          desktop::UrlOpener& browser, settings::NodeSettings& settings, core::Controller& ctrl, dial::Dialler& dial,
          int input)
      : host_(host),
        o_(o),
        clipboard_(clipboard),
        browser_(browser),
        settings_(settings),
        ctrl_(ctrl),
        dial_(dial),
        input_(input) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts Loop on a task of the node when there is an input.
  void Start(std::stop_token ctx);
  bool Interactive() const;

  // Keeps the open question that waits first off the screen while lines
  // that would push it up are on their way (a link's announcement): an open
  // question is always the last thing on the screen, and a line is only
  // ever taken by a question that is shown. When the last hold ends the
  // question is shown, unless it is on the screen already. Move-only; the
  // console must outlive it. Ending a hold may print the question: end it
  // with no lock held.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        Release();
        c_ = std::exchange(other.c_, nullptr);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { Release(); }
    // Ends the hold; later calls do nothing.
    void Release() {
      if (Console* c = std::exchange(c_, nullptr)) c->release();
    }

   private:
    friend class Console;
    explicit Hold(Console* c) : c_(c) {}
    Console* c_ = nullptr;
  };
  [[nodiscard]] Hold HoldQuestions();
  // Lines printed since have pushed the open question up: it is shown
  // again, at once or when the last hold ends.
  void ShowAgain();

  // Queues a question; when it is the only open one it is printed at once
  // (or when the last hold ends). `answer` gets the next line (an empty line
  // too) on the reader task. `takes`, when given, says which lines answer
  // the question: any other line stays a command while the question waits.
  // It runs under the console lock and must only look at the line. `key`,
  // when given, names what the question asks, for AskNow. `wants`, when
  // given, is said when an answer word ("yes", "no") is typed that the
  // question does not take: what it asks for instead.
  void Ask(QuestionText prompt, std::function<void(std::string)> answer,
           std::function<bool(std::string_view)> takes = {}, std::string key = {}, std::string wants = {});
  // Asks before every other open question: printed at once, it takes the
  // next line that answers it, and the others wait behind it (the first of
  // them is printed again once it is answered). An open question with the
  // same `key` asked the same and is withdrawn.
  void AskNow(std::string key, QuestionText prompt, std::function<void(std::string)> answer,
              std::function<bool(std::string_view)> takes = {}, std::string wants = {});
  // Withdraws the open question asked under `key` (what it asked about has
  // ended) and prints `said` when it is not empty, whether or not the
  // question was still open. When the withdrawn question was the one on
  // the screen, the one waiting behind it is printed again (at once, or
  // when the last hold ends), whether or not anything was said. `later`,
  // when not empty, is said for an answer word typed afterwards while no
  // question is open.
  void Withdraw(const std::string& key, const std::string& said, std::string later = {});
  // Open questions.
  size_t Pending();

  // Reads lines until the input ends, a line is too long, a read fails or
  // `ctx` fires.
  void Loop(std::stop_token ctx);
  // Answers one trimmed line that no question took.
  void Command(std::stop_token ctx, std::string_view line);

 private:
  struct Question {
    QuestionText prompt;
    std::function<void(std::string)> fn;
    std::function<bool(std::string_view)> takes;  // empty: every line
    std::string key;                              // what it asks; may be empty
    std::string wants;                            // what it asks for, for a word it does not take
  };
  // One line: the oldest open question takes it when it is shown and the
  // line is an answer to it, else it is a command.
  void handle(std::stop_token ctx, std::string line);
  void place(const std::vector<std::string>& words);
  // "yes" or "no", in any of the words a question's answer takes or the
  // user may type for one.
  static bool answerWord(std::string_view word);
  // An answer word no open question took: says why.
  void strayAnswer();
  // The end of a Hold.
  void release();
  // Under mu_: the question waiting first, to be shown once mu_ is
  // released, when it is not on the screen and nothing holds it back.
  std::optional<QuestionText> dueLocked();
  // Prints a question taken from dueLocked, if any.
  static void show(const std::optional<QuestionText>& q);

  ConsoleHost& host_;
  const settings::Options& o_;
  desktop::ClipboardAccess& clipboard_;
  desktop::UrlOpener& browser_;
  settings::NodeSettings& settings_;
  core::Controller& ctrl_;
  dial::Dialler& dial_;
  const int input_;
  std::mutex mu_;                 // the console lock, a leaf
  std::deque<Question> pending_;  // Guarded by mu_. Oldest first.
  bool front_shown_ = false;      // Guarded by mu_. The first of pending_ is the last thing on the screen.
  int holds_ = 0;                 // Guarded by mu_. Live Holds.
  std::string closed_;            // Guarded by mu_. Said for an answer word once its question was withdrawn.
};

}  // namespace app::console
