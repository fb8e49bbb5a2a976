#include "procstat.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {

std::int64_t ProcessCpuNs(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return -1;
  std::int64_t sum = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(base + "/" + e->d_name + "/schedstat");
    std::int64_t run = 0;
    if (f >> run) sum += run;
  }
  closedir(d);
  return sum;
}

std::map<int, ThreadStat> ThreadStats(pid_t pid) {
  std::map<int, ThreadStat> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ThreadStat st;
    std::ifstream f(base + "/" + e->d_name + "/schedstat");
    std::int64_t wait = 0;
    if (!(f >> st.cpu_ns >> wait >> st.runs)) continue;
    std::ifstream c(base + "/" + e->d_name + "/comm");
    std::getline(c, st.name);
    out[std::atoi(e->d_name)] = st;
  }
  closedir(d);
  return out;
}

namespace {
std::int64_t StatusField(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line)) {
    if (line.compare(0, n, key) == 0) return std::atoll(line.c_str() + n);
  }
  return 0;
}
}  // namespace

std::int64_t RssKiB(pid_t pid) { return StatusField(pid, "VmRSS:"); }
std::int64_t PeakRssKiB(pid_t pid) { return StatusField(pid, "VmHWM:"); }

std::optional<Child> Child::Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                  bool capture_stdout, bool quiet_stderr) {
  int in[2], out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (capture_stdout && pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    if (!env.contains(name)) envs.push_back(std::move(s));
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // fork and exec rather than posix_spawn, for the parent-death signal: a
  // harness that dies (even by SIGKILL) takes its servers and nodes with it.
  // The signal follows the thread that forks: spawn from a thread that lives
  // as long as the harness. Between fork and exec only async-signal-safe
  // calls.
  const pid_t parent = getpid();
  const int devnull = quiet_stderr ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    if (capture_stdout) dup2(out[1], 1);
    if (devnull >= 0) dup2(devnull, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (devnull >= 0) close(devnull);
  close(in[0]);
  if (capture_stdout) close(out[1]);
  if (pid < 0) {
    close(in[1]);
    if (capture_stdout) close(out[0]);
    return std::nullopt;
  }
  Child c;
  c.pid_ = pid;
  c.in_ = in[1];
  c.out_ = out[0];
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), buf_(std::move(o.buf_)), reaped_(o.reaped_), status_(o.status_) {
  o.pid_ = -1;
  o.in_ = -1;
  o.out_ = -1;
}

Child::~Child() { Stop(); }

std::optional<std::string> Child::ReadLine(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buf_.append(buf, static_cast<size_t>(n));
  }
}

bool Child::WriteLine(const std::string& line) {
  if (in_ < 0) return false;
  const std::string s = line + "\n";
  return write(in_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

bool Child::Alive() {
  if (pid_ < 0 || reaped_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return true;
}

int Child::Stop() {
  if (pid_ < 0) return status_;
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  if (Alive()) kill(pid_, SIGTERM);
  for (int i = 0; i < 500 && Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (Alive()) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    status_ = st;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  pid_ = -1;
  return status_;
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace bench
