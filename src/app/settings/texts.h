// Small words and addresses the node's parts share.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace app::settings {

// The cancellable sleep of every loop: false when `ctx` fired first.
bool SleepCtx(std::stop_token ctx, base::Duration d);
// Unix nanoseconds now.
int64_t UnixNow();
// Adds the port (24850 when 0) to an address without one; IPv6 hosts in brackets.
std::string WithPort(std::string_view address, int port);
// A dial error as the user reads it: time-outs, refusals and silent closes
// explained.
std::string ShortErr(const base::Error& err);
// The smaller of two ids, byte-wise.
const std::string& MinID(const std::string& a, const std::string& b);
// "macOS", "Windows", "Linux", else the word itself.
std::string OsKorean(std::string_view os);
// The round-trip text for the user.
std::string LatencyText(base::Duration d);
// A duration as Go writes it ("3s", "250ms", "1.5s").
std::string DurationText(base::Duration d);

}  // namespace app::settings
