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

#if defined(_WIN32)
#include <windows.h>
#endif

namespace testing_env {

// Sets and unsets variables; restores each one it touched to its value
// before the first change. Names are ASCII; values are UTF-8, or a path.
// On Windows both the C runtime's copy (getenv) and the system's
// (GetEnvironmentVariable) change, whichever the code under test reads, and
// an empty value unsets the variable there.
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
  // Points one variable at a path.
  ScopedEnv(const std::string& name, const std::filesystem::path& value) { SetPath(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) write(name, old ? old->c_str() : nullptr);
  }
  ScopedEnv& Set(const std::string& name, const std::string& value) {
    return SetPath(name, std::filesystem::path(std::u8string(value.begin(), value.end())));
  }
  // A path keeps its own characters on every system (wide ones on Windows).
  ScopedEnv& SetPath(const std::string& name, const std::filesystem::path& value) {
    Save(name);
    write(name, value.c_str());
    return *this;
  }
  ScopedEnv& Unset(const std::string& name) {
    Save(name);
    write(name, nullptr);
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
  using Native = std::filesystem::path::string_type;

  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    saved_[name] = read(name);
  }

#if defined(_WIN32)
  static std::wstring wide(const std::string& name) { return std::wstring(name.begin(), name.end()); }
  static std::optional<Native> read(const std::string& name) {
    const std::wstring n = wide(name);
    const DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(n.c_str(), value.data(), size);
    value.resize(got);
    return value;
  }
  static void write(const std::string& name, const wchar_t* value) {
    const std::wstring n = wide(name);
    ::_wputenv_s(n.c_str(), value != nullptr ? value : L"");
    ::SetEnvironmentVariableW(n.c_str(), value != nullptr && *value != L'\0' ? value : nullptr);
  }
#else
  static std::optional<Native> read(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    return old ? std::optional<Native>(old) : std::nullopt;
  }
  static void write(const std::string& name, const char* value) {
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
#endif

  std::map<std::string, std::optional<Native>> saved_;
};

#if !defined(_WIN32)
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

#endif  // !_WIN32

}  // namespace testing_env
