// Console input: one buffered reader over a descriptor, read under the input
// lock. The reads themselves are each system's (input_read.h).
#include "term/input.h"

#include <mutex>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "term/input_read.h"
#include "term/term.h"

namespace term {
namespace {

constexpr size_t kReadChunk = 4096;

struct Input {
  std::mutex mu;    // The input lock, a leaf.
  int fd = 0;       // Guarded by mu.
  std::string buf;  // Read but not yet returned. Guarded by mu.
};

Input& input() {
  // Never freed: a reader may still wait on it while the process exits.
  static Input* in = new Input;
  return *in;
}

}  // namespace

std::expected<std::string, base::Error> ReadLine(std::stop_token stop) {
  Input& in = input();
  std::lock_guard lock(in.mu);
  for (;;) {
    if (size_t nl = in.buf.find('\n'); nl != std::string::npos) {
      std::string line(base::utf8::TrimSpace(std::string_view(in.buf).substr(0, nl)));
      in.buf.erase(0, nl + 1);
      return line;
    }
    char chunk[kReadChunk];
    detail::ReadStep step = detail::ReadSome(in.fd, chunk, stop);
    using Kind = detail::ReadStep::Kind;
    switch (step.kind) {
      case Kind::kData:
        in.buf.append(chunk, step.n);
        continue;
      case Kind::kAgain:
        continue;
      case Kind::kCancelled:
        return base::Fail(base::Error(kErrCancelled, std::string(i18n::T("입력을 기다리다 취소되었습니다"))));
      case Kind::kFail:
        return base::Fail(*step.error);
      case Kind::kEnd:
      case Kind::kBroken:
        break;
    }
    const base::Error err =
        step.kind == Kind::kEnd ? base::Error(kErrEndOfInput, std::string(i18n::T("입력이 끝났습니다"))) : *step.error;
    // What came before the end is the last line; the end is reported next.
    if (!in.buf.empty()) {
      std::string line(base::utf8::TrimSpace(in.buf));
      in.buf.clear();
      return line;
    }
    return base::Fail(err);
  }
}

bool InputIsLiveTerminal() {
  Input& in = input();
  int fd = 0;
  {
    std::lock_guard lock(in.mu);
    fd = in.fd;
  }
  return fd >= 0 && detail::LiveTerminal(fd);
}

void SetInput(int fd) {
  Input& in = input();
  std::lock_guard lock(in.mu);
  in.fd = fd;
  in.buf.clear();
}

namespace detail {

void ResetInput() { SetInput(0); }

}  // namespace detail
}  // namespace term
