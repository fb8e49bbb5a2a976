#include <system_error>

#include "entry/self_path.h"

namespace entry {

std::filesystem::path selfPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace entry
