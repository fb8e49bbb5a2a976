#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <utility>

#include "base/system.h"
#include "ei/client.h"
#include "ei/ei_errors.h"
#include "ei/ei_socket_unix.h"
#include "ei/request_codec.h"
#include "ei/session.h"
#include "ei/wire.h"

namespace ei {

namespace {

constexpr size_t kReadSize = 4096;

uint64_t MonotonicMicros() {
  // steady_clock is CLOCK_MONOTONIC on Linux, the clock the server expects.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) static_cast<void>(base::system::Close(fd));
}

}  // namespace

struct Client::Impl {
  Impl(int fd, ContextType kind, std::string name, Callback cb, Timing t)
      : fd(fd), on(std::move(cb)), timing(t), session(kind, std::move(name)) {}

  // Runs when the last of the handle and the reader task lets go, so the
  // reader has ended by then and the descriptor can no longer be in use.
  ~Impl() { static_cast<void>(base::system::Close(fd)); }

  // Ends the client once: keeps the first error, closes the queued
  // descriptors and shuts the socket down, which wakes the reader. The
  // descriptor itself stays open until the reader has ended (~Impl).
  void Fail(const base::Error& err) {
    std::vector<int> fds;
    {
      std::lock_guard lock(mu);
      if (ended) return;
      ended = err;
      fds = session.TakeFds();
    }
    CloseAll(fds);
    ::shutdown(fd, SHUT_RDWR);
    done.Fire();
  }

  std::optional<base::Error> Ended() {
    std::lock_guard lock(mu);
    return ended;
  }

  // Writes messages one after the other; wmu must be held. The first failure
  // ends the client and is returned.
  base::Result<void> WriteLocked(const std::vector<std::string>& msgs) {
    for (const std::string& m : msgs) {
      auto sent = SendAll(fd, m, std::chrono::steady_clock::now() + timing.write);
      if (!sent) {
        Fail(sent.error());
        return sent;
      }
    }
    return {};
  }

  base::Result<void> Write(const std::vector<std::string>& msgs) {
    std::lock_guard lock(wmu);
    return WriteLocked(msgs);
  }

  // Picks the device, builds the event's messages and writes them, all under
  // the write lock so that concurrent emitters cannot interleave.
  base::Result<void> Emit(std::string_view iface, std::optional<std::pair<float, float>> point,
                          const std::function<std::string(uint64_t object)>& event) {
    std::lock_guard wlock(wmu);
    std::vector<std::string> msgs;
    {
      std::lock_guard lock(mu);
      if (ended) return base::Fail(*ended);
      const std::optional<Target> target = session.Pick(iface, point);
      if (!target) return base::Fail(ErrNoDevice());
      msgs = session.Emulate(*target, event(target->object), MonotonicMicros());
    }
    return WriteLocked(msgs);
  }

  // Handles one message; false when the client has ended.
  bool Dispatch(const Message& m) {
    Outcome out;
    {
      std::lock_guard lock(mu);
      if (ended) return false;
      out = session.Handle(m);
    }
    CloseAll(out.close_fds);
    if (!out.sends.empty() && !Write(out.sends)) return false;
    if (out.ready) ready.Fire();
    for (const Event& ev : out.events) {
      // A callback may have closed or destroyed the client: no more calls then.
      if (Ended()) return false;
      if (on) on(ev);
    }
    if (out.end) {
      Fail(*out.end);
      return false;
    }
    return true;
  }

  void ReadLoop() {
    std::array<char, kReadSize> buf;
    Framer framer;
    for (;;) {
      auto got = RecvWithFds(fd, buf);
      if (!got) {
        Fail(got.error());
        return;
      }
      if (!got->fds.empty()) {
        std::vector<int> refused;
        {
          std::lock_guard lock(mu);
          // After the end nobody would close them: refuse them all.
          refused = ended ? std::move(got->fds) : session.QueueFds(got->fds);
        }
        CloseAll(refused);
      }
      if (got->n == 0) {
        Fail(ServerClosedError());
        return;
      }
      framer.Append(std::string_view(buf.data(), got->n));
      for (;;) {
        auto next = framer.Next();
        if (!next) {
          Fail(next.error());
          return;
        }
        if (!next->has_value()) break;
        if (!Dispatch(**next)) return;
      }
    }
  }

  const int fd;
  const Callback on;
  const Timing timing;
  Signal ready;
  Signal done;
  std::mutex wmu;                    // Serialises whole runs of messages on the socket.
  std::mutex mu;                     // Guards the fields below. Never held across a read or write.
  Session session;                   // Guarded by mu.
  std::optional<base::Error> ended;  // Guarded by mu.
  bool closing = false;              // Guarded by mu. Close() has begun: one goodbye only.
};

base::Result<std::unique_ptr<Client>> New(int fd, ContextType kind, std::string name, Callback on, Timing timing) {
  auto impl = std::make_shared<Client::Impl>(fd, kind, std::move(name), std::move(on), timing);
  std::unique_ptr<Client> client(new Client(impl));
  auto started = client->tasks_.Go("ei reader", [impl](std::stop_token) { impl->ReadLoop(); });
  if (!started) {
    impl->Fail(started.error());
    return base::Fail(started.error());
  }
  return client;
}

Client::~Client() {
  if (impl_) Close();
  // tasks_ joins the reader here, or, on the reader itself, leaves it to end.
}

const Signal& Client::Done() const { return impl_->done; }
const Signal& Client::Ready() const { return impl_->ready; }
std::optional<base::Error> Client::Err() const { return impl_->Ended(); }

void Client::Close() {
  std::optional<std::string> bye;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->ended || impl_->closing) return;
    impl_->closing = true;
    bye = impl_->session.Disconnect();
  }
  // A failed disconnect ends the client with the write error, which then
  // stays its error: the server did not hear from us either way.
  if (bye) static_cast<void>(impl_->Write({*bye}));
  impl_->Fail(ClosedError());
}

base::Result<void> Client::MotionAbsolute(float x, float y) {
  return impl_->Emit(kPointerAbsolute, std::pair{x, y},
                     [&](uint64_t obj) { return requests::MotionAbsolute(obj, x, y); });
}

base::Result<void> Client::Button(uint32_t code, bool press) {
  return impl_->Emit(kButton, std::nullopt, [&](uint64_t obj) { return requests::Button(obj, code, press); });
}

base::Result<void> Client::ScrollDiscrete(int32_t dx, int32_t dy) {
  return impl_->Emit(kScroll, std::nullopt, [&](uint64_t obj) { return requests::ScrollDiscrete(obj, dx, dy); });
}

base::Result<void> Client::Key(uint32_t code, bool press) {
  return impl_->Emit(kKeyboard, std::nullopt, [&](uint64_t obj) { return requests::Key(obj, code, press); });
}

std::vector<Device> Client::Devices() const {
  std::lock_guard lock(impl_->mu);
  std::vector<Device> all;
  for (const auto& [id, dev] : impl_->session.Devices()) all.push_back(dev);
  return all;
}

}  // namespace ei
