// The error values of sending and fetching file batches that callers branch
// on. Made once, in the language of the moment of the first use (the entry's
// InitValues makes them right after the language is chosen); read-only
// afterwards, so any task may read them without a lock.
#pragma once

#include "base/error.h"

namespace app {

inline constexpr base::ErrorId kErrClipBusy{"app.clip_busy"};
inline constexpr base::ErrorId kErrLinkClosed{"app.link_closed"};
inline constexpr base::ErrorId kErrLazyGone{"app.lazy_gone"};

// Makes every value below (once per process; later calls do nothing).
void InitBatchErrors();

// Clipboard text is still being sent to that peer.
const base::Error& errClipBusy();
// The link ended during a file transfer.
const base::Error& errLinkClosed();
// Offered files can no longer be fetched.
const base::Error& errLazyGone();

}  // namespace app
