#include "e2e/spawned_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/exec_args.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

std::unique_ptr<Spawned> Spawned::Start(const SpawnSetup& setup) {
  if (setup.argv.empty()) return nullptr;
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  const testing_exec::ExecArgs exec(setup.argv, setup.env);
  const std::string cwd = setup.cwd.string();
  const std::string out = setup.out.string();
  const std::string err = setup.err.empty() ? std::string() : setup.err.string();

  int in[2] = {-1, -1};
  std::string tty;
  if (setup.terminal) {
    in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (in[1] < 0) return nullptr;
    if (grantpt(in[1]) != 0 || unlockpt(in[1]) != 0 || ptsname_r(in[1], name, sizeof name) != 0) {
      close(in[1]);
      return nullptr;
    }
    tty = name;
  } else if (setup.input_pipe && pipe2(in, O_CLOEXEC) != 0) {
    return nullptr;
  }
  const bool keeps_input = setup.terminal || setup.input_pipe;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session also makes a new process group led by the child.
    if (setup.terminal) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    // Dies with the test, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int e = err.empty() ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    int i = -1;
    if (setup.terminal) {
      // The first terminal a session leader opens becomes its controlling
      // terminal; the ioctl makes sure of it.
      i = open(tty.c_str(), O_RDWR);
      if (i >= 0) ioctl(i, TIOCSCTTY, 0);
    } else {
      i = setup.input_pipe ? in[0] : open("/dev/null", O_RDONLY);
    }
    if (o < 0 || e < 0 || i < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.Path(), exec.Argv(), exec.Envp());
    _exit(127);
  }
  if (setup.input_pipe && !setup.terminal) close(in[0]);
  if (pid < 0) {
    if (keeps_input) close(in[1]);
    return nullptr;
  }
  // Also here: no race with a kill of the group (a child that made a
  // session of its own already leads its group, and this call fails).
  if (!setup.terminal) setpgid(pid, pid);
  return std::unique_ptr<Spawned>(new Spawned(pid, keeps_input ? in[1] : -1, setup.out));
}

Spawned::~Spawned() {
  // A child still running gets the chance to end as a user's stop would end
  // it (a node takes down its virtual-file mount on the way out; a killed
  // one would leave it behind, unanswered, in the test's folder). Then the
  // whole group: whatever the child started goes with it.
  if (!reaped_) Stop(SIGTERM, 5s);
  kill(-pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (input_ >= 0) close(input_);
}

void Spawned::reap(int status) {
  reaped_ = true;
  status_ = status;
}

bool Spawned::Running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reap(status);
  return !reaped_;
}

std::optional<int> Spawned::Stop(int sig, std::chrono::milliseconds limit, int* signal) {
  if (!reaped_) kill(pid_, sig);
  const auto until = Clock::now() + limit;
  while (Running() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  if (!reaped_) return std::nullopt;
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (signal != nullptr) *signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  return -1;
}

bool Spawned::Type(const std::string& text) {
  if (input_ < 0) return false;
  // A child that ended must fail the test's check, not end the test.
  signal(SIGPIPE, SIG_IGN);
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = write(input_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Spawned::Output() const {
  std::ifstream in(out_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Spawned::AwaitOutput(const std::string& text, std::chrono::milliseconds limit, size_t times) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (Count(Output(), text) >= times) return true;
    if (Clock::now() >= until || !Running()) return Count(Output(), text) >= times;
    std::this_thread::sleep_for(20ms);
  }
}

SpawnSetup ConsoleNode(const std::filesystem::path& dir, const std::string& name, const std::string& settings,
                       const std::map<std::string, std::string>& env) {
  const std::filesystem::path home = dir / name;
  std::filesystem::create_directories(home / "tmp");
  { std::ofstream(home / "kestrelpass.json") << settings; }
  SpawnSetup s;
  s.argv = {KP_PROGRAM, "-console", "-config", (home / "kestrelpass.json").string()};
  s.env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"TMPDIR", (home / "tmp").string()},
      {"PATH", "/usr/bin:/bin"},
      {"KESTRELPASS_LANG", "ko"},
  };
  for (const auto& [k, v] : env) s.env[k] = v;
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) s.env[keep] = v;
  }
  s.cwd = home;
  s.out = dir / (name + ".out");
  s.input_pipe = true;
  return s;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

namespace {
bool KeepTestFiles() {
  const char* keep = std::getenv("KP_KEEP_TEST_FILES");
  return keep != nullptr && *keep != '\0' && std::string(keep) != "0";
}
}  // namespace

void RemoveTestFolder(const std::filesystem::path& dir) {
  if (dir.empty() || KeepTestFiles()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string FolderNote(const std::filesystem::path& dir) {
  return KeepTestFiles() ? "\nfiles kept in " + dir.string()
                         : "\n(" + dir.string() + " is removed at the end; KP_KEEP_TEST_FILES=1 keeps it)";
}

}  // namespace e2e
