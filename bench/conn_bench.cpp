// The link level: batches of input messages through a secured connection
// pair on 127.0.0.1 (TLS 1.3, the link's own encoder, writer lock and frame
// reader). Baseline in the same run: the same frame bytes over a plain TCP
// pair with TCP_NODELAY and blocking calls.
//
// RoundTrip/N: the dialler writes a batch of N pointer moves, the acceptor
// reads all N and answers with one TPong, the dialler reads it.
// Stream/N: batches of N one way as fast as they go; items are messages.
// Both count heap allocations (the C allocator's included, so OpenSSL's too):
// per round trip on each side, or per batch written and per message read.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "proto/codec.h"
#include "tls_pair.h"

namespace {

std::vector<proto::Msg> Moves(int n) {
  std::vector<proto::Msg> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    v[static_cast<size_t>(i)].type = proto::TMove;
    v[static_cast<size_t>(i)].x = 100 + i;
    v[static_cast<size_t>(i)].y = 540;
  }
  return v;
}

proto::Msg Pong() {
  proto::Msg m;
  m.type = proto::TPong;
  m.time = 1;
  return m;
}

std::string Encoded(const std::vector<proto::Msg>& msgs) {
  std::string out;
  for (const auto& m : msgs) {
    if (!proto::Append(out, m)) std::abort();
  }
  return out;
}

void ConnRoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench::ConnPair p = bench::MakeConnPair();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::atomic<uint64_t> echo_allocs{0};
  std::jthread echo([&] {
    const std::vector<proto::Msg> pong{Pong()};
    for (;;) {
      const uint64_t before = bench::ThreadAllocs();
      for (int i = 0; i < n; ++i) {
        if (!p.acceptor->Read()) return;
      }
      if (!p.acceptor->WriteMsgs(pong)) return;
      echo_allocs.fetch_add(bench::ThreadAllocs() - before, std::memory_order_relaxed);
    }
  });
  const auto batch = Moves(n);
  // The first trips set up buffers once; they are not what a move costs.
  for (int i = 0; i < 16; ++i) {
    if (!p.dialler->WriteMsgs(batch) || !p.dialler->Read()) {
      state.SkipWithError("the connection failed");
      return;
    }
  }
  const uint64_t echo_before = echo_allocs.load();
  bench::AllocScope allocs;
  for (auto _ : state) {
    if (!p.dialler->WriteMsgs(batch) || !p.dialler->Read()) {
      state.SkipWithError("the connection failed");
      break;
    }
  }
  const double trips = static_cast<double>(state.iterations());
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / trips;
  state.counters["echo allocs/op"] = static_cast<double>(echo_allocs.load() - echo_before) / trips;
  p.dialler->Close();
  p.acceptor->Close();
  echo.join();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ConnRoundTrip)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

void TcpRoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench::TcpPair p;
  if (!p.Ok()) {
    state.SkipWithError("no TCP pair");
    return;
  }
  const std::string bytes = Encoded(Moves(n));
  const std::string pong = Encoded({Pong()});
  std::jthread echo([&] {
    std::string in(bytes.size(), '\0');
    for (;;) {
      if (!bench::ReadAll(p.b, in.data(), in.size())) return;
      if (!bench::WriteAll(p.b, pong.data(), pong.size())) return;
    }
  });
  std::string ack(pong.size(), '\0');
  for (auto _ : state) {
    if (!bench::WriteAll(p.a, bytes.data(), bytes.size()) || !bench::ReadAll(p.a, ack.data(), ack.size())) {
      state.SkipWithError("the connection failed");
      break;
    }
  }
  ::shutdown(p.a, SHUT_RDWR);
  echo.join();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(TcpRoundTrip)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

void ConnStream(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench::ConnPair p = bench::MakeConnPair();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::atomic<int64_t> got{0};
  std::atomic<uint64_t> read_allocs{0};
  std::jthread reader([&] {
    const uint64_t start = bench::ThreadAllocs();
    while (p.acceptor->Read()) {
      got.fetch_add(1, std::memory_order_relaxed);
      read_allocs.store(bench::ThreadAllocs() - start, std::memory_order_relaxed);
    }
  });
  const auto batch = Moves(n);
  int64_t sent = 0;
  bench::AllocScope allocs;
  for (auto _ : state) {
    if (!p.dialler->WriteMsgs(batch)) {
      state.SkipWithError("the connection failed");
      break;
    }
    sent += n;
  }
  while (got.load() < sent) std::this_thread::yield();
  state.counters["allocs/batch"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
  state.counters["read allocs/msg"] = static_cast<double>(read_allocs.load()) / static_cast<double>(sent);
  p.dialler->Close();
  p.acceptor->Close();
  reader.join();
  state.SetItemsProcessed(sent);
}
BENCHMARK(ConnStream)->Arg(16)->Arg(256)->UseRealTime();

void TcpStream(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench::TcpPair p;
  if (!p.Ok()) {
    state.SkipWithError("no TCP pair");
    return;
  }
  const std::string bytes = Encoded(Moves(n));
  std::atomic<int64_t> got{0};
  std::jthread reader([&] {
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t r = ::recv(p.b, buf.data(), buf.size(), 0);
      if (r <= 0) return;
      got.fetch_add(r, std::memory_order_relaxed);
    }
  });
  int64_t sent = 0;
  for (auto _ : state) {
    if (!bench::WriteAll(p.a, bytes.data(), bytes.size())) {
      state.SkipWithError("the connection failed");
      break;
    }
    sent += static_cast<int64_t>(bytes.size());
  }
  while (got.load() < sent) std::this_thread::yield();
  ::shutdown(p.a, SHUT_RDWR);
  reader.join();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(TcpStream)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace
