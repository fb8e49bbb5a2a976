// A small map from key IDs to values, for the few keys held at any moment.
// Linear search over a vector with room reserved up front keeps the input path
// free of allocations in the common case.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace core {

template <class V>
class KeyMarks {
 public:
  KeyMarks() { items_.reserve(16); }

  V* Find(std::uint32_t id) {
    for (auto& [k, v] : items_) {
      if (k == id) return &v;
    }
    return nullptr;
  }
  bool Contains(std::uint32_t id) const {
    return std::any_of(items_.begin(), items_.end(), [id](const auto& kv) { return kv.first == id; });
  }
  void Set(std::uint32_t id, V value) {
    if (V* v = Find(id)) {
      *v = std::move(value);
      return;
    }
    items_.emplace_back(id, std::move(value));
  }
  bool Erase(std::uint32_t id) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].first == id) {
        items_[i] = std::move(items_.back());
        items_.pop_back();
        return true;
      }
    }
    return false;
  }
  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<std::uint32_t, V>> items_;
};

}  // namespace core
