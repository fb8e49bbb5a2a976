// A linked Conn pair: batches, deadlines and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/queue.h"
#include "base/scope_guard.h"
#include "netx/conn_internal.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "proto/proto_errors.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace netx::testing;

constexpr char kGroupKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Pair {
  std::unique_ptr<Conn> dialler;
  std::unique_ptr<Conn> acceptor;
};

Pair Link(Timing t = Fast()) {
  Keys keys;
  keys.group = "grp";
  keys.group_key = kGroupKey;
  OneServer server(keys, t);
  Auth auth;
  auth.mode = "group";
  auth.group = "grp";
  auth.group_key = kGroupKey;
  auto dialed = Dial({}, server.Addr(), auth, MakeIntro("client", "cid"), t);
  Accepted acc = server.Result();
  if (!dialed || !acc.ok()) return {};
  return Pair{std::move(dialed->conn), std::move(acc.conn)};
}

proto::Msg Move(int x, int y) {
  proto::Msg m;
  m.type = proto::TMove;
  m.x = x;
  m.y = y;
  return m;
}

TEST(Conn, ConcurrentBatchesStayWhole) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  constexpr int kThreads = 4, kBatches = 60, kPerBatch = 40;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        std::vector<proto::Msg> batch;
        for (int i = 0; i < kPerBatch; ++i) batch.push_back(Move(t, i));
        for (int b = 0; b < kBatches; ++b) ASSERT_TRUE(p.dialler->WriteMsgs(batch));
      });
    }
    p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
    for (int n = 0; n < kThreads * kBatches; ++n) {
      int writer = -1;
      for (int i = 0; i < kPerBatch; ++i) {
        auto m = p.acceptor->Read();
        ASSERT_TRUE(m) << m.error().Text();
        if (i == 0) writer = m->x;
        ASSERT_EQ(m->x, writer) << "batch " << n << " interleaved";
        ASSERT_EQ(m->y, i);
      }
    }
  }
}

// The SSL lock spins before it sleeps: under contention, with holds both
// shorter and longer than the spin, it still excludes and still lets every
// waiter in.
TEST(SslMutex, ExcludesWhetherTheHolderLetsGoSoonOrLate) {
  for (const auto hold : {std::chrono::microseconds(0), std::chrono::microseconds(20), SslMutex::kSpin * 3}) {
    SslMutex mu;
    int inside = 0, total = 0;
    constexpr int kThreads = 4;
    const int kEach = hold > SslMutex::kSpin ? 20 : 2000;
    {
      std::vector<std::jthread> tasks;
      for (int t = 0; t < kThreads; ++t) {
        tasks.emplace_back([&] {
          for (int i = 0; i < kEach; ++i) {
            std::lock_guard lock(mu);
            EXPECT_EQ(++inside, 1);
            if (hold.count() > 0) std::this_thread::sleep_for(hold);
            ++total;
            --inside;
          }
        });
      }
    }
    EXPECT_EQ(total, kThreads * kEach) << "hold " << hold.count() << " µs";
  }
}

// A file batch's traffic: one task writes large batches of 32 KiB pieces
// while the reader of the same connection takes the peer's acknowledgements
// as they come, so the two directions meet on the SSL lock all the time.
// Both streams arrive whole and in order.
TEST(Conn, ReadsAndWritesOfOneConnectionRunAtOnce) {
  Timing t = Fast();
  t.write = 30s;
  Pair p = Link(t);
  ASSERT_TRUE(p.dialler && p.acceptor);
  constexpr int kBatches = 64, kPieces = 3;
  std::atomic<int> acked{0};
  {
    std::jthread sender([&] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<proto::Msg> batch;
        for (int i = 0; i < kPieces; ++i) {
          proto::Msg m = Bytes(proto::TInfo, std::string(32768, static_cast<char>('a' + (b + i) % 26)));
          const int n = b * kPieces + i;
          std::memcpy(m.data.data(), &n, sizeof n);
          batch.push_back(std::move(m));
        }
        ASSERT_TRUE(p.dialler->WriteMsgs(batch));
      }
    });
    std::jthread acks([&] {
      p.dialler->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
      for (int b = 0; b < kBatches; ++b) {
        auto m = p.dialler->Read();
        ASSERT_TRUE(m) << m.error().Text();
        ASSERT_EQ(m->x, b);
        acked.store(b + 1);
      }
    });
    p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    for (int n = 0; n < kBatches * kPieces; ++n) {
      auto m = p.acceptor->Read();
      ASSERT_TRUE(m) << m.error().Text();
      ASSERT_EQ(m->data.size(), 32768u);
      int got = -1;
      std::memcpy(&got, m->data.data(), sizeof got);
      ASSERT_EQ(got, n);
      ASSERT_EQ(m->data.back(), static_cast<char>('a' + (n / kPieces + n % kPieces) % 26));
      if (n % kPieces == kPieces - 1) {
        proto::Msg ack = Move(n / kPieces, 0);
        ASSERT_TRUE(p.acceptor->WriteMsgs(std::span<const proto::Msg>(&ack, 1)));
      }
    }
  }
  EXPECT_EQ(acked.load(), kBatches);
}

TEST(Conn, UnencodableBatchWritesNothing) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  std::vector<proto::Msg> bad{Move(1, 1), Bytes(proto::TBye, std::string(70000, 'x'))};
  auto r = p.dialler->WriteMsgs(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(proto::kErrBadFrame));
  std::vector<proto::Msg> undefined{Move(2, 2), Bytes(9, "")};
  EXPECT_FALSE(p.dialler->WriteMsgs(undefined));
  std::vector<proto::Msg> good{Move(3, 3)};
  ASSERT_TRUE(p.dialler->WriteMsgs(good));
  p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto m = p.acceptor->Read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 3) << "nothing of the refused batches reached the wire";
}

TEST(Conn, ReadDeadlineFiresAndTheLinkGoesOn) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 50ms);
  auto m = p.acceptor->Read();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(kErrTimeout)) << m.error().Text();
  std::vector<proto::Msg> one{Move(5, 6)};
  ASSERT_TRUE(p.dialler->WriteMsgs(one));
  p.acceptor->SetReadDeadline(std::nullopt);
  m = p.acceptor->Read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->y, 6);
}

// Frames the reader already took off the connection count as readable, even
// though neither TLS nor the socket holds anything more.
TEST(Conn, WaitReadableSeesFramesTheReaderHolds) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  std::vector<proto::Msg> two{Move(1, 1), Move(2, 2)};
  ASSERT_TRUE(p.dialler->WriteMsgs(two));  // one TLS record: both frames arrive together
  p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto m = p.acceptor->Read();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->x, 1);
  auto readable = ConnAccess::WaitReadable(*p.acceptor, std::chrono::steady_clock::now() + 100ms);
  ASSERT_TRUE(readable);
  EXPECT_TRUE(*readable) << "the second frame waits in the reader's buffer";
  m = p.acceptor->Read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 2);
  readable = ConnAccess::WaitReadable(*p.acceptor, std::chrono::steady_clock::now() + 50ms);
  ASSERT_TRUE(readable);
  EXPECT_FALSE(*readable) << "nothing more to read";
}

// Records that arrive together are taken off the socket at once; the ones
// TLS then holds are read and count as readable without the socket, which
// stays empty. A reader that found the socket empty waits on it, by its
// deadline, and wakes for the next record.
TEST(Conn, RecordsThatArriveTogetherAreReadWithoutTheSocket) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  for (int i = 1; i <= 3; ++i) {
    std::vector<proto::Msg> one{Move(i, i)};
    ASSERT_TRUE(p.dialler->WriteMsgs(one));  // a record of its own each
  }
  p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto m = p.acceptor->Read();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->x, 1);
  for (int i = 2; i <= 3; ++i) {
    auto readable = ConnAccess::WaitReadable(*p.acceptor, std::chrono::steady_clock::now() + 3s);
    ASSERT_TRUE(readable);
    EXPECT_TRUE(*readable);
    m = p.acceptor->Read();
    ASSERT_TRUE(m) << "record " << i << ": " << m.error().Text();
    EXPECT_EQ(m->x, i);
  }
  p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 50ms);
  m = p.acceptor->Read();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(kErrTimeout)) << m.error().Text();
  std::jthread late([&] {
    std::vector<proto::Msg> one{Move(4, 4)};
    EXPECT_TRUE(p.dialler->WriteMsgs(one));
  });
  p.acceptor->SetReadDeadline(std::nullopt);
  m = p.acceptor->Read();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->x, 4);
}

TEST(Conn, CloseWakesAReaderAndReleasesTheDescriptor) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  const int before = FdCount();
  std::atomic<bool> done{false};
  base::Result<proto::Msg> got = base::Fail(base::Error("unset"));
  std::jthread reader([&] {
    got = p.acceptor->Read();  // no deadline: only Close() can end it
    done = true;
  });
  // The read must still be waiting: only time can show that it did not return.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done.load());
  p.acceptor->Close();
  p.acceptor->Close();  // idempotent
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrClosed)) << got.error().Text();
  if (before >= 0) {  // -1: this system cannot count them
    EXPECT_EQ(FdCount(), before - 1);
  }
  std::vector<proto::Msg> one{Move(1, 1)};
  EXPECT_TRUE(p.acceptor->WriteMsgs(one).error().Is(kErrClosed));
  // The other end sees the connection end.
  p.dialler->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto end = p.dialler->Read();
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(kErrClosed)) << end.error().Text();
}

// A peer that stops reading fills the buffers; the writer then waits.
std::vector<proto::Msg> BigBatch() {
  std::vector<proto::Msg> batch;
  for (int i = 0; i < 256; ++i) batch.push_back(Bytes(proto::TInfo, std::string(60000, 'x')));
  return batch;
}

TEST(Conn, StuckWriterEndsAtItsDeadlineOrOnClose) {
  {
    Timing t = Fast();
    t.write = 200ms;
    Pair p = Link(t);
    ASSERT_TRUE(p.dialler && p.acceptor);
    auto r = p.dialler->WriteMsgs(BigBatch());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrTimeout)) << r.error().Text();
  }
  {
    Timing t = Fast();
    t.write = 60s;
    Pair p = Link(t);
    ASSERT_TRUE(p.dialler && p.acceptor);
    base::Result<void> r;
    std::jthread writer([&] { r = p.dialler->WriteMsgs(BigBatch()); });
    std::this_thread::sleep_for(100ms);  // the write fills the buffers and waits
    p.dialler->Close();
    writer.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrClosed)) << r.error().Text();
  }
}

// What TryWrite leaves to the writer: nothing but what it started.
TEST(Conn, TryWriteGoesOutAtOnceOrIsFinishedByTheNextBatch) {
  Timing t = Fast();
  t.write = 20s;
  Pair p = Link(t);
  ASSERT_TRUE(p.dialler && p.acceptor);
  auto tried = p.dialler->TryWrite(Move(1, 0));
  ASSERT_TRUE(tried) << tried.error().Text();
  EXPECT_EQ(*tried, Conn::Tried::kWritten);
  EXPECT_FALSE(p.dialler->WritePending());

  auto bad = p.dialler->TryWrite(Bytes(proto::TBye, std::string(70000, 'x')));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(proto::kErrBadFrame));

  // The peer reads nothing: large messages fill the buffers until TLS can
  // only start one. Then every try is refused until a batch finishes it.
  int sent = 1;
  bool started = false;
  for (int i = 0; i < 10000 && !started; ++i) {
    auto r = p.dialler->TryWrite(Bytes(proto::TInfo, std::string(60000, static_cast<char>('a' + sent % 26))));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_NE(*r, Conn::Tried::kBusy);
    ++sent;
    started = *r == Conn::Tried::kStarted;
  }
  ASSERT_TRUE(started) << "the socket never filled";
  EXPECT_TRUE(p.dialler->WritePending());
  auto busy = p.dialler->TryWrite(Move(2, 0));
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, Conn::Tried::kBusy);

  std::vector<proto::Msg> got;
  std::jthread reader([&] {
    p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
    while (got.size() < static_cast<size_t>(sent) + 1) {
      auto m = p.acceptor->Read();
      if (!m) return;
      got.push_back(std::move(*m));
    }
  });
  std::vector<proto::Msg> last{Move(3, 0)};
  ASSERT_TRUE(p.dialler->WriteMsgs(last));
  EXPECT_FALSE(p.dialler->WritePending());
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(sent) + 1);
  EXPECT_EQ(got.front().x, 1);
  for (int i = 1; i < sent; ++i) {
    ASSERT_EQ(got[i].type, proto::TInfo);
    ASSERT_EQ(got[i].data, std::string(60000, static_cast<char>('a' + i % 26))) << "message " << i;
  }
  EXPECT_EQ(got.back().x, 3) << "the batch came after the started write, whole";
}

// The peer asks for new keys while this side writes from another task: TLS
// answers with its own new keys, and its records, made under the SSL lock and
// sent outside it, still reach the peer in the order they were made.
TEST(Conn, KeysRenewedWhileWritingStayInStep) {
  Pair p = Link();
  ASSERT_TRUE(p.dialler && p.acceptor);
  for (Conn* c : {p.dialler.get(), p.acceptor.get()}) c->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
  // The acceptor writes a stream of batches while the dialler asks for new
  // keys three times.
  constexpr int kBatches = 300;
  std::jthread writer([&] {
    for (int i = 0; i < kBatches; ++i) {
      std::vector<proto::Msg> batch{Move(i, 0), Bytes(proto::TInfo, std::string(3000, 'k'))};
      if (!p.acceptor->WriteMsgs(batch)) return;
    }
  });
  std::jthread acceptor_reader([&] {
    for (int i = 0; i < 3; ++i) {
      auto m = p.acceptor->Read();
      if (!m) return;
      EXPECT_EQ(m->x, 100 + i);
    }
  });
  int seen = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ConnAccess::RequestKeyUpdate(*p.dialler));
    std::vector<proto::Msg> one{Move(100 + round, 0)};
    ASSERT_TRUE(p.dialler->WriteMsgs(one));
    for (int k = 0; k < kBatches / 3; ++k, ++seen) {
      auto move = p.dialler->Read();
      ASSERT_TRUE(move) << "after " << seen << " batches: " << move.error().Text();
      ASSERT_EQ(move->x, seen);
      auto info = p.dialler->Read();
      ASSERT_TRUE(info) << info.error().Text();
      ASSERT_EQ(info->data.size(), 3000u);
    }
  }
  writer.join();
  acceptor_reader.join();
  // Afterwards both directions still work under the new keys.
  std::vector<proto::Msg> back{Move(7, 7)};
  ASSERT_TRUE(p.acceptor->WriteMsgs(back));
  auto got = p.dialler->Read();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->x, 7);
}

// Several tasks writing at once, each trying TryWrite first and falling back
// to a one-message batch, as a link's Send and writer do, while the peer
// reads slowly enough for started writes to happen: every message arrives
// once, whole, and in each task's order.
TEST(ConnStress, TryWriteAndBatchesFromSeveralTasks) {
  Timing t = Fast();
  t.write = 30s;
  Pair p = Link(t);
  ASSERT_TRUE(p.dialler && p.acceptor);
  constexpr int kTasks = 4, kEach = 300;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kTasks; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          proto::Msg m = Bytes(proto::TInfo, std::string(static_cast<size_t>(1000 + (i % 7) * 9000), 'x'));
          m.data[0] = static_cast<char>('0' + w);
          std::memcpy(m.data.data() + 1, &i, sizeof i);
          auto r = p.dialler->TryWrite(m);
          ASSERT_TRUE(r) << r.error().Text();
          if (*r != Conn::Tried::kBusy) continue;
          std::vector<proto::Msg> one{std::move(m)};
          ASSERT_TRUE(p.dialler->WriteMsgs(one));
        }
        // A write this task started last is finished here at the latest.
        ASSERT_TRUE(p.dialler->WriteMsgs({}));
      });
    }
    p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    int next[kTasks] = {};
    for (int n = 0; n < kTasks * kEach; ++n) {
      if (n % 64 == 0) std::this_thread::sleep_for(1ms);  // a slow reader
      auto m = p.acceptor->Read();
      ASSERT_TRUE(m) << m.error().Text();
      ASSERT_GE(m->data.size(), 1 + sizeof(int));
      const int w = m->data[0] - '0';
      ASSERT_TRUE(w >= 0 && w < kTasks);
      int i = 0;
      std::memcpy(&i, m->data.data() + 1, sizeof i);
      ASSERT_EQ(i, next[w]) << "task " << w << " out of order";
      ++next[w];
    }
  }
  EXPECT_FALSE(p.dialler->WritePending());
}

// A batch's data pieces read on one task and written out on another, which
// gives each buffer back, as a link's reader and file task do: every piece
// arrives whole and in order though its buffer held an earlier piece, and
// the connection keeps no more spare buffers than its bound.
TEST(ConnStress, FileDataBuffersGoBackAndForthBetweenTasks) {
  Timing t = Fast();
  t.write = 30s;
  Pair p = Link(t);
  ASSERT_TRUE(p.dialler && p.acceptor);
  constexpr int kPieces = 400;
  auto piece = [](int i) {
    proto::Msg m;
    m.type = proto::TFile;
    m.kind = proto::FileData;
    m.seq = 1;
    // The last piece of every few is short, as a file's last piece is.
    m.data.assign(i % 9 == 8 ? 100 + static_cast<size_t>(i) : proto::FileChunk, static_cast<char>('A' + i % 26));
    std::memcpy(m.data.data(), &i, sizeof i);
    return m;
  };
  base::Queue<proto::Msg> handed(64);
  std::atomic<int> written{0};
  size_t most_spare = 0;
  {
    std::jthread writer([&] {
      std::vector<proto::Msg> batch;
      for (int i = 0; i < kPieces; ++i) {
        batch.push_back(piece(i));
        if (batch.size() == 3 || i + 1 == kPieces) {
          ASSERT_TRUE(p.dialler->WriteMsgs(batch));
          batch.clear();
        }
      }
    });
    std::jthread files([&] {
      // A failure here must not leave the reader waiting for room.
      base::ScopeExit close{[&] { handed.Close(); }};
      for (int i = 0; i < kPieces; ++i) {
        auto m = handed.Recv({});
        ASSERT_TRUE(m);
        ASSERT_EQ(m->data, piece(i).data) << "piece " << i;
        p.acceptor->GiveBack(std::move(m->data));
        most_spare = std::max(most_spare, p.acceptor->SpareBuffers());
        written.fetch_add(1);
      }
    });
    p.acceptor->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    for (int i = 0; i < kPieces; ++i) {
      auto m = p.acceptor->Read();
      ASSERT_TRUE(m) << m.error().Text();
      if (!handed.Send(std::move(*m), {})) break;
    }
  }
  EXPECT_EQ(written.load(), kPieces);
  EXPECT_GT(most_spare, 0u);
  EXPECT_LE(most_spare, Conn::kSpareData);
}

}  // namespace
}  // namespace netx
