// The state document of a live node: linked, requesting and seen peers, a
// code prompt, a connection request and a running transfer, compared with a
// golden document after the fields that change from run to run are masked;
// and the document as the state route serves it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/connect_request.h"
#include "app/files/batch.h"
#include "app/harness.h"
#include "app/held_disk.h"
#include "geom/desktop.h"
#include "netx/netx_errors.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Holds the receiver's file task until released, so the sender's batch
// stays in its transfer list.
using Disk = HeldDisk;

TEST(UIState, APeerAPromptARequestAndARunningTransfer) {
  base::FakeClock clock;
  Disk disk(/*hold=*/true);
  TempDir files;
  TestNode s("subject", "s000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.GUI = true;
    o.TransferDir = (files.Path() / "s-stage").string();
    // A source without a key, whatever key this build carries.
    o.UpdateSource.url = "https://127.0.0.1:1/dl/latest.json";
  });
  TestNode p("Peer", "p000000000000000", [&](settings::Options& o) {
    o.TransferDir = (files.Path() / "p-stage").string();
    Fake(o).downloads_dir = [&] { return (files.Path() / "Downloads").string(); };
    Fake(o).disk_free = [&](const std::string&) { return disk.Ask(); };
    Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1280, 1024}, geom::Rect{1280, 0, 0, 1024}}; };
  });
  TestNode c("caller", "c000000000000000");
  ASSERT_TRUE(s.node && p.node && c.node) << s.error << p.error << c.error;
  OwnGroup(c, "cccccccccccccccc", "5678");
  Lines lines;

  // A linked peer, also seen by discovery: listed once, as connected.
  s.Dial(p);
  ASSERT_TRUE(Linked(s, p));
  s.node->Dial().Seen().Remember(FoundOf(p));
  // A computer of another group that invites this one: seen, and its
  // invitation opens the code prompt here.
  s.node->Dial().Seen().Remember(FoundOf(c));
  c.node->Dial().Seen().Remember(FoundOf(s));
  auto invited = c.node->Pair().InvitePeer({}, s.node->ID());
  ASSERT_TRUE(invited) << invited.error().Text();
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().Prompt().has_value(); }));
  // An old program on the network, and one whose name sorts before it in
  // lower case.
  netx::Found old{"o000000000000000", "Zed", "127.0.0.5:4000", "1.0.0", 4, "windows", "x", 0};
  netx::Found other{"d000000000000000", "alpha", "127.0.0.6:4000", "2.0.1", proto::Version, "darwin", "y", 0};
  s.node->Dial().Seen().Remember(old);
  s.node->Dial().Seen().Remember(other);

  // A connection request waiting for the user.
  std::stop_source give_up;
  std::jthread asking([&] { (void)s.node->Pair().Approve(RequestFrom("127.0.0.9", give_up.get_token())); });
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().InRequests().size() == 1; }));

  // A batch on its way, held by the receiver.
  std::ofstream(files.Path() / "report.txt", std::ios::binary) << std::string(1000, 'r');
  std::jthread sending([&] {
    (void)s.node->Batches().SendFiles(p.node->ID(), {(files.Path() / "report.txt").string()}, files::kPurposeSave);
  });
  ASSERT_TRUE(Eventually([&] { return s.node->Batches().TransferList().size() == 1; }));

  ordered_json doc = s.node->Page().State(0);
  disk.Release();
  give_up.request_stop();

  // Volatile fields: addresses and ports, times, the request's id, how far
  // the batch has come, and the activity log (checked on its own below).
  ASSERT_TRUE(doc["self"]["ip"].is_string());
  doc["self"]["ip"] = "IP";
  ASSERT_TRUE(doc["self"]["address"].is_string());
  doc["self"]["address"] = "ADDRESS";
  EXPECT_EQ(doc["self"]["hotkeyKeys"].size(), 19u);
  EXPECT_FALSE(doc["self"]["hotkeyMods"].empty());
  doc["self"].erase("hotkeyKeys");
  doc["self"].erase("hotkeyMods");
  for (auto& peer : doc["peers"]) {
    if (peer["state"] == "connected") {
      EXPECT_TRUE(peer["rtt"].is_number());
      peer["rtt"] = "RTT";
    }
  }
  ASSERT_EQ(doc["requests"].size(), 1u);
  doc["requests"][0]["id"] = "ID";
  ASSERT_TRUE(doc["prompt"].is_object());
  EXPECT_EQ(doc["prompt"]["addr"], c.Addr());
  doc["prompt"]["addr"] = "ADDR";
  ASSERT_EQ(doc["transfers"].size(), 1u);
  EXPECT_LE(doc["transfers"][0]["done"].get<int64_t>(), 1000);
  doc["transfers"][0]["done"] = "DONE";
  ASSERT_TRUE(doc["activity"].is_array());
  int64_t last = 0;
  for (const auto& a : doc["activity"]) {
    EXPECT_GT(a["seq"].get<int64_t>(), last);
    last = a["seq"].get<int64_t>();
  }
  doc["activity"] = "ACTIVITY";
  EXPECT_TRUE(s.node->Page().State(last)["activity"].empty());

  // The keys come in the document's own order.
  const ordered_json golden = ordered_json::parse(R"json(
{
 "version": "2.0.1",
 "self": {
  "id": "s000000000000000",
  "name": "subject",
  "os": "linux",
  "ip": "IP",
  "code": "1234",
  "address": "ADDRESS",
  "monitors": [
   {
    "x": 0,
    "y": 0,
    "w": 1920,
    "h": 1080,
    "primary": true
   }
  ],
  "controlOthers": true,
  "allowRemote": true,
  "clipShare": true,
  "clipAvailable": false,
  "hotkey": "Ctrl + F12",
  "cursorKey": true,
  "hotkeyMod": "ctrl",
  "hotkeyKey": "F12",
  "shutdownPeers": false,
  "dragFiles": false,
  "dragAvailable": false,
  "keepAwake": false,
  "canArrange": false,
  "canShutdown": true,
  "input": "waiting",
  "restarts": 0,
  "autoConnect": true,
  "autoUpdate": true,
  "updatesSetUp": false,
  "feedback": false,
  "autoStart": false,
  "canInstall": false,
  "installed": false,
  "oneTime": false,
  "showInstall": false,
  "installDir": "",
  "runningFrom": ".",
  "caption": "KestrelPass 2.0.1"
 },
 "peers": [
  {
   "id": "p000000000000000",
   "name": "Peer",
   "os": "linux",
   "ip": "127.0.0.1",
   "version": "2.0.1",
   "state": "connected",
   "side": "left",
   "sideSet": false,
   "monitors": [
    {
     "x": 0,
     "y": 0,
     "w": 1280,
     "h": 1024,
     "primary": true
    }
   ],
   "accept": true,
   "rtt": "RTT",
   "active": false,
   "controls": false,
   "files": true
  },
  {
   "id": "d000000000000000",
   "name": "alpha",
   "os": "darwin",
   "ip": "127.0.0.6",
   "version": "2.0.1",
   "state": "available",
   "sideSet": false,
   "monitors": null,
   "accept": false,
   "rtt": -1.0,
   "active": false,
   "controls": false
  },
  {
   "id": "c000000000000000",
   "name": "caller",
   "os": "linux",
   "ip": "127.0.0.1",
   "version": "2.0.1",
   "state": "available",
   "sideSet": false,
   "monitors": null,
   "accept": false,
   "rtt": -1.0,
   "active": false,
   "controls": false
  },
  {
   "id": "o000000000000000",
   "name": "Zed",
   "os": "windows",
   "ip": "127.0.0.5",
   "version": "1.0.0",
   "state": "outdated",
   "sideSet": false,
   "monitors": null,
   "accept": false,
   "rtt": -1.0,
   "active": false,
   "controls": false
  }
 ],
 "requests": [
  {
   "id": "ID",
   "name": "asker",
   "os": "windows",
   "ip": "127.0.0.9",
   "check": "123 456",
   "remain": 60
  }
 ],
 "prompt": {
  "addr": "ADDR",
  "name": "caller",
  "invited": true,
  "ip": "127.0.0.1"
 },
 "activity": "ACTIVITY",
 "transfers": [
  {
   "peer": "Peer",
   "name": "report.txt",
   "out": true,
   "total": 1000,
   "done": "DONE"
  }
 ]
})json");
  EXPECT_EQ(doc, golden) << doc.dump(1);
}

TEST(UIState, EmptyListsAreListsAndTheRouteServesTheDocument) {
  TestNode s("subject", "s000000000000000");
  ASSERT_TRUE(s.node) << s.error;
  auto page = s.node->Page().StartUI(s.stop.get_token());
  ASSERT_TRUE(page);
  const int port = std::stoi(page->substr(17, page->find('/', 17) - 17));
  const std::string token = page->substr(page->find("?t=") + 3);
  httplib::Client cl("127.0.0.1", port);
  struct Case {
    std::string query;
    bool all;  // every activity entry comes back
  };
  for (const Case& k :
       {Case{"", true}, Case{"?since=0", true}, Case{"?since=x1", true}, Case{"?since=999999", false}}) {
    auto r = cl.Get("/api/state" + k.query, httplib::Headers{{"X-Token", token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    ASSERT_TRUE(r->body.ends_with("\n"));
    const json doc = json::parse(r->body);
    for (const char* key : {"peers", "requests", "activity", "transfers"}) {
      EXPECT_TRUE(doc[key].is_array()) << key;
    }
    EXPECT_TRUE(doc["peers"].empty());
    EXPECT_TRUE(doc["prompt"].is_null());
    EXPECT_FALSE(doc.contains("update"));
    EXPECT_EQ(doc["activity"].size(), k.all ? s.node->Activities().Since(0).size() : 0u) << k.query;
  }
}

// A linked computer whose program stops (switched off, a network cut) stays
// in the list where it was, offline, with the place and monitors it had;
// one that was never linked here is not listed at all once discovery forgets it.
TEST(UIState, ALinkedComputerThatIsGoneStaysListedAsOffline) {
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  auto alpha = std::make_unique<TestNode>("Alpha", "a000000000000000", [](settings::Options& o) {
    Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1280, 1024}}; };
  });
  TestNode beta("Beta", "b000000000000000");
  ASSERT_TRUE(s.node && alpha->node && beta.node);
  s.Dial(*alpha);
  s.Dial(beta);
  ASSERT_TRUE(Linked(s, *alpha));
  ASSERT_TRUE(Linked(s, beta));
  ASSERT_TRUE(s.node->SetPlace("Alpha", geom::Place{geom::Left, geom::AlignCenter}));
  const auto rows = [&] {
    std::vector<std::string> out;
    const ordered_json doc = s.node->Page().State(0);
    for (const auto& p : doc["peers"]) {
      out.push_back(p["name"].get<std::string>() + ":" + p["state"].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha:connected", "Beta:connected"}));
  const std::string alpha_id = alpha->node->ID();
  alpha.reset();
  ASSERT_TRUE(Eventually([&] { return !s.node->Links().Has(alpha_id); }));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha:offline", "Beta:connected"}));
  const ordered_json doc = s.node->Page().State(0);
  const ordered_json& gone = doc["peers"][0];
  EXPECT_EQ(gone["id"], alpha_id);
  EXPECT_EQ(gone["ip"], "127.0.0.1");
  EXPECT_EQ(gone["side"], "left");
  EXPECT_EQ(gone["sideSet"], true);
  EXPECT_EQ(gone["monitors"].dump(), R"([{"x":0,"y":0,"w":1280,"h":1024,"primary":true}])");
  EXPECT_EQ(gone["rtt"], -1);
}

// A paired computer that quits stays in the list and on the stage where it
// was, greyed, at once: offline while discovery still holds its last answer,
// whatever group it announced there (it may have joined a third computer's
// group since), and with the monitors it had even when the page never read
// them while it was linked. A new run of it is being connected.
TEST(UIState, APairedComputerThatQuitsStaysInItsPlaceOffline) {
  struct Case {
    std::string what;
    bool page_saw_it;    // the page read the state while it was linked
    bool another_group;  // its last answer names another group
    bool new_run;        // the answer comes from a new run of it
    std::string state;
  } cases[] = {
      {"last answer in this group", true, false, false, "offline"},
      {"last answer in another group", true, true, false, "offline"},
      {"never drawn while linked", false, true, false, "offline"},
      {"a new run answers", true, false, true, "connecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
    auto alpha = std::make_unique<TestNode>("Alpha", "a000000000000000", [](settings::Options& o) {
      Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1280, 1024}}; };
    });
    TestNode beta("Beta", "b000000000000000");
    ASSERT_TRUE(s.node && alpha->node && beta.node);
    s.Dial(*alpha);
    s.Dial(beta);
    ASSERT_TRUE(Linked(s, *alpha));
    ASSERT_TRUE(Linked(s, beta));
    ASSERT_TRUE(s.node->SetPlace("Alpha", geom::Place{geom::Left, geom::AlignCenter}));
    if (c.page_saw_it) {
      ASSERT_EQ(s.node->Page().State(0)["peers"][0]["state"], "connected");
    }
    netx::Found last = FoundOf(*alpha);
    if (c.another_group) last.group = "9999999999999999";
    if (c.new_run) last.started += 1;
    s.node->Dial().Seen().Remember(last);

    const std::string alpha_id = alpha->node->ID();
    alpha.reset();
    ASSERT_TRUE(Eventually([&] { return !s.node->Links().Has(alpha_id); }));
    const ordered_json doc = s.node->Page().State(0);
    ASSERT_EQ(doc["peers"].size(), 2u) << doc.dump();
    const ordered_json& gone = doc["peers"][0];
    EXPECT_EQ(gone["id"], alpha_id);
    EXPECT_EQ(gone["state"], c.state);
    EXPECT_EQ(gone["side"], "left");
    EXPECT_EQ(gone["monitors"].dump(), R"([{"x":0,"y":0,"w":1280,"h":1024,"primary":true}])");
    EXPECT_EQ(doc["peers"][1]["name"], "Beta");
  }
}

// A request sent from the code prompt of a typed address (the join dialog:
// "Ask for approval instead of a code") is listed as requesting, with the
// check number the other computer's user compares, whether or not discovery
// has reported the computer at that address; that computer is listed once.
TEST(UIState, ARequestToATypedAddressShowsTheCheckNumber) {
  struct Case {
    const char* what;
    bool seen;              // discovery reported the computer at the address
    const char* want_name;  // the name its row shows
  };
  for (const Case& c : {Case{"seen by discovery", true, "other"}, Case{"address only", false, "127.0.0.2"}}) {
    SCOPED_TRACE(c.what);
    TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
    TestNode o("other", "o000000000000000", [](settings::Options& opt) {
      opt.GUI = true;
      opt.ListenHost = "127.0.0.2";
    });
    ASSERT_TRUE(s.node && o.node) << s.error << o.error;
    OwnGroup(o, "oooooooooooooooo", "5678");
    const std::string addr = "127.0.0.2:" + std::to_string(o.node->Port());
    if (c.seen) {
      netx::Found f = FoundOf(o);
      f.addr = addr;
      s.node->Dial().Seen().Remember(f);
    }
    // The join dialog: the typed address needs a code; the user asks for
    // approval instead.
    s.node->Pair().ConnectAddr({}, addr);
    ASSERT_TRUE(Eventually([&] { return s.node->Pair().Prompt().has_value(); }));
    ASSERT_TRUE(s.node->Pair().SubmitPrompt({}, "", true));
    ASSERT_TRUE(Eventually([&] { return o.node->Pair().InRequests().size() == 1; }));
    const std::string check = o.node->Pair().InRequests().front().check;
    ASSERT_FALSE(check.empty());

    ordered_json rows;
    ASSERT_TRUE(Eventually([&] {
      rows = ordered_json::array();
      const ordered_json doc = s.node->Page().State(0);
      for (const auto& p : doc["peers"]) {
        if (p["ip"] == "127.0.0.2") rows.push_back(p);
      }
      return rows.size() == 1 && rows[0]["state"] == "requesting" && rows[0].value("check", "") == check;
    })) << rows.dump();
    EXPECT_EQ(rows[0]["name"], c.want_name);
    // The row's cancel button ends the request.
    s.node->Pair().CancelRequest(rows[0]["id"].get<std::string>());
    ASSERT_TRUE(Eventually([&] { return s.node->Pair().OutRequests().empty(); }));
    ASSERT_TRUE(Eventually([&] { return o.node->Pair().InRequests().empty(); }));
  }
}

// F invites G, so G's page asks for F's code; later F asks for approval
// instead (after a restart, say). The request is F's newer word: the prompt
// its invitation opened is gone from G's state as soon as the request is
// there, and answering the request (or F giving it up) brings no prompt
// back. Closing it so refuses nothing: once F's request has ended without a
// refusal, F's next invitation opens the prompt again.
TEST(UIState, ARequestClosesThePromptOfThatComputersInvitation) {
  struct Case {
    const char* what;
    bool deny;  // G's user refuses the request; else F gives it up
  };
  for (const Case& c : {Case{"refused", true}, Case{"given up", false}}) {
    SCOPED_TRACE(c.what);
    base::FakeClock clock;
    TestNode g("G", "g000000000000000", [&](settings::Options& o) {
      o.GUI = true;
      o.Clock = &clock;
    });
    TestNode f("F", "f000000000000000");
    ASSERT_TRUE(g.node && f.node) << g.error << f.error;
    OwnGroup(f, "ffffffffffffffff", "5678");
    f.node->Dial().Seen().Remember(FoundOf(g));
    const auto state = [&] { return g.node->Page().State(0); };

    ASSERT_TRUE(f.node->Pair().InvitePeer({}, g.node->ID()));
    ASSERT_TRUE(state()["prompt"].is_object());
    ASSERT_EQ(state()["prompt"]["name"], "F");

    const std::string key = "addr:" + g.Addr();
    ASSERT_TRUE(f.node->Pair().SendRequest({}, key, g.Addr(), "G"));
    ASSERT_TRUE(Eventually([&] { return state()["requests"].size() == 1; }));
    ordered_json doc = state();
    EXPECT_TRUE(doc["prompt"].is_null()) << doc["prompt"].dump();
    EXPECT_EQ(doc["requests"][0]["name"], "F");

    if (c.deny) {
      ASSERT_TRUE(g.node->Pair().AnswerRequest(doc["requests"][0]["id"].get<std::string>(), false));
    } else {
      f.node->Pair().CancelRequest(key);
    }
    ASSERT_TRUE(Eventually([&] { return state()["requests"].empty(); }));
    ASSERT_TRUE(Eventually([&] { return f.node->Pair().OutRequests().empty(); }));
    doc = state();
    EXPECT_TRUE(doc["prompt"].is_null()) << doc["prompt"].dump();

    clock.Advance(pairing::kInviteEvery);
    auto again = f.node->Pair().InvitePeer({}, g.node->ID());
    if (c.deny) {
      // The refusal is the user's own: it keeps F out for its 20 s.
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().Is(netx::kErrBusy)) << again.error().Text();
      EXPECT_TRUE(state()["prompt"].is_null());
    } else {
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_TRUE(state()["prompt"].is_object());
    }
  }
}

// A linked computer whose link is lost while discovery still sees it is
// shown as being connected again; meanwhile it keeps the monitors it had, so
// that the page keeps it in its place. Its new address takes connections and
// never answers them, so the dials neither succeed nor fail while this looks.
// The link goes through a relay that goes silent, so the computer's end is
// never heard: the link is lost, not ended. It keeps its place in the list
// too, among the linked computers.
TEST(UIState, ALostComputerBeingConnectedAgainKeepsItsMonitors) {
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  auto alpha = std::make_unique<TestNode>("Alpha", "a000000000000000", [](settings::Options& o) {
    Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1280, 1024}}; };
  });
  TestNode beta("Beta", "b000000000000000");
  ASSERT_TRUE(s.node && alpha->node && beta.node);
  Relay relay(static_cast<uint16_t>(alpha->node->Port()));
  s.DialAt(*alpha, relay.Addr());
  s.Dial(beta);
  ASSERT_TRUE(Linked(s, *alpha));
  ASSERT_TRUE(Linked(s, beta));
  ASSERT_TRUE(s.node->SetPlace("Alpha", geom::Place{geom::Left, geom::AlignCenter}));
  ASSERT_EQ(s.node->Page().State(0)["peers"][0]["state"], "connected");

  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len), 0);
  netx::Found found = FoundOf(*alpha);
  found.addr = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));

  const std::string alpha_id = alpha->node->ID();
  relay.Freeze();
  alpha.reset();
  // Dropped once nothing has come for the read deadline.
  ASSERT_TRUE(Eventually([&] { return !s.node->Links().Has(alpha_id); }, 30s));
  s.node->Dial().Seen().Remember(found);
  const ordered_json doc = s.node->Page().State(0);
  ASSERT_EQ(doc["peers"].size(), 2u) << doc.dump();
  EXPECT_EQ(doc["peers"][1]["name"], "Beta");
  const ordered_json& lost = doc["peers"][0];
  EXPECT_EQ(lost["id"], alpha_id);
  EXPECT_EQ(lost["state"], "connecting");
  EXPECT_EQ(lost["side"], "left");
  EXPECT_EQ(lost["monitors"].dump(), R"([{"x":0,"y":0,"w":1280,"h":1024,"primary":true}])");
  ::close(silent);
}

TEST(UIState, MonitorsMarkTheirPrimary) {
  struct Case {
    geom::Desktop desk;
    std::string want;
  };
  const Case cases[] = {
      {geom::Desktop{geom::Rect{-1920, 0, 1920, 1080}, geom::Rect{0, 0, 2560, 1440}},
       R"([{"x":-1920,"y":0,"w":1920,"h":1080,"primary":false},{"x":0,"y":0,"w":2560,"h":1440,"primary":true}])"},
      {geom::Desktop{geom::Rect{100, 0, 0, 1080}, geom::Rect{100, 0, 800, 600}, geom::Rect{900, 0, 800, 600}},
       R"([{"x":100,"y":0,"w":800,"h":600,"primary":true},{"x":900,"y":0,"w":800,"h":600,"primary":false}])"},
      {geom::Desktop{}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(page::MonitorsOf(c.desk).dump(), c.want);
}

}  // namespace
}  // namespace app::testing
