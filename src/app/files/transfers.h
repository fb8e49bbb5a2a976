// The table of file batches being sent or received right now, one row per
// batch, that the state document of the web page shows.
//
// Threads: any. The transfer lock is a leaf: nothing else is locked while it
// is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace app::files {

// One batch. `done` counts bytes queued (sending) or written (receiving).
struct TransferRow {
  std::string peer;
  std::string name;
  bool out = false;
  int64_t window = 0;  // the sender's largest window; not shown
  int64_t total = 0;
  int64_t done = 0;
};

// A row as the page gets it.
struct UiTransfer {
  std::string peer;
  std::string name;
  bool out = false;
  int64_t total = 0;
  int64_t done = 0;

  bool operator==(const UiTransfer&) const = default;
};

class Transfers;

// A row in the table; the row goes when the ticket is reset or destroyed.
class TransferTicket {
 public:
  TransferTicket() = default;
  TransferTicket(Transfers* table, uint32_t id) : table_(table), id_(id) {}
  TransferTicket(TransferTicket&& o) noexcept : table_(o.table_), id_(o.id_) { o.table_ = nullptr; }
  TransferTicket& operator=(TransferTicket&& o) noexcept;
  TransferTicket(const TransferTicket&) = delete;
  TransferTicket& operator=(const TransferTicket&) = delete;
  ~TransferTicket() { Reset(); }

  // Sets the row's done count.
  void Progress(int64_t done) const;
  void SetWindow(int64_t window) const;
  // The row's window; 0 once removed.
  int64_t Window() const;
  // Removes the row (once).
  void Reset();
  bool Listed() const { return table_ != nullptr; }

 private:
  Transfers* table_ = nullptr;
  uint32_t id_ = 0;
};

class Transfers {
 public:
  // Enters the row under the next id (from 1, wrapping past 2^32).
  [[nodiscard]] TransferTicket Add(TransferRow row);
  // The rows in the order they were added; empty, never absent.
  std::vector<UiTransfer> List() const;
  // The same as a compact JSON array of objects with the keys "peer",
  // "name", "out", "total", "done".
  std::string ListJson() const;

 private:
  friend class TransferTicket;
  void remove(uint32_t id);
  void progress(uint32_t id, int64_t done);
  void setWindow(uint32_t id, int64_t window);
  int64_t window(uint32_t id) const;

  mutable std::mutex mu_;  // the transfer lock, a leaf
  // Guarded by mu_. Ordered by id, with the wrap handled by `order_`.
  std::map<uint32_t, TransferRow> rows_;
  std::map<uint64_t, uint32_t> order_;  // Guarded by mu_: addition count -> id
  std::map<uint32_t, uint64_t> added_;  // Guarded by mu_: id -> addition count
  uint32_t last_id_ = 0;                // Guarded by mu_.
  uint64_t count_ = 0;                  // Guarded by mu_.
};

}  // namespace app::files
