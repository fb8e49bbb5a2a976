#include "platform/windows/drag_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/win_procs.h"
#include "base/win_text.h"
#include "platform/windows/clipboard_windows.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/input_fakes_windows.h"
#include "platform/windows/procs_windows.h"

// The engine is a real window on the test's display (wine on Xvfb) with OLE
// initialised on its own thread; the input it sends is recorded instead of
// sent. What wine cannot do (the shell's data object of real files) is
// played by fakes of the shell's calls.
namespace platform::win {
namespace {

using namespace std::chrono_literals;
using testing::FakeInput;
using testing::InputLog;

// ---- Drop lists, as the probe reads them from an entering drag (with the
// clipboard's reader)

std::vector<std::byte> dropList(const std::wstring& names, bool wide = true, uint32_t offset = 20) {
  std::vector<std::byte> out(offset);
  std::memcpy(out.data(), &offset, 4);
  const int32_t w = wide ? 1 : 0;
  std::memcpy(out.data() + 16, &w, 4);
  for (wchar_t c : names) {
    if (wide) {
      out.push_back(static_cast<std::byte>(c & 0xFF));
      out.push_back(static_cast<std::byte>(c >> 8));
    } else {
      out.push_back(static_cast<std::byte>(c));
    }
  }
  return out;
}

// The paths of `bytes` handed over in a global block, as a drag's data
// object hands its list; nothing when the reader refuses it.
std::optional<std::vector<std::string>> dropListPaths(const std::vector<std::byte>& bytes) {
  HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (h == nullptr) return std::nullopt;
  if (!bytes.empty()) {
    std::memcpy(::GlobalLock(h), bytes.data(), bytes.size());
    ::GlobalUnlock(h);
  }
  auto read = HdropPaths(static_cast<HDROP>(h));
  ::GlobalFree(h);
  if (!read) return std::nullopt;
  return *read;
}

TEST(DropList, Paths) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    std::optional<Paths> want;
  };
  std::vector<std::byte> bad_offset = dropList(std::wstring(L"C:\\a\0\0", 6));
  const uint32_t beyond = 4096;
  std::memcpy(bad_offset.data(), &beyond, 4);
  std::vector<std::byte> odd = dropList(std::wstring(L"C:\\a\0\0", 6));
  odd.pop_back();  // half of the closing NUL
  const Case cases[] = {
      {"two names", dropList(std::wstring(L"C:\\a b.txt\0D:\\\uD55C\uAE00\0\0", 18)), Paths{"C:\\a b.txt", "D:\\한글"}},
      {"no names", dropList(std::wstring(L"\0\0", 2)), Paths{}},
      {"names after a gap", dropList(std::wstring(L"C:\\x\0\0", 6), true, 28), Paths{"C:\\x"}},
      {"8-bit names", dropList(std::wstring(L"C:\\x\0\0", 6), false), Paths{"C:\\x"}},
      {"no closing NUL", dropList(std::wstring(L"C:\\a\0C:\\b", 9)), std::nullopt},
      {"half a NUL", odd, std::nullopt},
      {"names beyond the end", bad_offset, std::nullopt},
      {"offset inside the header", dropList(std::wstring(L"\0\0", 2), true, 8), std::nullopt},
      {"shorter than the header", std::vector<std::byte>(12), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropListPaths(c.bytes), c.want) << c.name;
  }
  // An 8-bit name beyond ASCII is read in the system's code page, whole:
  // one name, not refused and not cut.
  const auto ansi = dropListPaths(dropList(std::wstring(L"C:\\\xE9\0\0", 6), false));
  ASSERT_TRUE(ansi.has_value());
  ASSERT_EQ(ansi->size(), 1u);
  EXPECT_TRUE((*ansi)[0].starts_with("C:\\")) << (*ansi)[0];
  EXPECT_GT((*ansi)[0].size(), 3u) << (*ansi)[0];
}

// ---- The shell's data object of real files, with the shell faked

struct ShellLog {
  std::mutex mu;
  std::vector<std::wstring> created;  // paths given to ILCreateFromPathW
  std::set<std::wstring> unknown;     // paths the fake shell cannot resolve
  std::vector<std::wstring> list_of;  // the list each made pointer stands for
  int freed = 0;
  UINT items = 0;
  std::wstring parent;
  HRESULT answer = S_OK;
  bool called = false;
};
ShellLog g_shell;  // the fakes have no context argument

// A list pointer the fake makes: an index into list_of, never dereferenced.
PIDLIST_ABSOLUTE WINAPI fakeCreate(PCWSTR path) {
  std::lock_guard lock(g_shell.mu);
  g_shell.created.push_back(path);
  if (g_shell.unknown.count(path) != 0) return nullptr;
  g_shell.list_of.push_back(path);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(static_cast<uintptr_t>(0x1000 * g_shell.list_of.size()));
}
PUIDLIST_RELATIVE WINAPI fakeLast(PCUIDLIST_RELATIVE l) {
  return reinterpret_cast<PUIDLIST_RELATIVE>(reinterpret_cast<uintptr_t>(l) + 8);
}
void WINAPI fakeFree(PIDLIST_RELATIVE) {
  std::lock_guard lock(g_shell.mu);
  ++g_shell.freed;
}
int g_object;  // what the fake shell answers as its data object
HRESULT WINAPI fakeMake(PCIDLIST_ABSOLUTE parent, UINT count, PCUITEMID_CHILD_ARRAY, IDataObject*, REFIID, void** out) {
  std::lock_guard lock(g_shell.mu);
  g_shell.called = true;
  g_shell.items = count;
  g_shell.parent = g_shell.list_of.at(reinterpret_cast<uintptr_t>(parent) / 0x1000 - 1);
  *out = g_shell.answer >= 0 ? static_cast<void*>(&g_object) : nullptr;
  return g_shell.answer;
}

TEST(ShellDataObject, OneFolderOnly) {
  base::win::ScopedProcOverride create(ILCreateFromPathW, &fakeCreate);
  base::win::ScopedProcOverride last(ILFindLastID, &fakeLast);
  base::win::ScopedProcOverride free(ILFree, &fakeFree);
  base::win::ScopedProcOverride make(SHCreateDataObject, &fakeMake);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::set<std::wstring> unknown;
    HRESULT answer;
    bool want_object;
    bool want_call;
    std::wstring want_parent;
  };
  const Case cases[] = {
      {"one folder", {"C:\\d\\a.txt", "C:\\d\\b"}, {}, S_OK, true, true, L"C:\\d"},
      {"letter case differs", {"C:\\Dir\\a", "c:\\dIR\\b"}, {}, S_OK, true, true, L"C:\\Dir"},
      {"a drive's root", {"C:\\a"}, {}, S_OK, true, true, L"C:\\"},
      {"two folders", {"C:\\d\\a", "C:\\e\\b"}, {}, S_OK, false, false, L""},
      {"a sub-folder", {"C:\\d\\a", "C:\\d\\x\\b"}, {}, S_OK, false, false, L""},
      {"no paths", {}, {}, S_OK, false, false, L""},
      {"a path the shell cannot resolve", {"C:\\d\\a", "C:\\d\\gone"}, {L"C:\\d\\gone"}, S_OK, false, false, L""},
      {"an unknown folder", {"Q:\\d\\a"}, {L"Q:\\d"}, S_OK, false, false, L""},
      // What wine answers: the drop of real files can only fail there.
      {"the shell refuses", {"C:\\d\\a"}, {}, E_NOTIMPL, false, true, L"C:\\d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_shell.mu);
      g_shell.created.clear();
      g_shell.list_of.clear();
      g_shell.unknown = c.unknown;
      g_shell.freed = 0;
      g_shell.called = false;
      g_shell.answer = c.answer;
      g_shell.parent.clear();
    }
    IDataObject* obj = ShellDataObject(c.paths);
    std::lock_guard lock(g_shell.mu);
    EXPECT_EQ(obj != nullptr, c.want_object);
    EXPECT_EQ(g_shell.called, c.want_call);
    if (c.want_call) {
      EXPECT_EQ(g_shell.parent, c.want_parent);
      EXPECT_EQ(g_shell.items, c.paths.size());
    }
    // Every list made is freed, whatever the outcome.
    EXPECT_EQ(g_shell.freed, static_cast<int>(g_shell.list_of.size()));
  }
}

// ---- The engine on a real window

// Waits up to 10 s for `cond`.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

RECT windowRect(void* hwnd) {
  RECT r{};
  ::GetWindowRect(static_cast<HWND>(hwnd), &r);
  return r;
}

TEST(DragEngine, ProbeShowsTheSmallWindowAtThePointAndHidesItOnStop) {
  FakeInput input;
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  HWND hwnd = static_cast<HWND>(engine->Window());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  wchar_t cls[64]{};
  ::GetClassNameW(hwnd, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"KestrelPassDrag");
  EXPECT_TRUE(engine->CanDrop());
  EXPECT_FALSE(engine->VirtualFiles()) << "no virtual-file object maker was given";

  auto probe = engine->Probe();
  ASSERT_NE(probe, nullptr);
  probe->Watch(300, 200);
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) != 0; }));
  const RECT r = windowRect(hwnd);
  EXPECT_EQ(r.left, 288);
  EXPECT_EQ(r.top, 188);
  EXPECT_EQ(r.right, 312);
  EXPECT_EQ(r.bottom, 212);
  // The system's drag loop is made to look at the window now under the
  // pointer.
  ASSERT_TRUE(InputLog::Get().WaitInputs(1));
  EXPECT_TRUE(testing::IsZeroMove(InputLog::Get().Inputs()[0]));
  EXPECT_TRUE(probe->Files().empty());

  probe->Stop();
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) == 0; }));
}

TEST(DragEngine, ABeginThatCannotMakeItsObjectEndsFalseWithoutInput) {
  FakeInput input;
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  std::promise<bool> first, second;
  bool pressed = false;
  engine->Begin(
      {"C:\\windows\\a.txt", "C:\\users\\b.txt"}, [&](geom::Point) { return pressed = true; },
      [&](bool copied) { first.set_value(copied); });
  auto got = first.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(got.get());
  EXPECT_FALSE(pressed);
  // The engine is free again: the next request is served (and fails the
  // same way).
  engine->Begin(
      {}, [](geom::Point) { return true; }, [&](bool copied) { second.set_value(copied); });
  auto got2 = second.get_future();
  ASSERT_EQ(got2.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(got2.get());
  EXPECT_TRUE(InputLog::Get().Inputs().empty());
}

TEST(DragEngine, HandoffWithoutADragSendsEscapeAndGoesIdle) {
  FakeInput input;
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  HWND hwnd = static_cast<HWND>(engine->Window());
  engine->Probe()->Handoff();
  // The hold window sits under the pointer, Escape comes 400 ms later and
  // the window hides once the steps are done.
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) != 0; }));
  const RECT r = windowRect(hwnd);
  EXPECT_EQ(r.right - r.left, 200);
  ASSERT_TRUE(eventually([&] {
    for (const INPUT& in : InputLog::Get().Inputs()) {
      if (in.type == INPUT_KEYBOARD && in.ki.wVk == VK_ESCAPE) return true;
    }
    return false;
  }));
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) == 0; }));
}

TEST(DragEngine, RunsWorkOnItsThread) {
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  const DWORD window_thread = ::GetWindowThreadProcessId(static_cast<HWND>(engine->Window()), nullptr);
  std::promise<DWORD> ran;
  ASSERT_TRUE(engine->RunOnDragThread([&] { ran.set_value(::GetCurrentThreadId()); }));
  auto got = ran.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), window_thread);
}

// A data object that holds nothing a drop target wants, counting its
// references: the engine must give its own back when the drag ends.
class CountedData final : public IDataObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDataObject))) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  std::atomic<long> refs{0};
};

// Begins a virtual drag whose start presses the left button at the point the
// engine asks for, through the injector as a receive drag's press goes, and
// sets `pressed`; `done` gets whether the drag's end copied. The set is
// never read: the engine only hands it to its maker, which ignores it.
void beginPressedDrag(DragEngine& engine, std::atomic<bool>& pressed, std::promise<bool>& done) {
  static int unread = 0;
  auto set = std::shared_ptr<vfile::Set>(reinterpret_cast<vfile::Set*>(&unread), [](vfile::Set*) {});
  engine.BeginVirtual(
      set,
      [&pressed](geom::Point at) {
        NewInjector({})->PressAt(input::Button::Left, at.x, at.y);
        pressed = true;
        return true;
      },
      [&done](bool copied) { done.set_value(copied); });
}

// A virtual drag on wine's real drag loop: the press injected by the caller
// reaches the hold window, the loop runs, and a handoff cancels it: done
// comes false, the engine gives its reference back and releases the button
// it found held.
TEST(DragEngine, AVirtualDragRunsTheSystemLoopAndAHandoffCancelsIt) {
  CountedData data;
  std::atomic<int> made{0};
  auto engine = DragEngine::Start({.virtual_data = [&](std::shared_ptr<vfile::Set>) -> IDataObject* {
    ++made;
    data.AddRef();
    return &data;
  }});
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->VirtualFiles());
  ASSERT_NE(::SetCursorPos(640, 400), 0);
  std::promise<bool> done;
  std::atomic<bool> pressed{false};
  beginPressedDrag(*engine, pressed, done);
  ASSERT_TRUE(eventually([&] { return pressed.load(); }));
  EXPECT_EQ(made.load(), 1);
  // The loop runs once the press reached the hold window: the window hides
  // and the engine's files (none for virtual files) stay empty.
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(static_cast<HWND>(engine->Window())) == 0; }));
  // Past the second a press has to arrive in: only the running loop keeps
  // the drag from having ended.
  std::this_thread::sleep_for(1500ms);
  auto got = done.get_future();
  ASSERT_EQ(got.wait_for(0ms), std::future_status::timeout) << "the drag ended before the handoff";
  engine->Probe()->Handoff();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(got.get());
  EXPECT_TRUE(eventually([&] { return data.refs.load() == 0; })) << data.refs.load();
  // The button held since the press is let go over the hold window.
  EXPECT_TRUE(eventually([&] { return (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }));
}

// The release of the button that started a receive drag reaches the system
// but may miss the drag thread: its window never takes the foreground, and
// wine gives the mouse capture of the drag loop to the foreground's thread
// only, so the release goes to whatever lies under the pointer. The drag
// still ends there, as a drop that nothing copied, and the engine is free
// for the next one.
TEST(DragEngine, AReleaseThatMissesTheDragThreadStillEndsTheDrag) {
  CountedData data;
  auto engine = DragEngine::Start({.virtual_data = [&](std::shared_ptr<vfile::Set>) -> IDataObject* {
    data.AddRef();
    return &data;
  }});
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(::SetCursorPos(600, 300), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::promise<bool> done;
    auto got = done.get_future();
    std::atomic<bool> pressed{false};
    beginPressedDrag(*engine, pressed, done);
    ASSERT_TRUE(eventually([&] { return pressed.load(); }));
    ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(static_cast<HWND>(engine->Window())) == 0; }));
    ASSERT_EQ(got.wait_for(200ms), std::future_status::timeout) << "the drag ended before the release";
    SendMouse(0, 0, 0, kMouseLeftUp);
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << "the drag did not end at the release";
    EXPECT_FALSE(got.get());
    EXPECT_TRUE(eventually([&] { return data.refs.load() == 0; })) << data.refs.load();
  }
}

// ---- The hand-off road, with the system's drag loop played by the test
//
// The end-to-end tests cannot take this road: a drag never goes over to a
// Linux node (it has no drag engine and so takes no drags), and wine has no
// shell that drags files. The road a shell drag takes through the engine is
// played by calling the engine's registered drop target on its thread, as
// the system's drag loop does. The pointer's place is the test's, and the
// input the engine sends is recorded.

// A shell drag's data object: a drop list of `paths`, or only text.
class ShellDragData final : public IDataObject {
 public:
  explicit ShellDragData(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDataObject))) {
      *out = static_cast<IDataObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (paths_.empty() || f->cfFormat != CF_HDROP || (f->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
    auto block = GlobalCopy(DropFileBlock(paths_));
    if (!block) return E_OUTOFMEMORY;
    m->tymed = TYMED_HGLOBAL;
    m->hGlobal = *block;
    m->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    return !paths_.empty() && f->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  const std::vector<std::string> paths_;
};

// The drop target the engine registers, and where the pointer is.
std::atomic<IDropTarget*> g_target{nullptr};
std::atomic<LONG> g_cursor_x{0}, g_cursor_y{0};
HRESULT WINAPI keepTarget(HWND hwnd, IDropTarget* target) {
  g_target = target;
  return win::RegisterDragDrop.Real()(hwnd, target);
}
BOOL WINAPI fakeCursor(POINT* p) {
  p->x = g_cursor_x;
  p->y = g_cursor_y;
  return TRUE;
}

// What the drag loop does next to the engine's drop target.
enum class LoopStep {
  kEnter,  // the drag enters the window under the pointer
  kOver,   // the drag moves over it, at the pointer
  kDrop,   // the button was released over it
};

// Plays one step on the drag thread, as the system's loop would, and answers
// the effect the target gave.
DWORD playStep(DragEngine& engine, LoopStep step, IDataObject* data) {
  std::promise<DWORD> answered;
  auto got = answered.get_future();
  const bool queued = engine.RunOnDragThread([&] {
    IDropTarget* t = g_target.load();
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    const POINTL pt{g_cursor_x, g_cursor_y};
    switch (step) {
      case LoopStep::kEnter:
        t->DragEnter(data, MK_LBUTTON, pt, &effect);
        break;
      case LoopStep::kOver:
        t->DragOver(MK_LBUTTON, pt, &effect);
        break;
      case LoopStep::kDrop:
        t->Drop(data, 0, pt, &effect);
        break;
    }
    answered.set_value(effect);
  });
  EXPECT_TRUE(queued);
  if (!queued || got.wait_for(10s) != std::future_status::ready) return 0xFFFF;
  return got.get();
}

bool isEscape(const INPUT& in) { return in.type == INPUT_KEYBOARD && in.ki.wVk == VK_ESCAPE; }
bool isLeftUp(const INPUT& in) {
  return in.type == INPUT_MOUSE && (in.mi.dwFlags & MOUSEEVENTF_LEFTUP) != 0 && in.mi.dwExtraInfo == kInjectMagic;
}

TEST(DragHandoff, AShellDragCaughtAtTheEdgeIsEndedWithoutADrop) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // empty: the drag holds only text
    bool over_hold;                  // the drag comes over the hold window
    DWORD want_enter;                // the effect the probe answers
    bool want_escape;                // the local drag is cancelled by Escape
  };
  const Case cases[] = {
      // The user keeps the button down over the hold window: it is let go
      // there at once, and the shell drops on a window that takes nothing.
      {"held over the hold window", {"C:\\d\\a.txt", "C:\\d\\b"}, true, DROPEFFECT_COPY, false},
      // The drag never comes over the hold window: Escape after 400 ms, then
      // the button is let go over the window.
      {"not over the hold window", {"C:\\d\\a.txt"}, false, DROPEFFECT_COPY, true},
  };
  base::win::ScopedProcOverride keep(win::RegisterDragDrop, &keepTarget);
  base::win::ScopedProcOverride cursor(win::GetCursorPos, &fakeCursor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInput input;
    g_target = nullptr;
    g_cursor_x = 20;
    g_cursor_y = 300;
    auto engine = DragEngine::Start({});
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(g_target.load(), nullptr);
    HWND hwnd = static_cast<HWND>(engine->Window());
    auto probe = engine->Probe();
    ShellDragData data(c.paths);

    // At the edge: the probe window comes under the pointer, the shell's
    // drag enters it and its files are read.
    probe->Watch(0, 300);
    ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) != 0; }));
    EXPECT_EQ(playStep(*engine, LoopStep::kEnter, &data), c.want_enter);
    EXPECT_EQ(probe->Files(), c.paths);

    // The drag went over to the peer: the engine ends the local one.
    g_cursor_x = 640;
    g_cursor_y = 400;
    probe->Handoff();
    if (c.over_hold) {
      EXPECT_EQ(playStep(*engine, LoopStep::kOver, &data), static_cast<DWORD>(DROPEFFECT_NONE));
    }
    ASSERT_TRUE(eventually([&] {
      for (const INPUT& in : InputLog::Get().Inputs()) {
        if (isLeftUp(in)) return true;
      }
      return false;
    }));
    // The shell drops on the hold window, which copies nothing.
    EXPECT_EQ(playStep(*engine, LoopStep::kDrop, &data), static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) == 0; }));
    const RECT r = windowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ((r.left + r.right) / 2, 640);
    const auto sent = InputLog::Get().Inputs();
    const bool escaped = std::any_of(sent.begin(), sent.end(), isEscape);
    EXPECT_EQ(escaped, c.want_escape);
    if (escaped) {
      // Escape first, the release after it.
      const auto esc = std::find_if(sent.begin(), sent.end(), isEscape);
      const auto up = std::find_if(sent.begin(), sent.end(), isLeftUp);
      EXPECT_LT(esc, up);
    }
    // The window hides first in the step that ends the handoff: a round
    // trip through the drag thread waits for the rest of that step.
    std::promise<void> drained;
    ASSERT_TRUE(engine->RunOnDragThread([&] { drained.set_value(); }));
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(probe->Files().empty()) << "the probe's files end with the handoff";
  }
}

TEST(DragHandoff, ADragOfTextGivesNoFilesAndNoDropEffect) {
  base::win::ScopedProcOverride keep(win::RegisterDragDrop, &keepTarget);
  base::win::ScopedProcOverride cursor(win::GetCursorPos, &fakeCursor);
  FakeInput input;
  g_cursor_x = 20;
  g_cursor_y = 300;
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  HWND hwnd = static_cast<HWND>(engine->Window());
  auto probe = engine->Probe();
  ShellDragData text({});
  probe->Watch(0, 300);
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) != 0; }));
  EXPECT_EQ(playStep(*engine, LoopStep::kEnter, &text), static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(playStep(*engine, LoopStep::kOver, &text), static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_TRUE(probe->Files().empty());
  probe->Stop();
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd) == 0; }));
  for (const INPUT& in : InputLog::Get().Inputs()) EXPECT_FALSE(isLeftUp(in) || isEscape(in));
}

}  // namespace
}  // namespace platform::win
