// The running program's own file.
#pragma once

#include <filesystem>

namespace entry {

// The program's path, or empty when it cannot be found.
std::filesystem::path selfPath();

}  // namespace entry
