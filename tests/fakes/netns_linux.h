// The shell commands that make a test's network namespaces (ip netns, veth
// pairs), run one after another. When one fails, the test skips with the
// true reason: the command and what it printed, not a guess.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_netns {

// Runs each command through the shell, standard error with the output,
// until one fails. Answers "" when all ran, else the failed command, its
// exit status and what it printed.
inline std::string RunAll(const std::vector<std::string>& commands) {
  for (const std::string& cmd : commands) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return "could not start `" + cmd + "`";
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    if (status != 0) {
      while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
      const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                : "wait status " + std::to_string(status);
      return "`" + cmd + "` failed (" + how + ")" + (out.empty() ? "" : ": " + out);
    }
  }
  return {};
}

}  // namespace testing_netns
