// Environment and folder helpers for tests that change the process's
// environment: every change is undone when the helper goes out of scope.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace testing_env {

// Sets and unsets variables; restores each one it touched to its value
// before the first change.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets one variable, or unsets it when `value` is null.
  ScopedEnv(const std::string& name, const char* value) {
    if (value != nullptr) {
      Set(name, value);
    } else {
      Unset(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv& Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
    return *this;
  }
  // Leaves the variable as it is but restores it at the end (for code under
  // test that sets it, such as Xvfb::Start).
  ScopedEnv& Keep(const std::string& name) {
    Save(name);
    return *this;
  }
  // Sets the variable when `value` holds one, else unsets it.
  ScopedEnv& Put(const std::string& name, const std::optional<std::string>& value) {
    return value ? Set(name, *value) : Unset(name);
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kp-plat-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

  // Writes a file (folders made as needed) and answers its path.
  std::filesystem::path Write(const std::string& rel, const std::string& text, int mode = 0644) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
    return p;
  }
  std::filesystem::path Mkdir(const std::string& rel) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_env
