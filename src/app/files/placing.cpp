#include "app/files/placing.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <system_error>

#include "app/files/names.h"
#include "base/path_text.h"

namespace app::files {

namespace fs = std::filesystem;

TopEntries TopsOf(const proto::FileList& list) {
  TopEntries out;
  std::map<std::string, size_t> index;
  for (const proto::FileItem& it : list.items) {
    const size_t slash = it.path.find('/');
    const std::string top = it.path.substr(0, slash);
    auto [at, fresh] = index.try_emplace(top, out.items.size());
    if (fresh) {
      out.items.push_back(PromiseItem{CleanName(top), it.dir || slash != std::string::npos});
      out.sizes.push_back(0);
    }
    // Sizes come from a peer: the sum stays pinned rather than wrapping.
    int64_t& sum = out.sizes[at->second];
    if (it.size > 0 && __builtin_add_overflow(sum, it.size, &sum)) sum = INT64_MAX;
  }
  return out;
}

bool ProgressGate::Pass(int64_t got, int64_t total) {
  const base::TimePoint now = clock_.Now();
  if (!first_ && now - last_ < std::chrono::milliseconds(100) && got < total) return false;
  first_ = false;
  last_ = now;
  return true;
}

base::Result<void> PlaceItem(const fs::path& staged, const Placeholder& dest) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dest.path, ec))) return MoveItem(staged, dest.path);
  if (StillPlaceholder(dest)) {
    if (MoveOntoPlaceholder(staged, dest)) return {};
    // Another file system, or kinds that do not move onto each other.
    RemovePlaceholder(dest);
    return MoveItem(staged, dest.path);
  }
  // Real content, or an entry the user had: the batch goes beside it.
  return MoveItem(staged, UniquePath(dest.path.parent_path(), base::UTF8(dest.path.filename())));
}

void RemovePlaceholder(const Placeholder& p) {
  if (!StillPlaceholder(p)) return;
  std::error_code ec;
  fs::remove(p.path, ec);
}

}  // namespace app::files
