#include "platform/wayland/injector_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "base/task.h"
#include "base/thread_checker.h"
#include "base/try.h"
#include "config/files.h"
#include "ei/client.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "platform/linux/portal_linux.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/wayland/zones_linux.h"
#include "term/term.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string ReadToken(const std::filesystem::path& file) {
  if (file.empty()) return {};
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  // A token is short; a huge file is not one of ours.
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 64 * 1024) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return Trim(std::move(text));
}

// Replaces the file's content with the token, readable by the user alone.
void SaveToken(const std::filesystem::path& file, const std::string& token) {
  if (file.empty()) return;
  // A folder that cannot be made makes the open below fail.
  static_cast<void>(config::detail::MakeDirs(file.parent_path()));
  const std::filesystem::path tmp = file.string() + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < token.size()) {
    const ssize_t n = write(fd, token.data() + done, token.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) unlink(tmp.c_str());
}

std::optional<std::uint32_t> ButtonCode(input::Button b) {
  switch (b) {
    case input::Button::Left:
      return 272;
    case input::Button::Right:
      return 273;
    case input::Button::Middle:
      return 274;
    case input::Button::X1:
      return 275;
    case input::Button::X2:
      return 276;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> SessionHandle(const PortalResults& results) {
  auto it = results.find("session_handle");
  if (it == results.end()) return std::nullopt;
  std::optional<std::string> s = it->second.Text();
  if (!s || s->empty()) return std::nullopt;
  return s;
}

class WlInjector final : public input::Injector {
 public:
  WlInjector(std::shared_ptr<WaylandState> state, WlInjectorOptions options)
      : state_(std::move(state)), options_(std::move(options)) {
    Start();
  }
  ~WlInjector() override {
    tasks_.Stop();
    std::shared_ptr<ei::Client> cli;
    std::shared_ptr<Portal> opening;
    {
      std::lock_guard lock(mu_);
      cli = std::move(cli_);
      opening = opening_;
    }
    if (cli) cli->Close();
    // An open may be waiting for the user's answer to a portal dialog.
    if (opening) opening->Cancel();
    tasks_.Join();
  }

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override {
    state_->injections.Mark();
    std::shared_ptr<ei::Client> cli = Client();
    if (!cli) return;
    const geom::Point off = state_->zones.Offset();
    const float px = static_cast<float>(std::int64_t{x} + off.x) + 0.5f;
    const float py = static_cast<float>(std::int64_t{y} + off.y) + 0.5f;
    if (auto sent = cli->MotionAbsolute(px, py); !sent) WarnOnce(sent.error());
  }
  void Button(input::Button button, bool down) override {
    state_->injections.Mark();
    std::shared_ptr<ei::Client> cli = Client();
    const std::optional<std::uint32_t> code = ButtonCode(button);
    if (!cli || !code) return;
    static_cast<void>(cli->Button(*code, down));
  }
  void Wheel(std::int32_t dx, std::int32_t dy) override {
    state_->injections.Mark();
    std::shared_ptr<ei::Client> cli = Client();
    if (!cli) return;
    // Negating INT32_MIN would overflow; a peer's value is clamped instead.
    const std::int32_t up = dy == INT32_MIN ? INT32_MAX : -dy;
    static_cast<void>(cli->ScrollDiscrete(dx, up));
  }
  void Key(const input::Key& key, bool down) override {
    const std::optional<std::uint16_t> code = keymap::ToLinux(key.usage);
    if (!code) return;
    state_->injections.Mark();
    std::shared_ptr<ei::Client> cli = Client();
    if (!cli) return;
    {
      std::lock_guard lock(mu_);
      if (down) {
        // A peer repeats a held key by pressing it again; the compositor
        // makes its own repeats, so only the first press goes on.
        if (!keys_.insert(*code).second) return;
      } else {
        keys_.erase(*code);
      }
    }
    static_cast<void>(cli->Key(*code, down));
  }

 private:
  std::shared_ptr<ei::Client> Client() {
    bool restart = false;
    std::shared_ptr<ei::Client> cli;
    {
      std::lock_guard lock(mu_);
      if (!cli_ && failed_ && !starting_ && !refused_) {
        failed_ = false;
        restart = true;
      }
      cli = cli_;
    }
    if (restart) Start();
    return cli;
  }

  void Start() {
    {
      std::lock_guard lock(mu_);
      if (starting_) return;
      starting_ = true;
    }
    Step("loop");
    auto started = tasks_.Go("wl-injector", [this](std::stop_token stop) { Loop(stop); });
    if (!started) {
      std::lock_guard lock(mu_);
      starting_ = false;
      failed_ = true;
    }
  }

  void Loop(std::stop_token stop) {
    // One loop runs at a time; a later one may run on another thread.
    loop_thread_.Attach();
    int failures = 0;
    while (!stop.stop_requested()) {
      auto opened = Open(stop);
      if (opened) {
        std::shared_ptr<ei::Client> cli = std::move(*opened);
        {
          std::lock_guard lock(mu_);
          cli_ = cli;
          failed_ = false;
          // Keys held on an earlier session do not exist on this one.
          keys_.clear();
        }
        WlLog("injector: session ready");
        Step("ready");
        cli->Done().Wait(stop);
        {
          std::lock_guard lock(mu_);
          if (cli_ == cli) cli_.reset();
          keys_.clear();
        }
        WlLog("injector: session ended: %v", cli->Err() ? cli->Err()->Text() : std::string("<nil>"));
        Step("ended");
        failures = 0;
      } else {
        WlLog("injector: open failed: %v", opened.error().Text());
        if (PortalDenied(opened.error())) {
          Refused();
          break;
        }
        if (++failures >= options_.max_failures) break;
      }
      if (!base::SleepCtx(stop, options_.retry)) break;
    }
    {
      std::lock_guard lock(mu_);
      failed_ = true;
      starting_ = false;
    }
    Step("rest");
  }

  void Step(std::string_view what) {
    if (options_.on_step) options_.on_step(what);
  }

  // The user said no: tell them once, and stop asking on every peer move.
  void Refused() {
    {
      std::lock_guard lock(mu_);
      refused_ = true;
    }
    if (state_->injections.NoteRefused()) {
      term::Printf(
          "⚠ 원격 입력을 허락하지 않아 다른 PC의 입력을 받을 수 없습니다(다시 시도하려면 KestrelPass를 다시 "
          "실행하세요)");
    }
  }

  base::Result<std::shared_ptr<ei::Client>> Open(std::stop_token stop) {
    KP_DCHECK_ON_THREAD(loop_thread_);
    std::shared_ptr<Portal> portal = TRY(Portal::Open());
    base::ScopeExit forget([this] {
      std::lock_guard lock(mu_);
      opening_.reset();
    });
    {
      // Under the lock that the destructor takes after its stop request:
      // either it finds this portal to cancel, or the stop is seen here.
      std::lock_guard lock(mu_);
      if (stop.stop_requested()) return base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다"))));
      opening_ = portal;
    }
    if (portal->Version(kRemoteDesktop) < 2) {
      return base::Fail(
          base::Error(std::string(i18n::T("이 Linux 화면(Wayland)은 원격 입력(RemoteDesktop 2) 기능이 없습니다"))));
    }
    const std::string session_token = portal->Token();
    PortalResults created =
        TRY(portal->Request(kPortalStepTimeout, kRemoteDesktop, "CreateSession",
                            [session_token](sd_bus_message* m, const std::string& token) {
                              return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                                           "session_handle_token", "s", session_token.c_str());
                            }));
    const std::optional<std::string> session = SessionHandle(created);
    if (!session) return base::Fail(base::Error(std::string(i18n::T("입력 공유 세션을 만들지 못했습니다"))));

    const std::string saved = ReadToken(options_.token_file);
    TRY(portal->Request(kPortalStepTimeout, kRemoteDesktop, "SelectDevices",
                        [&session, saved](sd_bus_message* m, const std::string& token) {
                          if (saved.empty()) {
                            return sd_bus_message_append(m, "oa{sv}", session->c_str(), 3, "handle_token", "s",
                                                         token.c_str(), "types", "u", 3u, "persist_mode", "u", 2u);
                          }
                          return sd_bus_message_append(m, "oa{sv}", session->c_str(), 4, "handle_token", "s",
                                                       token.c_str(), "types", "u", 3u, "persist_mode", "u", 2u,
                                                       "restore_token", "s", saved.c_str());
                        }));
    PortalResults started = TRY(portal->Request(
        kPortalDialogTimeout, kRemoteDesktop, "Start", [&session](sd_bus_message* m, const std::string& token) {
          return sd_bus_message_append(m, "osa{sv}", session->c_str(), "", 1, "handle_token", "s", token.c_str());
        }));
    if (auto it = started.find("restore_token"); it != started.end()) {
      const std::optional<std::string> fresh = it->second.Text();
      if (fresh && !fresh->empty()) SaveToken(options_.token_file, *fresh);
    }
    auto fd = portal->ConnectEis(kRemoteDesktop, *session);
    if (!fd) return base::Fail(i18n::Errf("원격 입력 연결(EIS)을 받지 못했습니다: %w", fd.error()));
    std::unique_ptr<ei::Client> made = TRY(ei::New(fd->Release(), ei::Sender, "KestrelPass"));
    std::shared_ptr<ei::Client> cli(std::move(made));

    // Closing the portal connection ends the portal session; that happens
    // when the EI client ends, or when the injector stops.
    auto watcher = tasks_.Go("wl-injector-session", [cli, portal](std::stop_token st) {
      cli->Done().Wait(st);
      portal->Close();
    });
    if (!watcher) {
      cli->Close();
      return base::Fail(watcher.error());
    }

    const auto deadline = Steady::now() + options_.ready;
    while (!cli->Ready().Fired()) {
      if (cli->Done().Fired()) return base::Fail(cli->Err().value_or(base::Error("EI")));
      if (stop.stop_requested() || Steady::now() >= deadline) {
        cli->Close();
        return base::Fail(base::Error(std::string(i18n::T("원격 입력 장치가 준비되지 않았습니다"))));
      }
      // The client has no single signal for "ready or ended"; look at both
      // often enough that a quick failure is not held up.
      cli->Ready().Wait(stop, std::min(deadline, Steady::now() + std::chrono::milliseconds(50)));
    }
    return cli;
  }

  void WarnOnce(const base::Error& err) {
    {
      std::lock_guard lock(mu_);
      if (warned_) return;
      warned_ = true;
    }
    const std::string line = i18n::Tf("Wayland 입력 만들기: %v", err) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  const std::shared_ptr<WaylandState> state_;
  const WlInjectorOptions options_;
  base::ThreadChecker loop_thread_;  // the connection loop's task
  std::mutex mu_;
  std::set<std::uint16_t> keys_;     // Guarded by mu_.
  std::shared_ptr<ei::Client> cli_;  // Guarded by mu_.
  std::shared_ptr<Portal> opening_;  // Guarded by mu_. The portal of an open in progress.
  bool starting_ = false;            // Guarded by mu_.
  bool failed_ = false;              // Guarded by mu_.
  bool warned_ = false;              // Guarded by mu_.
  bool refused_ = false;             // Guarded by mu_.
  base::TaskGroup tasks_;            // Declared last: ends first.
};

}  // namespace

std::filesystem::path WlTokenFile() {
  const std::filesystem::path dir = config::detail::UserConfigDir();
  if (dir.empty()) return {};
  return dir / "KestrelPass" / "wayland-remote-token";
}

std::unique_ptr<input::Injector> NewWlInjector(std::shared_ptr<WaylandState> state, WlInjectorOptions options) {
  return std::make_unique<WlInjector>(std::move(state), std::move(options));
}

base::Result<std::unique_ptr<input::Injector>> NewWaylandInjector(std::shared_ptr<WaylandState> state) {
  WlInjectorOptions options;
  options.token_file = WlTokenFile();
  return NewWlInjector(std::move(state), std::move(options));
}

}  // namespace platform
