// The batches this computer has offered to peers instead of sending them:
// the list as offered and the local source of each item, kept until a newer
// offer of the same purpose to the same peer replaces it, the clipboard
// offers are withdrawn, or it is an hour old when another offer comes.
//
// Threads: any task. The lock is a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "proto/records.h"

namespace app::files {

// A batch whose total is at least this is offered rather than sent, when
// the peer takes offers for the purpose.
inline constexpr int64_t kLazyMin = 20 << 20;
// Age after which a stored offer goes when a new one is registered.
inline constexpr base::Duration kOfferKeep = std::chrono::hours(1);

struct Offer {
  std::string peer;                  // the id of the peer it was offered to
  proto::FileList list;              // as offered
  std::vector<std::string> sources;  // one per item, in list order
  base::TimePoint at{};
};

class OfferTable {
 public:
  // `clock` may be null (the real one).
  explicit OfferTable(base::Clock* clock = nullptr);

  // Stores an offer under its Seq: first every offer older than kOfferKeep
  // goes, and every offer to the same peer with the same purpose.
  void Put(uint32_t seq, Offer o);
  std::optional<Offer> Get(uint32_t seq) const;
  // Takes every offer of purpose "clip" out of the table.
  std::vector<std::pair<uint32_t, Offer>> TakeClip();
  size_t Size() const;

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;             // a leaf
  std::map<uint32_t, Offer> offers_;  // Guarded by mu_.
};

// Whether a comma list of purposes (a peer's "offer" value) holds `purpose`
// as one whole word.
bool AcceptsOffer(std::string_view purposes, std::string_view purpose);

// Whether a fetched batch brings exactly the list that was offered.
bool SameList(const proto::FileList& a, const proto::FileList& b);

}  // namespace app::files
