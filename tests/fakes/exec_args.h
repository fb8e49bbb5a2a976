// The argument and environment arrays of an execve, made before a fork: after
// it, the child may only make async-signal-safe calls.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_exec {

class ExecArgs {
 public:
  // `argv[0]` is the program's path; `env` is the child's whole environment.
  ExecArgs(std::vector<std::string> argv, const std::map<std::string, std::string>& env) : argv_text_(std::move(argv)) {
    for (auto& a : argv_text_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (const auto& [k, v] : env) env_text_.push_back(k + "=" + v);
    for (auto& e : env_text_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // The arrays point into the strings held here.
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  const char* Path() const { return argv_[0]; }
  char* const* Argv() const { return argv_.data(); }
  char* const* Envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace testing_exec
