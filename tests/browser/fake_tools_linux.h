// Fake desktop programs (browsers, openers, dialogs) on a PATH of their own,
// for the tests of the window and of opening its page.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/scoped_env.h"

namespace testing_browser {

inline bool Eventually(const std::function<bool()>& pred) {
  return testing_wait::Eventually(pred, std::chrono::seconds(30));
}

// Each fake records its arguments as one line, "[arg][arg]...", in
// <name>.args, then does what the test asked.
class FakeTools {
 public:
  FakeTools() {
    char tmpl[] = "/tmp/kp-tools-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Only the fakes: a real browser or opener of this machine never starts.
    path_.emplace("PATH", dir_.string().c_str());
  }
  ~FakeTools() {
    path_.reset();
    // A fake started detached may still be writing its line: try again
    // rather than end the test program over a folder that is not empty yet.
    for (int i = 0; i < 100; ++i) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // A browser that stays open: it marks its profile folder when it starts
  // and again when it is asked to end, as a real one writes its profile then.
  void AddLasting(const std::string& name) {
    Write(name,
          "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n"
          "/bin/mkdir -p \"$d\"\n"
          "echo $$ > \"$d/pid\"\n"
          "trap 'echo bye > \"$d/ended\"; exit 0' TERM\n"
          "while :; do /bin/sleep 0.05; done\n");
  }
  // Ends with exit code `code` at once.
  void Add(const std::string& name, int code = 0) { Write(name, "exit " + std::to_string(code) + "\n"); }
  // Ends at once by the signal `sig`.
  void AddKilled(const std::string& name, int sig) { Write(name, "kill -" + std::to_string(sig) + " $$\n"); }

  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool WaitLines(const std::string& name, size_t n) const {
    return Eventually([&] { return Lines(name).size() >= n; });
  }

 private:
  // The fake `name`: it records its arguments, then runs `then`.
  void Write(const std::string& name, const std::string& then) {
    const std::filesystem::path p = dir_ / name;
    const std::string args = (dir_ / (name + ".args")).string();
    std::ofstream(p) << "#!/bin/sh\nprintf '[%s]' \"$@\" >> '" << args << "'\necho >> '" << args << "'\n" << then;
    chmod(p.c_str(), 0755);
  }

  std::filesystem::path dir_;
  std::optional<testing_env::ScopedEnv> path_;
};

}  // namespace testing_browser
