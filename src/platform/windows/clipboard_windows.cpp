#include "platform/windows/clipboard_windows.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/path_text.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// Another program may hold the clipboard for a moment (a clipboard viewer
// reading a change): the open is tried this many times, this far apart.
constexpr int kOpenAttempts = 20;
constexpr auto kOpenPause = std::chrono::milliseconds(10);
// A file list longer than this is cut: no paste of that many files is
// meant, and the list would only cost memory.
constexpr size_t kMaxDropPaths = 100000;
// The header of a DROPFILES block: the list's offset, a point, two flags.
constexpr size_t kDropHeader = 20;

base::Error textError(const char* text) { return base::Error(std::string(i18n::T(text))); }

// Closes the clipboard on every road out of an operation that opened it.
class OpenClipboardScope {
 public:
  OpenClipboardScope() = default;
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

  [[nodiscard]] base::Result<void> Open() {
    for (int i = 0; i < kOpenAttempts; ++i) {
      if (OpenClipboard(nullptr) != 0) {
        open_ = true;
        return {};
      }
      std::this_thread::sleep_for(kOpenPause);
    }
    return base::Fail(textError("다른 프로그램이 클립보드를 쓰고 있어 열 수 없습니다"));
  }

 private:
  bool open_ = false;
};

// A locked global block, unlocked when the scope ends.
class LockedBlock {
 public:
  explicit LockedBlock(HGLOBAL h) : h_(h), p_(h != nullptr ? GlobalLock(h) : nullptr) {}
  ~LockedBlock() {
    if (p_ != nullptr) GlobalUnlock(h_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(p_); }
  uint8_t* MutableBytes() { return static_cast<uint8_t*>(p_); }

 private:
  HGLOBAL h_;
  void* p_;
};

std::u16string_view unitsOf(const uint8_t* p, size_t units) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(p), units);
}

class WinClipboard final : public desktop::Clipboard {
 public:
  // desktop::Clipboard
  uint64_t Seq() override { return GetClipboardSequenceNumber(); }
  base::Result<desktop::ClipText> ReadText(int64_t limit) override;
  base::Result<void> WriteText(const std::string& text) override;
  base::Result<std::vector<std::string>> ReadFiles() override;
  base::Result<void> WriteFiles(const std::vector<std::string>& paths) override;

 private:
  // Whether the content asks to be kept out of clipboard monitors (a
  // password manager's copy): such text is never shared.
  bool isPrivate();

  std::once_flag private_once_;
  std::vector<UINT> private_formats_;  // Written once under private_once_.
  std::mutex effect_mu_;
  UINT drop_effect_ = 0;  // Guarded by effect_mu_. 0 until registered.
};

bool WinClipboard::isPrivate() {
  std::call_once(private_once_, [this] {
    for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing", L"Clipboard Viewer Ignore"}) {
      if (UINT id = RegisterClipboardFormatW(name); id != 0) private_formats_.push_back(id);
    }
  });
  for (UINT id : private_formats_) {
    if (IsClipboardFormatAvailable(id) != 0) return true;
  }
  return false;
}

base::Result<desktop::ClipText> WinClipboard::ReadText(int64_t limit) {
  if (limit < 0) limit = 0;
  if (IsClipboardFormatAvailable(CF_UNICODETEXT) == 0 || isPrivate()) return desktop::ClipText{};
  OpenClipboardScope scope;
  if (auto opened = scope.Open(); !opened) return base::Fail(opened.error());
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (h == nullptr) return desktop::ClipText{};
  const size_t size = GlobalSize(h);
  const size_t units = size / 2;
  // Checked before the block is read: a huge copy costs nothing to refuse.
  if (units > static_cast<uint64_t>(limit) + 1) return desktop::ClipText{.text = {}, .ok = false, .too_big = true};
  LockedBlock block(h);
  if (block.Bytes() == nullptr) return base::Fail(textError("클립보드 내용을 읽을 수 없습니다"));
  const std::u16string_view all = unitsOf(block.Bytes(), units);
  const size_t end = all.find(u'\0');
  // A text must end inside its block; one that runs to the block's end was
  // cut short by whoever wrote it and is not taken.
  if (end == std::u16string_view::npos) return base::Fail(textError("클립보드 내용을 읽을 수 없습니다"));
  const std::u16string_view text = all.substr(0, end);
  std::string utf8 = base::win::Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
  std::string folded;
  folded.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    folded.push_back(utf8[i]);
  }
  if (folded.size() > static_cast<uint64_t>(limit)) return desktop::ClipText{.text = {}, .ok = false, .too_big = true};
  return desktop::ClipText{.text = std::move(folded), .ok = true};
}

base::Result<void> WinClipboard::WriteText(const std::string& text) {
  const std::wstring wide = base::WideFromUTF8(ClipboardLineEnds(text));
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (h == nullptr) return base::Fail(textError("클립보드에 넣을 메모리를 만들지 못했습니다"));
  {
    LockedBlock block(h);
    if (block.MutableBytes() == nullptr) {
      GlobalFree(h);
      return base::Fail(textError("클립보드에 넣을 메모리를 쓸 수 없습니다"));
    }
    std::memcpy(block.MutableBytes(), wide.c_str(), bytes);
  }
  OpenClipboardScope scope;
  if (auto opened = scope.Open(); !opened) {
    GlobalFree(h);
    return base::Fail(opened.error());
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, h) == nullptr) {
    GlobalFree(h);
    return base::Fail(textError("클립보드에 글자를 넣지 못했습니다"));
  }
  return {};
}

base::Result<std::vector<std::string>> WinClipboard::ReadFiles() {
  if (IsClipboardFormatAvailable(CF_HDROP) == 0) return std::vector<std::string>{};
  OpenClipboardScope scope;
  if (auto opened = scope.Open(); !opened) return base::Fail(opened.error());
  HANDLE h = GetClipboardData(CF_HDROP);
  if (h == nullptr) return std::vector<std::string>{};
  return HdropPaths(static_cast<HDROP>(h));
}

base::Result<void> WinClipboard::WriteFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Fail(textError("넣을 파일이 없습니다"));
  const std::vector<uint8_t> list = DropFileBlock(paths);
  auto files = GlobalCopy(list);
  if (!files) return base::Fail(files.error());
  UINT effect_id = 0;
  {
    std::lock_guard lock(effect_mu_);
    // Tried again at every write while the system refuses it; the list goes
    // without the drop effect meanwhile.
    if (drop_effect_ == 0) drop_effect_ = RegisterClipboardFormatW(L"Preferred DropEffect");
    effect_id = drop_effect_;
  }
  HGLOBAL effect = nullptr;
  if (effect_id != 0) {
    const uint8_t copy[4] = {DROPEFFECT_COPY, 0, 0, 0};
    if (auto made = GlobalCopy(copy)) effect = *made;
  }
  OpenClipboardScope scope;
  if (auto opened = scope.Open(); !opened) {
    GlobalFree(*files);
    if (effect != nullptr) GlobalFree(effect);
    return base::Fail(opened.error());
  }
  EmptyClipboard();
  if (SetClipboardData(CF_HDROP, *files) == nullptr) {
    GlobalFree(*files);
    if (effect != nullptr) GlobalFree(effect);
    return base::Fail(textError("클립보드에 파일을 넣지 못했습니다"));
  }
  if (effect != nullptr && SetClipboardData(effect_id, effect) == nullptr) GlobalFree(effect);
  return {};
}

}  // namespace

std::string ClipboardLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

base::Result<HGLOBAL> GlobalCopy(std::span<const uint8_t> bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
  if (h == nullptr) return base::Fail(textError("클립보드에 넣을 메모리를 만들지 못했습니다"));
  {
    LockedBlock block(h);
    if (block.MutableBytes() == nullptr) {
      GlobalFree(h);
      return base::Fail(textError("클립보드에 넣을 메모리를 쓸 수 없습니다"));
    }
    if (!bytes.empty()) std::memcpy(block.MutableBytes(), bytes.data(), bytes.size());
  }
  return h;
}

std::vector<uint8_t> DropFileBlock(const std::vector<std::string>& paths) {
  std::vector<uint8_t> out(kDropHeader, 0);
  out[0] = kDropHeader;  // pFiles
  out[16] = 1;           // fWide
  auto put = [&out](wchar_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
  };
  for (const std::string& p : paths) {
    for (wchar_t u : base::WideFromUTF8(p)) put(u);
    put(0);
  }
  put(0);
  return out;
}

base::Result<std::vector<std::string>> HdropPaths(HDROP drop) {
  // DragQueryFileW walks the block without knowing its size. The block is
  // checked here first, so a list that another program cut short is
  // refused rather than read past its end.
  const size_t size = GlobalSize(drop);
  {
    LockedBlock block(drop);
    const uint8_t* p = block.Bytes();
    if (p == nullptr || size < kDropHeader) return base::Fail(textError("클립보드의 파일 목록이 잘못되었습니다"));
    uint32_t offset = 0;
    uint32_t wide = 0;
    std::memcpy(&offset, p, 4);
    std::memcpy(&wide, p + 16, 4);
    if (offset < kDropHeader || offset > size) return base::Fail(textError("클립보드의 파일 목록이 잘못되었습니다"));
    bool closed = false;
    if (wide != 0) {
      const std::u16string_view list = unitsOf(p + offset, (size - offset) / 2);
      closed = list.find(std::u16string_view(u"\0\0", 2)) != std::u16string_view::npos;
      // A list that holds no name at all ends with its first zero unit.
      closed = closed || (!list.empty() && list[0] == u'\0');
    } else {
      const std::string_view list(reinterpret_cast<const char*>(p + offset), size - offset);
      closed = list.find(std::string_view("\0\0", 2)) != std::string_view::npos || (!list.empty() && list[0] == '\0');
    }
    if (!closed) return base::Fail(textError("클립보드의 파일 목록이 잘못되었습니다"));
  }
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count && i < kMaxDropPaths; ++i) {
    const UINT len = DragQueryFileW(drop, i, nullptr, 0);
    if (len == 0) continue;
    std::wstring name(static_cast<size_t>(len) + 1, L'\0');
    const UINT got = DragQueryFileW(drop, i, name.data(), len + 1);
    name.resize(std::min<size_t>(got, len));
    if (const size_t zero = name.find(L'\0'); zero != std::wstring::npos) name.resize(zero);
    if (name.empty()) continue;
    paths.push_back(base::win::Narrow(name));
  }
  return paths;
}

std::unique_ptr<desktop::Clipboard> NewClipboard() { return std::make_unique<WinClipboard>(); }

}  // namespace platform::win
