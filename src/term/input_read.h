// One read of the console input, each system's way (input_unix.cpp,
// input_windows.cpp); the line buffering around it is shared (input.cpp).
// Internal to ui.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace term::detail {

struct ReadStep {
  enum class Kind {
    kData,       // `n` bytes were read
    kAgain,      // nothing yet; read again
    kEnd,        // the input has ended
    kCancelled,  // the stop token fired while waiting
    kBroken,     // the read failed: `error`, after any buffered last line
    kFail,       // no input to read from: `error` at once
  };
  Kind kind = Kind::kAgain;
  std::size_t n = 0;
  std::optional<base::Error> error;
};

inline ReadStep Step(ReadStep::Kind kind, std::size_t n = 0, std::optional<base::Error> error = std::nullopt) {
  ReadStep s;
  s.kind = kind;
  s.n = n;
  s.error = std::move(error);
  return s;
}

// Reads what the descriptor `fd` has into `chunk`, waiting for it; with a
// stop token that can fire, the wait ends when it does.
ReadStep ReadSome(int fd, std::span<char> chunk, std::stop_token stop);

// `fd` is a terminal that has not hung up.
bool LiveTerminal(int fd);

}  // namespace term::detail
