#include "platform/windows/dataobject_windows.h"

#include <shldisp.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "base/path_text.h"
#include "i18n/i18n.h"
#include "platform/windows/clipboard_windows.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// The interface ids, spelled out so that nothing links against uuid.
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidDataObject = {0x0000010e, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidSequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
constexpr GUID kIidAsyncCapability = {0x3d8b0590, 0xf691, 0x11d2, {0x8e, 0xa9, 0x00, 0x60, 0x97, 0xdf, 0x5b, 0xd4}};

// One FILEDESCRIPTORW and the longest name it holds with its zero.
constexpr size_t kDescriptorSize = 592;
constexpr size_t kNameMax = 259;
constexpr DWORD kFlagsBase = FD_UNICODE | FD_PROGRESSUI | FD_FILESIZE | FD_ATTRIBUTES;
// FILETIME of the Unix epoch, in 100 ns steps since 1601.
constexpr uint64_t kEpochFileTime = 116444736000000000ULL;
// CopyTo moves the bytes through one buffer of this size per call.
constexpr size_t kCopyBlock = 1 << 20;

bool same(REFIID a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The objects alive now. COM hands a method nothing but the interface
// pointer, so a call through a pointer that was already released (a caller
// that released once too often) can only be told from a live one by a
// table that lives as long as the process; such a call answers without
// touching the object. The table cannot belong to the clipboard or the drag
// engine that made the object: a call through a released pointer would have
// to read its owner from the freed object to find it, which is the very read
// the table exists to prevent, and the shell may hold an object after its
// maker has gone. So this is the one process-wide state of the file, and
// its lock is a leaf.
class LiveObjects {
 public:
  void Add(const void* p) {
    std::lock_guard lock(mu_);
    live_.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard lock(mu_);
    live_.erase(p);
  }
  bool Has(const void* p) {
    std::lock_guard lock(mu_);
    return live_.contains(p);
  }

 private:
  std::mutex mu_;
  std::unordered_set<const void*> live_;  // Guarded by mu_.
};
LiveObjects g_live;

void putLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

FILETIME toFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFU);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// One file's contents, read on demand. The stream owns its open file and
// does not depend on the data object that made it: the shell may go on
// reading after the object is gone.
class VStream final : public IStream {
 public:
  VStream(std::shared_ptr<vfile::File> f, const vfile::Item& item)
      : f_(std::move(f)), size_(static_cast<uint64_t>(std::max<int64_t>(item.Size, 0))), time_(item.Time) {
    std::string path = item.Path;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    name_ = base::WideFromUTF8(path);
    g_live.Add(this);
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!g_live.Has(this)) return E_UNEXPECTED;
    if (!same(iid, kIidUnknown) && !same(iid, kIidStream) && !same(iid, kIidSequentialStream)) return E_NOINTERFACE;
    *out = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (!g_live.Has(this)) return 1;
    return static_cast<ULONG>(refs_.fetch_add(1) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (!g_live.Has(this)) return 0;
    const LONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
      g_live.Remove(this);
      (void)f_->Close();
      delete this;
      return 0;
    }
    return static_cast<ULONG>(std::max<LONG>(left, 0));
  }

  // ISequentialStream
  HRESULT STDMETHODCALLTYPE Read(void* buf, ULONG count, ULONG* read) override {
    if (!g_live.Has(this)) return E_UNEXPECTED;
    size_t n = 0;
    bool failed = false;
    if (count > 0 && buf != nullptr) {
      std::lock_guard lock(mu_);
      failed = !readLocked(std::span<char>(static_cast<char*>(buf), count), n);
    }
    if (read != nullptr) *read = static_cast<ULONG>(n);
    if (failed) return STG_E_READFAULT;
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

  // IStream
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER distance, DWORD origin, ULARGE_INTEGER* position) override {
    if (!g_live.Has(this)) return E_UNEXPECTED;
    std::lock_guard lock(mu_);
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<int64_t>(pos_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<int64_t>(size_);
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    int64_t to = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(distance.QuadPart), &to) || to < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    pos_ = static_cast<uint64_t>(to);
    if (position != nullptr) position->QuadPart = pos_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (!g_live.Has(this) || to == nullptr) return E_UNEXPECTED;
    std::vector<char> buf(kCopyBlock);
    uint64_t total_read = 0;
    uint64_t total_written = 0;
    uint64_t left = count.QuadPart;
    auto report = [&](HRESULT hr) {
      if (read != nullptr) read->QuadPart = total_read;
      if (written != nullptr) written->QuadPart = total_written;
      return hr;
    };
    std::lock_guard lock(mu_);
    while (left > 0) {
      size_t k = 0;
      const bool ok =
          readLocked(std::span<char>(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kCopyBlock))), k);
      if (k > 0) {
        ULONG put = 0;
        const HRESULT hr = to->Write(buf.data(), static_cast<ULONG>(k), &put);
        total_written += put;
        total_read += k;
        if (FAILED(hr)) return report(hr);
      }
      if (!ok) return report(STG_E_READFAULT);
      if (k == 0) break;
      left -= k;
    }
    return report(S_OK);
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flags) override {
    if (!g_live.Has(this) || st == nullptr) return E_UNEXPECTED;
    std::memset(st, 0, sizeof(*st));
    if ((flags & STATFLAG_NONAME) == 0) {
      const size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
      if (auto* name = static_cast<wchar_t*>(CoTaskMemAlloc(bytes))) {
        std::memcpy(name, name_.c_str(), bytes);
        st->pwcsName = name;
      }
    }
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = size_;
    st->mtime = toFileTime(UnixToFileTime(time_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~VStream() = default;

  // Fills `buf` from the position on, never past the item's size; `n` is
  // what was read. False on a read error (n then holds what came before).
  bool readLocked(std::span<char> buf, size_t& n) {
    n = 0;
    while (n < buf.size()) {
      if (pos_ >= size_) break;
      const uint64_t room = std::min<uint64_t>(buf.size() - n, size_ - pos_);
      auto r = f_->ReadAt(buf.subspan(n, static_cast<size_t>(room)), static_cast<int64_t>(pos_));
      if (!r) return false;
      pos_ += r->n;
      n += r->n;
      if (r->n == 0 || r->eof) break;
    }
    return true;
  }

  std::atomic<LONG> refs_{1};
  const std::shared_ptr<vfile::File> f_;
  const uint64_t size_;
  const int64_t time_;
  std::wstring name_;
  // Held for a whole read, so a Seek waits for the read before it.
  std::mutex mu_;
  uint64_t pos_ = 0;  // Guarded by mu_.
};

// The data object. Both of its interfaces share one reference count.
class VData final : public IDataObject, public IDataObjectAsyncCapability {
 public:
  VData(std::shared_ptr<vfile::Set> set, std::vector<uint8_t> desc, VirtualFormats formats,
        std::function<void()> released)
      : set_(std::move(set)),
        desc_(std::move(desc)),
        formats_(formats),
        released_(std::move(released)),
        gone_(std::make_shared<std::atomic<bool>>(false)) {
    g_live.Add(this);
  }

  std::shared_ptr<const std::atomic<bool>> Gone() const { return gone_; }

  // IUnknown (both interfaces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_UNEXPECTED;
    *out = nullptr;
    if (!g_live.Has(this)) return E_UNEXPECTED;
    if (same(iid, kIidUnknown) || same(iid, kIidDataObject)) {
      *out = static_cast<IDataObject*>(this);
    } else if (same(iid, kIidAsyncCapability)) {
      *out = static_cast<IDataObjectAsyncCapability*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (!g_live.Has(this)) return 1;
    return static_cast<ULONG>(refs_.fetch_add(1) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (!g_live.Has(this)) return 0;
    const LONG left = refs_.fetch_sub(1) - 1;
    if (left == 0 && !gone_->exchange(true)) {
      g_live.Remove(this);
      if (released_) {
        released_();
      } else if (set_) {
        set_->Release();
      }
      delete this;
      return 0;
    }
    return static_cast<ULONG>(std::max<LONG>(left, 0));
  }

  // IDataObject
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fmt, STGMEDIUM* medium) override {
    if (!g_live.Has(this) || fmt == nullptr || medium == nullptr) return E_UNEXPECTED;
    if (const HRESULT hr = formatTest(*fmt); hr != S_OK) return hr;
    if (fmt->cfFormat == formats_.contents) {
      const LONG index = fmt->lindex;
      const auto& items = set_->Items();
      if (index < 0 || static_cast<size_t>(index) >= items.size() || items[static_cast<size_t>(index)].Dir) {
        return DV_E_LINDEX;
      }
      auto file = set_->Open(index);
      if (!file) return E_FAIL;
      medium->tymed = TYMED_ISTREAM;
      medium->pstm = new VStream(std::move(*file), items[static_cast<size_t>(index)]);
      medium->pUnkForRelease = nullptr;
      return S_OK;
    }
    std::vector<uint8_t> bytes;
    if (fmt->cfFormat == formats_.descriptor) {
      bytes = desc_;
    } else if (fmt->cfFormat == formats_.drop_effect) {
      bytes = {DROPEFFECT_COPY, 0, 0, 0};
    } else {
      std::lock_guard lock(mu_);
      bytes = store_[fmt->cfFormat];
    }
    if (bytes.empty()) bytes.push_back(0);
    auto block = GlobalCopy(bytes);
    if (!block) return E_FAIL;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = *block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fmt) override {
    if (!g_live.Has(this) || fmt == nullptr) return E_UNEXPECTED;
    return formatTest(*fmt);
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    if (in != nullptr && out != nullptr) {
      *out = *in;
      out->ptd = nullptr;
    }
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* fmt, STGMEDIUM* medium, WINBOOL release) override {
    if (!g_live.Has(this) || fmt == nullptr || medium == nullptr) return E_UNEXPECTED;
    if (medium->tymed != TYMED_HGLOBAL || medium->hGlobal == nullptr || fmt->cfFormat == 0) return E_NOTIMPL;
    std::vector<uint8_t> copy;
    if (const size_t size = GlobalSize(medium->hGlobal); size > 0) {
      const void* p = GlobalLock(medium->hGlobal);
      if (p == nullptr) return E_FAIL;
      copy.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
      GlobalUnlock(medium->hGlobal);
    }
    {
      std::lock_guard lock(mu_);
      store_[fmt->cfFormat] = std::move(copy);
    }
    if (release != 0) ReleaseStgMedium(medium);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!g_live.Has(this) || out == nullptr) return E_UNEXPECTED;
    if (direction != DATADIR_GET) {
      *out = nullptr;
      return E_NOTIMPL;
    }
    std::vector<FORMATETC> list;
    auto add = [&list](CLIPFORMAT cf, DWORD tymed) { list.push_back({cf, nullptr, DVASPECT_CONTENT, -1, tymed}); };
    add(formats_.descriptor, TYMED_HGLOBAL);
    add(formats_.contents, TYMED_ISTREAM);
    if (formats_.drop_effect != 0) add(formats_.drop_effect, TYMED_HGLOBAL);
    {
      std::lock_guard lock(mu_);
      for (const auto& [cf, bytes] : store_) {
        if (cf != formats_.drop_effect && cf != formats_.descriptor && cf != formats_.contents) {
          add(cf, TYMED_HGLOBAL);
        }
      }
    }
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(list.size()), list.data(), out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  // IDataObjectAsyncCapability: the shell may extract the files on a thread
  // of its own. Nothing else reads these two values.
  HRESULT STDMETHODCALLTYPE SetAsyncMode(WINBOOL on) override {
    if (g_live.Has(this)) async_.store(on);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAsyncMode(WINBOOL* on) override {
    if (on != nullptr && g_live.Has(this)) *on = async_.load();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartOperation(IBindCtx*) override {
    if (g_live.Has(this)) in_op_.store(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InOperation(WINBOOL* in) override {
    if (in != nullptr && g_live.Has(this)) *in = in_op_.load();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndOperation(HRESULT, IBindCtx*, DWORD) override {
    if (g_live.Has(this)) in_op_.store(0);
    return S_OK;
  }

 private:
  ~VData() = default;

  // Whether the object answers a format in the medium asked for.
  HRESULT formatTest(const FORMATETC& fmt) {
    const CLIPFORMAT cf = fmt.cfFormat;
    if (cf == formats_.descriptor || (cf != 0 && cf == formats_.drop_effect)) {
      return (fmt.tymed & TYMED_HGLOBAL) != 0 ? S_OK : DV_E_TYMED;
    }
    if (cf == formats_.contents) return (fmt.tymed & TYMED_ISTREAM) != 0 ? S_OK : DV_E_TYMED;
    bool stored = false;
    if (cf != 0) {
      std::lock_guard lock(mu_);
      stored = store_.contains(cf);
    }
    if (stored) return (fmt.tymed & TYMED_HGLOBAL) != 0 ? S_OK : DV_E_TYMED;
    return DV_E_FORMATETC;
  }

  std::atomic<LONG> refs_{1};
  const std::shared_ptr<vfile::Set> set_;
  const std::vector<uint8_t> desc_;
  const VirtualFormats formats_;
  const std::function<void()> released_;
  const std::shared_ptr<std::atomic<bool>> gone_;
  std::atomic<WINBOOL> async_{TRUE};
  std::atomic<WINBOOL> in_op_{FALSE};
  std::mutex mu_;
  std::map<CLIPFORMAT, std::vector<uint8_t>> store_;  // Guarded by mu_.
};

}  // namespace

uint64_t UnixToFileTime(int64_t unix_seconds) {
  if (unix_seconds <= 0) return 0;
  uint64_t t = 0;
  // A time too far ahead to count in 64 bits is as good as unknown.
  if (__builtin_mul_overflow(static_cast<uint64_t>(unix_seconds), 10000000ULL, &t) ||
      __builtin_add_overflow(t, kEpochFileTime, &t)) {
    return 0;
  }
  return t;
}

VirtualFormats RegisteredVirtualFormats() {
  // The system answers the same id for a name every time, so asking again
  // costs one call and keeps no state here.
  return VirtualFormats{
      .descriptor = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW")),
      .contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents")),
      .drop_effect = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect")),
  };
}

base::Result<std::vector<uint8_t>> FileGroupDescriptor(const std::vector<vfile::Item>& items) {
  if (items.empty()) return base::Fail(base::Error(std::string(i18n::T("파일이 없습니다"))));
  std::vector<uint8_t> out(4 + kDescriptorSize * items.size(), 0);
  putLE(out, 0, items.size(), 4);
  for (size_t i = 0; i < items.size(); ++i) {
    const vfile::Item& it = items[i];
    std::string path = it.Path;
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::wstring name = base::WideFromUTF8(path);
    if (name.empty() || name.size() > kNameMax) {
      return base::Fail(i18n::Errf("경로가 너무 깁니다: %s", it.Path));
    }
    const size_t at = 4 + kDescriptorSize * i;
    const uint64_t time = UnixToFileTime(it.Time);
    putLE(out, at, kFlagsBase | (time != 0 ? FD_WRITESTIME : 0), 4);
    putLE(out, at + 36, it.Dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, 4);
    putLE(out, at + 56, time, 8);
    const auto size = static_cast<uint64_t>(std::max<int64_t>(it.Size, 0));
    putLE(out, at + 64, size >> 32, 4);
    putLE(out, at + 68, size & 0xFFFFFFFFU, 4);
    for (size_t u = 0; u < name.size(); ++u) putLE(out, at + 72 + 2 * u, static_cast<uint16_t>(name[u]), 2);
  }
  return out;
}

base::Result<VirtualData> NewVirtualData(std::shared_ptr<vfile::Set> set, std::function<void()> released) {
  const VirtualFormats formats = RegisteredVirtualFormats();
  if (formats.descriptor == 0 || formats.contents == 0) {
    return base::Fail(base::Error(std::string(i18n::T("클립보드 형식을 등록하지 못했습니다"))));
  }
  if (!set) return base::Fail(base::Error(std::string(i18n::T("파일이 없습니다"))));
  auto desc = FileGroupDescriptor(set->Items());
  if (!desc) return base::Fail(desc.error());
  auto* obj = new VData(std::move(set), std::move(*desc), formats, std::move(released));
  return VirtualData{.object = static_cast<IDataObject*>(obj), .gone = obj->Gone()};
}

}  // namespace platform::win
