#include <system_error>

#include "config/files.h"

namespace config::detail {

std::filesystem::path ExePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace config::detail
