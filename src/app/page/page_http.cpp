#include "app/page/page_http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>

#include "base/format.h"
#include "base/scope_guard.h"
#include "netx/netx_errors.h"
#include "term/term.h"

namespace app::page {

namespace {

// A Content-Length: a decimal count of at most 63 bits; nullopt when absent
// or not such a count.
std::optional<int64_t> LengthOf(std::string_view text) {
  int64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

netx::Deadline After(base::Duration d) { return std::chrono::steady_clock::now() + d; }

}  // namespace

PageExchange::PageExchange(PageHttp& server, netx::Socket& sock, std::stop_token stop, uint64_t ticket)
    : server_(server),
      sock_(sock),
      stop_(std::move(stop)),
      ticket_(ticket),
      request_deadline_(After(server.timing_.request)) {}

void PageExchange::Trusted() {
  if (!ticket_) return;
  server_.release(*ticket_);
  ticket_.reset();
}

bool PageExchange::frameBody() {
  const std::string te = req_.Header("transfer-encoding");
  const std::string length = req_.Header("content-length");
  if (!te.empty()) {
    // Both, or another coding, could be read in two ways: not served.
    std::string lower = te;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "chunked" || !length.empty()) return false;
    chunked_ = true;
    return true;
  }
  if (length.empty()) {
    body_done_ = true;
    return buf_.empty();
  }
  const auto n = LengthOf(length);
  // Bytes past the body would be a second request: one per connection.
  if (!n || static_cast<int64_t>(buf_.size()) > *n) return false;
  left_ = *n;
  body_done_ = *n == 0;
  return true;
}

bool PageExchange::fill(netx::Deadline deadline) {
  std::array<char, 16384> chunk{};
  auto n = netx::RecvWithin(sock_, chunk, deadline, stop_);
  if (!n || *n == 0) return false;
  buf_.append(chunk.data(), *n);
  return true;
}

std::optional<std::string> PageExchange::line(netx::Deadline deadline) {
  constexpr size_t kMaxLine = 1024;
  for (;;) {
    const size_t lf = buf_.find('\n');
    if (lf != std::string::npos && lf < kMaxLine) {
      std::string out = buf_.substr(0, lf + 1);
      buf_.erase(0, lf + 1);
      return out;
    }
    if (lf != std::string::npos || buf_.size() >= kMaxLine || !fill(deadline)) return std::nullopt;
  }
}

bool PageExchange::ReadBody(const Sink& sink, Pace pace) {
  const auto deadline = [&]() -> netx::Deadline {
    return pace == Pace::kRequest ? request_deadline_ : After(server_.timing_.stream_idle);
  };
  const auto blank = [](std::string_view l) { return l == "\r\n" || l == "\n"; };
  while (!body_done_ && !body_broken_) {
    if (chunked_ && left_ == 0) {
      // A chunk's size line; extensions after ';' are ignored.
      const auto size_line = line(deadline());
      int64_t size = -1;
      if (size_line) {
        const std::string_view text(*size_line);
        const size_t end = text.find_first_of(";\r\n");
        const auto r = std::from_chars(text.data(), text.data() + end, size, 16);
        if (end == 0 || r.ec != std::errc() || r.ptr != text.data() + end || size < 0) size = -1;
      }
      if (size < 0) {
        body_broken_ = true;
        break;
      }
      if (size == 0) {
        // The trailer lines up to the empty one, as many as headers may be.
        for (size_t i = 0; i <= webport::kHttpMaxHeaderLines && !body_done_; ++i) {
          const auto t = line(deadline());
          if (!t) break;
          body_done_ = blank(*t);
        }
        body_broken_ = !body_done_;
        break;
      }
      left_ = size;
    }
    if (buf_.empty() && !fill(deadline())) {
      body_broken_ = true;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf_.size())));
    const std::string piece = buf_.substr(0, n);
    buf_.erase(0, n);
    left_ -= static_cast<int64_t>(n);
    if (left_ == 0) {
      if (!chunked_) {
        body_done_ = true;
      } else if (const auto end = line(deadline()); !end || !blank(*end)) {
        body_broken_ = true;
      }
    }
    if (!sink(piece)) return false;
  }
  return body_done_;
}

bool PageExchange::write(std::string_view data) {
  const netx::Deadline deadline = After(server_.timing_.write);
  while (!data.empty()) {
    const netx::Io io = sock_.Send(std::span<const char>(data.data(), data.size()));
    if (io.status == netx::Io::kDone) {
      data.remove_prefix(io.n);
      continue;
    }
    if (io.status != netx::Io::kAgain) return false;
    auto waited = sock_.Wait(netx::WaitFor::kWrite, deadline, stop_);
    if (!waited || *waited != netx::Waited::kReady) return false;
  }
  return true;
}

void PageExchange::Answer(int status, std::string_view type, std::string_view body,
                          const std::vector<std::string>& headers) {
  if (answered_) return;
  answered_ = true;
  // A body left unread is read and dropped first when it is small, so that
  // closing does not reset the connection under the answer; a larger one is
  // not worth the wait, and its caller gets the answer or a reset.
  if (!body_done_ && !body_broken_ && (chunked_ || left_ <= static_cast<int64_t>(kPageDrainMost))) {
    size_t dropped = 0;
    (void)ReadBody(
        [&dropped](std::string_view piece) {
          dropped += piece.size();
          return dropped <= kPageDrainMost;
        },
        Pace::kRequest);
  }
  std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", status, webport::StatusText(status));
  for (const std::string& h : headers) {
    out += h;
    out += "\r\n";
  }
  if (status == 304) {
    // "Not modified" has no body, and no length of its own to give.
    out += "Connection: close\r\n\r\n";
    (void)write(out);
    return;
  }
  out += "Content-Type: ";
  out += type;
  out += base::Sprintf("\r\nContent-Length: %d\r\nConnection: close\r\n\r\n", body.size());
  if (req_.method != "HEAD") out += body;
  (void)write(out);
}

void PageExchange::DropRest(base::Duration most) {
  const netx::Deadline until = After(most);
  // The framing no longer matters: everything up to the end or the deadline
  // goes.
  while (!body_done_ && !body_broken_) {
    buf_.clear();
    if (!fill(until)) body_broken_ = true;
  }
}

base::Result<std::shared_ptr<PageHttp>> PageHttp::Listen(PageTiming timing) {
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  if (!listener) return base::Fail(listener.error());
  return std::shared_ptr<PageHttp>(new PageHttp(std::move(*listener), timing));
}

PageHttp::PageHttp(netx::Listener listener, PageTiming timing)
    : listener_(std::move(listener)), port_(listener_.Port()), timing_(timing) {}

size_t PageHttp::Slots() const {
  std::lock_guard lock(slots_mu_);
  return slots_.Size();
}

void PageHttp::release(uint64_t ticket) {
  std::lock_guard lock(slots_mu_);
  slots_.Remove(ticket);
}

bool PageHttp::Start(base::TaskGroup& tasks, std::stop_token stop, Handler handler) {
  handler_ = std::move(handler);
  auto started = tasks.Go("ui server", [this, self = shared_from_this(), stop, &tasks](std::stop_token own) {
    // Either the run or the group ends the loop.
    std::stop_source both;
    std::stop_callback on_run(stop, [&both] { both.request_stop(); });
    std::stop_callback on_group(own, [&both] { both.request_stop(); });
    acceptLoop(both.get_token(), tasks);
    listener_.Close();
  });
  if (!started) {
    term::Debugf("task ui server: %v", started.error());
    listener_.Close();
  }
  return started.has_value();
}

void PageHttp::acceptLoop(std::stop_token stop, base::TaskGroup& tasks) {
  for (;;) {
    auto sock = listener_.Accept(stop, 15s);
    if (!sock) {
      if (stop.stop_requested() || sock.error().Is(netx::kErrCancelled)) return;
      term::Debugf("ui accept: %v", sock.error());
      // A transient failure (out of descriptors): do not spin.
      if (!base::SleepCtx(stop, std::chrono::milliseconds(100))) return;
      continue;
    }
    // The slot is taken before a task is spent on the connection; the ones
    // it displaces are stopped outside the lock, which wakes their waits.
    std::stop_source conn_stop;
    std::vector<std::stop_source> drop;
    uint64_t ticket = 0;
    {
      std::lock_guard lock(slots_mu_);
      ticket = slots_.Add(netx::CanonicalIP(sock->RemoteAddr()), conn_stop, drop);
    }
    for (auto& d : drop) d.request_stop();
    auto s = std::make_shared<netx::Socket>(std::move(*sock));
    auto started =
        tasks.Go("ui conn", [this, self = shared_from_this(), s, ticket, conn_stop, stop](std::stop_token own) {
          std::stop_callback on_run(stop, [conn_stop]() mutable { conn_stop.request_stop(); });
          std::stop_callback on_group(own, [conn_stop]() mutable { conn_stop.request_stop(); });
          serve(*s, ticket, conn_stop);
        });
    if (!started) release(ticket);
  }
}

void PageHttp::serve(netx::Socket& sock, uint64_t ticket, const std::stop_source& conn_stop) {
  PageExchange x(*this, sock, conn_stop.get_token(), ticket);
  base::ScopeExit done([&] {
    x.Trusted();  // gives the slot back if still held
    sock.Close();
  });
  auto head = webport::ReadHead(
      [&x](std::span<char> buf) { return netx::RecvWithin(x.sock_, buf, x.request_deadline_, x.stop_); }, kPageMaxHead);
  // A request that cannot be read gets no answer at all.
  if (!head) return;
  x.req_ = std::move(head->req);
  x.buf_ = std::move(head->rest);
  if (!x.frameBody()) return;
  handler_(x);
}

}  // namespace app::page
