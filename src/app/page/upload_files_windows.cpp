#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/page/upload_files.h"
#include "base/try.h"
#include "base/win_files.h"
#include "base/win_text.h"

namespace app::page {

namespace fs = std::filesystem;

base::Result<void> MakeUploadDirs(const fs::path& base, const fs::path& rel, std::vector<fs::path>* made) {
  fs::path at = base;
  for (const auto& seg : rel) {
    at /= seg;
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(at, ec));
    // The staging root above is private to this user; a folder made in it
    // inherits that.
    TRY(base::win::MakeRealDir(at));
    if (!there && made != nullptr) made->push_back(at);
  }
  return {};
}

bool MakeNewUploadDir(const fs::path& path) {
  std::error_code ec;
  return fs::create_directory(path, ec) && !ec;
}

base::Result<base::Fd> CreateUploadFile(const fs::path& place) { return base::win::CreateNoFollow(place); }

base::Result<void> WriteUploadPiece(const base::Fd& file, const fs::path& place, std::string_view piece) {
  while (!piece.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(piece.size(), 1u << 30));
    const int n = ::_write(file.Get(), piece.data(), chunk);
    if (n <= 0) {
      return std::unexpected(
          base::Error("write " + base::win::Narrow(place.native()) + ": " + std::strerror(n < 0 ? errno : EIO)));
    }
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> CloseUploadFile(base::Fd file, const fs::path& place) {
  if (::_close(file.Release()) != 0) {
    return std::unexpected(base::Error("close " + base::win::Narrow(place.native()) + ": " + std::strerror(errno)));
  }
  return {};
}

void RemoveUploadFile(const fs::path& place) {
  std::error_code ec;
  fs::remove(place, ec);
}

}  // namespace app::page
