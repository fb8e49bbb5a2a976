// The settings file "kestrelpass.json" and its one in-memory record.
//
// The entry loads the record once, fills its defaults and saves it; from then
// on it is shared (std::shared_ptr) with the node and every subsystem, which
// touch its fields only inside Read and Update callbacks. Each change rewrites
// the whole file: a temporary file "<path>.tmp" of mode 0600, synced to disk,
// then renamed over the settings file, so a crash or power cut leaves either
// the old or the new file, never a torn one.
//
// Lock: one per record, held for a whole callback and, for Update and Save,
// the whole file write. A callback must not call back into the same record.
// Whoever also holds the Node lock takes it before this one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace config {

// One saved peer. Both fields are always written.
struct Peer {
  std::string name;
  std::string addr;  // host and port, "host:port"
  bool operator==(const Peer&) const = default;
};

// An optional on/off setting: absent (or JSON null) means on.
using OnOff = std::optional<bool>;

// The settings record. The fields are in the order of the keys in the file.
// Text fields hold UTF-8; integer fields hold signed 64-bit values. Unless a
// comment says "always written", a field is left out of the file when it holds
// the empty text, zero, false, an absent OnOff or an empty map; an OnOff that
// holds false is written as false.
class Config {
 public:
  explicit Config(std::filesystem::path path = {}) : path_(std::move(path)) {}
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string id;    // always written
  std::string name;  // always written
  int64_t port = 0;  // always written
  std::string pair_code;
  std::string group_id;
  std::string group_key;
  OnOff auto_update;
  std::string updated_to;
  std::string hotfix_to;
  std::string hotfix_skip;
  OnOff auto_connect;
  OnOff control_others;
  OnOff allow_remote;
  OnOff clip_share;
  OnOff cursor_key;
  std::string cursor_mod;
  std::string cursor_hotkey;
  int64_t shutdown_peers_time = 0;  // Unix milliseconds
  bool shutdown_peers = false;
  OnOff drag_files;
  bool keep_peers_awake = false;
  bool keep_awake_set = false;
  bool auto_start_set = false;
  std::map<std::string, std::string> layout;   // peer name -> place
  std::map<std::string, int64_t> layout_time;  // peer name -> Unix nanoseconds
  std::map<std::string, bool> layout_set;      // peer name -> chosen by the user
  std::map<std::string, Peer> peers;           // peer id -> peer
  std::map<std::string, bool> paused;          // peer id -> disconnected by the user
  std::map<std::string, bool> blocked;         // peer name -> pointer does not cross
  // The groups this computer joined before its current one, and still
  // belongs to for the peers saved with them: group id -> group key (secret).
  // A pairing by code, request or pass adopts the other computer's group;
  // the computers linked under the earlier group keep being dialled and
  // accepted with that group's key.
  std::map<std::string, std::string> groups;
  // peer id -> the group id it was last linked under. A saved peer without
  // an entry belongs to the current group (files of earlier builds).
  std::map<std::string, std::string> peer_groups;
  std::string move_method;
  OnOff mac_swap_ctrl_cmd;
  std::string mac_hangul_key;
  OnOff mac_capslock_hangul;
  bool mac_scroll_invert = false;
  int64_t mac_scroll_speed = 0;

  // Runs `fn` on the record under its lock; nothing is saved.
  void Read(const std::function<void(const Config&)>& fn) const;

  // Runs `fn` on the record under its lock, then saves the whole record
  // (also when nothing changed) before releasing it. Blocks for the file
  // write and its sync. Returns the save error; the change stays in memory
  // either way.
  [[nodiscard]] base::Result<void> Update(const std::function<void(Config&)>& fn);

  // Saves the whole record under its lock.
  [[nodiscard]] base::Result<void> Save();

  // The settings file path the record was loaded from.
  const std::filesystem::path& Path() const { return path_; }

 private:
  // The save itself; the caller holds mu_. An encoding, writing or renaming
  // error is returned where it happens and the later steps are skipped; the
  // previous file stays whole.
  base::Result<void> saveLocked();

  mutable std::mutex mu_;  // Guards every field above.
  const std::filesystem::path path_;
};

// The result of Load: the record is never null and always remembers the path,
// also when an error came with it.
struct Loaded {
  std::shared_ptr<Config> config;
  std::optional<base::Error> error;
};

// Reads the settings file. A missing file gives an empty record and no error;
// an unreadable file, an empty one or one that is not valid JSON for the
// record gives an empty record and the error. Never writes the file.
//
// Key names match without regard to ASCII letter case. Keys apply in the
// order they first appear in the file, so of one key in two spellings the
// later spelling wins (a map under two spellings gets the entries of both);
// a key repeated in one spelling counts with its last value. Unknown keys are
// ignored and vanish at the next save. JSON null leaves a text, number or
// on/off as it is and clears an OnOff or a map. Numbers must be integers
// within 64 bits. Invalid UTF-8 and halves of surrogate pairs read as U+FFFD.
[[nodiscard]] Loaded Load(const std::filesystem::path& path);

// An optional on/off setting's value: absent means on.
inline bool On(const OnOff& v) { return v.value_or(true); }

// 16 lower-case hexadecimal characters from 8 cryptographically random bytes
// (node ids, group ids, the UI token). A failing random source ends the
// program: an id it cannot make unique is worse than no run.
std::string NewID();

}  // namespace config
