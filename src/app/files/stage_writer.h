// Creating the folders and files of a received batch inside its staging
// folder. Every name is resolved relative to the staging folder's
// descriptor, one segment at a time, without following symbolic links, so
// nothing outside the folder can be reached whatever the folder holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace app::files {

class StageWriter {
 public:
  // Opens the staging folder (which must not be a symbolic link).
  [[nodiscard]] static base::Result<StageWriter> Open(const std::filesystem::path& dir);

  // Makes the folder `rel` ("/"-separated, already safe) and its parents,
  // mode 0755; existing folders are fine.
  [[nodiscard]] base::Result<void> MakeDirs(std::string_view rel);
  // Makes the parents of `rel`, then creates the file empty for writing
  // (replacing a file there), mode 0644.
  [[nodiscard]] base::Result<base::Fd> Create(std::string_view rel);
  // Writes all of `data` to the file.
  [[nodiscard]] static base::Result<void> Write(const base::Fd& f, std::string_view data);
  // Sets the file's times (when `unix_seconds` is above 0) and closes it.
  [[nodiscard]] static base::Result<void> Close(base::Fd f, int64_t unix_seconds);

 private:
  StageWriter(base::Fd dir, std::filesystem::path path) : dir_(std::move(dir)), path_(std::move(path)) {}
  // The descriptor of the folder `rel` below the staging folder, made when
  // missing.
  base::Result<base::Fd> dirAt(std::string_view rel);

  // The folder open (on POSIX systems, where every step is relative to it)
  // and its path (on Windows, where each step checks for links instead).
  base::Fd dir_;
  std::filesystem::path path_;
};

}  // namespace app::files
