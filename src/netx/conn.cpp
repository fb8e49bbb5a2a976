#include "netx/conn.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/scope_guard.h"
#include "base/try.h"
#include "netx/cert.h"
#include "netx/conn_internal.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/proof.h"
#include "netx/socket_bio.h"
#include "proto/codec.h"
#include "proto/records.h"

namespace netx {
namespace {

constexpr int64_t kNoDeadline = INT64_MAX;

// The encoding buffer is reused between batches; one that grew past this for
// a rare large batch is given back.
constexpr size_t kKeepWriteBuffer = 1 << 20;

int64_t ToNanos(base::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Deadline FromNanos(int64_t ns) {
  if (ns == kNoDeadline) return std::nullopt;
  return base::TimePoint(std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(ns)));
}

// SSL_get_error reads the thread's error queue, so it must be empty before
// each TLS call. ERR_clear_error walks every slot of the queue even when it
// is empty (about 0.1 µs with warm caches, several cache lines cold), once
// per read or write on the input path; looking first costs a fifth of that.
// The queue is nearly always empty here: every failure path clears it.
void ClearErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// Tells the CPU that this is a spin-wait loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void SslMutex::lock() {
  if (mu_.try_lock()) return;
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    // The clock is read once every 16 rounds: a pause is tens of cycles.
    for (int i = 0; i < 16; ++i) {
      CpuRelax();
      if (mu_.try_lock()) return;
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  mu_.lock();
}

Conn::Conn(Socket sock, const Timing& timing)
    : timing_(timing), sock_(std::move(sock)), read_deadline_(kNoDeadline), reader_(*this, &data_pool_) {
  remote_ = sock_.RemoteAddr();
}

Conn::~Conn() {
  Close();
  if (ssl_ != nullptr) SSL_free(ssl_);  // also frees the BIO
}

bool Conn::Enter() {
  std::lock_guard lock(state_mu_);
  if (closed_) return false;
  ++users_;
  return true;
}

void Conn::Leave() {
  std::lock_guard lock(state_mu_);
  if (--users_ == 0 && closed_) sock_.Close();
}

void Conn::Close() {
  std::lock_guard lock(state_mu_);
  if (closed_) return;
  closed_ = true;
  // shutdown() wakes every poll() on the socket; the descriptor itself is
  // released only when nobody waits on it any more, so it cannot be reused
  // under a waiter.
  sock_.Shutdown();
  if (users_ == 0) sock_.Close();
}

bool Conn::Closed() const {
  std::lock_guard lock(state_mu_);
  return closed_;
}

void Conn::SetReadDeadline(Deadline deadline) {
  read_deadline_.store(deadline ? ToNanos(*deadline) : kNoDeadline, std::memory_order_relaxed);
}

std::optional<base::Error> Conn::SslFailure(int err, bool eof, int sys_err, const char* what) const {
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return std::nullopt;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return ErrorOf(kErrClosed);
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (Closed() || eof || sys_err == 0) return ErrorOf(kErrClosed);
      return base::Error::FromSyscall(what, sys_err);
    default:
      if (Closed()) {
        ERR_clear_error();
        return ErrorOf(kErrClosed);
      }
      return OpenSSLError(std::string("TLS ") + what);
  }
}

template <class F>
base::Result<size_t> Conn::SslLoop(F&& call, Deadline deadline, const char* what, Sends sends) {
  for (;;) {
    int err = SSL_ERROR_NONE;
    bool eof = false;
    int sys_err = 0;
    size_t n = 0;
    int r = 0;
    bool made = false;
    {
      std::lock_guard lock(ssl_mu_);
      ClearErrorQueue();
      bio_->last_err = 0;
      bio_->eof = false;
      r = call(n);
      if (r <= 0) {
        err = SSL_get_error(ssl_, r);
        eof = bio_->eof;
        sys_err = bio_->last_err;
      }
      made = !out_.empty();
      if (made) out_ready_.store(true, std::memory_order_relaxed);
    }
    // What TLS made goes out before any wait for the peer's answer.
    if (made) {
      const Deadline until =
          sends == Sends::kTry ? Deadline(std::chrono::steady_clock::now() + timing_.write) : deadline;
      switch (sends) {
        case Sends::kHeld:
          TRY(sendOut(until, what));
          break;
        case Sends::kTake: {
          std::lock_guard write_lock(write_mu_);
          TRY(sendOut(until, what));
          break;
        }
        case Sends::kTry: {
          std::unique_lock write_lock(write_mu_, std::try_to_lock);
          if (write_lock.owns_lock()) TRY(sendOut(until, what));
          break;
        }
      }
    }
    if (r > 0) return n;
    if (auto failed = SslFailure(err, eof, sys_err, what)) return base::Fail(std::move(*failed));
    const WaitFor dir = err == SSL_ERROR_WANT_READ ? WaitFor::kRead : WaitFor::kWrite;
    // Only the reader sends with kTry: it does what it put off before it
    // sleeps.
    if (sends == Sends::kTry && read_wait_) read_wait_();
    Waited waited = TRY(sock_.Wait(dir, deadline, stop_));
    if (waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
  }
}

base::Result<bool> Conn::sendSome(const char* what) {
  const Io io = sock_.Send(std::span<const char>(sending_.data() + sent_, sending_.size() - sent_));
  switch (io.status) {
    case Io::kDone:
      sent_ += io.n;
      return true;
    case Io::kAgain:
      return false;
    case Io::kEnd:
      return base::Fail(ErrorOf(kErrClosed));
    case Io::kFailed:
      break;
  }
  if (Closed() || io.err == 0) return base::Fail(ErrorOf(kErrClosed));
  return base::Fail(base::Error::FromSyscall(what, io.err));
}

base::Result<void> Conn::sendOut(Deadline deadline, const char* what) {
  // Bytes a failed send left behind go out first at the next write.
  base::ScopeExit mark{[this] { pending_.store(retry_write_ || sent_ < sending_.size(), std::memory_order_release); }};
  for (;;) {
    if (sent_ == sending_.size()) {
      sending_.clear();
      sent_ = 0;
      if (sending_.capacity() > kKeepWriteBuffer) std::string().swap(sending_);
      // Looking first spares the SSL lock, which the reader holds while it
      // decrypts, after every write.
      if (!out_ready_.load(std::memory_order_relaxed)) return {};
      std::lock_guard lock(ssl_mu_);
      out_ready_.store(false, std::memory_order_relaxed);
      if (out_.empty()) return {};
      sending_.swap(out_);
    }
    if (TRY(sendSome(what))) continue;
    Waited waited = TRY(sock_.Wait(WaitFor::kWrite, deadline, stop_));
    if (waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
  }
}

base::Result<std::unique_ptr<Conn>> Conn::Handshake(Socket sock, const TLSConfig& tls, Side side, Deadline deadline,
                                                    std::stop_token stop, const Timing& timing) {
  if (!tls.Valid()) return base::Fail(base::Error("TLS: no settings"));
  std::unique_ptr<Conn> conn(new Conn(std::move(sock), timing));
  conn->stop_ = std::move(stop);
  conn->bio_ = std::make_unique<SocketBio>();
  conn->bio_->sock = &conn->sock_;
  conn->bio_->out = &conn->out_;
  SSL* ssl = SSL_new(tls.Ctx());
  if (ssl == nullptr) return base::Fail(OpenSSLError("TLS session"));
  conn->ssl_ = ssl;
  // Without read-ahead each record costs two socket reads (its header, then
  // its body), and one more that finds the socket empty; with it, one read
  // takes whatever has arrived, up to the read buffer. That buffer holds as
  // much as the socket may (kRecvBuffer) rather than one record: during a
  // file batch one read takes several records, and the reader holds the SSL
  // lock for fewer reads. What OpenSSL holds is seen by WaitReadable
  // (SSL_has_pending).
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, kRecvBuffer);
  BIO* bio = NewSocketBio(conn->bio_.get());
  if (bio == nullptr) return base::Fail(OpenSSLError("TLS socket"));
  SSL_set_bio(ssl, bio, bio);
  if (side == Side::kClient) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  if (!conn->Enter()) return base::Fail(ErrorOf(kErrClosed));
  {
    base::ScopeExit leave{[&] { conn->Leave(); }};
    TRY(conn->SslLoop([&](size_t&) { return SSL_do_handshake(ssl); }, deadline, "handshake", Sends::kTake));
    std::lock_guard lock(conn->ssl_mu_);
    if (SSL_export_keying_material(ssl, conn->ekm_.data(), conn->ekm_.size(), kExporterLabel.data(),
                                   kExporterLabel.size(), nullptr, 0, 0) != 1) {
      return base::Fail(OpenSSLError("TLS exporter"));
    }
  }
  return conn;
}

base::Result<size_t> Conn::ReadSome(char* buf, size_t n) {
  if (!Enter()) return base::Fail(ErrorOf(kErrClosed));
  base::ScopeExit leave{[this] { Leave(); }};
  const size_t cap = FrameCap(n);
  const Deadline deadline = FromNanos(read_deadline_.load(std::memory_order_relaxed));
  // When the last read emptied the socket and OpenSSL holds nothing, the
  // next read would only find it empty before waiting: wait first. On a
  // link that carries one move at a time this is one system call less per
  // message.
  bool wait_first = false;
  {
    std::lock_guard lock(ssl_mu_);
    wait_first = bio_->drained && !SSL_has_pending(ssl_);
  }
  if (wait_first) {
    if (read_wait_) read_wait_();
    Waited waited = TRY(sock_.Wait(WaitFor::kRead, deadline, stop_));
    if (waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
  }
  size_t got = TRY(SslLoop([&](size_t& k) { return SSL_read_ex(ssl_, buf, cap, &k); }, deadline, "read", Sends::kTry));
  TrackFrame(buf, got);
  read_bytes_ += got;
  return got;
}

base::Result<proto::Msg> Conn::Read() {
  if (Closed()) return base::Fail(ErrorOf(kErrClosed));
  return reader_.Read();
}

base::Result<void> Conn::WriteMsgs(std::span<const proto::Msg> msgs) {
  std::lock_guard write_lock(write_mu_);
  const base::TimePoint deadline = std::chrono::steady_clock::now() + timing_.write;
  // A write TryWrite started goes out whole, before this batch.
  if (pending_.load(std::memory_order_relaxed)) {
    if (!Enter()) return base::Fail(ErrorOf(kErrClosed));
    base::ScopeExit leave{[this] { Leave(); }};
    if (retry_write_) {
      TRY(writeWbuf(deadline));
      retry_write_ = false;
    }
    TRY(sendOut(deadline, "write"));
  }
  wbuf_.clear();
  for (const proto::Msg& m : msgs) TRY(proto::Append(wbuf_, m));
  if (wbuf_.empty()) return {};
  if (!Enter()) return base::Fail(ErrorOf(kErrClosed));
  base::ScopeExit leave{[this] { Leave(); }};
  auto written = writeWbuf(deadline);
  if (wbuf_.capacity() > kKeepWriteBuffer) std::string().swap(wbuf_);
  return written;
}

base::Result<void> Conn::writeWbuf(Deadline deadline) {
  TRY(SslLoop([&](size_t& k) { return SSL_write_ex(ssl_, wbuf_.data(), wbuf_.size(), &k); }, deadline, "write",
              Sends::kHeld));
  return {};
}

base::Result<Conn::Tried> Conn::TryWrite(const proto::Msg& m) {
  std::unique_lock write_lock(write_mu_, std::try_to_lock);
  if (!write_lock.owns_lock() || pending_.load(std::memory_order_relaxed)) return Tried::kBusy;
  wbuf_.clear();
  TRY(proto::Append(wbuf_, m));
  if (!Enter()) return base::Fail(ErrorOf(kErrClosed));
  base::ScopeExit leave{[this] { Leave(); }};
  {
    std::unique_lock ssl_lock(ssl_mu_, std::try_to_lock);
    if (!ssl_lock.owns_lock()) return Tried::kBusy;
    ClearErrorQueue();
    bio_->last_err = 0;
    bio_->eof = false;
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, wbuf_.data(), wbuf_.size(), &n);
    if (r <= 0) {
      const int err = SSL_get_error(ssl_, r);
      if (auto failed = SslFailure(err, bio_->eof, bio_->last_err, "write")) return base::Fail(std::move(*failed));
      // TLS must read before it writes: it holds the record now, and only
      // the same bytes may finish it.
      retry_write_ = true;
      pending_.store(true, std::memory_order_release);
      return Tried::kStarted;
    }
    // Nothing is pending, so all of sending_ went out: take the records,
    // with any the reader left, in the order TLS made them.
    sending_.clear();
    sent_ = 0;
    sending_.swap(out_);
    out_ready_.store(false, std::memory_order_relaxed);
  }
  // One send, without waiting for room.
  while (sent_ < sending_.size()) {
    auto more = sendSome("write");
    if (!more) {
      pending_.store(true, std::memory_order_release);
      return base::Fail(more.error());
    }
    if (!*more) {
      // The socket took part of it: the next WriteMsgs sends the rest first.
      pending_.store(true, std::memory_order_release);
      return Tried::kStarted;
    }
  }
  sending_.clear();
  sent_ = 0;
  return Tried::kWritten;
}

base::Result<bool> Conn::WaitReadable(Deadline deadline) {
  if (!Enter()) return base::Fail(ErrorOf(kErrClosed));
  base::ScopeExit leave{[this] { Leave(); }};
  // Bytes already taken off the socket never make it readable again: the
  // frame reader's buffer and OpenSSL's count as readable.
  if (reader_.Buffered() > 0) return true;
  {
    std::lock_guard lock(ssl_mu_);
    if (SSL_has_pending(ssl_)) return true;
  }
  Waited waited = TRY(sock_.Wait(WaitFor::kRead, deadline, stop_));
  if (waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
  return waited == Waited::kReady;
}

size_t Conn::FrameCap(size_t n) const {
  if (!frame_guard_) return n;
  if (frame_left_ > 0) return std::min(n, frame_left_);
  return std::min(n, sizeof head_ - head_got_);
}

void Conn::TrackFrame(const char* buf, size_t n) {
  if (!frame_guard_) return;
  if (frame_left_ > 0) {
    frame_left_ -= n;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    head_[head_got_++] = static_cast<uint8_t>(buf[i]);
    if (head_got_ == sizeof head_) {
      frame_left_ = size_t{head_[0]} << 8 | head_[1];
      head_got_ = 0;
    }
  }
}

base::Result<void> Conn::SendWelcome(proto::Intro intro, std::string_view mode, const Keys& keys) {
  intro.app = std::string(proto::kAppWord);
  intro.proto = proto::Version;
  if (mode == kModeCode) {
    // Only a code handshake that succeeded leaves a confirmation behind.
    if (code_proof_.empty()) return base::Fail(ErrorOf(kErrProtocol));
    intro.proof = code_proof_;
  } else {
    // A pass, or the group the peer proved (which may be an earlier group
    // of this computer), was kept by the handshake.
    const bool kept = mode == kModePass || (mode == kModeGroup && !secret_.empty());
    const std::string key = kept ? secret_ : ModeKey(mode, keys.code, keys.group_key);
    intro.proof = MakeProof(key, Role::kServer, ExportedKey());
  }
  if (mode == kModeCode || mode == kModeRequest || mode == kModePass) {
    intro.group = keys.group;
    intro.group_key = keys.group_key;
  } else {
    intro.group_key.clear();  // the group key travels only to a peer that proved a code, pass or approval
  }
  intro.spake.clear();  // hello only
  intro.commit.clear();
  proto::Msg welcome;
  welcome.type = proto::TWelcome;
  welcome.data = proto::Marshal(intro);
  return WriteMsgs(std::span<const proto::Msg>(&welcome, 1));
}

bool ConnAccess::RequestKeyUpdate(Conn& c) {
  std::lock_guard lock(c.ssl_mu_);
  return SSL_key_update(c.ssl_, SSL_KEY_UPDATE_REQUESTED) == 1;
}

void PrepareThread() {
  // Clearing the error queue creates it.
  ERR_clear_error();
}

}  // namespace netx
