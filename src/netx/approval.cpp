// The accepting side's wait for its user's answer to a connection request.
#include <chrono>

#include "base/queue.h"
#include "base/task.h"
#include "base/try.h"
#include "netx/codes.h"
#include "netx/conn.h"
#include "netx/netx_errors.h"

namespace netx {

// Three tasks meet here: this one watches the connection (so a requester that
// gives up is noticed within one poll), the answer task blocks in
// Keys::Approve, and they share only the cancel signal and the one-place
// answer queue. This task always waits for the answer task before returning,
// so Approve must return once the signal fires.
base::Result<void> Conn::waitApproval(const Keys& keys, const proto::Intro& peer, const std::string& check) {
  std::stop_source cancel;
  base::Queue<bool> answer(1);
  Request req;
  req.name = peer.name;
  req.os = peer.os;
  req.ip = RemoteIP();
  req.id = peer.id;
  req.started = peer.started;
  req.check = check;
  req.cancelled = cancel.get_token();

  base::TaskGroup tasks;
  auto started = tasks.Go("approve", [&keys, &answer, req](std::stop_token) { answer.TrySend(keys.approve(req)); });
  if (!started) return base::Fail(started.error());
  auto finish = [&](base::Error err) -> base::Result<void> {
    cancel.request_stop();
    tasks.Join();
    return base::Fail(std::move(err));
  };

  auto now = [] { return std::chrono::steady_clock::now(); };
  const base::TimePoint end = now() + timing_.approval;
  for (;;) {
    if (std::optional<bool> yes = answer.TryRecv()) {
      tasks.Join();
      SetReadDeadline(std::nullopt);
      if (!*yes) return base::Fail(ErrorOf(kErrDenied));
      return {};
    }
    if (now() >= end) return finish(ErrorOf(kErrNoAnswer));
    // A deadline in the middle of a frame would lose its first bytes, so the
    // short poll only waits for readability; the frame itself is then read
    // whole, with the approval's own end as its limit.
    auto readable = WaitReadable(std::min(now() + timing_.approval_poll, end));
    if (!readable) return finish(readable.error());
    if (!*readable) continue;
    SetReadDeadline(end);
    auto msg = Read();
    if (!msg) {
      // A frame begun but not finished when the user's time ran out ends
      // the wait as an unanswered request would.
      if (msg.error().Is(kErrTimeout) && now() >= end) return finish(ErrorOf(kErrNoAnswer));
      return finish(msg.error());
    }
    if (msg->type == proto::TBye) return finish(ErrorOf(kErrRequestCancelled));
  }
}

}  // namespace netx
