// What the tests that run the real program share: its environment in a home
// folder of the test's own, a fake browser for it to start, and counting
// what it printed.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace main_test {

// The whole environment of a program living in `home`: its settings and
// temporary files there, Korean texts, the programs found on `path`, and
// this test run's sanitiser options.
inline std::map<std::string, std::string> HomeEnv(const std::filesystem::path& home,
                                                  const std::string& path = "/usr/bin:/bin") {
  std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"TMPDIR", (home / "tmp").string()},
      {"KESTRELPASS_LANG", "ko"},
      {"PATH", path},
  };
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  return env;
}

// A fake browser's shell script: it takes the address it was started with,
// as a URL opener (the address alone) or as a browser in app mode
// (--app=address), into $url and then runs `then`.
inline std::string FakeBrowser(const std::string& then) {
  return R"(#!/bin/sh
url=
for a in "$@"; do
  case "$a" in
    --app=*) url="${a#--app=}" ;;
    http*) url="$a" ;;
  esac
done
)" + then;
}

// Puts `script` into `bin` under the name of each browser the program may
// start.
inline void InstallFakeBrowser(const std::filesystem::path& bin, const std::string& script) {
  for (const char* name : {"xdg-open", "google-chrome"}) {
    const std::filesystem::path file = bin / name;
    std::ofstream(file) << script;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
}

// How many times `part` stands in `text`, overlaps included.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace main_test
