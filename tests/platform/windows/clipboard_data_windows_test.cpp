// The virtual-file data object and its streams, called as the shell calls
// them: the descriptor's bytes, the formats it answers and lists, the
// streams' Read, Seek, CopyTo and Stat, reads that reach the set only on
// demand, and the release that tells the set it is no longer shown. The
// global-memory calls and the shell's format enumerator are the system's.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shldisp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/clipboard_windows.h"
#include "platform/windows/dataobject_windows.h"

namespace platform::win {
namespace {

constexpr GUID kIidAsync = {0x3d8b0590, 0xf691, 0x11d2, {0x8e, 0xa9, 0x00, 0x60, 0x97, 0xdf, 0x5b, 0xd4}};
constexpr GUID kIidStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The bytes of item i: a pattern that differs per item and per offset.
char byteAt(size_t item, int64_t offset) { return static_cast<char>((offset * 7 + static_cast<int64_t>(item)) & 0xFF); }

struct SetLog {
  std::mutex mu;
  std::vector<std::pair<size_t, int64_t>> reads;  // item, offset
  int opens = 0;
  int closes = 0;
  int releases = 0;
};

class FakeFile final : public vfile::File {
 public:
  FakeFile(std::shared_ptr<SetLog> log, size_t item, int64_t size, int64_t fail_at)
      : log_(std::move(log)), item_(item), size_(size), fail_at_(fail_at) {}
  base::Result<vfile::ReadResult> ReadAt(std::span<char> buf, int64_t offset) override {
    {
      std::lock_guard lock(log_->mu);
      log_->reads.push_back({item_, offset});
    }
    if (fail_at_ >= 0 && offset >= fail_at_) return base::Fail(base::Error("fetch failed"));
    if (offset >= size_) return vfile::ReadResult{0, true};
    // Hands out at most 1000 bytes a call, as a fetch in progress would.
    int64_t end = std::min<int64_t>({size_, offset + static_cast<int64_t>(buf.size()), offset + 1000});
    if (fail_at_ >= 0) end = std::min(end, fail_at_);
    for (int64_t o = offset; o < end; ++o) buf[static_cast<size_t>(o - offset)] = byteAt(item_, o);
    const auto n = static_cast<size_t>(end - offset);
    // Short, as a fetch in progress answers, but at the end only at the end.
    return vfile::ReadResult{n, end >= size_};
  }
  base::Result<void> Close() override {
    std::lock_guard lock(log_->mu);
    ++log_->closes;
    return {};
  }

 private:
  std::shared_ptr<SetLog> log_;
  size_t item_;
  int64_t size_;
  int64_t fail_at_;
};

class FakeSet final : public vfile::Set {
 public:
  FakeSet(std::vector<vfile::Item> items, std::shared_ptr<SetLog> log, int64_t unopenable = -1, int64_t fail_at = -1)
      : Set(std::move(items)), log_(std::move(log)), unopenable_(unopenable), fail_at_(fail_at) {}
  base::Result<std::shared_ptr<vfile::File>> Open(int64_t index) override {
    if (index == unopenable_) return base::Fail(base::Error("cannot open"));
    std::lock_guard lock(log_->mu);
    ++log_->opens;
    return std::make_shared<FakeFile>(log_, static_cast<size_t>(index), Items()[static_cast<size_t>(index)].Size,
                                      fail_at_);
  }
  void Release() override {
    std::lock_guard lock(log_->mu);
    ++log_->releases;
  }

 private:
  std::shared_ptr<SetLog> log_;
  int64_t unopenable_;
  int64_t fail_at_;
};

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t u64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
std::u16string nameAt(const std::vector<uint8_t>& b, size_t at) {
  std::u16string s(260, u'\0');
  std::memcpy(s.data(), b.data() + at + 72, 520);
  return s;
}
std::vector<uint8_t> globalBytes(HGLOBAL h) {
  const size_t n = GlobalSize(h);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> out(p, p + n);
  GlobalUnlock(h);
  return out;
}

TEST(FileGroupDescriptor, EachItemIsDescribedByteForByte) {
  struct Case {
    std::string name;
    vfile::Item item;
    uint32_t flags;
    uint32_t attributes;
    uint64_t write_time;
    uint32_t size_high, size_low;
    std::u16string file_name;
  };
  const std::vector<Case> cases = {
      {"file with a time",
       {"a.txt", false, 5, 1700000000},
       0x80004064,
       0x80,
       1700000000ULL * 10000000 + 116444736000000000ULL,
       0,
       5,
       u"a.txt"},
      {"unknown time", {"b", false, 1, 0}, 0x80004044, 0x80, 0, 0, 1, u"b"},
      {"negative time", {"b", false, 1, -5}, 0x80004044, 0x80, 0, 0, 1, u"b"},
      {"folder", {"dir", true, 0, 0}, 0x80004044, 0x10, 0, 0, 0, u"dir"},
      {"nested path", {"dir/sub/c.bin", false, 3, 0}, 0x80004044, 0x80, 0, 0, 3, u"dir\\sub\\c.bin"},
      {"five gibibytes", {"big", false, 5LL << 30, 0}, 0x80004044, 0x80, 0, 1, 1073741824, u"big"},
      {"korean name", {"문서.txt", false, 0, 0}, 0x80004044, 0x80, 0, 0, 0, u"문서.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto desc = FileGroupDescriptor({c.item});
    ASSERT_TRUE(desc.has_value());
    ASSERT_EQ(desc->size(), 4u + 592u);
    EXPECT_EQ(u32(*desc, 0), 1u);
    EXPECT_EQ(u32(*desc, 4), c.flags);
    EXPECT_EQ(u32(*desc, 4 + 36), c.attributes);
    EXPECT_EQ(u64(*desc, 4 + 40), 0u);  // creation
    EXPECT_EQ(u64(*desc, 4 + 48), 0u);  // access
    EXPECT_EQ(u64(*desc, 4 + 56), c.write_time);
    EXPECT_EQ(u32(*desc, 4 + 64), c.size_high);
    EXPECT_EQ(u32(*desc, 4 + 68), c.size_low);
    std::u16string want = c.file_name;
    want.resize(260, u'\0');
    EXPECT_EQ(nameAt(*desc, 4), want);
    // clsid, sizel and pointl stay zero.
    EXPECT_TRUE(std::all_of(desc->begin() + 8, desc->begin() + 40, [](uint8_t b) { return b == 0; }));
  }
}

TEST(FileGroupDescriptor, ItemsFollowInOrderAndBadSetsAreRefused) {
  auto two = FileGroupDescriptor({{"x", false, 1, 0}, {"y", false, 2, 0}});
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 4u + 2 * 592u);
  EXPECT_EQ(u32(*two, 0), 2u);
  EXPECT_EQ(nameAt(*two, 4 + 592).substr(0, 2), std::u16string(u"y\0", 2));

  struct Case {
    std::string name;
    std::vector<vfile::Item> items;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no items", {}, false},
      {"259 units", {{std::string(259, 'a'), false, 0, 0}}, true},
      {"260 units", {{std::string(260, 'a'), false, 0, 0}}, false},
      // Four bytes in UTF-8, two units in UTF-16: 129 of them and one more
      // unit make 259.
      {"259 units with pairs",
       {{[] {
           std::string s;
           for (int i = 0; i < 129; ++i) s += "😀";
           return s + "a";
         }(),
         false, 0, 0}},
       true},
      {"empty path", {{"", false, 0, 0}}, false},
      {"second item too long", {{"ok", false, 0, 0}, {std::string(300, 'b'), false, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileGroupDescriptor(c.items).has_value(), c.ok);
  }
}

class VirtualDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<SetLog>();
    items_ = {{"top", true, 0, 0}, {"top/a.bin", false, 2500, 1700000000}, {"b.txt", false, 10, 0}};
    auto made = NewVirtualData(std::make_shared<FakeSet>(items_, log_, -1), nullptr);
    ASSERT_TRUE(made.has_value());
    data_ = *made;
    formats_ = RegisteredVirtualFormats();
  }
  void TearDown() override {
    if (data_.object != nullptr && !data_.gone->load()) data_.object->Release();
  }

  FORMATETC fmt(CLIPFORMAT cf, DWORD tymed, LONG index = -1) { return {cf, nullptr, DVASPECT_CONTENT, index, tymed}; }
  IStream* stream(LONG index) {
    FORMATETC f = fmt(formats_.contents, TYMED_ISTREAM, index);
    STGMEDIUM m{};
    if (data_.object->GetData(&f, &m) != S_OK) return nullptr;
    EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
    EXPECT_EQ(m.pUnkForRelease, nullptr);
    return m.pstm;
  }

  std::shared_ptr<SetLog> log_;
  std::vector<vfile::Item> items_;
  VirtualData data_;
  VirtualFormats formats_;
};

TEST_F(VirtualDataTest, FormatsAreAnsweredInTheirMediumOnly) {
  const CLIPFORMAT unknown = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"KestrelPassTestUnknown"));
  struct Case {
    std::string name;
    CLIPFORMAT cf;
    DWORD tymed;
    LONG index;
    HRESULT query;
    HRESULT get;
  };
  const std::vector<Case> cases = {
      {"descriptor", formats_.descriptor, TYMED_HGLOBAL, -1, S_OK, S_OK},
      {"descriptor among media", formats_.descriptor, TYMED_HGLOBAL | TYMED_ISTREAM, -1, S_OK, S_OK},
      {"descriptor as a stream", formats_.descriptor, TYMED_ISTREAM, -1, DV_E_TYMED, DV_E_TYMED},
      {"drop effect", formats_.drop_effect, TYMED_HGLOBAL, -1, S_OK, S_OK},
      {"contents", formats_.contents, TYMED_ISTREAM, 1, S_OK, S_OK},
      {"contents in memory", formats_.contents, TYMED_HGLOBAL, 1, DV_E_TYMED, DV_E_TYMED},
      {"contents of a folder", formats_.contents, TYMED_ISTREAM, 0, S_OK, DV_E_LINDEX},
      {"contents of -1", formats_.contents, TYMED_ISTREAM, -1, S_OK, DV_E_LINDEX},
      {"contents past the end", formats_.contents, TYMED_ISTREAM, 3, S_OK, DV_E_LINDEX},
      {"unicode text", CF_UNICODETEXT, TYMED_HGLOBAL, -1, DV_E_FORMATETC, DV_E_FORMATETC},
      {"an unknown format", unknown, TYMED_HGLOBAL, -1, DV_E_FORMATETC, DV_E_FORMATETC},
      {"format zero", 0, TYMED_HGLOBAL, -1, DV_E_FORMATETC, DV_E_FORMATETC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FORMATETC f = fmt(c.cf, c.tymed, c.index);
    EXPECT_EQ(data_.object->QueryGetData(&f), c.query);
    STGMEDIUM m{};
    EXPECT_EQ(data_.object->GetData(&f, &m), c.get);
    if (c.get == S_OK) ReleaseStgMedium(&m);
  }
  EXPECT_EQ(data_.object->GetData(nullptr, nullptr), E_UNEXPECTED);
  // Only the contents requests opened anything: one per good index.
  EXPECT_EQ(log_->opens, 1);
}

TEST_F(VirtualDataTest, TheDescriptorAndTheDropEffectComeAsBlocks) {
  FORMATETC f = fmt(formats_.descriptor, TYMED_HGLOBAL);
  STGMEDIUM m{};
  ASSERT_EQ(data_.object->GetData(&f, &m), S_OK);
  EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  EXPECT_EQ(globalBytes(m.hGlobal), *FileGroupDescriptor(items_));
  ReleaseStgMedium(&m);

  f = fmt(formats_.drop_effect, TYMED_HGLOBAL);
  ASSERT_EQ(data_.object->GetData(&f, &m), S_OK);
  EXPECT_EQ(globalBytes(m.hGlobal), (std::vector<uint8_t>{1, 0, 0, 0}));
  ReleaseStgMedium(&m);
}

std::vector<FORMATETC> listed(IDataObject* obj) {
  IEnumFORMATETC* e = nullptr;
  EXPECT_EQ(obj->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  std::vector<FORMATETC> out;
  if (e == nullptr) return out;
  FORMATETC one;
  while (e->Next(1, &one, nullptr) == S_OK) out.push_back(one);
  e->Release();
  return out;
}

TEST_F(VirtualDataTest, TheFormatsAreListedInOrderAndStoredOnesAfterThem) {
  auto list = listed(data_.object);
  ASSERT_EQ(list.size(), 3u);
  const std::vector<std::pair<CLIPFORMAT, DWORD>> want = {
      {formats_.descriptor, TYMED_HGLOBAL}, {formats_.contents, TYMED_ISTREAM}, {formats_.drop_effect, TYMED_HGLOBAL}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].cfFormat, want[i].first);
    EXPECT_EQ(list[i].tymed, want[i].second);
    EXPECT_EQ(list[i].lindex, -1);
    EXPECT_EQ(list[i].dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
    EXPECT_EQ(list[i].ptd, nullptr);
  }

  // The shell stores a different drop effect and a format of its own, one
  // of them empty.
  auto store = [&](CLIPFORMAT cf, std::vector<uint8_t> bytes) {
    FORMATETC f = fmt(cf, TYMED_HGLOBAL);
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(m.hGlobal), bytes.data(), bytes.size()), GlobalUnlock(m.hGlobal);
    EXPECT_EQ(data_.object->SetData(&f, &m, TRUE), S_OK);
  };
  const CLIPFORMAT own = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Performed DropEffect"));
  store(formats_.drop_effect, {2, 0, 0, 0});
  store(own, {});
  list = listed(data_.object);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].cfFormat, own);
  EXPECT_EQ(
      std::count_if(list.begin(), list.end(), [&](const FORMATETC& f) { return f.cfFormat == formats_.drop_effect; }),
      1);
  FORMATETC f = fmt(formats_.drop_effect, TYMED_HGLOBAL);
  STGMEDIUM m{};
  ASSERT_EQ(data_.object->GetData(&f, &m), S_OK);
  EXPECT_EQ(globalBytes(m.hGlobal), (std::vector<uint8_t>{1, 0, 0, 0}));
  ReleaseStgMedium(&m);
  // An empty stored value comes back as one zero byte.
  f = fmt(own, TYMED_HGLOBAL);
  ASSERT_EQ(data_.object->GetData(&f, &m), S_OK);
  EXPECT_EQ(globalBytes(m.hGlobal), (std::vector<uint8_t>{0}));
  ReleaseStgMedium(&m);

  IEnumFORMATETC* e = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(data_.object->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  STGMEDIUM stream_medium{};
  stream_medium.tymed = TYMED_ISTREAM;
  EXPECT_EQ(data_.object->SetData(&f, &stream_medium, FALSE), E_NOTIMPL);
}

TEST_F(VirtualDataTest, StreamsReadOnDemandAndStopAtTheEnd) {
  IStream* s = stream(1);
  ASSERT_NE(s, nullptr);
  // Nothing is read before a program reads.
  EXPECT_TRUE(log_->reads.empty());
  struct Step {
    std::string name;
    ULONG count;
    HRESULT hr;
    ULONG got;
    int64_t from;  // the offset the bytes start at
  };
  const std::vector<Step> steps = {
      {"nothing asked", 0, S_OK, 0, 0},
      // Several reads of the file make one Read of the stream.
      {"more than one read of the set", 1500, S_OK, 1500, 0},
      {"up to the end", 2000, S_FALSE, 1000, 1500},
      {"at the end", 10, S_FALSE, 0, 2500},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    std::vector<char> buf(st.count + 1, '\x55');
    ULONG got = 12345;
    EXPECT_EQ(s->Read(buf.data(), st.count, &got), st.hr);
    EXPECT_EQ(got, st.got);
    for (ULONG i = 0; i < got; ++i) ASSERT_EQ(buf[i], byteAt(1, st.from + i)) << i;
    // Never written past what was read.
    EXPECT_EQ(buf[got], '\x55');
  }
  // Reads never asked past the item's size.
  for (const auto& [item, offset] : log_->reads) EXPECT_LT(offset, 2500);
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(log_->closes, 1);
}

TEST_F(VirtualDataTest, SeekMovesWithinAndBeyondButNeverBeforeTheStart) {
  IStream* s = stream(1);
  ASSERT_NE(s, nullptr);
  struct Step {
    std::string name;
    int64_t distance;
    DWORD origin;
    HRESULT hr;
    uint64_t pos;  // the position after the step
  };
  const std::vector<Step> steps = {
      {"from the start", 100, STREAM_SEEK_SET, S_OK, 100},
      {"from here", 50, STREAM_SEEK_CUR, S_OK, 150},
      {"back from here", -150, STREAM_SEEK_CUR, S_OK, 0},
      {"from the end", -10, STREAM_SEEK_END, S_OK, 2490},
      {"beyond the end", 5, STREAM_SEEK_END, S_OK, 2505},
      {"before the start", -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 2505},
      {"unknown origin", 0, 3, STG_E_INVALIDFUNCTION, 2505},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    LARGE_INTEGER d;
    d.QuadPart = st.distance;
    ULARGE_INTEGER at;
    at.QuadPart = 99999;
    EXPECT_EQ(s->Seek(d, st.origin, &at), st.hr);
    LARGE_INTEGER zero{};
    ASSERT_EQ(s->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, st.pos);
  }
  // A read past the end answers nothing.
  char c;
  ULONG got = 1;
  EXPECT_EQ(s->Read(&c, 1, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  // A read from the middle starts there.
  LARGE_INTEGER d;
  d.QuadPart = 2000;
  ASSERT_EQ(s->Seek(d, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Read(&c, 1, &got), S_OK);
  EXPECT_EQ(c, byteAt(1, 2000));
  s->Release();
}

// A stream that collects what CopyTo writes, refusing after `limit` bytes.
class Sink final : public IStream {
 public:
  explicit Sink(size_t limit) : limit_(limit) {}
  std::string bytes;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* p, ULONG n, ULONG* put) override {
    const size_t room = limit_ - std::min(limit_, bytes.size());
    const size_t k = std::min<size_t>(room, n);
    bytes.append(static_cast<const char*>(p), k);
    if (put != nullptr) *put = static_cast<ULONG>(k);
    return k < n ? STG_E_MEDIUMFULL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  size_t limit_;
};

TEST_F(VirtualDataTest, CopyToCountsWhatWasReadAndWritten) {
  struct Case {
    std::string name;
    uint64_t count;
    size_t sink_limit;
    int64_t fail_at;  // the set's reads fail from here; -1 never
    HRESULT hr;
    uint64_t read, written;
  };
  const std::vector<Case> cases = {
      {"the whole file", ~0ULL, 1 << 20, -1, S_OK, 2500, 2500},
      {"part of it", 1234, 1 << 20, -1, S_OK, 1234, 1234},
      {"nothing", 0, 1 << 20, -1, S_OK, 0, 0},
      {"the destination fills", ~0ULL, 700, -1, STG_E_MEDIUMFULL, 2500, 700},
      {"the fetch fails", ~0ULL, 1 << 20, 1800, STG_E_READFAULT, 1800, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = NewVirtualData(std::make_shared<FakeSet>(items_, log_, -1, c.fail_at), nullptr);
    ASSERT_TRUE(made.has_value());
    FORMATETC f = fmt(formats_.contents, TYMED_ISTREAM, 1);
    STGMEDIUM m{};
    ASSERT_EQ(made->object->GetData(&f, &m), S_OK);
    Sink sink(c.sink_limit);
    ULARGE_INTEGER count, read, written;
    count.QuadPart = c.count;
    EXPECT_EQ(m.pstm->CopyTo(&sink, count, &read, &written), c.hr);
    EXPECT_EQ(read.QuadPart, c.read);
    EXPECT_EQ(written.QuadPart, c.written);
    ASSERT_EQ(sink.bytes.size(), c.written);
    for (size_t i = 0; i < sink.bytes.size(); ++i) ASSERT_EQ(sink.bytes[i], byteAt(1, static_cast<int64_t>(i))) << i;
    m.pstm->Release();
    made->object->Release();
  }
}

TEST_F(VirtualDataTest, ReadErrorsReportWhatCameBefore) {
  auto made = NewVirtualData(std::make_shared<FakeSet>(items_, log_, 2, 1200), nullptr);
  ASSERT_TRUE(made.has_value());
  FORMATETC f = fmt(formats_.contents, TYMED_ISTREAM, 1);
  STGMEDIUM m{};
  ASSERT_EQ(made->object->GetData(&f, &m), S_OK);
  std::vector<char> buf(2000);
  ULONG got = 0;
  EXPECT_EQ(m.pstm->Read(buf.data(), 2000, &got), STG_E_READFAULT);
  EXPECT_EQ(got, 1200u);
  m.pstm->Release();
  // An item that cannot be opened fails the request, not the object.
  f.lindex = 2;
  EXPECT_EQ(made->object->GetData(&f, &m), E_FAIL);
  made->object->Release();
}

TEST_F(VirtualDataTest, StatTellsNameSizeAndTime) {
  struct Case {
    LONG index;
    DWORD flags;
    const wchar_t* name;
    uint64_t size;
    uint64_t mtime;
  };
  const std::vector<Case> cases = {
      {1, STATFLAG_DEFAULT, L"a.bin", 2500, 1700000000ULL * 10000000 + 116444736000000000ULL},
      {1, STATFLAG_NONAME, nullptr, 2500, 1700000000ULL * 10000000 + 116444736000000000ULL},
      {2, STATFLAG_DEFAULT, L"b.txt", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    IStream* s = stream(c.index);
    ASSERT_NE(s, nullptr);
    STATSTG st;
    std::memset(&st, 0xAB, sizeof(st));
    ASSERT_EQ(s->Stat(&st, c.flags), S_OK);
    if (c.name == nullptr) {
      EXPECT_EQ(st.pwcsName, nullptr);
    } else {
      ASSERT_NE(st.pwcsName, nullptr);
      EXPECT_EQ(std::wstring(st.pwcsName), c.name);
      CoTaskMemFree(st.pwcsName);
    }
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(st.cbSize.QuadPart, c.size);
    EXPECT_EQ((uint64_t{st.mtime.dwHighDateTime} << 32) | st.mtime.dwLowDateTime, c.mtime);
    EXPECT_EQ(st.ctime.dwLowDateTime | st.ctime.dwHighDateTime, 0u);
    EXPECT_EQ(st.grfMode, 0u);
    EXPECT_EQ(s->Stat(nullptr, 0), E_UNEXPECTED);
    s->Release();
  }
}

TEST_F(VirtualDataTest, TwoRequestsGiveTwoIndependentStreams) {
  IStream* a = stream(2);
  IStream* b = stream(2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  char buf[4];
  ULONG got = 0;
  ASSERT_EQ(a->Read(buf, 4, &got), S_OK);
  ASSERT_EQ(b->Read(buf, 1, &got), S_OK);
  EXPECT_EQ(buf[0], byteAt(2, 0));
  EXPECT_EQ(log_->opens, 2);
  a->Release();
  EXPECT_EQ(log_->closes, 1);
  b->Release();
  EXPECT_EQ(log_->closes, 2);
}

TEST_F(VirtualDataTest, BothInterfacesShareOneCountAndTheLastReleaseFreesTheSet) {
  IDataObject* obj = data_.object;
  IDataObjectAsyncCapability* async = nullptr;
  ASSERT_EQ(obj->QueryInterface(kIidAsync, reinterpret_cast<void**>(&async)), S_OK);
  ASSERT_NE(async, nullptr);
  EXPECT_NE(static_cast<void*>(async), static_cast<void*>(obj));
  WINBOOL mode = FALSE;
  EXPECT_EQ(async->GetAsyncMode(&mode), S_OK);
  EXPECT_EQ(mode, TRUE);
  EXPECT_EQ(async->StartOperation(nullptr), S_OK);
  WINBOOL in = FALSE;
  EXPECT_EQ(async->InOperation(&in), S_OK);
  EXPECT_EQ(in, TRUE);
  void* other = nullptr;
  EXPECT_EQ(obj->QueryInterface(kIidStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // A stream outlives the object that made it.
  IStream* s = stream(2);
  ASSERT_NE(s, nullptr);

  EXPECT_EQ(obj->Release(), 1u);  // the creator's
  EXPECT_FALSE(data_.gone->load());
  EXPECT_EQ(log_->releases, 0);
  EXPECT_EQ(async->Release(), 0u);
  EXPECT_TRUE(data_.gone->load());
  EXPECT_EQ(log_->releases, 1);

  char c;
  ULONG got = 0;
  EXPECT_EQ(s->Read(&c, 1, &got), S_OK);
  EXPECT_EQ(c, byteAt(2, 0));
  s->Release();
  EXPECT_EQ(log_->releases, 1);
}

TEST(VirtualData, TheReleaseCallbackRunsOnceInsteadOfTheSetsRelease) {
  auto log = std::make_shared<SetLog>();
  std::atomic<int> called{0};
  auto made = NewVirtualData(std::make_shared<FakeSet>(std::vector<vfile::Item>{{"f", false, 1, 0}}, log),
                             [&called] { ++called; });
  ASSERT_TRUE(made.has_value());
  made->object->AddRef();
  made->object->Release();
  EXPECT_EQ(called.load(), 0);
  made->object->Release();
  EXPECT_EQ(called.load(), 1);
  EXPECT_EQ(log->releases, 0);
}

TEST(VirtualData, SetsThatCannotBeShownMakeNoObject) {
  auto log = std::make_shared<SetLog>();
  EXPECT_FALSE(NewVirtualData(std::make_shared<FakeSet>(std::vector<vfile::Item>{}, log)).has_value());
  EXPECT_FALSE(
      NewVirtualData(std::make_shared<FakeSet>(std::vector<vfile::Item>{{std::string(260, 'x'), false, 1, 0}}, log))
          .has_value());
  EXPECT_FALSE(NewVirtualData(nullptr).has_value());
  EXPECT_EQ(log->releases, 0);
}

}  // namespace
}  // namespace platform::win
