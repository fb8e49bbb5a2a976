// What the console's commands need of the node itself: its status report,
// its port, the user's clipboard and place switches, and its tasks. What
// other components answer (the dialler, the settings, the Controller) the
// console is handed directly. The node implements it; every method is
// called on the console's reader task.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "geom/place.h"

namespace app::console {

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  virtual void PrintStatus() = 0;
  // Saved, then told to every peer.
  virtual void SetClipShare(bool on) = 0;
  // The port of the peer listener, where the settings form is served.
  virtual int PeerPort() = 0;
  // The user places a peer; false when it is not linked now.
  virtual bool SetPlace(const std::string& peer_name, geom::Place place) = 0;
  virtual std::vector<std::string> LayoutPicture() = 0;
  // Makes, saves and prints a new pairing code.
  virtual void NewCode() = 0;
  // How long the current code stays closed after too many wrong codes; zero
  // while it is open.
  virtual base::Duration CodeClosedFor() = 0;
  // A code was typed while no question asks for one: says which computers
  // refuse the codes typed here for now, and for how many more seconds;
  // false when none does.
  virtual bool SayCodesRefused() = 0;
  // Starts `fn` on the node's task group; false when no task could start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;
};

}  // namespace app::console
