#include "platform/script_capture.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <string>

#include "input/event.h"

namespace platform {

namespace {

// How often the end of the file is looked at again for new lines.
constexpr auto kPollEvery = std::chrono::milliseconds(50);

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::int64_t> number(std::string_view w) {
  int base = 10;
  bool negative = false;
  if (!w.empty() && w[0] == '-') {
    negative = true;
    w.remove_prefix(1);
  }
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  std::int64_t v = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v, base);
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
  // Coordinates and usages both fit in 32 bits; anything larger is refused.
  if (v > INT32_MAX) return std::nullopt;
  return negative ? -v : v;
}

std::optional<bool> downOf(std::string_view w) {
  if (w == "down") return true;
  if (w == "up") return false;
  return std::nullopt;
}

std::optional<input::Button> buttonOf(std::string_view w) {
  if (w == "left") return input::Button::Left;
  if (w == "right") return input::Button::Right;
  if (w == "middle") return input::Button::Middle;
  if (w == "x1") return input::Button::X1;
  if (w == "x2") return input::Button::X2;
  return std::nullopt;
}

}  // namespace

void ScriptCapture::Grab(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  park_x_ = x;
  park_y_ = y;
  x_ = x;
  y_ = y;
}

void ScriptCapture::Release() {
  std::lock_guard lock(mu_);
  park_x_.reset();
}

void ScriptCapture::Warp(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  x_ = x;
  y_ = y;
}

bool ScriptCapture::Play(std::string_view line, input::Handler& handler) {
  const std::vector<std::string_view> w = words(line);
  if (w.size() != 3) return false;
  if (w[0] == "move" || w[0] == "by") {
    const auto a = number(w[1]);
    const auto b = number(w[2]);
    if (!a || !b) return false;
    std::int32_t rx = 0, ry = 0;
    {
      std::lock_guard lock(mu_);
      const std::int64_t nx = w[0] == "move" ? *a : x_ + *a;
      const std::int64_t ny = w[0] == "move" ? *b : y_ + *b;
      if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return false;
      const std::int32_t dx = static_cast<std::int32_t>(nx - x_);
      const std::int32_t dy = static_cast<std::int32_t>(ny - y_);
      x_ = static_cast<std::int32_t>(nx);
      y_ = static_cast<std::int32_t>(ny);
      if (park_x_) {
        // Held: the motion comes as the park point plus this step, and the
        // pointer itself stays parked.
        rx = *park_x_ + dx;
        ry = park_y_ + dy;
        x_ = *park_x_;
        y_ = park_y_;
      } else {
        rx = x_;
        ry = y_;
      }
    }
    handler.OnMouseMove(rx, ry);
    return true;
  }
  if (w[0] == "button") {
    const auto button = buttonOf(w[1]);
    const auto down = downOf(w[2]);
    if (!button || !down) return false;
    handler.OnMouseButton(*button, *down);
    return true;
  }
  if (w[0] == "wheel") {
    const auto dx = number(w[1]);
    const auto dy = number(w[2]);
    if (!dx || !dy || *dx < INT32_MIN || *dy < INT32_MIN) return false;
    handler.OnWheel(static_cast<std::int32_t>(*dx), static_cast<std::int32_t>(*dy));
    return true;
  }
  if (w[0] == "key") {
    const auto usage = number(w[1]);
    const auto down = downOf(w[2]);
    if (!usage || *usage <= 0 || !down) return false;
    input::Key key;
    key.usage = static_cast<std::uint32_t>(*usage);
    if (key.usage < 0x10000) key.usage |= 0x070000;
    handler.OnKey(key, *down);
    return true;
  }
  return false;
}

base::Result<void> ScriptCapture::Run(input::Handler& handler, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  // The file is opened afresh at each look, from where the last look ended:
  // a stream that once met the end of a file does not see what is appended
  // later with every C++ library.
  std::streamoff offset = 0;
  std::string pending;
  while (!stop.stop_requested()) {
    std::ifstream in(script_, std::ios::binary);
    if (in.is_open() && in.seekg(offset)) {
      char buf[4096];
      for (;;) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        offset += n;
        pending.append(buf, static_cast<size_t>(n));
      }
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        Play(std::string_view(pending).substr(0, nl), handler);
        pending.erase(0, nl + 1);
      }
      // A line without its end is kept until the rest comes, but not beyond
      // any sensible length.
      if (pending.size() > 4096) pending.clear();
    }
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, kPollEvery, [] { return false; });
  }
  return {};
}

}  // namespace platform
