#include "proto/records.h"

#include <limits>

#include "base/try.h"
#include "proto/json_fields.h"

namespace proto {

using json::Fields;
using json::OrderedJson;

// The writers add the keys in the order every build of this program writes
// them; "omitted when empty" fields are added only when set.

std::string Marshal(const Intro& in) {
  OrderedJson o = OrderedJson::object();
  o["app"] = in.app;
  o["proto"] = in.proto;
  o["version"] = in.version;
  o["id"] = in.id;
  o["name"] = in.name;
  o["port"] = in.port;
  o["os"] = in.os;
  if (!in.os_name.empty()) o["os_name"] = in.os_name;
  o["monitors"] = json::FromRects(in.monitors);
  o["group"] = in.group;
  o["started"] = in.started;
  o["accept_input"] = in.accept_input;
  if (in.clip) o["clip"] = true;
  if (in.files) o["files"] = true;
  if (in.drag) o["drag"] = true;
  if (in.drag_out) o["drag_out"] = true;
  if (in.arrange) o["arrange"] = true;
  if (!in.offer.empty()) o["offer"] = in.offer;
  o["peer_side"] = in.peer_side;
  o["side_time"] = in.side_time;
  o["swap_ctrl_cmd"] = in.swap_ctrl_cmd;
  if (!in.auth.empty()) o["auth"] = in.auth;
  if (in.manual) o["manual"] = true;
  if (in.scan) o["scan"] = true;
  if (!in.group_key.empty()) o["group_key"] = in.group_key;
  o["proof"] = in.proof;
  if (in.one_time) o["one_time"] = true;
  if (!in.spake.empty()) o["spake"] = in.spake;
  if (!in.commit.empty()) o["commit"] = in.commit;
  return json::Dump(o);
}

std::string Marshal(const Step& in) {
  OrderedJson o = OrderedJson::object();
  o["app"] = in.app;
  o["proto"] = in.proto;
  if (!in.spake.empty()) o["spake"] = in.spake;
  if (!in.confirm.empty()) o["confirm"] = in.confirm;
  if (!in.nonce.empty()) o["nonce"] = in.nonce;
  if (!in.reveal.empty()) o["reveal"] = in.reveal;
  return json::Dump(o);
}

std::string Marshal(const Info& in) {
  OrderedJson o = OrderedJson::object();
  if (in.accept_input) o["accept_input"] = *in.accept_input;
  if (in.clip) o["clip"] = *in.clip;
  if (in.active) o["active"] = true;
  if (in.shutdown) o["shutdown"] = true;
  if (in.shutdown_all) o["shutdown_all"] = *in.shutdown_all;
  if (in.shutdown_all_time != 0) o["shutdown_all_time"] = in.shutdown_all_time;
  if (in.drag) o["drag"] = *in.drag;
  if (in.drag_out) o["drag_out"] = *in.drag_out;
  if (in.offer) o["offer"] = *in.offer;
  if (in.drag_ask) o["drag_ask"] = true;
  if (!in.drag_give.empty()) o["drag_give"] = in.drag_give;
  if (!in.arrange.empty()) {
    OrderedJson a = OrderedJson::array();
    for (const geom::MonitorMove& m : in.arrange) a.push_back(json::FromMove(m));
    o["arrange"] = std::move(a);
  }
  if (!in.arrange_fail.empty()) o["arrange_fail"] = in.arrange_fail;
  if (in.display_off) o["display_off"] = *in.display_off;
  if (in.wake) o["wake"] = true;
  if (in.keep_on) o["keep_on"] = true;
  if (!in.note.empty()) o["note"] = in.note;
  if (!in.peer_side.empty()) o["peer_side"] = in.peer_side;
  if (in.side_time != 0) o["side_time"] = in.side_time;
  if (in.side_set) o["side_set"] = true;
  return json::Dump(o);
}

std::string Marshal(const Screen& s) {
  OrderedJson o = OrderedJson::object();
  o["monitors"] = json::FromRects(s.monitors);
  return json::Dump(o);
}

std::string Marshal(const FileList& list) {
  OrderedJson items = OrderedJson::array();
  for (const FileItem& it : list.items) {
    OrderedJson e = OrderedJson::object();
    e["path"] = it.path;
    if (it.size != 0) e["size"] = it.size;
    if (it.dir) e["dir"] = true;
    if (it.time != 0) e["time"] = it.time;
    items.push_back(std::move(e));
  }
  OrderedJson o = OrderedJson::object();
  o["purpose"] = list.purpose;
  o["items"] = std::move(items);
  o["total"] = list.total;
  return json::Dump(o);
}

namespace {

base::Result<Intro> ReadIntro(std::string_view text) {
  const json::Json obj = TRY(json::ParseObject(text, "Intro"));
  Intro in;
  Fields f(obj, "Intro");
  f.Text("app", in.app);
  f.Int("proto", in.proto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  f.Text("version", in.version);
  f.Text("id", in.id);
  f.Text("name", in.name);
  f.Int("port", in.port, 0, 65535);
  f.Text("os", in.os);
  f.Text("os_name", in.os_name);
  f.Rects("monitors", in.monitors);
  f.Text("group", in.group);
  f.Int("started", in.started);
  f.Bool("accept_input", in.accept_input);
  f.Bool("clip", in.clip);
  f.Bool("files", in.files);
  f.Bool("drag", in.drag);
  f.Bool("drag_out", in.drag_out);
  f.Bool("arrange", in.arrange);
  f.Text("offer", in.offer);
  f.Text("peer_side", in.peer_side);
  f.Int("side_time", in.side_time);
  f.Bool("swap_ctrl_cmd", in.swap_ctrl_cmd);
  f.Text("auth", in.auth);
  f.Bool("manual", in.manual);
  f.Bool("scan", in.scan);
  f.Text("group_key", in.group_key);
  f.Text("proof", in.proof);
  f.Bool("one_time", in.one_time);
  f.Text("spake", in.spake);
  f.Text("commit", in.commit);
  TRY(f.Done());
  return in;
}

base::Result<Step> ReadStep(std::string_view text) {
  const json::Json obj = TRY(json::ParseObject(text, "Step"));
  Step in;
  Fields f(obj, "Step");
  f.Text("app", in.app);
  f.Int("proto", in.proto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  f.Text("spake", in.spake);
  f.Text("confirm", in.confirm);
  f.Text("nonce", in.nonce);
  f.Text("reveal", in.reveal);
  TRY(f.Done());
  return in;
}

base::Result<Info> ReadInfo(std::string_view text) {
  const json::Json obj = TRY(json::ParseObject(text, "Info"));
  Info in;
  Fields f(obj, "Info");
  f.Bool("accept_input", in.accept_input);
  f.Bool("clip", in.clip);
  f.Bool("active", in.active);
  f.Bool("shutdown", in.shutdown);
  f.Bool("shutdown_all", in.shutdown_all);
  f.Int("shutdown_all_time", in.shutdown_all_time);
  f.Bool("drag", in.drag);
  f.Bool("drag_out", in.drag_out);
  f.Text("offer", in.offer);
  f.Bool("drag_ask", in.drag_ask);
  f.Text("drag_give", in.drag_give);
  f.Moves("arrange", in.arrange);
  f.Text("arrange_fail", in.arrange_fail);
  f.Bool("display_off", in.display_off);
  f.Bool("wake", in.wake);
  f.Bool("keep_on", in.keep_on);
  f.Text("note", in.note);
  f.Text("peer_side", in.peer_side);
  f.Int("side_time", in.side_time);
  f.Bool("side_set", in.side_set);
  TRY(f.Done());
  return in;
}

base::Result<Screen> ReadScreen(std::string_view text) {
  const json::Json obj = TRY(json::ParseObject(text, "Screen"));
  Screen s;
  Fields f(obj, "Screen");
  f.Rects("monitors", s.monitors);
  TRY(f.Done());
  return s;
}

base::Result<FileList> ReadFileList(std::string_view text) {
  const json::Json obj = TRY(json::ParseObject(text, "FileList"));
  FileList list;
  Fields f(obj, "FileList");
  f.Text("purpose", list.purpose);
  f.Objects("items", list.items, [](Fields& g, FileItem& it) {
    g.Text("path", it.path);
    g.Int("size", it.size);
    g.Bool("dir", it.dir);
    g.Int("time", it.time);
  });
  f.Int("total", list.total);
  TRY(f.Done());
  return list;
}

// Every check above comes before the value is used, so the JSON library has
// nothing to throw; should it throw all the same, the record is refused
// rather than the exception leaving the package.
template <class T>
base::Result<T> Guard(std::string_view record, base::Result<T> (*read)(std::string_view), std::string_view text) {
  try {
    return read(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(json::BadRecord(record, e.what()));
  }
}

}  // namespace

base::Result<Intro> ParseIntro(std::string_view text) { return Guard<Intro>("Intro", ReadIntro, text); }
base::Result<Step> ParseStep(std::string_view text) { return Guard<Step>("Step", ReadStep, text); }
base::Result<Info> ParseInfo(std::string_view text) { return Guard<Info>("Info", ReadInfo, text); }
base::Result<Screen> ParseScreen(std::string_view text) { return Guard<Screen>("Screen", ReadScreen, text); }
base::Result<FileList> ParseFileList(std::string_view text) { return Guard<FileList>("FileList", ReadFileList, text); }

}  // namespace proto
