// The state document the page polls: a snapshot of the live node, built
// afresh on every call. Locks are taken one after the other in the node's
// order (settings, Controller, links, pairing, discovery), never nested here,
// and none is held while the JSON is made.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/health/hotkey_choices.h"
#include "app/page/page_server.h"
#include "app/settings/join_commands.h"
#include "app/values/values.h"
#include "base/utf8.h"
#include "core/remote.h"
#include "geom/lower_case.h"
#include "geom/place.h"
#include "install/install.h"
#include "netx/discovery.h"
#include "netx/socket.h"
#include "proto/msg.h"

namespace app::page {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// How long a connection request waits for its answer, and how long an
// invited computer is shown as invited.
constexpr base::Duration kRequestTimeout = 60s;
constexpr base::Duration kInvitedFor = 60s;

// One row of the peer list before it becomes JSON.
struct PeerRow {
  std::string id, name, os, os_name, ip, version, state, check, side, align;
  int part = 0, parts = 0;
  bool blocked = false, side_set = false, accept = false, active = false, controls = false, files = false,
       arrange = false;
  std::optional<geom::Desktop> monitors;
  double rtt = -1;
};

int Rank(const PeerRow& p) {
  // A linked computer that went offline, or is being connected again in its
  // place, keeps its place among the linked ones: a network cut, a quit or a
  // hand-over must not reorder the list.
  if (p.state == "connecting" && p.monitors) return 0;
  static const std::map<std::string, int> kRanks{{"connected", 0},  {"offline", 0}, {"requesting", 1},
                                                 {"connecting", 2}, {"invited", 3}, {"available", 3},
                                                 {"paused", 4},     {"outdated", 5}};
  const auto it = kRanks.find(p.state);
  return it == kRanks.end() ? 6 : it->second;
}

std::string HostOf(const std::string& addr) {
  if (auto hp = netx::SplitHostPort(addr)) return hp->first;
  return addr;
}

ordered_json PeerJSON(const PeerRow& p) {
  ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["os"] = p.os;
  if (!p.os_name.empty()) j["osName"] = p.os_name;
  j["ip"] = p.ip;
  j["version"] = p.version;
  j["state"] = p.state;
  if (!p.check.empty()) j["check"] = p.check;
  if (!p.side.empty()) j["side"] = p.side;
  if (!p.align.empty()) j["align"] = p.align;
  if (p.part != 0) j["part"] = p.part;
  if (p.parts != 0) j["parts"] = p.parts;
  if (p.blocked) j["blocked"] = true;
  j["sideSet"] = p.side_set;
  j["monitors"] = p.monitors ? MonitorsOf(*p.monitors) : ordered_json(nullptr);
  j["accept"] = p.accept;
  j["rtt"] = p.rtt;
  j["active"] = p.active;
  j["controls"] = p.controls;
  if (p.files) j["files"] = true;
  if (p.arrange) j["arrange"] = true;
  return j;
}

}  // namespace

ordered_json MonitorsOf(const geom::Desktop& desk) {
  const geom::Rect primary = desk.Primary();
  ordered_json list = ordered_json::array();
  for (const auto& r : desk) {
    if (r.Empty()) continue;
    list.push_back(ordered_json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"primary", r == primary}});
  }
  return list;
}

bool PageServer::PageOpen() const {
  // A page reads the state every 700 ms; one that has not for this long is
  // closed or asleep.
  constexpr auto kPageGone = std::chrono::seconds(5);
  base::Clock& clock = p_.o.Clock ? *p_.o.Clock : base::RealClock();
  const int64_t read = state_read_.load();
  return read != 0 && clock.Now().time_since_epoch().count() - read <
                          std::chrono::duration_cast<base::TimePoint::duration>(kPageGone).count();
}

std::string PageServer::PeerName(const std::string& id) {
  if (id.empty()) return "";
  if (auto l = p_.links.Find(id)) return l->Peer().Name();
  if (auto f = p_.dial.Seen().Find(id)) return f->name;
  std::string name;
  p_.o.Config->Read([&](const config::Config& c) {
    if (const auto it = c.peers.find(id); it != c.peers.end()) name = it->second.name;
  });
  return name;
}

void PageServer::RememberDesk(const std::string& id, const geom::Desktop& desk) {
  std::lock_guard lock(desk_mu_);
  last_desk_[id] = desk;
}

std::optional<geom::Desktop> PageServer::LastDesk(const std::string& id) {
  std::lock_guard lock(desk_mu_);
  const auto it = last_desk_.find(id);
  if (it == last_desk_.end()) return std::nullopt;
  return it->second;
}

void PageServer::ForgetDesksBut(const std::map<std::string, config::Peer>& saved) {
  std::lock_guard lock(desk_mu_);
  std::erase_if(last_desk_, [&](const auto& kv) { return !saved.contains(kv.first); });
}

ordered_json PageServer::State(int64_t since) {
  base::Clock& clock = p_.o.Clock ? *p_.o.Clock : base::RealClock();
  state_read_.store(clock.Now().time_since_epoch().count());

  // The settings, read once.
  bool control_others = true, auto_connect = true, auto_update = true, cursor_key = true;
  std::map<std::string, bool> paused, layout_set;
  std::map<std::string, std::string> layout;
  std::map<std::string, config::Peer> saved;
  std::string name, group;
  p_.o.Config->Read([&](const config::Config& c) {
    control_others = c.control_others.value_or(true);
    auto_connect = c.auto_connect.value_or(true);
    auto_update = c.auto_update.value_or(true);
    cursor_key = c.cursor_key.value_or(true);
    paused = c.paused;
    saved = c.peers;
    layout = c.layout;
    layout_set = c.layout_set;
    name = c.name;
    group = c.group_id;
  });

  ordered_json self;
  const std::string ip = netx::PrimaryIPv4();
  self["id"] = p_.id;
  self["name"] = name;
  self["os"] = p_.o.OS;
  self["ip"] = ip;
  self["code"] = p_.settings.TypedCode();
  self["address"] = settings::WebBaseOf(ip, p_.web.Port(), p_.peer_port);
  self["monitors"] = MonitorsOf(p_.screens.Monitors());
  self["controlOthers"] = control_others;
  self["allowRemote"] = p_.allow_remote.load();
  self["clipShare"] = p_.actions.ClipShareOn();
  self["clipAvailable"] = p_.clipboard.Clipboard() != nullptr;
  self["hotkey"] = p_.hotkey.Text();
  self["cursorKey"] = cursor_key;
  const auto [mod, key] = p_.hotkey.Names();
  self["hotkeyMod"] = mod;
  self["hotkeyKey"] = key;
  ordered_json mods = ordered_json::array();
  for (const auto& c : p_.hotkey.ModChoices()) mods.push_back(ordered_json{{"value", c.Value}, {"label", c.Label}});
  self["hotkeyMods"] = mods;
  ordered_json keys = ordered_json::array();
  for (const auto& k : health::kHotkeyKeys) {
    if (p_.o.OS == "darwin" && k.not_on_mac) continue;
    keys.push_back(ordered_json{{"value", std::string(k.value)}, {"label", std::string(k.label)}});
  }
  self["hotkeyKeys"] = keys;
  self["shutdownPeers"] = p_.power.ShutdownPeersOn();
  self["dragFiles"] = p_.actions.DragOn();
  self["dragAvailable"] = p_.drag.Dragger() != nullptr;
  self["keepAwake"] = p_.actions.KeepAwakeOn();
  self["canArrange"] = p_.mover.CanArrangeMonitors();
  self["canShutdown"] = p_.o.GUI && !OneTime();
  const std::string input_error = p_.health.LastError();
  if (!p_.permission.Trusted()) {
    self["input"] = "permission";
  } else if (!input_error.empty()) {
    self["input"] = "error";
    self["inputError"] = input_error;
  } else {
    self["input"] = p_.ctrl.LastInput() != 0 ? "ok" : "waiting";
  }
  self["restarts"] = p_.health.Restarts();
  self["autoConnect"] = auto_connect;
  self["autoUpdate"] = auto_update;
  // False in a build without the key that proves releases: it never updates.
  self["updatesSetUp"] = p_.updates.SetUp();
  // False in a build without a feedback address: the page offers none.
  self["feedback"] = !values::feedbackURL().empty();
  // Installing needs the window, the own program and an install folder.
  const bool can_install = p_.o.GUI && !p_.o.SelfPath.empty() && !install::Dir().empty();
  const bool installed = can_install && install::Installed(p_.o.SelfPath);
  self["autoStart"] = can_install && install::AutoStart();
  self["canInstall"] = can_install;
  self["installed"] = installed;
  self["oneTime"] = OneTime();
  self["showInstall"] = can_install && !installed && (OneTime() || p_.o.OS == "linux");
  self["installDir"] = can_install ? install::Dir() : std::string();
  {
    const auto slash = p_.o.SelfPath.find_last_of('/');
    self["runningFrom"] = p_.o.SelfPath.empty()        ? std::string(".")
                          : slash == std::string::npos ? std::string(".")
                          : slash == 0                 ? std::string("/")
                                                       : p_.o.SelfPath.substr(0, slash);
  }
  self["caption"] = "KestrelPass " + p_.o.Version;

  // The Controller's rows, by peer id.
  std::map<std::string, core::RemoteInfo> rows;
  for (auto& r : p_.ctrl.Status().remotes) rows[r.id] = r;
  // How the links of the computers not linked now ended, by peer id.
  std::map<std::string, link::EndedLink> ended;
  for (auto& e : p_.links.Ended()) ended[e.id] = std::move(e);
  // The monitors a computer had while it was linked: it keeps its place on
  // the stage while it is away.
  const auto last_desk = [&](const std::string& id) -> std::optional<geom::Desktop> {
    if (auto desk = LastDesk(id)) return desk;
    if (const auto it = ended.find(id); it != ended.end() && it->second.desk.Size() > 0) return it->second.desk;
    return std::nullopt;
  };
  const auto now = clock.Now();

  std::vector<PeerRow> peers;
  std::map<std::string, bool> added;
  std::string controlled_by;
  const auto add = [&](PeerRow p) {
    if (p.id == p_.id || added.contains(p.id)) return;
    if (p.side.empty()) {
      if (const auto it = layout.find(p.name); it != layout.end()) {
        if (const auto parsed = geom::ParsePlace(it->second); parsed.ok) {
          p.side = geom::Place{parsed.place.side, geom::AlignCenter}.String();
          p.align = parsed.place.AlignString();
          const auto set = layout_set.find(p.name);
          p.side_set = set != layout_set.end() && set->second;
        }
      }
    }
    added[p.id] = true;
    peers.push_back(std::move(p));
  };

  for (const auto& l : p_.links.All()) {
    PeerRow p;
    p.state = "connected";
    p.id = l->ID();
    p.name = l->Peer().Name();
    p.os = l->Peer().OS();
    p.os_name = l->Peer().OSName();
    p.ip = l->Peer().IP();
    p.version = l->Peer().Version();
    p.controls = l->Recv().Controlled();
    p.files = l->Peer().Files();
    p.arrange = l->Peer().Arrange();
    if (const int64_t rtt = l->RTT(); rtt > 0) p.rtt = static_cast<double>(rtt / 1000) / 1000.0;
    if (const auto it = rows.find(p.id); it != rows.end()) {
      const auto& row = it->second;
      p.side = geom::Place{row.side, geom::AlignCenter}.String();
      p.align = geom::Place{row.side, row.align}.AlignString();
      p.side_set = !row.auto_side;
      p.accept = row.accept_input;
      p.active = row.active;
      p.blocked = row.blocked;
      p.monitors = row.desk;
      if (row.parts > 1) {
        p.part = row.part;
        p.parts = row.parts;
      }
    } else if (const auto desk = l->Peer().Desk(); desk.Size() > 0) {
      p.monitors = desk;
    }
    if (p.controls) controlled_by = p.name;
    if (p.monitors) RememberDesk(p.id, *p.monitors);
    add(std::move(p));
  }
  // A computer that handed its link over to a link yet to come (a one-time
  // copy whose installed copy is starting) stays, being connected, in its
  // place.
  for (const auto& [id, e] : ended) {
    if (e.kind != link::EndKind::kHandedOver || now - e.at > link::kHandOverFor) continue;
    PeerRow p;
    p.state = "connecting";
    p.id = e.id;
    p.name = e.name;
    p.os = e.os;
    p.os_name = e.os_name;
    p.ip = e.ip;
    p.version = e.version;
    p.monitors = last_desk(e.id);
    add(std::move(p));
  }

  const std::vector<netx::Found> present = p_.dial.Seen().Present();
  for (const auto& r : p_.pair.OutRequests()) {
    PeerRow p;
    p.state = "requesting";
    p.id = r.key;
    p.name = r.name;
    p.check = r.check;
    std::optional<netx::Found> f;
    if (r.key.starts_with("addr:")) {
      // A request to a typed address (the code prompt's road): its row
      // stands for the computer discovery reports at that host, if any, so
      // that the computer is listed once, with the check number.
      const std::string host = HostOf(r.key.substr(5));
      p.ip = host;
      for (const auto& s : present) {
        if (HostOf(s.addr) == host && !added.contains(s.id)) {
          f = s;
          break;
        }
      }
      if (f) {
        if (p.name.empty() || p.name == host) p.name = f->name;
        added[f->id] = true;
      }
    } else {
      f = p_.dial.Seen().Find(r.key);
    }
    if (p.name.empty()) p.name = p.ip;
    if (f) {
      p.os = f->os;
      p.ip = HostOf(f->addr);
      p.version = f->version;
    }
    add(std::move(p));
  }

  const auto invites = p_.pair.Invites();
  for (const auto& f : present) {
    PeerRow p;
    p.id = f.id;
    p.name = f.name;
    p.os = f.os;
    p.ip = HostOf(f.addr);
    p.version = f.version;
    const auto inv = invites.find(f.id);
    const auto pz = paused.find(f.id);
    if (f.proto != proto::Version) {
      p.state = "outdated";
    } else if (pz != paused.end() && pz->second) {
      p.state = "paused";
    } else if ((!group.empty() && (f.group == group || p_.settings.KnowsGroup(f.group))) || saved.contains(f.id)) {
      // A computer of this group, or one paired here before whatever group
      // it announces now (it is dialled in the group it was saved with).
      // Answering discovery is not being reachable: once its dials fail,
      // the computer is shown as offline rather than connecting for ever,
      // and a run that said goodbye is offline at once (its last answer
      // outlives it). Either way a computer that was linked keeps the
      // monitors it had, so that the page keeps it in its place while it
      // is away.
      const auto end = ended.find(f.id);
      const bool quit =
          end != ended.end() && end->second.kind == link::EndKind::kQuit && end->second.started == f.started;
      p.state = quit || p_.dial.DialFailing(f.addr) ? "offline" : "connecting";
      p.monitors = last_desk(p.id);
    } else if (inv != invites.end() && now - inv->second < kInvitedFor) {
      p.state = "invited";
    } else {
      p.state = "available";
    }
    add(std::move(p));
  }
  // Computers linked before that are neither linked, asked nor seen now
  // (switched off, or behind a network cut): offline, in the place and
  // with the monitors they had.
  for (const auto& [id, sp] : saved) {
    if (added.contains(id)) continue;
    PeerRow p;
    p.id = id;
    p.name = sp.name;
    p.ip = HostOf(sp.addr);
    const auto pz = paused.find(id);
    p.state = pz != paused.end() && pz->second ? "paused" : "offline";
    p.monitors = last_desk(id);
    add(std::move(p));
  }
  ForgetDesksBut(saved);
  if (!controlled_by.empty()) self["controlledBy"] = controlled_by;

  std::vector<std::pair<int64_t, ordered_json>> requests;
  for (const auto& r : p_.pair.InRequests()) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(kRequestTimeout - (now - r.since)).count();
    const int64_t remain = std::max<int64_t>(left, 0);
    requests.emplace_back(
        remain,
        ordered_json{
            {"id", r.id}, {"name", r.name}, {"os", r.os}, {"ip", r.ip}, {"check", r.check}, {"remain", remain}});
  }

  ordered_json prompt = nullptr;
  if (auto pr = p_.pair.Prompt()) {
    const std::string host = HostOf(pr->Addr);
    if (pr->Name == host) pr->Name = p_.dial.Seen().NameAt(host);
    prompt = ordered_json{{"addr", pr->Addr}, {"name", pr->Name}};
    if (!pr->Error.empty()) prompt["error"] = pr->Error;
    if (pr->Tries > 0) prompt["tries"] = pr->Tries;
    if (pr->Invited) prompt["invited"] = true;
    if (!pr->IP.empty()) prompt["ip"] = pr->IP;
    // That computer refuses the codes typed here for so many seconds more:
    // the page takes none meanwhile.
    if (const int64_t wait = p_.pair.CodesRefusedFor(host); wait > 0) prompt["wait"] = wait;
  }

  std::stable_sort(peers.begin(), peers.end(), [](const PeerRow& a, const PeerRow& b) {
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb) return ra < rb;
    const int c = core::CompareFolded(a.name, b.name);
    if (c != 0) return c < 0;
    return a.id < b.id;
  });
  std::stable_sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  ordered_json doc;
  doc["version"] = p_.o.Version;
  doc["self"] = self;
  doc["peers"] = ordered_json::array();
  for (const auto& p : peers) doc["peers"].push_back(PeerJSON(p));
  doc["requests"] = ordered_json::array();
  for (auto& r : requests) doc["requests"].push_back(std::move(r.second));
  doc["prompt"] = prompt;
  doc["activity"] = ordered_json::array();
  for (const auto& a : p_.activity.Since(since)) {
    doc["activity"].push_back(ordered_json{{"seq", a.Seq}, {"time", a.Time}, {"level", a.Level}, {"text", a.Text}});
  }
  doc["transfers"] = ordered_json::array();
  for (const auto& t : p_.transfers.List()) {
    doc["transfers"].push_back(
        ordered_json{{"peer", t.peer}, {"name", t.name}, {"out", t.out}, {"total", t.total}, {"done", t.done}});
  }
  if (const auto u = p_.updates.View()) {
    ordered_json rec{{"state", u->state}, {"version", u->version}};
    if (u->done != 0) rec["done"] = u->done;
    if (u->total != 0) rec["total"] = u->total;
    if (!u->error.empty()) rec["error"] = u->error;
    doc["update"] = std::move(rec);
  }
  // The program is about to come back without a window: the page closes
  // its own, which would otherwise be left showing the end screen.
  if (p_.updates.HiddenRelaunch()) {
    doc["relaunch"] = "hidden";
    p_.updates.PageTold();
  }
  return doc;
}

}  // namespace app::page
