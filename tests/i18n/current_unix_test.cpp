// The language is chosen once per process from its environment, so each case
// runs this test binary again in a child process with a made-up environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"

namespace i18n {
namespace {

constexpr char kChildVar[] = "KP_I18N_CURRENT_CHILD";
constexpr char kMarker[] = "[i18n-child] ";

// Runs only in the child: reports the language that many threads see when
// they all ask for it first at the same moment.
TEST(CurrentChild, Report) {
  if (getenv(kChildVar) == nullptr) GTEST_SKIP() << "runs in a child of Current.FromEnvironment";
  constexpr int kThreads = 8;
  std::vector<const Lang*> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = &Current(); });
  }
  bool same = true;
  for (const Lang* lang : seen) same = same && lang == seen[0];
  std::cout << kMarker << "code=" << Current().Code() << " same=" << same << " dict_empty=" << Current().Dict().empty()
            << std::endl;
}

struct ChildResult {
  std::string code;
  std::string line;
};

// Spawns this binary with only the given environment (plus the sanitizer
// settings) and returns what the child reported.
ChildResult RunChild(const std::vector<std::string>& env) {
  std::vector<std::string> vars = env;
  vars.push_back(std::string(kChildVar) + "=1");
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=CurrentChild.Report";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {"", "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    while (true) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  close(fds[0]);
  if (rc != 0) return {"", "spawn failed"};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"", "child failed:\n" + out};
  size_t at = out.find(kMarker);
  if (at == std::string::npos) return {"", "no report:\n" + out};
  std::string line = out.substr(at + sizeof(kMarker) - 1);
  line = line.substr(0, line.find('\n'));
  std::string code = line.substr(5, line.find(' ') - 5);
  return {code, line};
}

TEST(Current, FromEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::string_view want;
  } cases[] = {
      {{}, "en"},
      {{"KESTRELPASS_LANG=ko"}, "ko"},
      {{"KESTRELPASS_LANG=ja_JP.UTF-8"}, "ja"},
      {{"KESTRELPASS_LANG=xx"}, "en"},
      {{"KESTRELPASS_LANG=xx", "LANG=de_DE.UTF-8"}, "en"},  // a forced choice is never second-guessed
      {{"KESTRELPASS_LANG=fr", "LANGUAGE=de"}, "fr"},
      {{"KESTRELPASS_LANG=", "LANG=de_DE.UTF-8"}, "de"},  // empty means not set
      {{"LANGUAGE=fr:de"}, "fr"},
      {{"LANG=zh_TW.UTF-8"}, "zh-tw"},
      {{"LANG=C"}, "en"},
      {{"LANG=C.UTF-8", "LC_MESSAGES=ko_KR.UTF-8"}, "ko"},
      {{"LANGUAGE=:es", "LANG=de_DE.UTF-8"}, "es"},
      {{"LC_ALL=pt_BR.UTF-8", "LANG=fr_FR.UTF-8"}, "pt-br"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& v : c.env) shown += v + " ";
    ChildResult got = RunChild(c.env);
    EXPECT_EQ(got.code, c.want) << shown << "\n" << got.line;
    EXPECT_NE(got.line.find("same=1"), std::string::npos) << shown << "\n" << got.line;
    if (c.want == "ko") {
      EXPECT_NE(got.line.find("dict_empty=1"), std::string::npos) << got.line;
    }
  }
}

}  // namespace
}  // namespace i18n
