// What the small web server needs of the node. The node implements it; the
// server calls it from the connection tasks, never while holding a lock of
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/progs/programs.h"  // ProgramReader, OpenedProgram
#include "app/settings/join_commands.h"
#include "base/clock.h"
#include "base/error.h"
#include "geom/side.h"

namespace app::webport {

// One linked computer as the settings form lists it.
struct WebPeer {
  std::string name;
  geom::Side side;  // its current side (None when it is none of the four)
  bool accepts_input = false;
  // False while nobody chose its side: `side` is then only where the node
  // put it for now.
  bool side_chosen = true;
};

class WebHost {
 public:
  virtual ~WebHost() = default;

  // ---- Scripts and program files
  // The connection script for a visitor: PowerShell when `windows`, else sh;
  // in the language `lang`, fetching from `host` (the address the visitor
  // reached), carrying `pass` (may be empty), installing when `install`.
  virtual std::string Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                             bool install) = 0;
  // "darwin", "windows", "linux-x64", "linux-arm64".
  virtual base::Result<progs::OpenedProgram> OpenProgram(std::string_view target) = 0;
  // Whether the program for an OS word ("darwin", "windows", "linux") can be served.
  virtual bool CanServe(std::string_view os) = 0;
  // The one-line commands that fetch the program from this computer at `host`.
  virtual settings::JoinCommands JoinCommandsAt(std::string_view host) = 0;

  // ---- This computer
  virtual std::string Name() = 0;
  // The connection code as the user types it; empty on a one-time copy.
  virtual std::string Code() = 0;
  virtual int PeerPort() = 0;
  // Brings the window forward (a second start asked for it); false when the
  // node has no window to show.
  virtual bool CanShow() = 0;
  virtual void Show() = 0;
  // Ends the run; false when the node cannot be ended this way.
  virtual bool CanQuit() = 0;
  virtual void Quit() = 0;
  // Starts `fn` on a task of the node; false when no task could start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;

  // ---- Wrong codes, shared with the secured link's handshake
  // The judgement of a code typed on the pairing page.
  struct CodeCheck {
    enum Result {
      kRight,
      kWrong,    // compared and counted against the address and the code
      kBlocked,  // three recent wrong codes from the address: not compared
      kClosed,   // the code is closed after too many wrong codes from everywhere: not compared
    } result = kWrong;
    // kClosed: how long the closure still runs. kBlocked, or a wrong code
    // that blocked the address: how long the block still runs.
    base::Duration left{};
    // A wrong code that used up the code: the node has made a new one.
    bool renewed = false;
  };
  // Checks the address and the code, compares with `matches` and counts a
  // wrong code, as one step: parallel attempts from one address are compared
  // no more often than the bound allows. A wrong code is shown under `name`.
  virtual CodeCheck TryCode(const std::string& ip, const std::string& name,
                            const std::function<bool(const std::string& own)>& matches) = 0;
  // A code was accepted where it crossed the network in plain text: choose
  // another, saying why (`used_by`: who typed it).
  virtual void RenewCode(const std::string& used_by) = 0;
  // Whether the computer at `ip` runs the program: (its id, linked).
  virtual std::pair<std::string, bool> RunningAt(const std::string& ip) = 0;
  // The name of the linked computer at `ip`; empty when none is linked from there.
  virtual std::string LinkedNameAt(const std::string& ip) = 0;
  // Asks the program at that id to show its code prompt; the error or a true
  // "needs the code another way" answer is only logged.
  virtual base::Result<bool> InvitePeer(std::stop_token ctx, const std::string& id) = 0;

  // ---- The settings form
  virtual bool HasClipboard() = 0;
  virtual bool ClipShareOn() = 0;
  // Saved and told to the peers.
  virtual void SetClipShare(bool on) = 0;
  virtual std::vector<WebPeer> LinkedPeers() = 0;
  // The stored place text of a name (settings `layout`), empty when none.
  virtual std::string PlaceText(const std::string& name) = 0;
  // The whole side, saved as the user's choice and told to the peer.
  virtual void SetSide(const std::string& name, geom::Side side) = 0;
};

}  // namespace app::webport
