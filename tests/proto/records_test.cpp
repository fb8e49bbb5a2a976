#include "proto/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "proto/msg.h"
#include "proto/proto_errors.h"

namespace proto {
namespace {

Intro FullIntro() {
  Intro in;
  in.app = std::string(kAppWord);
  in.proto = Version;
  in.version = "2.0.1";
  in.id = "0123456789abcdef";
  in.name = "desk <1> \"A\"";
  in.port = 24850;
  in.os = "linux";
  in.os_name = "Debian GNU/Linux 12";
  in.monitors = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
  in.group = "fedcba9876543210";
  in.started = 1765700000000000000;
  in.accept_input = true;
  in.clip = true;
  in.files = true;
  in.drag = true;
  in.drag_out = true;
  in.arrange = true;
  in.offer = "drag,clip";
  in.peer_side = "left-start";
  in.side_time = 1765700000123456789;
  in.swap_ctrl_cmd = true;
  in.auth = "code";
  in.manual = true;
  in.scan = true;
  in.group_key = std::string(64, 'a');
  in.proof = std::string(64, 'b');
  in.one_time = true;
  in.spake = "04" + std::string(128, 'c');
  in.commit = std::string(64, 'd');
  return in;
}

Info FullInfo() {
  Info in;
  in.accept_input = true;
  in.clip = false;
  in.active = true;
  in.shutdown = true;
  in.shutdown_all = false;
  in.shutdown_all_time = 1765700000000;
  in.drag = true;
  in.drag_out = false;
  in.offer = "drag";
  in.drag_ask = true;
  in.drag_give = "files";
  in.arrange = {{{0, 0, 1920, 1080}, -1920, 0}, {{1920, 0, 800, 600}, 0, -600}};
  in.arrange_fail = "monitors overlap";
  in.display_off = true;
  in.wake = true;
  in.keep_on = true;
  in.note = "hi\n";
  in.peer_side = "top";
  in.side_time = -1;
  in.side_set = true;
  return in;
}

FileList SomeFiles() {
  FileList list;
  list.purpose = "drag";
  list.items = {
      {"photos", 0, true, 1700000000}, {"photos/a b.jpg", 12345, false, 1700000001}, {"empty.txt", 0, false, 0}};
  list.total = 12345;
  return list;
}

TEST(Records, GoldenJson) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  Info tri;
  tri.accept_input = false;
  tri.offer = "";
  tri.display_off = false;
  const Case cases[] = {
      {"full intro", Marshal(FullIntro()),
       R"({"app":"kestrelpass","proto":5,"version":"2.0.1","id":"0123456789abcdef","name":"desk <1> \"A\"",)"
       R"("port":24850,"os":"linux","os_name":"Debian GNU/Linux 12","monitors":[{"x":0,"y":0,"w":1920,"h":1080},)"
       R"({"x":-1280,"y":0,"w":1280,"h":1024}],"group":"fedcba9876543210","started":1765700000000000000,)"
       R"("accept_input":true,"clip":true,"files":true,"drag":true,"drag_out":true,"arrange":true,)"
       R"("offer":"drag,clip","peer_side":"left-start","side_time":1765700000123456789,"swap_ctrl_cmd":true,)"
       R"("auth":"code","manual":true,"scan":true,)"
       R"("group_key":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
       R"("proof":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","one_time":true,)"
       R"("spake":"04cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc)"
       R"(cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
       R"("commit":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"})"},
      {"empty intro keeps the fields that are never omitted", Marshal(Intro{}),
       R"({"app":"","proto":0,"version":"","id":"","name":"","port":0,"os":"","monitors":[],"group":"",)"
       R"("started":0,"accept_input":false,"peer_side":"","side_time":0,"swap_ctrl_cmd":false,"proof":""})"},
      {"full info", Marshal(FullInfo()),
       R"({"accept_input":true,"clip":false,"active":true,"shutdown":true,"shutdown_all":false,)"
       R"("shutdown_all_time":1765700000000,"drag":true,"drag_out":false,"offer":"drag","drag_ask":true,)"
       R"("drag_give":"files","arrange":[{"from":{"x":0,"y":0,"w":1920,"h":1080},"x":-1920,"y":0},)"
       R"({"from":{"x":1920,"y":0,"w":800,"h":600},"x":0,"y":-600}],"arrange_fail":"monitors overlap",)"
       R"("display_off":true,"wake":true,"keep_on":true,"note":"hi\n","peer_side":"top","side_time":-1,)"
       R"("side_set":true})"},
      {"step with a share", Marshal(Step{"kestrelpass", 5, "04ab", "", "", ""}),
       R"({"app":"kestrelpass","proto":5,"spake":"04ab"})"},
      {"step with a confirmation", Marshal(Step{"kestrelpass", 5, "", "c0", "", ""}),
       R"({"app":"kestrelpass","proto":5,"confirm":"c0"})"},
      {"step with a nonce", Marshal(Step{"kestrelpass", 5, "", "", "0e", ""}),
       R"({"app":"kestrelpass","proto":5,"nonce":"0e"})"},
      {"step with a reveal", Marshal(Step{"kestrelpass", 5, "", "", "", "1f"}),
       R"({"app":"kestrelpass","proto":5,"reveal":"1f"})"},
      {"empty step", Marshal(Step{}), R"({"app":"","proto":0})"},
      {"empty info", Marshal(Info{}), "{}"},
      {"info with explicit false and empty text", Marshal(tri),
       R"({"accept_input":false,"offer":"","display_off":false})"},
      {"screen", Marshal(Screen{{{0, 0, 2560, 1440}}}), R"({"monitors":[{"x":0,"y":0,"w":2560,"h":1440}]})"},
      {"empty screen", Marshal(Screen{}), R"({"monitors":[]})"},
      {"file list", Marshal(SomeFiles()),
       R"({"purpose":"drag","items":[{"path":"photos","dir":true,"time":1700000000},)"
       R"({"path":"photos/a b.jpg","size":12345,"time":1700000001},{"path":"empty.txt"}],"total":12345})"},
      {"empty file list", Marshal(FileList{}), R"({"purpose":"","items":[],"total":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Records, RoundTrip) {
  auto intro = ParseIntro(Marshal(FullIntro()));
  ASSERT_TRUE(intro.has_value());
  EXPECT_EQ(*intro, FullIntro());
  const Step all{"kestrelpass", 5, "04ab", "c0", "0e", "1f"};
  auto step = ParseStep(Marshal(all));
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(*step, all);
  auto info = ParseInfo(Marshal(FullInfo()));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, FullInfo());
  auto files = ParseFileList(Marshal(SomeFiles()));
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, SomeFiles());
  const Screen extremes{{{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}}};
  auto screen = ParseScreen(Marshal(extremes));
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(*screen, extremes);

  Intro edges;
  edges.started = INT64_MIN;
  edges.side_time = INT64_MAX;
  edges.port = 65535;
  auto back = ParseIntro(Marshal(edges));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, edges);
}

TEST(Records, InfoOptionalFieldsHaveThreeStates) {
  auto absent = ParseInfo(R"({"active":true})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->accept_input.has_value());
  EXPECT_FALSE(absent->offer.has_value());

  auto withdrawn = ParseInfo(R"({"accept_input":false,"offer":"","clip":null})");
  ASSERT_TRUE(withdrawn.has_value());
  ASSERT_TRUE(withdrawn->accept_input.has_value());
  EXPECT_FALSE(*withdrawn->accept_input);
  ASSERT_TRUE(withdrawn->offer.has_value());
  EXPECT_EQ(*withdrawn->offer, "");
  EXPECT_FALSE(withdrawn->clip.has_value());  // null says nothing
  EXPECT_NE(*absent, *withdrawn);

  // An explicit false survives a round trip.
  auto again = ParseInfo(Marshal(*withdrawn));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *withdrawn);
}

TEST(Records, ReadersAreLenientAboutFormAndUnknownKeys) {
  auto intro = ParseIntro(
      R"( { "future": {"a": [1, 2, {"b": null}]}, "app" : "kestrelpass", "proto": 5, "port": 1, "monitors": null,)"
      R"( "name": "\uc548\ub155", "os_name": null, "clip": true, "extra": 1.5e300 } )");
  ASSERT_TRUE(intro.has_value()) << intro.error().Text();
  EXPECT_EQ(intro->app, "kestrelpass");
  EXPECT_EQ(intro->proto, 5);
  EXPECT_EQ(intro->port, 1);
  EXPECT_TRUE(intro->monitors.empty());
  EXPECT_EQ(intro->name, "안녕");
  EXPECT_TRUE(intro->clip);

  auto screen = ParseScreen(R"({"monitors":[{"x":1,"w":2,"unknown":"z"},null,{}]})");
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->monitors, (std::vector<geom::Rect>{{1, 0, 2, 0}, {}, {}}));

  auto files = ParseFileList(R"({"items":[null,{"path":"a","size":-1}],"total":-0})");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->items.size(), 2u);
  EXPECT_EQ(files->items[0], FileItem{});
  EXPECT_EQ(files->items[1].size, -1);  // a reader checks meaning; the parser only types

  auto info = ParseInfo(R"({"arrange":[{"from":null,"x":3}],"unknown":[[[]]]})");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->arrange, (std::vector<geom::MonitorMove>{{{}, 3, 0}}));
}

TEST(Records, MarshalReplacesInvalidUtf8) {
  Intro in;
  const std::string replaced = "a\xef\xbf\xbd";  // U+FFFD
  in.name = std::string("a\xff") + "b";
  const std::string text = Marshal(in);
  EXPECT_NE(text.find("\"name\":\"" + replaced + "b\""), std::string::npos) << text;
  auto back = ParseIntro(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, replaced + "b");
}

template <class T>
std::optional<base::Error> ErrorOf(const base::Result<T>& r) {
  if (r.has_value()) return std::nullopt;
  return r.error();
}

TEST(Records, MalformedRecordsAreRefused) {
  enum Which { kIntro, kStep, kInfo, kScreen, kFiles };
  struct Case {
    Which which;
    std::string text;
  };
  const Case cases[] = {
      {kIntro, ""},
      {kIntro, "not json"},
      {kIntro, "null"},
      {kIntro, "[]"},
      {kIntro, R"("text")"},
      {kIntro, R"({"app":"kestrelpass"} trailing)"},
      {kIntro, R"({"app":"kestrelpass",})"},
      {kIntro, "{\"name\":\"\xff\"}"},  // invalid UTF-8 inside a text
      {kIntro, R"({"app":5})"},
      {kIntro, R"({"proto":"5"})"},
      {kIntro, R"({"proto":5.5})"},
      {kIntro, R"({"proto":5.0})"},
      {kIntro, R"({"proto":2147483648})"},
      {kIntro, R"({"port":65536})"},
      {kIntro, R"({"port":-1})"},
      {kIntro, R"({"started":1e3})"},
      {kIntro, R"({"started":9223372036854775808})"},
      {kIntro, R"({"started":-9223372036854775809})"},
      {kIntro, R"({"accept_input":"true"})"},
      {kIntro, R"({"accept_input":1})"},
      {kIntro, R"({"monitors":{}})"},
      {kIntro, R"({"monitors":[1]})"},
      {kIntro, R"({"monitors":[{"x":2147483648}]})"},
      {kIntro, R"({"monitors":[{"h":-2147483649}]})"},
      {kIntro, R"({"monitors":[{"w":"1"}]})"},
      {kIntro, std::string(40, '[') + std::string(40, ']')},
      {kIntro, R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {kIntro, R"({"spake":4})"},
      {kIntro, R"({"commit":["00"]})"},
      {kStep, "[]"},
      {kStep, R"({"app":"kestrelpass","proto":"5"})"},
      {kStep, R"({"spake":false})"},
      {kStep, R"({"confirm":1})"},
      {kStep, R"({"nonce":{}})"},
      {kStep, R"({"reveal":[]})"},
      {kInfo, R"({"accept_input":"no"})"},
      {kInfo, R"({"offer":false})"},
      {kInfo, R"({"shutdown_all_time":1.5})"},
      {kInfo, R"({"arrange":{}})"},
      {kInfo, R"({"arrange":[[]]})"},
      {kInfo, R"({"arrange":[{"from":[]}]})"},
      {kInfo, R"({"arrange":[{"x":4294967296}]})"},
      {kInfo, R"({"arrange":[{"from":{"x":true}}]})"},
      {kScreen, "{"},
      {kScreen, R"({"monitors":"none"})"},
      {kFiles, R"({"items":[5]})"},
      {kFiles, R"({"items":[{"path":7}]})"},
      {kFiles, R"({"items":[{"size":"12"}]})"},
      {kFiles, R"({"items":[{"dir":"yes"}]})"},
      {kFiles, R"({"items":{"path":"a"}})"},
      {kFiles, R"({"total":18446744073709551615})"},
      {kFiles, R"({"purpose":["clip"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::optional<base::Error> err;
    switch (c.which) {
      case kIntro:
        err = ErrorOf(ParseIntro(c.text));
        break;
      case kStep:
        err = ErrorOf(ParseStep(c.text));
        break;
      case kInfo:
        err = ErrorOf(ParseInfo(c.text));
        break;
      case kScreen:
        err = ErrorOf(ParseScreen(c.text));
        break;
      case kFiles:
        err = ErrorOf(ParseFileList(c.text));
        break;
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(kErrBadFrame)) << err->Text();
  }
}

}  // namespace
}  // namespace proto
