// The platform's file drag engine (only the Windows program has one).
//
// Threads: the node calls it from its own tasks and from the input path;
// Begin and BeginVirtual never wait for the engine's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/drag_probe.h"
#include "geom/point.h"

namespace vfile {
class Set;  // a set of on-demand files, made by the clipboard-offer code
}

namespace desktop {

class Dragger {
 public:
  virtual ~Dragger() = default;
  // What the Controller watches at an edge; may be null.
  virtual std::shared_ptr<core::DragProbe> Probe() = 0;
  // A peer's left-button press is about to be injected here.
  virtual void Press() = 0;
  // Ends the platform drag in progress.
  virtual void Cancel() = 0;
  // A drop can be taken now.
  virtual bool CanDrop() = 0;
  // The engine can drag on-demand (virtual) files.
  virtual bool VirtualFiles() = 0;

  // The engine calls `press` once it waits under the pointer for the button,
  // with the point it waits at; press answers whether the left button is now
  // down there (false makes the engine give the drag up).
  using DragPress = std::function<bool(geom::Point at)>;
  // Called exactly once when the drag has ended: whether a drop target took
  // a copy (for an on-demand set: whether it was dropped).
  using DragDone = std::function<void(bool copied)>;
  // Starts a local drag of the files at `paths` under the pointer. While
  // another drag is still being begun, done(false) comes at once. Never
  // waits for the engine's thread; done may come on any thread, the caller's
  // included. The default engine cannot drag: done(false) at once.
  virtual void Begin(const std::vector<std::string>& paths, DragPress press, DragDone done) {
    (void)paths, (void)press;
    done(false);
  }
  // The same for the files of an on-demand set, which the drop target reads
  // (and so fetches); the engine releases the set when it is done with it.
  // Only engines whose VirtualFiles answers true are asked.
  virtual void BeginVirtual(std::shared_ptr<vfile::Set> set, DragPress press, DragDone done) {
    (void)set, (void)press;
    done(false);
  }
};

}  // namespace desktop
