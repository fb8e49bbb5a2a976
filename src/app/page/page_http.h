// The page's own small HTTP server on the loopback interface: one request
// per connection, answered, then the connection closes. Every request is
// held within bounds before a handler sees it: the request line and headers
// within kPageMaxHead bytes and kHttpMaxHeaderLines lines, all read within
// the request deadline. Each connection holds a fair slot until its caller
// is trusted (see PageExchange::Trusted), so programs that trickle bytes or
// say nothing cannot keep the page's own requests out: past kPageSlots the
// oldest untrusted connection is dropped for the new one.
//
// Threads: Start is called once; the accept loop and each connection run on
// tasks of the group given to Start, and the handler runs on its
// connection's task. Lock order: slots_mu_ is a leaf.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/webport/http.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "netx/fair_slots.h"
#include "netx/socket.h"

namespace app::page {

using namespace std::chrono_literals;

// The most bytes of a request line and its headers.
inline constexpr size_t kPageMaxHead = 65536;
// Untrusted connections served at once (they all come from this computer,
// so they share one address).
inline constexpr size_t kPageSlots = 64;
// The most of an unread body read and dropped before a refusal is answered,
// so the caller gets the answer rather than a reset connection.
inline constexpr size_t kPageDrainMost = 65536;
// The longest time the rest of a refused body is read and dropped after the
// answer (see PageExchange::DropRest).
inline constexpr base::Duration kPageLinger = 2s;

// Time limits of the page's server; tests shorten them.
struct PageTiming {
  base::Duration request = 10s;      // the request line, its headers and a body read whole
  base::Duration write = 30s;        // one answer
  base::Duration stream_idle = 30s;  // a streamed body: the longest wait for its next bytes
};

class PageHttp;

// One connection's request and answer, as a handler sees it.
class PageExchange {
 public:
  using Sink = std::function<bool(std::string_view)>;

  const webport::HttpRequest& Req() const { return req_; }
  // The caller proved who it is (the UI token): its connection leaves the
  // fair slots, since its handler may take long (a file send waits for the
  // peer's verdict) and a newcomer must not drop it.
  void Trusted();

  // How a body is read: whole within the request deadline, or streamed with
  // at most stream_idle between its pieces (uploads of any size).
  enum class Pace { kRequest, kStream };
  // Hands the body (of its Content-Length, or in chunks) to `sink` piece by
  // piece; false when it could not be read whole or `sink` refused a piece.
  // A request with neither has an empty body. After a refusal by `sink` the
  // rest may be read by another call.
  bool ReadBody(const Sink& sink, Pace pace);
  // Writes the whole answer: the status line, Content-Type, Content-Length,
  // the extra header lines ("Name: value"), "Connection: close", then the
  // body unless the request was HEAD; a 304 has the status line, the extra
  // header lines and "Connection: close" only. Writes once; later calls do
  // nothing.
  void Answer(int status, std::string_view type, std::string_view body, const std::vector<std::string>& headers = {});
  // After the answer: reads and drops what is left of the body for at most
  // `most` in all, then gives up. A caller that is still sending a body the
  // handler refused thus reads the answer, instead of losing it to the reset
  // that closing on unread bytes makes; one that sends nothing more costs no
  // longer than `most`.
  void DropRest(base::Duration most);

 private:
  friend class PageHttp;
  PageExchange(PageHttp& server, netx::Socket& sock, std::stop_token stop, uint64_t ticket);
  bool write(std::string_view data);
  // Sets how the body comes from the request's headers; false when the
  // request is not to be served (a framing the page never sends).
  bool frameBody();
  // Reads more bytes into buf_; false at the end of the stream or on error.
  bool fill(netx::Deadline deadline);
  // The next line of a chunked body from buf_, of at most 1024 bytes.
  std::optional<std::string> line(netx::Deadline deadline);

  PageHttp& server_;
  netx::Socket& sock_;
  std::stop_token stop_;
  std::optional<uint64_t> ticket_;  // the fair slot while it holds one
  netx::Deadline request_deadline_;
  webport::HttpRequest req_;
  std::string buf_;           // bytes read and not yet taken
  bool chunked_ = false;      // the body comes in chunks
  int64_t left_ = 0;          // bytes of the body (or of its current chunk) not yet taken
  bool body_done_ = false;    // the body was taken to its end
  bool body_broken_ = false;  // the body cannot be read: close after the answer
  bool answered_ = false;
};

class PageHttp : public std::enable_shared_from_this<PageHttp> {
 public:
  using Handler = std::function<void(PageExchange&)>;

  // Listens on 127.0.0.1 at a port the system picks. The tasks Start begins
  // keep the server alive while they run.
  [[nodiscard]] static base::Result<std::shared_ptr<PageHttp>> Listen(PageTiming timing);
  int Port() const { return port_; }
  // Accepts on a task of `tasks` until `stop` fires or the group stops, each
  // connection on a task of its own, handing each readable request to
  // `handler`; a request that cannot be read is closed without an answer.
  // False when the accept task could not start.
  [[nodiscard]] bool Start(base::TaskGroup& tasks, std::stop_token stop, Handler handler);
  // Connections holding a fair slot now.
  size_t Slots() const;

 private:
  friend class PageExchange;
  PageHttp(netx::Listener listener, PageTiming timing);
  void acceptLoop(std::stop_token stop, base::TaskGroup& tasks);
  void serve(netx::Socket& sock, uint64_t ticket, const std::stop_source& conn_stop);
  void release(uint64_t ticket);

  netx::Listener listener_;  // the accept task's
  const int port_;
  const PageTiming timing_;
  Handler handler_;  // set by Start, before the accept task runs
  mutable std::mutex slots_mu_;
  netx::FairSlots slots_{kPageSlots, kPageSlots};  // Guarded by slots_mu_.
};

}  // namespace app::page
