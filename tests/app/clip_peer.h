// The set-up shared by tests of clipboard sharing between real nodes: each
// node has a clipboard in memory and its staging and Downloads folders in a
// folder of its own.
#pragma once

#include <chrono>
#include <memory>

#include "app/harness.h"
#include "fakes/fake_clipboard.h"

namespace app::testing {

// A third computer's ID, beside kIdA and kIdB.
inline constexpr const char* kIdC = "cccccccccccccccc";

// Points `o` at `clip` and at folders inside `dir`, with a clipboard poll
// quick enough for tests and the given stall limit of a file send. `dir` must
// outlive the node.
inline void ClipPeerOptions(settings::Options& o, const TempDir& dir, std::shared_ptr<fakes::FakeClipboard> clip,
                            base::Duration file_stall) {
  Fake(o).clipboard = std::move(clip);
  o.TransferDir = (dir.Path() / "stage").string();
  Fake(o).downloads_dir = [&dir] { return (dir.Path() / "Downloads").string(); };
  o.Timing.clip_poll = std::chrono::milliseconds(10);
  o.Timing.file_stall = file_stall;
}

}  // namespace app::testing
