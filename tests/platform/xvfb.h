// A private Xvfb server for one test fixture, and small XTest helpers that
// drive it from the test's own connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_linux.h"

extern char** environ;

namespace testing_x11 {

// Waits for `cond`, polling, for up to `limit` (generous: the machine may be
// loaded and sanitised).
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class Xvfb {
 public:
  // Starts Xvfb on a free display number of its own choosing (-displayfd,
  // so that concurrent tests never pick the same one), with the given extra
  // arguments, and points DISPLAY at it. Empty on failure (no Xvfb).
  static std::unique_ptr<Xvfb> Start(std::vector<std::string> extra = {}, std::string screen = "1920x1080x24") {
    auto path = platform::LookPath("Xvfb");
    if (!path) return nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                     // Without it the server resets whenever its last client leaves,
                                     // and refuses connections while it does.
                                     "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    int err = posix_spawn(&pid, path->c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err != 0) {
      close(fds[0]);
      return nullptr;
    }
    std::unique_ptr<Xvfb> x(new Xvfb(platform::Child(pid), "", fds[0]));
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) return nullptr;  // the server ended
      number.append(buf, static_cast<size_t>(n));
    }
    if (number.find('\n') == std::string::npos) return nullptr;
    x->name_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", x->name_.c_str(), 1);
    return x;
  }

  ~Xvfb() {
    child_.Terminate();
    child_.Wait();
    close(out_);
  }

  const std::string& Name() const { return name_; }

 private:
  Xvfb(platform::Child child, std::string name, int out)
      : child_(std::move(child)), name_(std::move(name)), out_(out) {}
  platform::Child child_;
  std::string name_;
  int out_;  // the server's standard output, which told its display number
};

// The test's own connection, for driving input and looking at the server.
class Driver {
 public:
  explicit Driver(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~Driver() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* Dpy() const { return dpy_; }
  Window Root() const { return DefaultRootWindow(dpy_); }

  void Move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
  }
  void Button(unsigned b, bool down) {
    XTestFakeButtonEvent(dpy_, b, down, 0);
    XSync(dpy_, False);
  }
  // An X key code (evdev code + 8).
  void Key(unsigned code, bool down) {
    XTestFakeKeyEvent(dpy_, code, down, 0);
    XSync(dpy_, False);
  }
  std::pair<int, int> Pointer() {
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m;
    XQueryPointer(dpy_, Root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return {rx, ry};
  }

 private:
  Display* dpy_;
};

}  // namespace testing_x11
