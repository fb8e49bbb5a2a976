// What the console's commands need of the node. The node implements it;
// every method is called on the console's reader task.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geom/place.h"

namespace app {

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  // The user ends the program.
  virtual void Quit() = 0;
  virtual void PrintStatus() = 0;
  // This computer has a clipboard to share.
  virtual bool HasClipboard() = 0;
  virtual void SetClipShare(bool on) = 0;
  // Dials a typed address; blocks until the dial failed or its link ended.
  virtual void Join(std::stop_token ctx, const std::string& address) = 0;
  // The pairing code as the user types it.
  virtual std::string TypedCode() = 0;
  // Gives control back to this computer.
  virtual void ReturnHome() = 0;
  // The address of the settings form on this computer.
  virtual int PeerPort() = 0;
  virtual void OpenURL(const std::string& url) = 0;
  // The name to place for a typed name, or a message to print instead:
  // {name, ""} or {"", message}.
  virtual std::pair<std::string, std::string> ResolveName(std::string_view typed) = 0;
  // The user places a peer; false when it is not linked now.
  virtual bool SetPlace(const std::string& peer_name, geom::Place place) = 0;
  virtual std::vector<std::string> LayoutPicture() = 0;
  // Starts `fn` on the node's task group; false when no task could start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;
};

}  // namespace app
