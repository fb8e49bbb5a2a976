// Frame encode and decode per message type, with the heap allocations of
// each call. Baseline in the same run: copying the same frame bytes into the
// same reused buffer (what any encoder must at least do).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alloc_count.h"
#include "proto/byte_source.h"
#include "proto/codec.h"
#include "proto/msg.h"
#include "proto/reader.h"

namespace {

struct Sample {
  const char* name;
  proto::Msg msg;
};

proto::Msg Data(uint8_t type, std::string data) {
  proto::Msg m;
  m.type = type;
  m.data = std::move(data);
  return m;
}

proto::Msg Chunk(uint8_t type, uint8_t kind, size_t n) {
  proto::Msg m;
  m.type = type;
  m.kind = kind;
  m.seq = 7;
  m.last = false;
  m.data.assign(n, 'x');
  return m;
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    proto::Msg m;
    m.type = proto::TMove, m.x = 1234, m.y = -56;
    v.push_back({"TMove", m});
    m = {}, m.type = proto::TEnter, m.x = 1, m.y = 540;
    v.push_back({"TEnter", m});
    m = {}, m.type = proto::TLeave;
    v.push_back({"TLeave", m});
    m = {}, m.type = proto::TButton, m.button = input::Button::Left, m.down = true;
    v.push_back({"TButton", m});
    m = {}, m.type = proto::TWheel, m.x = 0, m.y = 120;
    v.push_back({"TWheel", m});
    m = {}, m.type = proto::TKey, m.key = input::Key{.usage = 0x70004, .win_vk = 0x41, .win_scan = 0x1e}, m.down = true;
    v.push_back({"TKey", m});
    m = {}, m.type = proto::TDrag;
    v.push_back({"TDrag", m});
    m = {}, m.type = proto::TPing, m.time = 123456789012;
    v.push_back({"TPing", m});
    m = {}, m.type = proto::TPong, m.time = 123456789012;
    v.push_back({"TPong", m});
    v.push_back({"TBye", Data(proto::TBye, "상대 PC에서 KestrelPass를 종료했습니다")});
    v.push_back({"TInfo", Data(proto::TInfo, R"({"active":true,"clip":true,"offer":"files,drag"})")});
    v.push_back({"TScreen", Data(proto::TScreen,
                                 R"({"monitors":[{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":2560,"h":1440}]})")});
    v.push_back({"THello", Data(proto::THello, std::string(320, 'h'))});
    v.push_back({"TClip/1KiB", Chunk(proto::TClip, proto::ClipText, 1024)});
    v.push_back({"TClip/32KiB", Chunk(proto::TClip, proto::ClipText, proto::ClipChunk)});
    v.push_back({"TFile/32KiB", Chunk(proto::TFile, proto::FileData, proto::FileChunk)});
    return v;
  }();
  return all;
}

// The encoded frame of a sample.
std::string Frame(const proto::Msg& m) {
  std::string f;
  if (!proto::Append(f, m)) std::abort();
  return f;
}

void Encode(benchmark::State& state, const proto::Msg& m) {
  std::string buf;
  buf.reserve(proto::kMaxFrame + 2);
  const size_t frame_size = Frame(m).size();
  bench::AllocScope allocs;
  for (auto _ : state) {
    buf.clear();
    auto r = proto::Append(buf, m);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["allocs/msg"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_size));
}

void Decode(benchmark::State& state, const proto::Msg& m) {
  const std::string frame = Frame(m);
  const std::string_view body = std::string_view(frame).substr(2);  // without the length
  bench::AllocScope allocs;
  for (auto _ : state) {
    auto r = proto::Decode(body);
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs/msg"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void CopyFrame(benchmark::State& state, const proto::Msg& m) {
  const std::string frame = Frame(m);
  std::string buf;
  buf.reserve(proto::kMaxFrame + 2);
  for (auto _ : state) {
    buf.clear();
    buf.append(frame);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs/msg"] = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// A batch of 256 frames, as the writer sends them, read back through a Reader
// over memory: the reader's per-frame cost including its buffering.
void ReadBatch(benchmark::State& state, const proto::Msg& m) {
  std::string stream;
  for (int i = 0; i < 256; ++i) stream += Frame(m);
  uint64_t allocs_total = 0;
  for (auto _ : state) {
    proto::BufferSource src(stream);
    proto::Reader reader(src);
    bench::AllocScope allocs;
    for (int i = 0; i < 256; ++i) {
      auto r = reader.Read();
      benchmark::DoNotOptimize(r);
    }
    allocs_total += allocs.Count();
  }
  state.counters["allocs/msg"] = static_cast<double>(allocs_total) / static_cast<double>(state.iterations() * 256);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 256));
}

[[maybe_unused]] const bool registered = [] {
  for (const auto& s : Samples()) {
    benchmark::RegisterBenchmark((std::string("Codec/Encode/") + s.name).c_str(), Encode, s.msg);
    benchmark::RegisterBenchmark((std::string("Codec/Decode/") + s.name).c_str(), Decode, s.msg);
    benchmark::RegisterBenchmark((std::string("Codec/CopyFrame/") + s.name).c_str(), CopyFrame, s.msg);
    if (s.msg.data.size() <= 1024) {
      benchmark::RegisterBenchmark((std::string("Codec/ReadBatch256/") + s.name).c_str(), ReadBatch, s.msg);
    }
  }
  return true;
}();

}  // namespace
