// The small web server of a node: plain HTTP on the peer port (after the
// first-byte sniff) and on the web port. One request per connection, then
// the connection closes. It serves the connection scripts and program files,
// the pairing page with its code check, and, to callers on this computer and
// on the peer port only, the show and quit requests and the settings form.
//
// Threads: Serve runs on the connection's task; everything else may be
// called from any task. The server's own state is the pass table (its own
// leaf lock), the form nonce (fixed at construction), counters, and the web
// port's fair slots (slots_mu_, a leaf).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "app/webport/http.h"
#include "app/webport/pass_table.h"
#include "app/webport/web_host.h"
#include "base/clock.h"
#include "i18n/i18n.h"
#include "netx/fair_slots.h"
#include "netx/socket.h"

namespace app::webport {

using namespace std::chrono_literals;

// Time limits of the server. The defaults are the product's; tests shorten them.
struct WebTiming {
  base::Duration deadline = 120s;  // the whole exchange of one connection, a program file included
  // The request itself (line, headers and any body) must have come within
  // this: a browser sends it at once, while a caller that trickles bytes or
  // sends nothing would otherwise hold its slot for the whole deadline.
  base::Duration request = 10s;
  base::Duration bad_code = 1s;  // the pause before answering a wrong code
  base::Duration keep_alive = 15s;
};

// Connections served at once by Serve on one port; more are closed at once.
// A connection whose stop has fired no longer counts. The web port's own
// listener shares its slots fairly among addresses instead
// (netx::FairSlots), with as many in all.
inline constexpr int kMaxWebConns = 64;

// The header with which a copy that has no window to bring forward (console
// mode) answers the loopback "/show", beside the usual answer: a second
// start then tells its user where this copy's page is.
inline constexpr std::string_view kNoWindowHeader = "X-KestrelPass-Window: none";

// The visitor's system from its user agent in lower case: "windows",
// "darwin", "linux" or empty.
std::string VisitorOS(std::string_view lower_ua);

enum class WebPort { kPeer, kWeb };

class WebServer {
 public:
  // `clock` times the passes and the wrong-code pause; not owned.
  WebServer(WebHost& host, base::Clock& clock, WebTiming timing);

  // Serves exactly one request on `sock` and closes it. `port` says which
  // listener accepted it: only the peer port may serve this computer's own
  // requests (show, quit, settings). Once `stop` fires (the run ends, or the
  // accept path dropped the connection for a newer one) the connection gives
  // up its place under kMaxWebConns at once and nothing more is waited for:
  // a request that has already arrived is still answered as far as the
  // socket takes the answer without waiting, anything else is closed.
  void Serve(std::stop_token stop, netx::Socket sock, WebPort port);

  // Opens the web port (`option`: below 0 none, 0 means 80) on `listen_host`
  // and accepts on tasks of the host until the run ends. A port that cannot be
  // opened is a debug line; the node runs on without it. Each connection
  // holds a fair slot while it is served: past an address's share its
  // oldest connection is dropped, and past the total the oldest of the
  // address holding the most, so one computer cannot keep others out.
  void StartWeb(int option, const std::string& listen_host);
  // The port the web listener got; 0 while none runs.
  int Port() const { return web_port_.load(); }

  PassTable& Passes() { return passes_; }
  // Connections being served on that port now.
  int Serving(WebPort port) const { return serving_[port == WebPort::kPeer ? 0 : 1].load(); }
  // Connections holding a slot of the web port's listener now.
  size_t WebSlots() const;

 private:
  class Exchange;
  // Serve past the connection cap: reads the request and answers it.
  void serveConn(std::stop_token stop, netx::Socket& sock, WebPort port);
  // The web-port listener's loop on `listener` until `stop` fires.
  void acceptWeb(std::stop_token stop, netx::Listener& listener);
  void serve(Exchange& x, WebPort port);
  bool settingsAllowed(const Exchange& x) const;
  void serveProgram(Exchange& x, const std::string& path);
  void serveScript(Exchange& x, bool windows);
  void servePairPage(Exchange& x);
  void servePair(Exchange& x);
  void servePairScript(Exchange& x);
  void serveSettings(Exchange& x);
  void applySettings(Exchange& x);
  // What the pairing page shows: its mode ("code", "linked", "app" or
  // "done"), the kind of visitor ("mac", "linux", "win", "other"), the
  // command line once a code was right, and a message.
  struct PairView {
    std::string mode;
    std::string kind;
    std::string command;
    std::string note;
    bool error = false;
    // The two command lines the page's script shows after a right code.
    std::string once;
    std::string install;
  };
  struct PairChoice {
    std::string kind;
    std::string once;
    std::string install;
  };
  PairChoice pairChoice(const Exchange& x) const;
  std::string pairPage(const i18n::Lang& lang, const PairView& view);
  // The address other computers fetch from, for the host the caller reached.
  std::string webBase(const std::string& host) const;

  WebHost& host_;
  base::Clock& clock_;
  const WebTiming timing_;
  PassTable passes_;
  // The settings form's proof that a post comes from a page this server made.
  const std::string nonce_;
  std::atomic<int> web_port_{0};
  std::array<std::atomic<int>, 2> serving_{};  // connections being served, per port
  mutable std::mutex slots_mu_;                // a leaf
  netx::FairSlots web_slots_;                  // Guarded by slots_mu_. The web port's connections.
};

}  // namespace app::webport
