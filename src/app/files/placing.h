// Fetching an offered batch straight into known destinations: an empty
// placeholder appears at each destination at once, and the fetched entries
// are moved onto them when they have arrived.
//
// A placeholder records what this node created (its device and inode), so
// placing and cleaning up only ever replace or remove an entry this node
// made and that is still empty: never a file or folder the user had there,
// and never one the user filled meanwhile.
//
// Threads: any; the functions touch only the paths given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "proto/records.h"

namespace app::files {

// One top-level entry of a batch.
struct PromiseItem {
  std::string Name;  // the first path element, through CleanName
  bool Dir = false;
};

struct TopEntries {
  std::vector<PromiseItem> items;  // in order of first appearance
  std::vector<int64_t> sizes;      // the sum of the sizes of all items under each
};

// The top-level entries of a list.
TopEntries TopsOf(const proto::FileList& list);

// A destination of one top-level entry, and the placeholder this node made
// there (when it made one).
struct Placeholder {
  std::filesystem::path path;  // empty: the entry has no destination
  bool made = false;           // this node created the empty entry at path
  uint64_t dev = 0, ino = 0;   // which entry it created
};

// Creates an empty folder (0755) or an empty file (0644, only where nothing
// exists) at `dest`. Failures are not errors: an entry that was there stays
// and the answer says this node made nothing.
Placeholder MakePlaceholder(const std::filesystem::path& dest, bool dir);
// The placeholder is still there as this node made it, and empty.
bool StillPlaceholder(const Placeholder& p);
// Moves the staged entry to its destination: onto the placeholder when it
// is still this node's and empty, to the path itself when nothing is there,
// else to a free numbered name beside it.
[[nodiscard]] base::Result<void> PlaceItem(const std::filesystem::path& staged, const Placeholder& dest);
// Removes the placeholder when it is still this node's and empty.
void RemovePlaceholder(const Placeholder& p);
// Moves the staged entry onto this node's empty placeholder in one step of
// the system; false when the system cannot (the caller then removes the
// placeholder and moves the entry to its path).
bool MoveOntoPlaceholder(const std::filesystem::path& staged, const Placeholder& dest);

// Passes the progress of a fetch on at most every 100 ms; the first report
// and the one that completes the batch always pass. Used by one task at a
// time.
class ProgressGate {
 public:
  explicit ProgressGate(base::Clock& clock) : clock_(clock) {}
  bool Pass(int64_t got, int64_t total);

 private:
  base::Clock& clock_;
  bool first_ = true;
  base::TimePoint last_{};
};

}  // namespace app::files
