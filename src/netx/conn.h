// One secured connection: a TLS 1.3 session over a non-blocking TCP socket,
// with its frame reader and its serialised batch writer.
//
// Threads: one task reads at a time (the handshake, then the link's reader);
// any task may write (WriteMsgs keeps each batch whole on the wire); any task
// may Close(). Every OpenSSL call runs under the SSL lock. TLS puts its
// records into memory; they are sent under the write lock only, outside the
// SSL lock, so a reader never waits for another task's socket write. Waits
// happen in poll() outside the SSL lock, bounded by the deadlines. The owner
// (the link) destroys the Conn only after every task that uses it has
// returned; Close() is what ends those tasks.
//
// Lock order: write_mu_, then ssl_mu_. state_mu_ is a leaf, never held while
// another lock is taken.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "base/buffer_pool.h"
#include "base/error.h"
#include "netx/auth.h"
#include "netx/codes.h"
#include "netx/socket.h"
#include "netx/tls_config.h"
#include "proto/byte_source.h"
#include "proto/msg.h"
#include "proto/reader.h"
#include "proto/records.h"

struct ssl_st;

namespace netx {

// The SSL lock. It is held only while OpenSSL encrypts or decrypts (and the
// reader's socket reads), never across a socket wait or a socket write, so a
// holder is always running and lets go within one write's encryption. The
// reader and the writer of a connection meet on it for every ack and pong
// of a file batch; sleeping on it and being woken cost as much as the wait
// itself on a virtual machine, so a task that finds it held first spins
// (kSpin) before it sleeps. A hold lasts one write's or one read's TLS work,
// tens of microseconds, unless the holder's CPU is taken from it for a
// while; the spin outlasts most of those too, which costs less CPU in all
// than the sleeps it saves. Try-locks (the input path) never spin.
class SslMutex {
 public:
  static constexpr std::chrono::microseconds kSpin{512};
  void lock();
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

struct SocketBio;

class Conn final : private proto::ByteSource {
 public:
  // The most file data buffers given back that a connection keeps.
  static constexpr size_t kSpareData = 16;

  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads exactly one frame, waiting at most until the read deadline. Errors:
  // kErrTimeout, kErrClosed (the peer or Close() ended the connection),
  // proto::kErrBadFrame, or the system's or TLS's failure. After an error the
  // stream may be out of step: close the connection.
  [[nodiscard]] base::Result<proto::Msg> Read();

  // Encodes the messages and writes them as one contiguous batch, within the
  // write time limit (5 s) for the whole batch. A message that cannot be
  // encoded fails the batch (proto::kErrBadFrame) before anything is written.
  // Safe from any task.
  [[nodiscard]] base::Result<void> WriteMsgs(std::span<const proto::Msg> msgs);

  // How a TryWrite ended.
  enum class Tried {
    kWritten,  // the whole message went to the socket
    kStarted,  // TLS took it but the socket had no room for all of it: the
               // next WriteMsgs sends the rest before anything else
    kBusy,     // another task is writing or in TLS, or a started write is
               // unfinished: nothing was written
  };

  // Writes one message at once, on the caller's task, when nothing else is
  // being written and TLS is free. Never waits: the locks are only tried and
  // the socket is not waited on. A message that cannot be encoded fails
  // (proto::kErrBadFrame) with nothing written. Safe from any task.
  [[nodiscard]] base::Result<Tried> TryWrite(const proto::Msg& m);
  // Whether a started write waits for the next WriteMsgs to finish it.
  bool WritePending() const { return pending_.load(std::memory_order_acquire); }

  // Runs `f` on the reading task whenever a read is about to wait for the
  // peer, before it waits: work the reader put off while frames kept coming
  // is done there. Called by the reading task only, before it reads.
  void OnReadWait(std::function<void()> f) { read_wait_ = std::move(f); }

  // Gives back the buffer of a file data piece once its bytes have been
  // used: one this connection read, once they are written out, or one it
  // wrote. A later piece is read into it (or filled to be sent) instead of
  // a new one. Safe from any task.
  void GiveBack(std::string data) { data_pool_.Give(std::move(data)); }
  // A spare buffer for a file data piece to be sent: one given back, or a
  // new one when there is none. Safe from any task.
  std::string TakeSpare() { return data_pool_.Take(); }
  // Buffers given back and not yet reused (at most kSpareData).
  size_t SpareBuffers() const { return data_pool_.Kept(); }

  // Bytes the reads took from TLS so far. Reading task only.
  uint64_t BytesRead() const { return read_bytes_; }

  // The moment reads give up; empty for none. Safe from any task.
  void SetReadDeadline(Deadline deadline);

  // Ends the connection: waiting readers and writers return at once with
  // kErrClosed, and the descriptor is released as soon as the last of them
  // has left. Never blocks; idempotent; safe from any task. No TLS close
  // notice is sent.
  void Close();
  bool Closed() const;

  // The peer's "ip:port" (IPv4-mapped IPv6 as plain IPv4).
  const std::string& RemoteAddr() const { return remote_; }
  // The peer's address without the port.
  std::string RemoteIP() const { return HostOf(remote_); }

  // The accepting side's answer after a successful ServerHandshake: the
  // caller's Intro with the product word, the protocol number, the server
  // proof and, in modes "code", "request" and "pass", this computer's group
  // and group key. In mode "code" the proof is the accepting side's SPAKE2
  // confirmation of this handshake (the code is not read again).
  [[nodiscard]] base::Result<void> SendWelcome(proto::Intro intro, std::string_view mode, const Keys& keys);

  // The TLS exporter value of this session.
  Ekm ExportedKey() const { return Ekm(ekm_); }

 private:
  friend struct ConnAccess;
  enum class Side { kClient, kServer };

  Conn(Socket sock, const Timing& timing);

  // The TLS handshake on a connected socket; the connection is closed on failure.
  [[nodiscard]] static base::Result<std::unique_ptr<Conn>> Handshake(Socket sock, const TLSConfig& tls, Side side,
                                                                     Deadline deadline, std::stop_token stop,
                                                                     const Timing& timing);

  // proto::ByteSource
  [[nodiscard]] base::Result<size_t> ReadSome(char* buf, size_t n) override;

  // The error for a failed OpenSSL call, from SSL_get_error's answer and
  // what the socket layer saw; empty for WANT_READ and WANT_WRITE.
  [[nodiscard]] std::optional<base::Error> SslFailure(int err, bool eof, int sys_err, const char* what) const;

  // How an OpenSSL call's output reaches the socket: the caller holds the
  // write lock; the call takes it (the handshake, alone on the connection);
  // or the call sends only when the lock is free (the reader, which must
  // never wait for a writer: what TLS makes while reading, such as an alert,
  // then goes with the next write).
  enum class Sends { kHeld, kTake, kTry };

  // Runs one non-blocking OpenSSL call in a loop, sending its output and
  // waiting for the socket as OpenSSL asks, until it succeeds, fails or
  // `deadline` passes.
  template <class F>
  [[nodiscard]] base::Result<size_t> SslLoop(F&& call, Deadline deadline, const char* what, Sends sends);

  // Sends the rest of sending_, then whatever TLS has put out since, until
  // nothing is left. Called with write_mu_ held.
  [[nodiscard]] base::Result<void> sendOut(Deadline deadline, const char* what);
  // Encrypts wbuf_ whole and sends it. Called with write_mu_ held.
  [[nodiscard]] base::Result<void> writeWbuf(Deadline deadline);
  // One send of sending_'s rest; false when the socket had no room.
  [[nodiscard]] base::Result<bool> sendSome(const char* what);

  // Waits until a frame may be read: bytes already held by the frame reader
  // or by TLS, or the socket readable. False when the deadline passed first.
  // Called only by the reading task.
  [[nodiscard]] base::Result<bool> WaitReadable(Deadline deadline);

  // The accepting side's wait for its user's answer to a request; `check` is
  // the check number both screens show.
  [[nodiscard]] base::Result<void> waitApproval(const Keys& keys, const proto::Intro& peer, const std::string& check);

  // Marks an operation in progress; false when the connection is closed.
  bool Enter();
  void Leave();

  // Only while the accepting side reads the handshake: hand the frame reader
  // no byte past the end of the current frame, so no frame can hide in its
  // buffer while the approval wait watches the socket.
  void TrackFrame(const char* buf, size_t n);
  size_t FrameCap(size_t n) const;

  const Timing timing_;
  Socket sock_;                          // released when closed and no operation is in progress
  std::string remote_;                   // written once at construction
  ssl_st* ssl_ = nullptr;                // Guarded by ssl_mu_ (freed by the destructor)
  std::unique_ptr<SocketBio> bio_;       // Guarded by ssl_mu_
  std::array<uint8_t, kEkmSize> ekm_{};  // written once by Handshake
  std::string secret_;                   // accepting side: the key of the pass, or of the group, that matched
  std::string code_proof_;               // mode "code", accepting side: its SPAKE2 confirmation, hexadecimal
  std::stop_token stop_;                 // the handshake's cancellation; written only by the handshake task

  mutable SslMutex ssl_mu_;  // the SSL lock: every OpenSSL call on ssl_
  std::mutex write_mu_;      // one batch at a time; the only senders on the socket
  std::string wbuf_;         // Guarded by write_mu_: the reused encoding buffer
  std::string out_;          // Guarded by ssl_mu_: records TLS made that nobody took yet
  std::string sending_;      // Guarded by write_mu_: records taken from out_, being sent
  size_t sent_ = 0;          // Guarded by write_mu_: how much of sending_ went out
  // Set under ssl_mu_ when out_ got records, cleared when they are taken: a
  // writer that finds it clear need not take the SSL lock to look.
  std::atomic<bool> out_ready_{false};
  // Guarded by write_mu_: wbuf_ holds a write TLS started but could not
  // finish before reading; it must be offered again with the same bytes.
  bool retry_write_ = false;
  // Set under write_mu_ while a write TryWrite started is unfinished (bytes
  // left in sending_, or retry_write_): it goes out before anything else.
  std::atomic<bool> pending_{false};

  std::atomic<int64_t> read_deadline_;  // steady-clock nanoseconds; kNoDeadline for none

  mutable std::mutex state_mu_;
  bool closed_ = false;  // Guarded by state_mu_
  int users_ = 0;        // Guarded by state_mu_: operations in progress

  // Spare buffers for file data pieces. During a batch from the peer the
  // task that writes the pieces to disk gives them back and the reader
  // reads the next ones into them; during a batch to the peer the link's
  // writer gives them back once sent and the sender fills them again.
  // Enough for the pieces on their way between two tasks while the disk
  // keeps up; buffers of a piece's size or more, up to the largest a frame
  // holds.
  base::BufferPool data_pool_{kSpareData, proto::FileChunk, proto::kMaxClipData};

  // Reading side, used by one task at a time.
  proto::Reader reader_;
  std::function<void()> read_wait_;
  uint64_t read_bytes_ = 0;
  bool frame_guard_ = false;
  size_t frame_left_ = 0;  // body bytes of the current frame not yet handed out
  uint8_t head_[2] = {};
  size_t head_got_ = 0;
};

// Sets up the TLS library's per-thread state on the calling thread. A thread
// that writes to connections without the hand-off to a link's writer (the
// capture thread does) calls it when it starts, so that the first event
// after a quiet start does not pay for it.
void PrepareThread();

}  // namespace netx
