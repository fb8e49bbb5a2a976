#include "app/files/transfers.h"

#include <nlohmann/json.hpp>

namespace app::files {

TransferTicket& TransferTicket::operator=(TransferTicket&& o) noexcept {
  if (this != &o) {
    Reset();
    table_ = o.table_;
    id_ = o.id_;
    o.table_ = nullptr;
  }
  return *this;
}

void TransferTicket::Progress(int64_t done) const {
  if (table_) table_->progress(id_, done);
}

void TransferTicket::SetWindow(int64_t window) const {
  if (table_) table_->setWindow(id_, window);
}

int64_t TransferTicket::Window() const { return table_ ? table_->window(id_) : 0; }

void TransferTicket::Reset() {
  if (!table_) return;
  table_->remove(id_);
  table_ = nullptr;
}

TransferTicket Transfers::Add(TransferRow row) {
  std::lock_guard lock(mu_);
  uint32_t id = last_id_;
  // Ids wrap; one still in use is skipped (there are never 2^32 rows).
  do {
    ++id;
  } while (id == 0 || rows_.contains(id));
  last_id_ = id;
  rows_.emplace(id, std::move(row));
  order_.emplace(count_, id);
  added_.emplace(id, count_);
  ++count_;
  return TransferTicket(this, id);
}

void Transfers::remove(uint32_t id) {
  std::lock_guard lock(mu_);
  rows_.erase(id);
  if (auto it = added_.find(id); it != added_.end()) {
    order_.erase(it->second);
    added_.erase(it);
  }
}

void Transfers::progress(uint32_t id, int64_t done) {
  std::lock_guard lock(mu_);
  if (auto it = rows_.find(id); it != rows_.end()) it->second.done = done;
}

void Transfers::setWindow(uint32_t id, int64_t window) {
  std::lock_guard lock(mu_);
  if (auto it = rows_.find(id); it != rows_.end()) it->second.window = window;
}

int64_t Transfers::window(uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = rows_.find(id);
  return it == rows_.end() ? 0 : it->second.window;
}

std::vector<UiTransfer> Transfers::List() const {
  std::lock_guard lock(mu_);
  std::vector<UiTransfer> out;
  out.reserve(order_.size());
  for (const auto& [n, id] : order_) {
    const TransferRow& r = rows_.at(id);
    out.push_back(UiTransfer{r.peer, r.name, r.out, r.total, r.done});
  }
  return out;
}

std::string Transfers::ListJson() const {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const UiTransfer& t : List()) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["peer"] = t.peer;
    o["name"] = t.name;
    o["out"] = t.out;
    o["total"] = t.total;
    o["done"] = t.done;
    arr.push_back(std::move(o));
  }
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app::files
