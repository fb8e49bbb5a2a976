#include "app/files/offers.h"

namespace app::files {

OfferTable::OfferTable(base::Clock* clock) : clock_(clock ? *clock : base::RealClock()) {}

void OfferTable::Put(uint32_t seq, Offer o) {
  const base::TimePoint now = clock_.Now();
  o.at = now;
  std::lock_guard lock(mu_);
  std::erase_if(offers_, [&](const auto& e) {
    const Offer& old = e.second;
    return now - old.at > kOfferKeep || (old.peer == o.peer && old.list.purpose == o.list.purpose);
  });
  offers_[seq] = std::move(o);
}

std::optional<Offer> OfferTable::Get(uint32_t seq) const {
  std::lock_guard lock(mu_);
  auto it = offers_.find(seq);
  if (it == offers_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<uint32_t, Offer>> OfferTable::TakeClip() {
  std::vector<std::pair<uint32_t, Offer>> out;
  std::lock_guard lock(mu_);
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->second.list.purpose == "clip") {
      out.emplace_back(it->first, std::move(it->second));
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

size_t OfferTable::Size() const {
  std::lock_guard lock(mu_);
  return offers_.size();
}

bool AcceptsOffer(std::string_view purposes, std::string_view purpose) {
  for (;;) {
    const size_t comma = purposes.find(',');
    if (purposes.substr(0, comma) == purpose) return true;
    if (comma == std::string_view::npos) return false;
    purposes.remove_prefix(comma + 1);
  }
}

bool SameList(const proto::FileList& a, const proto::FileList& b) { return a == b; }

}  // namespace app::files
