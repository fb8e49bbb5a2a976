// The platform's file drag engine, as the Controller sees it at a screen edge.
// Only the Windows program has one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// Every method returns at once. The Controller calls them under its lock; the
// node's hand-back of a drag calls Watch, Files, Stop and Handoff from a task
// of its own.
class DragProbe {
 public:
  virtual ~DragProbe() = default;
  // Paths (UTF-8) of the file drag in progress on this computer; empty when
  // there is none.
  virtual std::vector<std::string> Files() = 0;
  // The drag whose files were just sent along with TDrag continues on the
  // peer: let go of it here.
  virtual void Handoff() = 0;
  // The left button went down here while no remote is active.
  virtual void Press() = 0;
  // End the watch started by Watch.
  virtual void Stop() = 0;
  // The left button is held at (x, y) on an edge toward a peer that takes
  // drags, but no file drag is known yet: watch for one there.
  virtual void Watch(std::int32_t x, std::int32_t y) = 0;
};

}  // namespace core
