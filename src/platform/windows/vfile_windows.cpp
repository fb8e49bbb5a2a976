#include "platform/windows/vfile_windows.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/task.h"
#include "base/thread_checker.h"
#include "i18n/i18n.h"
#include "platform/windows/dataobject_windows.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// The thread messages of the placement thread: place the pending request;
// take the set off the clipboard and end.
constexpr UINT kMsgPlace = WM_APP + 0x45;
constexpr UINT kMsgEnd = WM_APP + 0x46;
// How long Place waits for the thread.
constexpr auto kPlaceWait = std::chrono::seconds(5);
// Another program may hold the clipboard for a moment.
constexpr int kSetAttempts = 20;
constexpr auto kSetPause = std::chrono::milliseconds(10);
constexpr HRESULT kCantOpen = static_cast<HRESULT>(0x800401D0);  // CLIPBRD_E_CANT_OPEN

base::Error textError(const char* text) { return base::Error(std::string(i18n::T(text))); }

}  // namespace

struct VirtualClipboard::State {
  // One placement asked for and its answer.
  struct Request {
    std::shared_ptr<vfile::Set> set;
    std::optional<base::Result<void>> reply;  // Guarded by mu.
  };

  DWORD thread_id = 0;   // Written before Start answers, read-only after.
  bool running = false;  // Written before Start answers, read-only after.
  base::ThreadChecker ole_thread;
  // The sets' releases run here, so the thread that dropped the last
  // reference never waits for one.
  base::TaskGroup releases;

  std::mutex mu;
  std::condition_variable cv;                     // bound to mu
  std::shared_ptr<Request> pending;               // Guarded by mu.
  HWND owner = nullptr;                           // Guarded by mu.
  std::shared_ptr<const std::atomic<bool>> gone;  // Guarded by mu.
  // The object placed last, while the thread still holds its creation
  // reference; only the placement thread touches it.
  IDataObject* placed = nullptr;

  std::jthread thread;

  void Run(std::promise<bool>& ready);
  void PlacePending();
  // Takes this program's set off the clipboard when it still holds it.
  void Withdraw();
};

void VirtualClipboard::State::Run(std::promise<bool>& ready) {
  ole_thread.Attach();
  const HRESULT init = OleInitialize(nullptr);
  // A thread message queue exists once the thread has asked for a message.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  thread_id = GetCurrentThreadId();
  running = SUCCEEDED(init);
  ready.set_value(running);
  if (!running) return;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kMsgPlace) {
      PlacePending();
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == kMsgEnd) {
      Withdraw();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The thread's apartment ends with the program; OLE's clipboard window
  // goes with the thread.
}

void VirtualClipboard::State::PlacePending() {
  KP_DCHECK_ON_THREAD(ole_thread);
  std::shared_ptr<Request> req;
  {
    std::lock_guard lock(mu);
    req = std::move(pending);
  }
  if (!req) return;
  auto answer = [&](base::Result<void> r) {
    std::lock_guard lock(mu);
    req->reply = std::move(r);
    cv.notify_all();
  };
  std::shared_ptr<vfile::Set> set = req->set;
  auto made = NewVirtualData(set, [this, set] {
    // A failed start leaves the set shown until the program ends: nothing
    // more can be done for it then.
    (void)releases.Go("virtual files released", [set](std::stop_token) { set->Release(); });
  });
  if (!made) {
    answer(base::Fail(made.error()));
    return;
  }
  HRESULT hr = kCantOpen;
  for (int i = 0; i < kSetAttempts; ++i) {
    hr = OleSetClipboard(made->object);
    if (hr != kCantOpen) break;
    std::this_thread::sleep_for(kSetPause);
  }
  if (FAILED(hr)) {
    made->object->Release();
    answer(base::Fail(textError("클립보드에 가상 파일을 넣지 못했습니다")));
    return;
  }
  HWND now = GetClipboardOwner();
  {
    std::lock_guard lock(mu);
    owner = now;
    gone = made->gone;
  }
  // OLE holds references of its own; the creation reference goes.
  made->object->Release();
  answer({});
}

void VirtualClipboard::State::Withdraw() {
  KP_DCHECK_ON_THREAD(ole_thread);
  bool held = false;
  {
    std::lock_guard lock(mu);
    held = owner != nullptr && gone && !gone->load() && GetClipboardOwner() == owner;
  }
  if (held) OleSetClipboard(nullptr);
}

VirtualClipboard::VirtualClipboard(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<VirtualClipboard> VirtualClipboard::Start() {
  auto state = std::make_shared<State>();
  std::promise<bool> ready;
  auto started = ready.get_future();
  State* s = state.get();
  try {
    state->thread = std::jthread([s, &ready] { s->Run(ready); });
  } catch (const std::system_error&) {
    return std::unique_ptr<VirtualClipboard>(new VirtualClipboard(std::move(state)));
  }
  started.wait();
  return std::unique_ptr<VirtualClipboard>(new VirtualClipboard(std::move(state)));
}

VirtualClipboard::~VirtualClipboard() {
  if (state_->running) {
    // Posting fails only when the queue is full; the thread then ends with
    // the program.
    for (int i = 0; i < 100 && PostThreadMessageW(state_->thread_id, kMsgEnd, 0, 0) == 0; ++i) {
      std::this_thread::sleep_for(kSetPause);
    }
  }
  if (state_->thread.joinable()) state_->thread.join();
  state_->releases.Join();
}

bool VirtualClipboard::Running() const { return state_->running; }

base::Result<void> VirtualClipboard::Place(std::shared_ptr<vfile::Set> set) {
  if (!state_->running) return base::Fail(textError("끌어 놓기 창이 없어 가상 파일을 쓸 수 없습니다"));
  auto req = std::make_shared<State::Request>();
  req->set = std::move(set);
  {
    std::lock_guard lock(state_->mu);
    // A request the thread has not taken yet is replaced: only the newest
    // set belongs on the clipboard.
    state_->pending = req;
  }
  if (PostThreadMessageW(state_->thread_id, kMsgPlace, 0, 0) == 0) {
    std::lock_guard lock(state_->mu);
    if (state_->pending == req) state_->pending = nullptr;
    return base::Fail(textError("클립보드에 가상 파일을 넣지 못했습니다"));
  }
  std::unique_lock lock(state_->mu);
  if (!state_->cv.wait_for(lock, kPlaceWait, [&] { return req->reply.has_value(); })) {
    return base::Fail(textError("가상 파일을 클립보드에 넣는 데 너무 오래 걸립니다"));
  }
  return *req->reply;
}

bool VirtualClipboard::Held() {
  HWND owner = nullptr;
  std::shared_ptr<const std::atomic<bool>> gone;
  {
    std::lock_guard lock(state_->mu);
    owner = state_->owner;
    gone = state_->gone;
  }
  return owner != nullptr && gone && !gone->load() && GetClipboardOwner() == owner;
}

bool ExplorerFront() {
  HWND front = GetForegroundWindow();
  if (front == nullptr) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(front, &pid);
  if (pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  wchar_t name[1024];
  DWORD len = 1024;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, name, &len);
  CloseHandle(process);
  if (ok == 0 || len == 0 || len > 1024) return false;
  std::wstring_view path(name, len);
  const size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring_view::npos) path.remove_prefix(cut + 1);
  // The name compared is ASCII: folding ASCII letters is all the case
  // rule a match needs.
  constexpr std::wstring_view kExplorer = L"explorer.exe";
  if (path.size() != kExplorer.size()) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    wchar_t c = path[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kExplorer[i]) return false;
  }
  return true;
}

}  // namespace platform::win
