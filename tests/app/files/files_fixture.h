// Small helpers for the file batch tests: temporary folders and files, built
// on the shared test file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/files.h"

namespace app::testing {

// A fresh folder, removed at the end.
class TempDir {
 public:
  TempDir() : path_(testing_files::NewTempDir("kp-files-")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
using testing_files::ReadFile;

// Writes `data` to `p`, making its folders first.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  testing_files::WriteFile(p, data);
}

}  // namespace app::testing
