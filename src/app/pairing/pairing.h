// Pairing and the accept path: accepted connections and their handshake, the
// wrong-code rules, the code question and prompt, connection requests sent
// and received, invitations, and what the user does with other computers
// (connect, disconnect, rename, a new code).
//
// Threads: any task. The pairing lock is a leaf: nothing is dialled, waited
// for, printed or saved while it is held. Operations that dial return at
// once; the dial runs on a task of the node and ends in a link or a line.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/console/console.h"
#include "app/dial/dial_host.h"
#include "app/dial/dialler.h"
#include "app/link/link_table.h"
#include "app/pairing/accept_guard.h"
#include "app/pairing/pair_requests.h"
#include "app/pairing/pairing_host.h"
#include "app/pairing/typed_codes.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/webport/web_server.h"
#include "base/clock.h"
#include "base/error.h"
#include "netx/auth.h"
#include "netx/socket.h"
#include "netx/tls_config.h"

namespace app::pairing {

// Asks the dialler's code questions: on the console, or in the window's
// prompt.
class Pairing final : public dial::CodeAsker {
 public:
  // The console asks the questions of a run without a window; the web server
  // serves a connection that is not TLS and keeps the one-use passes the
  // handshake accepts. Every reference outlives pairing.
  Pairing(const settings::Options& o, settings::NodeSettings& settings, link::LinkTable& links, dial::Dialler& dial,
          console::Console& console, webport::WebServer& web, PairingHost& host, std::string own_id,
          netx::TLSConfig tls)
      : o_(o),
        settings_(settings),
        links_(links),
        dial_(dial),
        console_(console),
        web_(web),
        host_(host),
        id_(std::move(own_id)),
        tls_(std::move(tls)) {}

  // ---- Accepting
  // Accepts until `stop` fires; each connection runs on a task of the node.
  void AcceptLoop(std::stop_token stop, netx::Listener& listener);
  // One accepted connection: sniff, handshake, welcome, link. Returns when
  // the connection was refused or its link ended. Until its handshake is
  // done it counts among the unfinished connections of its address, and a
  // newer connection may drop it (see IncomingTable).
  void HandleIncoming(std::stop_token ctx, netx::Socket sock);
  // Accepted connections that have not finished their handshake.
  size_t Unfinished();
  // True while the current code is closed after too many wrong codes from
  // all addresses together.
  bool CodeLocked();
  // When that closure ends; none while the code is open.
  std::optional<base::TimePoint> CodeLockedUntil();
  // Now, on the clock of the wrong-code rules.
  base::TimePoint Now() const { return clock().Now(); }
  // True while the address has too many recent wrong codes (any form of
  // the address: it is compared canonical).
  bool Blocked(const std::string& address);
  // One wrong code from the address; `name` is shown, `scan` keeps it quiet
  // and out of the address's block and the code's count.
  void RecordFail(const std::string& address, const std::string& name, bool scan);
  // The judgement of one code attempt.
  struct CodeTry {
    netx::CodeVerdict verdict = netx::CodeVerdict::kRefused;
    CodeAdmit why = CodeAdmit::kTry;  // for a refusal: which rule (kTry: made for an earlier code)
    // A wrong code: it used up the code, which is being replaced.
    bool renewed = false;
    // The address is blocked (kBlocked), or this wrong code blocked it: until when.
    std::optional<base::TimePoint> blocked_until;
    std::function<void()> then;  // printing and saving; run once no lock is held
  };
  // Judges one code attempt from `address` in a single step under the
  // pairing lock: refused, neither compared nor counted, while the tables
  // hold the address, its scans or the code back; otherwise compared by
  // `matches` with this computer's code as it is now and, when wrong, counted.
  // `made_for`: the code the attempt was prepared with (the handshake's
  // share), none when the attempt brings the typed code itself; an attempt
  // prepared for an earlier code is refused. `matches` must be quick: it runs
  // under the pairing lock.
  CodeTry TryCode(const std::string& address, const std::string& name, CodeAttempt kind,
                  const std::optional<std::string>& made_for,
                  const std::function<bool(const std::string& own)>& matches);
  // Notices about a failed incoming handshake, at most once a minute per address.
  void HandshakeFailed(const std::string& address, const std::optional<proto::Intro>& peer, const base::Error& err,
                       base::TimePoint came);

  // ---- The code question and prompt
  // Asks for the code of the computer at `address` (the console, or the
  // window's prompt). Returns at once.
  // CodeAsker
  void AskCode(std::stop_token ctx, const std::string& address, const std::string& peer_name,
               dial::CodeAsk who = dial::CodeAsk::kByUser) override;
  bool CodeAsked(const std::string& host) override;
  // Says, for each computer that refuses the codes typed here for now, for
  // how many more seconds; false when none does.
  bool SayCodesRefused();
  void ForgetCodeAsked(const std::string& host) override;
  // Opens the code prompt for an inviting computer; true when opened.
  bool Invited(const netx::Request& r);
  // True: the peer cannot show a prompt; ask this user for the peer's code.
  // `ask_again`: this user asked for it, and a computer that refuses codes
  // from here for now has its code asked for in the window once it takes
  // them again.
  [[nodiscard]] base::Result<bool> InvitePeer(std::stop_token ctx, const std::string& id, bool ask_again = false);
  // The seconds for which the computer at `host` still refuses the codes
  // typed here; 0 when it takes them.
  int64_t CodesRefusedFor(const std::string& host);
  // A code (normalised, may be empty: dismiss) or a request for the prompt.
  [[nodiscard]] base::Result<void> SubmitPrompt(std::stop_token ctx, const std::string& code, bool request);
  // The open prompt. An invited prompt whose computer has started a newer
  // run since (discovery reports a later start) is closed here first: the
  // run that invited is gone.
  std::optional<CodePrompt> Prompt();
  // Peer id -> when it was last invited.
  std::map<std::string, base::TimePoint> Invites();

  // ---- Connection requests
  [[nodiscard]] base::Result<void> SendRequest(std::stop_token ctx, const std::string& key, const std::string& address,
                                               const std::string& name);
  void CancelRequest(const std::string& key);
  // Asks the user about a connection request; blocks until the answer.
  bool Approve(const netx::Request& r);
  bool AnswerRequest(const std::string& id, bool allow);
  std::vector<InRequestView> InRequests();
  std::vector<OutRequestView> OutRequests();
  // Brings the window to the front, at most once in kShowEvery.
  void BringToFront();

  // ---- Links
  // A link with `peer` starts, in either direction: an invited prompt of
  // that computer is stale and closes, so does the console's question for
  // its code, and a one-time copy is noted, so that
  // the installed copy that takes over from it (the same id, with the
  // group's proof) is not taken for a newcomer. True once, for the first
  // link of that installed copy: it takes over.
  bool Linked(const proto::Intro& peer);

  // ---- What the user does with other computers
  [[nodiscard]] base::Result<void> ConnectPeer(std::stop_token ctx, const std::string& id);
  // A code typed for the computer `id`, or (no id) for whichever computer
  // seen now has it: a scan (code_scan.h).
  [[nodiscard]] base::Result<void> ConnectWithCode(std::stop_token ctx, const std::string& code, const std::string& id);
  void ConnectAddr(std::stop_token ctx, const std::string& address);
  void Disconnect(const std::string& id);
  [[nodiscard]] base::Result<void> SetName(const std::string& name);
  // Makes a new code and says so: the user asked for it, or (`used_by`
  // given) a code typed there crossed the network in plain text.
  std::string NewCode(const std::string& used_by = "");

 private:
  bool noticeDue(const std::string& key, base::TimePoint now);
  // True once for the need-code notice of the computer at `address`, until
  // something changes: a new run of it, a new code here, a refusal of it
  // here (a wrong code, a refused request).
  bool needCodeNoticeDue(const std::string& address, const std::optional<proto::Intro>& peer, base::TimePoint now);
  // Withdraws the console's open code question of `host`, silently: that
  // computer links by another way.
  void dropCodeQuestion(const std::string& host);
  // Closes the invited prompt of the computer at `ip` or with the node id
  // `id` (either may be empty): a newer request, invitation or link of that
  // computer has taken its place. Unlike a dismissal it refuses nothing. An
  // id alone is taken only from a peer that proved itself (a link): a hello's
  // id is public and unchecked.
  void closeInvitedLocked(const std::string& ip, const std::string& id);
  // True for a computer that comes back, not as a one-time copy, with the
  // id of a one-time copy linked here in this run, until its first link
  // starts: its installed copy taking over.
  bool handingOver(const proto::Intro& peer);
  // The name of the saved peer at that address (with port), else `host`.
  std::string savedNameAt(const std::string& address, const std::string& host);
  // Counts an accepted connection of `address` as unfinished, dropping the
  // ones it displaces. Returns its ticket.
  uint64_t admit(const std::string& address, std::stop_source stop);
  // The rest of HandleIncoming, for a connection admitted with `ticket`
  // whose handshake waits end when `conn_stop` fires.
  void handleAdmitted(std::stop_token ctx, netx::Socket sock, uint64_t ticket, std::stop_source conn_stop);
  // Follows one wrong code `c` that the fail table has just recorded (and
  // that may have used up the code) under the pairing lock, and returns the
  // rest (printing, saving the new code), which runs once no lock is held.
  std::function<void()> countFailLocked(const std::string& address, const std::string& name, CodeAttempt kind,
                                        base::TimePoint now, const FailTable::Count& c);
  // ConnectWithCode without an id.
  [[nodiscard]] base::Result<void> scanWithCode(std::stop_token ctx, const std::string& code,
                                                const std::string& linked);
  // A code typed here goes to the computer at `host`: its ticket.
  uint64_t codeTyped(const std::string& host);
  // The code with `ticket` (0: a scan's) linked with `host`.
  void codeLinked(const std::string& host, uint64_t ticket);
  // A scan's code was wrong at `host`.
  void scanMissed(const std::string& host);
  // The refusal of `host` noted here still runs: until when.
  std::optional<base::TimePoint> refusedUntil(const std::string& host, CodeAttempt kind = CodeAttempt::kDirect);
  // What the failed dial of a code typed here means, decided once.
  struct CodeAnswer {
    TypedCodes::Verdict verdict;
    AnswerWords words;
    uint64_t judged = 0;  // its place among the answers judged here
  };
  // The one place that judges the answer to a code typed on `road` with
  // `ticket` for the computer `shown` at `address`, which failed with `err`.
  CodeAnswer answerOf(CodeRoad road, const std::string& address, const std::string& shown, uint64_t ticket,
                      const base::Error& err);
  // Tells `a`: the window's prompt shows it when it answers the code typed
  // last for that computer or is news about it (`typed_in`: the prompt the
  // code was typed in, else the prompt of that computer, opened when none
  // is open); the console line follows; a refusal is waited out, after
  // which that computer's code is asked for again where it was typed.
  void tellAnswer(std::stop_token ctx, CodeRoad road, const std::string& address, const std::string& peer_name,
                  const std::string& shown, const CodeAnswer& a, const std::optional<CodePrompt>& typed_in = {});
  // Window mode: the computer `shown` at `address` refuses codes from here,
  // found before any dial (`text` says until when): the prompt for it
  // (opened when none is open) says so, and takes codes again once the
  // refusal has ended.
  void refusedInWindow(std::stop_token ctx, const std::string& address, const std::string& shown,
                       const std::string& text);
  // Window mode: shows `message` in the prompt for the computer at
  // `address` (see tellAnswer), unless an answer judged after `judged` is
  // shown already (0: judged now). `refusal`: it says that computer refuses
  // codes from here, and goes when the refusal ends.
  void showInWindow(const std::string& address, const std::string& name, const std::string& message, bool refusal,
                    uint64_t judged, const std::optional<CodePrompt>& typed_in);
  // Once the refusal of the computer at `address` has ended, its code is
  // asked for again: the window's prompt, while it still says that refusal,
  // takes codes again (and the console says so); the console asks its
  // question anew. One wait for each computer, however often it is asked
  // for meanwhile.
  void waitOutRefusal(std::stop_token ctx, const std::string& address, const std::string& peer_name,
                      const std::string& shown);
  // Asks on the console; false when the console has no input. `takes` as
  // for Console::Ask.
  bool askConsole(const std::string& question, std::function<void(std::string)> answer,
                  std::function<bool(std::string_view)> takes = {}, std::string key = {});
  // The clock of the per-address rules and request times.
  base::Clock& clock() const { return o_.Clock ? *o_.Clock : base::RealClock(); }

  const settings::Options& o_;
  settings::NodeSettings& settings_;
  link::LinkTable& links_;
  dial::Dialler& dial_;
  console::Console& console_;
  webport::WebServer& web_;
  PairingHost& host_;
  const std::string id_;
  const netx::TLSConfig tls_;

  std::mutex mu_;                      // the pairing lock, a leaf
  FailTable fails_;                    // Guarded by mu_.
  IncomingTable incoming_;             // Guarded by mu_. Connections not yet refused or linked.
  int renewing_ = 0;                   // Guarded by mu_. Code renewals decided and not saved yet.
  uint64_t code_gen_ = 0;              // Guarded by mu_. Counts the code's changes, decided or saved.
  NoticeTable notice_at_;              // Guarded by mu_.
  std::map<std::string, bool> asked_;  // Guarded by mu_. Hosts whose code question is open or skipped.
  bool asking_ = false;                // Guarded by mu_. A code question or prompt is open.
  std::optional<CodePrompt> prompt_;   // Guarded by mu_.
  std::map<std::string, std::shared_ptr<OutRequest>> out_reqs_;  // Guarded by mu_.
  std::map<std::string, std::shared_ptr<InRequest>> in_reqs_;    // Guarded by mu_.
  std::map<std::string, base::TimePoint> denied_at_;             // Guarded by mu_. IP -> last refusal here.
  std::map<std::string, base::TimePoint> invites_;               // Guarded by mu_. Peer id -> invited.
  std::map<std::string, base::TimePoint> invite_at_;  // Guarded by mu_. IP -> its invitation opened the prompt.
  std::optional<base::TimePoint> shown_at_;           // Guarded by mu_. Window last brought to the front.
  TypedCodes typed_;                                  // Guarded by mu_. The codes typed here and their answers.
  uint64_t judged_ = 0;                               // Guarded by mu_. Answers to typed codes judged so far.
  uint64_t prompt_judged_ = 0;                        // Guarded by mu_. The answer whose words the prompt shows.
  // Guarded by mu_. Hosts whose code question is open on the console.
  std::map<std::string, bool> console_asks_;
  // What the need-code notice last said of an address.
  struct NeedCodeSaid {
    std::string id;
    int64_t started = 0;
    uint64_t code_gen = 0;
  };
  std::map<std::string, NeedCodeSaid> need_code_said_;  // Guarded by mu_. Address -> last notice.
  // Guarded by mu_. Hosts whose refusal is waited out, and what the prompt
  // said of it last.
  std::set<std::string> refusal_waits_;
  std::map<std::string, std::string> refusal_said_;
  // Guarded by mu_. Node ids of one-time copies linked here in this run.
  std::map<std::string, bool> one_time_ids_;
};

// A code typed on the pairing page, judged by `pairing` as a direct attempt
// (printing and saving done before it returns), in the web server's terms.
webport::WebHost::CodeCheck PageCodeCheck(Pairing& pairing, const std::string& ip, const std::string& name,
                                          const std::function<bool(const std::string& own)>& matches);

// Reads the first byte of an accepted connection within `limit`, leaving it
// in place for whoever reads next; true when it starts a TLS record (0x16).
// A byte that has already arrived is found even once `stop` has fired; only
// the wait for one ends with the stop.
[[nodiscard]] base::Result<bool> Sniff(netx::Socket& sock, base::Duration limit, std::stop_token stop);

}  // namespace app::pairing
