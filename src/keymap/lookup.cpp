#include "keymap/lookup.h"

#include <array>
#include <cstddef>

#include "keymap/table.h"

namespace keymap {
namespace {

// Every index below is computed by the compiler from the constexpr tables, so
// it is complete before any code runs and read-only afterwards.

constexpr std::int16_t kNoRow = -1;

// Key table row per keyboard usage id, and per consumer row (the consumer rows
// are few, so they are searched).
constexpr std::array<std::int16_t, 256> BuildKeyboardRows() {
  std::array<std::int16_t, 256> rows{};
  rows.fill(kNoRow);
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const std::uint32_t usage = kTable[i].usage;
    if (IsKeyboard(usage) && (usage & 0xFFFF) < 256 && rows[usage & 0xFF] == kNoRow) {
      rows[usage & 0xFF] = static_cast<std::int16_t>(i);
    }
  }
  return rows;
}
constexpr auto kKeyboardRows = BuildKeyboardRows();

constexpr const KeyRow* RowOf(std::uint32_t usage) {
  if (IsKeyboard(usage)) {
    const std::uint32_t id = usage & 0xFFFF;
    if (id >= kKeyboardRows.size() || kKeyboardRows[id] == kNoRow) return nullptr;
    return &kTable[static_cast<std::size_t>(kKeyboardRows[id])];
  }
  for (const KeyRow& row : kTable) {
    if (row.usage == usage) return &row;
  }
  return nullptr;
}

// Scan code to usage: one page for plain codes, one for 0xE0-prefixed codes.
// The first row with a code wins.
struct ScanIndex {
  std::array<std::uint32_t, 256> plain{};
  std::array<std::uint32_t, 256> extended{};
};
constexpr ScanIndex BuildScanIndex() {
  ScanIndex index;
  for (const KeyRow& row : kTable) {
    const std::uint16_t high = row.win_scan >> 8;
    std::array<std::uint32_t, 256>* page = high == 0 ? &index.plain : high == 0xE0 ? &index.extended : nullptr;
    if (page != nullptr && (*page)[row.win_scan & 0xFF] == 0) (*page)[row.win_scan & 0xFF] = row.usage;
  }
  return index;
}
constexpr auto kScanIndex = BuildScanIndex();

// Virtual key to usage; virtual keys are at most 0xFF. A later row overwrites.
constexpr std::array<std::uint32_t, 256> BuildVkIndex() {
  std::array<std::uint32_t, 256> index{};
  for (const VkRow& row : kVkTable) {
    if (row.vk < index.size()) index[row.vk] = row.usage;
  }
  return index;
}
constexpr auto kVkIndex = BuildVkIndex();

// Apple key code to usage; Apple key codes are below 128. The first row wins.
constexpr std::array<std::uint32_t, 128> BuildMacIndex() {
  std::array<std::uint32_t, 128> index{};
  for (const KeyRow& row : kTable) {
    if (row.mac < index.size() && index[row.mac] == 0) index[row.mac] = row.usage;
  }
  return index;
}
constexpr auto kMacIndex = BuildMacIndex();

constexpr bool HasWindowsCode(std::uint32_t usage) {
  const KeyRow* row = RowOf(usage);
  if (row != nullptr && row->win_scan != 0) return true;
  for (const VkRow& vk : kVkTable) {
    if (vk.usage == usage) return true;
  }
  return false;
}

// Linux event codes go up to KEY_MAX (0x2FF).
constexpr std::size_t kLinuxCodes = 0x300;

// Linux code to usage. Several keyboard usages share a code (both backslash
// keys, the three delete keys); the lowest usage id wins, which is the one
// every keyboard sends. A consumer key takes a code over from a keyboard usage
// only when that usage has no Windows code, i.e. could not be replayed on a
// Windows peer anyway: this hands KEY_STOP to the browser's stop key.
constexpr std::array<std::uint32_t, kLinuxCodes> BuildLinuxIndex() {
  std::array<std::uint32_t, kLinuxCodes> index{};
  for (std::uint16_t id = 0x04; id <= 0xE7; ++id) {
    const std::uint16_t code = kHidKeyboard[id];
    if (code != 0 && code < index.size() && index[code] == 0) index[code] = Kb(id);
  }
  for (const ConsumerRow& row : kConsumerLinux) {
    if (row.code >= index.size()) continue;
    const std::uint32_t held = index[row.code];
    if (held == 0 || !HasWindowsCode(held)) index[row.code] = row.usage;
  }
  return index;
}
constexpr auto kLinuxIndex = BuildLinuxIndex();

}  // namespace

std::optional<std::string_view> UsageToName(std::uint32_t usage) {
  const KeyRow* row = RowOf(usage);
  if (row == nullptr) return std::nullopt;
  return row->name;
}

std::string_view Name(std::uint32_t usage) { return UsageToName(usage).value_or("?"); }

std::uint32_t FromName(std::string_view name) {
  for (const KeyRow& row : kTable) {
    if (row.name == name) return row.usage;
  }
  return 0;
}

std::optional<std::uint16_t> ToLinux(std::uint32_t usage) {
  if (IsKeyboard(usage)) {
    const std::uint32_t id = usage & 0xFFFF;
    if (id < kHidKeyboard.size() && kHidKeyboard[id] != 0) return kHidKeyboard[id];
    return std::nullopt;
  }
  for (const ConsumerRow& row : kConsumerLinux) {
    if (row.usage == usage) return row.code;
  }
  return std::nullopt;
}

std::uint32_t FromLinux(std::uint32_t code) { return code < kLinuxIndex.size() ? kLinuxIndex[code] : 0; }

std::uint16_t UsageToWin(std::uint32_t usage) {
  const KeyRow* row = RowOf(usage);
  return row == nullptr ? 0 : row->win_scan;
}

std::uint32_t WinToUsage(std::uint16_t scan) {
  // Scan code 0 means "unknown" in a Key, never a key.
  if (scan == 0) return 0;
  switch (scan >> 8) {
    case 0x00:
      return kScanIndex.plain[scan & 0xFF];
    case 0xE0:
      return kScanIndex.extended[scan & 0xFF];
    default:
      return 0;
  }
}

std::uint16_t UsageToVK(std::uint32_t usage) {
  if (usage == 0) return 0;
  for (const VkRow& row : kVkTable) {
    if (row.usage == usage) return row.vk;
  }
  return 0;
}

std::uint32_t VKToUsage(std::uint16_t vk) { return vk < kVkIndex.size() ? kVkIndex[vk] : 0; }

std::optional<std::uint16_t> UsageToMac(std::uint32_t usage) {
  const KeyRow* row = RowOf(usage);
  if (row == nullptr || row->mac == kNoMac) return std::nullopt;
  return row->mac;
}

std::uint32_t MacToUsage(std::uint16_t mac) { return mac < kMacIndex.size() ? kMacIndex[mac] : 0; }

}  // namespace keymap
