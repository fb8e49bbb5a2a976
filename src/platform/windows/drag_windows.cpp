#include "platform/windows/drag_windows.h"

#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shlobj.h>

#include <chrono>
#include <cwctype>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/task.h"
#include "base/thread_checker.h"
#include "base/win_text.h"
#include "platform/windows/clipboard_windows.h"
#include "platform/windows/drag_steps.h"
#include "platform/windows/elevation_windows.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/overlay_windows.h"
#include "platform/windows/procs_windows.h"
#include "term/term.h"

namespace platform::win {
namespace {

// The private messages of the drag window.
constexpr UINT kMsgWatch = WM_APP + 0x41;    // wParam x, lParam y
constexpr UINT kMsgStop = WM_APP + 0x42;     // none
constexpr UINT kMsgHandoff = WM_APP + 0x43;  // none
constexpr UINT kMsgBegin = WM_APP + 0x44;    // none
constexpr UINT kMsgWork = WM_APP + 0x45;     // queued work (RunOnDragThread)
// Time between tries to post the quit message.
constexpr auto kQuitGap = std::chrono::milliseconds(50);
constexpr UINT kVkEscape = 0x1B;
constexpr int kVkLeftButton = 0x01;
constexpr HRESULT kDropped = 0x00040100L;         // DRAGDROP_S_DROP
constexpr HRESULT kCancelled = 0x00040101L;       // DRAGDROP_S_CANCEL
constexpr HRESULT kDefaultCursors = 0x00040102L;  // DRAGDROP_S_USEDEFAULTCURSORS

}  // namespace

// The drop target and drop source live as long as the engine's state; the
// system's reference counts are answered but never free them, since the
// window and the drag loop that hold them end before the state does.
class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(DragEngine::State& s) : s_(s) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

 private:
  DragEngine::State& s_;
};

class DropSource final : public IDropSource {
 public:
  explicit DropSource(DragEngine::State& s) : s_(s) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape_pressed, DWORD keys) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return kDefaultCursors; }

 private:
  DragEngine::State& s_;
};

// The Win32 side of the steps.
class WinDragSystem final : public DragSystem {
 public:
  explicit WinDragSystem(DragEngine::State& s) : s_(s) {}
  bool Post(DragMsg msg, int32_t x, int32_t y) override;
  void Spawn(std::function<void()> fn) override;
  void SendEscape() override {
    SendKey(kVkEscape, 1, 0);
    SendKey(kVkEscape, 1, kKeyUp);
  }
  std::optional<geom::Point> Cursor() override {
    POINT p{};
    if (GetCursorPos(&p) == 0) return std::nullopt;
    return geom::Point{p.x, p.y};
  }
  void Show(const DragRect& r) override;
  void Hide() override;
  void ZeroMove() override { SendMouse(0, 0, 0, kMouseMove); }
  void LeftUp() override { SendMouse(0, 0, 0, kMouseLeftUp); }
  void StartTimer(DragTimer timer, base::Duration period) override;
  void StopTimer(DragTimer timer) override;
  bool MakeData(const DragRequest& request) override;
  void ReleaseData() override;
  DragLoopEnd RunDrag() override;
  bool LeftHeld() override { return (GetAsyncKeyState(kVkLeftButton) & 0x8000) != 0; }
  bool Elevated() override { return platform::Elevated(); }
  void Trace(const std::string& line) override { term::Debugf("%s", line); }

 private:
  DragEngine::State& s_;
};

struct DragEngine::State {
  explicit State(DragEngineOptions o)
      : options(std::move(o)),
        clock(options.clock != nullptr ? *options.clock : base::RealClock()),
        system(*this),
        steps(system, clock),
        target(*this),
        source(*this) {}

  const DragEngineOptions options;
  base::Clock& clock;
  WinDragSystem system;
  DragSteps steps;
  DropTarget target;
  DropSource source;
  // Written by the drag thread before it answers Start, read-only after.
  Overlay window;
  DWORD thread_id = 0;
  bool ole = false;
  bool drop_target = false;
  std::atomic<bool> loop_ended{false};
  // Only on the drag thread.
  IDataObject* data = nullptr;
  base::ThreadChecker drag_thread;

  std::mutex work_mu;                      // a leaf
  std::deque<std::function<void()>> work;  // Guarded by work_mu.

  // The tasks that call done and inject Escape; joined before the thread.
  base::TaskGroup tasks;
  std::jthread thread;
};

namespace {

std::vector<std::string> dataFiles(IDataObject* data) {
  if (data == nullptr) return {};
  FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->GetData(&fmt, &medium) != S_OK) return {};
  std::vector<std::string> out;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    // The list comes from another program: the clipboard's reader checks
    // its size before it reads, and refuses a list that ends early.
    if (auto paths = HdropPaths(static_cast<HDROP>(medium.hGlobal))) out = std::move(*paths);
  }
  ReleaseStgMedium(&medium);
  return out;
}

LRESULT CALLBACK dragProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The engine's state, which its window carries; none for the messages
  // before the window's creation has handed it over.
  auto* s = static_cast<DragEngine::State*>(OverlayContext(hwnd, msg, lparam));
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  KP_DCHECK_ON_THREAD(s->drag_thread);
  switch (msg) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_TIMER:
      if (wparam == static_cast<WPARAM>(DragTimer::kHandoff) || wparam == static_cast<WPARAM>(DragTimer::kBegin)) {
        s->steps.OnTimer(static_cast<DragTimer>(wparam));
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (s->steps.OnLeftDown()) return 0;
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    case kMsgWatch:
      s->steps.OnWatch(UnpackCoord(wparam), UnpackCoord(static_cast<std::uint64_t>(lparam)));
      return 0;
    case kMsgStop:
      s->steps.OnStop();
      return 0;
    case kMsgHandoff:
      s->steps.OnHandoff();
      return 0;
    case kMsgBegin:
      s->steps.OnBegin();
      return 0;
    case kMsgWork: {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(s->work_mu);
        work.swap(s->work);
      }
      for (auto& fn : work) fn();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

bool make(DragEngine::State& s) {
  // A negative answer is a failure; S_FALSE (already initialised) is not.
  if (OleInitialize(nullptr) < 0) return false;
  s.ole = true;
  // Without its alpha of 1 the window would show, or not be hit by the
  // pointer and so take no drag: no engine then.
  s.window = MakeOverlay(DragEngine::kWindowName, dragProc, nullptr, kProbeSize, kProbeSize, &s);
  if (s.window.hwnd == nullptr || !s.window.layered) return false;
  if (RegisterDragDrop(s.window.hwnd, &s.target) != S_OK) return false;
  s.drop_target = true;
  return true;
}

void finish(DragEngine::State& s) {
  if (s.data != nullptr) {
    s.data->Release();
    s.data = nullptr;
  }
  if (s.drop_target) RevokeDragDrop(s.window.hwnd);
  DestroyOverlay(s.window);
  if (s.ole) OleUninitialize();
  s.drop_target = s.ole = false;
}

void run(DragEngine::State& s, std::promise<bool> ready) {
  s.drag_thread.Attach();
  s.steps.AttachDragThread();
  s.thread_id = GetCurrentThreadId();
  if (!make(s)) {
    finish(s);
    s.window.hwnd = nullptr;
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  ServeMessages();
  s.loop_ended = true;
  finish(s);
}

// The engine as the Controller sees it at an edge.
class EdgeProbe final : public core::DragProbe {
 public:
  explicit EdgeProbe(DragSteps& steps) : steps_(steps) {}
  std::vector<std::string> Files() override { return steps_.Files(); }
  void Handoff() override { steps_.Handoff(); }
  void Press() override {}
  void Stop() override { steps_.Stop(); }
  void Watch(std::int32_t x, std::int32_t y) override { steps_.Watch(x, y); }

 private:
  DragSteps& steps_;
};

}  // namespace

// ---- Drop target and drop source

HRESULT DropTarget::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDropTarget))) {
    *out = static_cast<IDropTarget*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) {
  const uint32_t got =
      s_.steps.OnDragEnter([data] { return dataFiles(data); }, pt.x, pt.y, effect != nullptr ? *effect : 0);
  if (effect != nullptr) *effect = got;
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL pt, DWORD* effect) {
  const uint32_t got = s_.steps.OnDragOver(pt.x, pt.y, effect != nullptr ? *effect : 0);
  if (effect != nullptr) *effect = got;
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  s_.steps.OnDragLeave();
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject*, DWORD, POINTL, DWORD* effect) {
  const uint32_t got = s_.steps.OnDrop();
  if (effect != nullptr) *effect = got;
  return S_OK;
}

HRESULT DropSource::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDropSource))) {
    *out = static_cast<IDropSource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT DropSource::QueryContinueDrag(BOOL escape_pressed, DWORD keys) {
  switch (s_.steps.QueryContinue(escape_pressed != 0, (keys & MK_LBUTTON) != 0)) {
    case DragContinue::kCancel:
      return kCancelled;
    case DragContinue::kContinue:
      return S_OK;
    case DragContinue::kDrop:
      break;
  }
  return kDropped;
}

// ---- The Win32 side of the steps

bool WinDragSystem::Post(DragMsg msg, int32_t x, int32_t y) {
  if (s_.window.hwnd == nullptr) return false;
  UINT id = kMsgStop;
  switch (msg) {
    case DragMsg::kWatch:
      id = kMsgWatch;
      break;
    case DragMsg::kStop:
      id = kMsgStop;
      break;
    case DragMsg::kHandoff:
      id = kMsgHandoff;
      break;
    case DragMsg::kBegin:
      id = kMsgBegin;
      break;
  }
  return PostMessageW(s_.window.hwnd, id, static_cast<WPARAM>(PackCoord(x)), static_cast<LPARAM>(PackCoord(y))) != 0;
}

void WinDragSystem::Spawn(std::function<void()> fn) {
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  if (s_.tasks.Go("drag", [shared](std::stop_token) { (*shared)(); })) return;
  // Without a task (the engine is going) the call still comes, once, here:
  // a done that never came would leave its caller waiting.
  (*shared)();
}

void WinDragSystem::Show(const DragRect& r) {
  SetWindowPos(s_.window.hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void WinDragSystem::Hide() { ShowWindow(s_.window.hwnd, SW_HIDE); }

void WinDragSystem::StartTimer(DragTimer timer, base::Duration period) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
  SetTimer(s_.window.hwnd, static_cast<UINT_PTR>(timer), static_cast<UINT>(ms), nullptr);
}

void WinDragSystem::StopTimer(DragTimer timer) { KillTimer(s_.window.hwnd, static_cast<UINT_PTR>(timer)); }

bool WinDragSystem::MakeData(const DragRequest& request) {
  if (s_.data != nullptr) {
    s_.data->Release();
    s_.data = nullptr;
  }
  if (request.set) {
    if (s_.options.virtual_data) s_.data = s_.options.virtual_data(request.set);
  } else {
    s_.data = ShellDataObject(request.paths);
  }
  return s_.data != nullptr;
}

void WinDragSystem::ReleaseData() {
  if (s_.data == nullptr) return;
  s_.data->Release();
  s_.data = nullptr;
}

DragLoopEnd WinDragSystem::RunDrag() {
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = SHDoDragDrop(s_.window.hwnd, s_.data, &s_.source, DROPEFFECT_COPY, &effect);
  if (hr != kDropped && hr != kCancelled) {
    term::Debugf("끌어 놓기: 시스템의 끌기가 실패로 끝남: %s", base::win::ErrorText(static_cast<unsigned long>(hr)));
  }
  return DragLoopEnd{.dropped = hr == kDropped, .effect = static_cast<uint32_t>(effect)};
}

// ---- The engine

DragEngine::DragEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DragEngine> DragEngine::Start(DragEngineOptions options) {
  auto state = std::make_unique<State>(std::move(options));
  std::promise<bool> ready;
  std::future<bool> made = ready.get_future();
  state->thread = std::jthread([s = state.get(), ready = std::move(ready)]() mutable { run(*s, std::move(ready)); });
  if (!made.get()) {
    state->thread.join();
    return nullptr;
  }
  return std::unique_ptr<DragEngine>(new DragEngine(std::move(state)));
}

DragEngine::~DragEngine() {
  // The tasks first: a done callback may still be running.
  state_->tasks.Stop();
  state_->tasks.Join();
  // The quit message ends the loop; the thread then revokes the drop target
  // and destroys the window and the class. A post fails on a full queue,
  // which the loop is emptying, and once the loop has ended by itself.
  while (!state_->loop_ended && PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0) == 0) {
    std::this_thread::sleep_for(kQuitGap);
  }
  if (state_->thread.joinable()) state_->thread.join();
}

std::shared_ptr<core::DragProbe> DragEngine::Probe() {
  // The probe borrows the steps; the engine outlives every user of it (the
  // desktop owns it for the whole run).
  return std::make_shared<EdgeProbe>(state_->steps);
}

void DragEngine::Cancel() { state_->steps.Cancel(); }

bool DragEngine::VirtualFiles() { return static_cast<bool>(state_->options.virtual_data); }

void DragEngine::Begin(const std::vector<std::string>& paths, DragPress press, DragDone done) {
  state_->steps.Begin(DragRequest{.paths = paths, .set = nullptr, .press = std::move(press), .done = std::move(done)});
}

void DragEngine::BeginVirtual(std::shared_ptr<vfile::Set> set, DragPress press, DragDone done) {
  if (!set || !state_->options.virtual_data) {
    if (done) done(false);
    return;
  }
  state_->steps.Begin(
      DragRequest{.paths = {}, .set = std::move(set), .press = std::move(press), .done = std::move(done)});
}

bool DragEngine::RunOnDragThread(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->work_mu);
    state_->work.push_back(std::move(fn));
  }
  if (PostMessageW(state_->window.hwnd, kMsgWork, 0, 0) != 0) return true;
  std::lock_guard lock(state_->work_mu);
  state_->work.pop_back();
  return false;
}

void* DragEngine::Window() const { return state_->window.hwnd; }

// ---- The shell's data object of real files

namespace {

// The folder part of a path ("C:\\a\\b.txt" -> "C:\\a"; a drive's root
// keeps its separator, which the shell needs).
std::wstring folderOf(const std::wstring& path) {
  const auto pos = path.find_last_of(L"\\/");
  if (pos == std::wstring::npos) return {};
  std::wstring folder = path.substr(0, pos);
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return folder;
}

bool sameFolder(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

}  // namespace

IDataObject* ShellDataObject(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  std::vector<std::wstring> wide;
  for (const std::string& p : paths) {
    auto w = base::win::Widen(p);
    if (!w) return nullptr;
    wide.push_back(std::move(*w));
  }
  const std::wstring folder = folderOf(wide[0]);
  if (folder.empty()) return nullptr;
  // Every list made here is freed on the way out, also on failure.
  std::vector<PIDLIST_ABSOLUTE> made;
  auto freeAll = [&made] {
    for (PIDLIST_ABSOLUTE l : made) ILFree(l);
  };
  PIDLIST_ABSOLUTE parent = ILCreateFromPathW(folder.c_str());
  if (parent == nullptr) return nullptr;
  made.push_back(parent);
  std::vector<PCUITEMID_CHILD> items;
  for (const std::wstring& p : wide) {
    if (!sameFolder(folderOf(p), folder)) {
      freeAll();
      return nullptr;
    }
    PIDLIST_ABSOLUTE full = ILCreateFromPathW(p.c_str());
    if (full == nullptr) {
      freeAll();
      return nullptr;
    }
    made.push_back(full);
    items.push_back(reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(reinterpret_cast<PCUIDLIST_RELATIVE>(full))));
  }
  IDataObject* obj = nullptr;
  const HRESULT hr = SHCreateDataObject(parent, static_cast<UINT>(items.size()), items.data(), nullptr,
                                        __uuidof(IDataObject), reinterpret_cast<void**>(&obj));
  freeAll();
  if (hr < 0 || obj == nullptr) return nullptr;
  return obj;
}

}  // namespace platform::win
