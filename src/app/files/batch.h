// The rules of a file batch: its limits, what a received list must hold, and
// the display texts of a batch (its name, sizes and speed).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "i18n/i18n.h"
#include "proto/records.h"

namespace app::files {

// Limits and steps shared by the sender and the receiver.
inline constexpr int64_t kMaxFileList = 16 << 20;           // bytes of a list's JSON
inline constexpr size_t kMaxFileItems = 100000;             // items of one list
inline constexpr int64_t kMaxClipFiles = int64_t{1} << 32;  // bytes of a "clip" batch
inline constexpr int64_t kFileAckEvery = 32768;             // the receiver acks this often
inline constexpr int64_t kDiskReserve = 200 << 20;          // free space a received batch leaves
inline constexpr int64_t kFileWindow = 256 << 10;           // the send window's floor and start
inline constexpr int64_t kFileWindowMax = 16 << 20;         // the send window's ceiling
// While further pieces already wait in the receiver's queue, an ack that is
// due waits for them, up to this many unacknowledged bytes: half the
// smallest window, so the sender always has room left meanwhile.
inline constexpr int64_t kFileAckMost = kFileWindow / 2;
// Messages the receiving file task may have waiting. A sender that keeps to
// its window (16 MiB in whole pieces) stays below it.
inline constexpr size_t kFileInQueue = 536;

// Purposes of a batch.
inline constexpr std::string_view kPurposeClip = "clip";
inline constexpr std::string_view kPurposeDrag = "drag";
inline constexpr std::string_view kPurposeSave = "save";

// The local paths of a received list, one per item in list order: safe,
// and unique without regard to letter case (files that clash get " (n)"
// numbers; folders of the same name merge), and the sum of the sizes.
struct RecvPlan {
  std::vector<std::string> paths;
  int64_t sum = 0;
};

// Checks a received list item by item: a safe path, a size of 0 or more, 0
// for folders, a sum that does not overflow. Empty when one item is bad; the
// caller also compares the sum with the list's total.
std::optional<RecvPlan> RecvPaths(const proto::FileList& list);

// The display name of a batch: the first top-level path, or
// "<first> 외 <n>개" when there are several top-level items.
std::string ListName(const proto::FileList& list);

// "999 B", "1.0 KB", "1.0 MB", "1.00 GB" (powers of 1000), with the decimal
// separator of the current language ("1,0 MB" in German) or of `lang`.
std::string SizeText(int64_t bytes);
std::string SizeText(int64_t bytes, const i18n::Lang& lang);

// The refusal a receiver whose disk is short sends back: filled in Korean on
// the receiver (the needed size, the free space, the space that must stay
// free), put into the sender's language by ReasonFromPeer. The reserve is
// its own item, not a part of the free space: with a nearly full disk it is
// larger than what is free. Older builds send the forms that follow, which
// are read back too: the reserve named as a part of the free space, and
// before that no reserve at all.
inline constexpr std::string_view kNoSpaceReason =
    i18n::Key("받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)");
inline constexpr std::string_view kNoSpaceReasonPartOfFree =
    i18n::Key("받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 그중 %s는 늘 비워 둡니다)");
inline constexpr std::string_view kNoSpaceReasonBefore =
    i18n::Key("받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s)");

// A reason another computer gave for a failed batch, in this computer's
// language: a plain text is a key, a filled one is one of the forms above;
// anything else is shown as it came.
std::string ReasonFromPeer(std::string_view text);

// "<duration>, <n>MB/s" for n bytes in d (d of 0 or less counts as 1 ms).
std::string SpeedText(int64_t bytes, base::Duration d);

// How long the sender waits for the verdict after the end: total / 10 MiB/s
// in whole seconds, plus 120 s.
base::Duration DoneWait(int64_t total);

// The duration rounded to milliseconds, as Go prints it ("1.5s", "20ms").
std::string MillisText(base::Duration d);

}  // namespace app::files
