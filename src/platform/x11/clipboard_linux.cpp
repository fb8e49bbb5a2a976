// The X11 CLIPBOARD selection, owned and read by a thread of its own with a
// hidden window on its own connection. Callers hand it requests through a
// queue and wait at most 5 s for each answer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/check.h"
#include "base/queue.h"
#include "base/system.h"
#include "base/thread_checker.h"
#include "base/try.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "platform/linux/clip_backend_linux.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOwnerWait = 2s;
constexpr int kIdleWaitMs = 1000;
constexpr auto kReconnectPause = 1s;
// Reads rotate over a few properties, and every notice must name the one in
// use, so a late answer to an abandoned read is never taken for the next.
constexpr const char* kReadProps[] = {"KESTRELPASS_CLIP", "KESTRELPASS_CLIP1", "KESTRELPASS_CLIP2",
                                      "KESTRELPASS_CLIP3"};
constexpr long kMaxPropLongs = 0x800000;  // 32 MiB in 32-bit units

// An error with a translated text.
base::Error Text(std::string_view translated) { return base::Error(std::string(translated)); }

struct ClipResult {
  std::string data;
  bool ok = false;
  std::optional<base::Error> err;
  bool latin1 = false;  // the owner answered with type STRING, whatever was asked
};

struct Request {
  std::string read;                                        // the target, for a read
  std::vector<std::pair<std::string, std::string>> write;  // the targets, for a write
  bool is_write = false;
  // One place: the thread never waits for a caller, and a caller that gave
  // up leaves the late answer here.
  std::shared_ptr<base::Queue<ClipResult>> result = std::make_shared<base::Queue<ClipResult>>(1);
};

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) base::utf8::Append(out, c);
  return out;
}

// STRING is ISO Latin-1: characters outside it become '?'.
std::string Utf8ToLatin1(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    auto d = base::utf8::Decode(in);
    in.remove_prefix(d.size ? d.size : 1);
    out.push_back(d.rune <= 0xFF ? static_cast<char>(d.rune) : '?');
  }
  return out;
}

// The thread's own X state; touched by the clipboard thread only, which
// makes it and uses it (an X connection belongs to one thread).
class Session {
 public:
  Session(const X11Lib& x, const X11ClipLib& c, std::atomic<uint64_t>& seq, std::atomic<uint64_t>& own_gen,
          std::atomic<bool>& owned)
      : x_(x), c_(c), seq_(seq), own_gen_(own_gen), owned_(owned) {
    thread_.Attach();
  }

  ~Session() {
    KP_DCHECK_ON_THREAD(thread_);
    owned_.store(false);
  }

  bool Open(const std::string& display) {
    KP_DCHECK_ON_THREAD(thread_);
    conn_ = X11Conn::Open(display);
    if (!conn_) return false;
    dpy_ = conn_->Dpy();
    int err = 0;
    if (!x_.XFixesQueryExtension(dpy_, &fixes_base_, &err)) return false;
    win_ = c_.XCreateSimpleWindow(dpy_, conn_->Root(), 0, 0, 1, 1, 0, 0, 0);
    c_.XSelectInput(dpy_, win_, PropertyChangeMask);
    clipboard_ = Intern("CLIPBOARD");
    x_.XFixesSelectSelectionInput(dpy_, conn_->Root(), clipboard_, XFixesSetSelectionOwnerNotifyMask);
    x_.XFlush(dpy_);
    return true;
  }

  bool Dead() const { return conn_->Dead(); }
  int Fd() const { return x_.XConnectionNumber(dpy_); }
  bool Pending() { return !Dead() && x_.XPending(dpy_) > 0; }

  void HandlePending() {
    KP_DCHECK_ON_THREAD(thread_);
    XEvent ev;
    while (Pending()) {
      x_.XNextEvent(dpy_, &ev);
      Handle(ev);
    }
  }

  ClipResult Write(const std::vector<std::pair<std::string, std::string>>& targets) {
    KP_DCHECK_ON_THREAD(thread_);
    std::map<::Atom, std::string> own;
    for (const auto& [name, bytes] : targets) own[Intern(name)] = bytes;
    own_ = std::move(own);
    c_.XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    x_.XFlush(dpy_);
    if (c_.XGetSelectionOwner(dpy_, clipboard_) == win_ && !Dead()) {
      own_gen_.fetch_add(1);
      owned_.store(true);
      return ClipResult{{}, true, std::nullopt};
    }
    own_.reset();
    owned_.store(false);
    return ClipResult{{}, false, Text(i18n::T("클립보드를 차지하지 못했습니다"))};
  }

  ClipResult Read(const std::string& target) {
    KP_DCHECK_ON_THREAD(thread_);
    ::Window owner = c_.XGetSelectionOwner(dpy_, clipboard_);
    if (owner == 0) return {};
    const ::Atom want = Intern(target);
    if (owner == win_ && own_) {
      auto it = own_->find(want);
      if (it == own_->end()) return {};
      return ClipResult{it->second, true, std::nullopt};
    }
    const ::Atom prop = Intern(kReadProps[next_prop_]);
    next_prop_ = (next_prop_ + 1) % std::size(kReadProps);
    c_.XDeleteProperty(dpy_, win_, prop);
    c_.XConvertSelection(dpy_, clipboard_, want, prop, win_, CurrentTime);
    x_.XFlush(dpy_);
    ::Atom got_prop = 0;
    bool answered = WaitEvent(SelectionNotify, kOwnerWait, [&](const XEvent& ev) {
      const XSelectionEvent& s = ev.xselection;
      if (s.requestor != win_ || s.selection != clipboard_ || s.target != want) return false;
      if (s.property != prop && s.property != 0) return false;
      got_prop = s.property;
      return true;
    });
    if (!answered) return ClipResult{{}, false, Text(i18n::T("클립보드 응답이 없습니다"))};
    if (got_prop == 0) return {};  // the owner refused the target

    Prop first = GetProp(prop);
    if (first.type != Intern("INCR")) {
      // Cut short by the read limit: not the whole content.
      if (first.bytes_after > 0) return ClipResult{{}, false, ErrClipboardTooBig()};
      return ClipResult{std::move(first.bytes), true, std::nullopt, first.type == XA_STRING};
    }
    // Incremental: deleting the first property (done above) asks the owner
    // for the chunks; an empty chunk ends the transfer.
    std::string data;
    bool latin1 = false;
    for (;;) {
      bool more = WaitEvent(PropertyNotify, kOwnerWait, [&](const XEvent& ev) {
        const XPropertyEvent& p = ev.xproperty;
        return p.window == win_ && p.atom == prop && p.state == PropertyNewValue;
      });
      if (!more) return ClipResult{{}, false, Text(i18n::T("클립보드 내용을 다 받지 못했습니다"))};
      Prop chunk = GetProp(prop);
      if (chunk.bytes.empty()) break;
      if (data.size() + chunk.bytes.size() > kClipMaxRead || chunk.bytes_after > 0) {
        // The rest is left unread: the owner stops once nobody deletes the
        // property, and the next read uses another one.
        return ClipResult{{}, false, ErrClipboardTooBig()};
      }
      data += chunk.bytes;
      latin1 = chunk.type == XA_STRING;
    }
    return ClipResult{std::move(data), true, std::nullopt, latin1};
  }

 private:
  struct Prop {
    ::Atom type = 0;
    std::string bytes;
    unsigned long bytes_after = 0;
  };

  ::Atom Intern(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    ::Atom a = x_.XInternAtom(dpy_, name.c_str(), False);
    if (a != 0) atoms_[name] = a;
    return a;
  }

  void Handle(XEvent& ev) {
    if (ev.type == fixes_base_ + XFixesSelectionNotify) {
      seq_.fetch_add(1);
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      // Another program took CLIPBOARD: we no longer hold it, even should its
      // SelectionClear be late.
      if (n.selection == clipboard_ && n.owner != win_) LostOwnership();
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_) LostOwnership();
        break;
      case SelectionRequest:
        Serve(ev.xselectionrequest);
        break;
      default:
        break;
    }
  }

  // A notice that someone else owns CLIPBOARD may be older than our latest
  // write: the server has the last word.
  void LostOwnership() {
    if (!own_ || c_.XGetSelectionOwner(dpy_, clipboard_) == win_) return;
    own_.reset();
    owned_.store(false);
  }

  // Answers another program's request for our data: the whole data in one
  // property change, never incrementally.
  void Serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = 0;
    if (own_ && req.selection == clipboard_) {
      const ::Atom prop = req.property != 0 ? req.property : req.target;
      if (req.target == Intern("TARGETS")) {
        std::vector<long> list;
        list.push_back(static_cast<long>(Intern("TARGETS")));
        for (const auto& [atom, bytes] : *own_) list.push_back(static_cast<long>(atom));
        c_.XChangeProperty(dpy_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = prop;
      } else if (auto it = own_->find(req.target); it != own_->end() && it->second.size() <= INT_MAX) {
        ::Atom type = req.target;
        const std::string* bytes = &it->second;
        std::string latin1;
        if (req.target == XA_STRING) {
          latin1 = Utf8ToLatin1(*bytes);
          bytes = &latin1;
        } else if (req.target == Intern("TEXT")) {
          type = Intern("UTF8_STRING");  // TEXT names no encoding; the reply says which
        }
        c_.XChangeProperty(dpy_, req.requestor, prop, type, 8, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
        reply.property = prop;
      }
    }
    c_.XSendEvent(dpy_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    x_.XFlush(dpy_);
  }

  // Waits for an event of `type` that `match` accepts; every other event is
  // handled meanwhile, so other programs' requests are still served.
  template <class Match>
  bool WaitEvent(int type, SteadyClock::duration limit, Match match) {
    const auto end = SteadyClock::now() + limit;
    XEvent ev;
    while (SteadyClock::now() < end && !Dead()) {
      if (!Pending()) {
        pollfd pfd{Fd(), POLLIN, 0};
        poll(&pfd, 1, 20);
        continue;
      }
      x_.XNextEvent(dpy_, &ev);
      if (ev.type == type && match(ev)) return true;
      Handle(ev);
    }
    return false;
  }

  Prop GetProp(::Atom prop) {
    Prop out;
    ::Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (c_.XGetWindowProperty(dpy_, win_, prop, 0, kMaxPropLongs, True, AnyPropertyType, &type, &format, &n, &after,
                              &data) != Success) {
      return out;
    }
    if (data) {
      // Format 32 items are handed over as longs.
      size_t size = format == 32 ? n * sizeof(long) : n * static_cast<size_t>(format) / 8;
      out.type = type;
      out.bytes.assign(reinterpret_cast<const char*>(data), size);
      out.bytes_after = after;
      c_.XFree(data);
    }
    return out;
  }

  const X11Lib& x_;
  const X11ClipLib& c_;
  std::atomic<uint64_t>& seq_;
  std::atomic<uint64_t>& own_gen_;
  std::atomic<bool>& owned_;
  base::ThreadChecker thread_;  // The clipboard thread, which made the session.
  std::unique_ptr<X11Conn> conn_;
  Display* dpy_ = nullptr;
  ::Window win_ = 0;
  ::Atom clipboard_ = 0;
  int fixes_base_ = 0;
  std::unordered_map<std::string, ::Atom> atoms_;
  std::optional<std::map<::Atom, std::string>> own_;  // present while we own CLIPBOARD
  size_t next_prop_ = 0;
};

class X11ClipBackend final : public ClipBackend {
 public:
  X11ClipBackend(std::string display, std::chrono::milliseconds caller_wait, const X11ClipLib& c)
      : display_(std::move(display)), caller_wait_(caller_wait), c_(c) {}

  ~X11ClipBackend() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      Wake();
      thread_.join();
    }
  }

  base::Result<void> Start() {
    wake_ = TRY(base::system::Pipe(O_CLOEXEC | O_NONBLOCK));
    std::promise<bool> ready;
    auto answer = ready.get_future();
    try {
      thread_ = std::jthread([this, ready = std::move(ready)](std::stop_token stop) mutable { Run(stop, ready); });
    } catch (const std::system_error& e) {
      return base::Fail(base::Error::FromSyscall("pthread_create", e.code().value()));
    }
    if (!answer.get()) return base::Fail(Text(i18n::T("클립보드를 쓸 수 없습니다")));
    return {};
  }

  // ClipBackend
  uint64_t Seq() override { return seq_.load(); }
  uint64_t OwnGen() const override { return own_gen_.load(); }
  bool Owned() const override { return owned_.load(); }

  base::Result<std::optional<std::string>> ReadText() override {
    // STRING is Latin-1, also when an owner answers a UTF8_STRING request
    // with it.
    ClipResult r = Read("UTF8_STRING");
    if (r.err) return base::Fail(*r.err);
    if (!r.ok) {
      r = Read("STRING");
      if (r.err) return base::Fail(*r.err);
      if (!r.ok) return std::optional<std::string>();
      r.latin1 = true;
    }
    if (r.latin1) return std::optional(Latin1ToUtf8(r.data));
    return std::optional(std::move(r.data));
  }

  base::Result<void> WriteText(const std::string& text) override {
    return Write({{"UTF8_STRING", text},
                  {"STRING", text},
                  {"TEXT", text},
                  {"text/plain;charset=utf-8", text},
                  {"text/plain", text}});
  }

  base::Result<std::optional<std::string>> ReadUriList() override {
    ClipResult r = Read("text/uri-list");
    if (r.err) return base::Fail(*r.err);
    if (!r.ok) return std::optional<std::string>();
    return std::optional(std::move(r.data));
  }

  base::Result<void> WriteFiles(const ClipFiles& files) override {
    return Write({{"text/uri-list", files.uri_list},
                  {"x-special/gnome-copied-files", files.gnome},
                  {"UTF8_STRING", files.plain}});
  }

 private:
  ClipResult Read(const std::string& target) {
    auto req = std::make_shared<Request>();
    req->read = target;
    return Do(std::move(req));
  }

  base::Result<void> Write(std::vector<std::pair<std::string, std::string>> targets) {
    auto req = std::make_shared<Request>();
    req->is_write = true;
    req->write = std::move(targets);
    ClipResult r = Do(std::move(req));
    if (r.err) return base::Fail(*r.err);
    return {};
  }

  ClipResult Do(std::shared_ptr<Request> req) {
    auto result = req->result;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(req));
    }
    Wake();
    auto r = result->Recv(std::stop_token{}, SteadyClock::now() + caller_wait_);
    if (!r) return ClipResult{{}, false, Text(i18n::T("클립보드 응답이 없습니다"))};
    return std::move(*r);
  }

  void Wake() { [[maybe_unused]] auto n = write(wake_.write.Get(), "w", 1); }

  void Drain() {
    char buf[64];
    while (read(wake_.read.Get(), buf, sizeof buf) > 0) {
    }
  }

  std::vector<std::shared_ptr<Request>> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }

  void Run(std::stop_token stop, std::promise<bool>& ready) {
    bool first = true;
    while (!stop.stop_requested()) {
      {
        Session s(X11(), c_, seq_, own_gen_, owned_);
        const bool open = s.Open(display_);
        if (first) {
          first = false;
          ready.set_value(open);
          if (!open) return;
        }
        if (open) Serve(s, stop);
      }  // closed here: nothing is owned any more
      // The server went away (or cannot be reached yet): answer what waits
      // and try again a little later.
      const auto until = SteadyClock::now() + kReconnectPause;
      while (!stop.stop_requested() && SteadyClock::now() < until) {
        for (auto& req : Take())
          req->result->TrySend(ClipResult{{}, false, Text(i18n::T("클립보드를 쓸 수 없습니다"))});
        pollfd pfd{wake_.read.Get(), POLLIN, 0};
        poll(&pfd, 1, 100);
        Drain();
      }
    }
  }

  void Serve(Session& s, std::stop_token stop) {
    while (!stop.stop_requested() && !s.Dead()) {
      s.HandlePending();
      for (auto& req : Take()) {
        ClipResult r = req->is_write ? s.Write(req->write) : s.Read(req->read);
        req->result->TrySend(std::move(r));
      }
      if (s.Pending()) continue;
      pollfd pfd[2] = {{s.Fd(), POLLIN, 0}, {wake_.read.Get(), POLLIN, 0}};
      poll(pfd, 2, kIdleWaitMs);
      Drain();
    }
  }

  const std::string display_;
  const std::chrono::milliseconds caller_wait_;
  const X11ClipLib& c_;
  std::atomic<uint64_t> seq_{0};
  std::atomic<uint64_t> own_gen_{0};
  std::atomic<bool> owned_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Request>> queue_;  // Guarded by mu_.
  base::system::PipeEnds wake_;                  // Wakes the thread: a request waits, or a stop.
  std::jthread thread_;                          // last: ends before the members it uses go
};

}  // namespace

base::Result<std::unique_ptr<ClipBackend>> NewX11ClipBackend(const std::string& display,
                                                             std::chrono::milliseconds caller_wait) {
  const X11ClipLib* c = TRY(LoadX11Clip());
  // Without the owner-change notices of libXfixes there is no clipboard.
  if (!X11().XFixesSelectSelectionInput) return base::Fail(Text(i18n::T("클립보드를 쓸 수 없습니다")));
  auto backend = std::make_unique<X11ClipBackend>(display, caller_wait, *c);
  TRY(backend->Start());
  return std::unique_ptr<ClipBackend>(std::move(backend));
}

}  // namespace platform
