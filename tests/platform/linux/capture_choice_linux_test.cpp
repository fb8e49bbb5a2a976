// The choice of the capture back end: an explicit choice is honoured, else
// the fixed order; every back end passed over is logged with its reason, and
// a refusal ends the choice.
#include "platform/linux/capture_choice_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "platform/dry/capture.h"
#include "platform/linux/backend_linux.h"
#include "platform/recording_handler.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/capture_linux.h"
#include "term/term.h"
#include "term/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_env::ScopedEnv;
using Opt = std::optional<std::string>;

// The debug log of one test: ui started on a file of its own.
class ChoiceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    term::testing::Reset();
    term::SetOutput(&quiet_);
    std::string tmpl = (fs::temp_directory_path() / "kp-choice-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    term::Start(dir_ / "kestrelpass.log");
  }
  void TearDown() override {
    term::testing::Reset();
    fs::remove_all(dir_);
  }
  std::string Log() {
    term::Flush();
    std::ifstream in(dir_ / "kestrelpass.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::ostringstream quiet_;
  fs::path dir_;
};

// A back end of the table: whether it fits, and the error of its making.
struct Fake {
  std::string name;
  bool fits = true;
  std::optional<base::Error> fails = std::nullopt;
  bool only_when_named = false;
};

std::vector<platform::CaptureCandidate> Candidates(const std::vector<Fake>& fakes, std::vector<std::string>& made) {
  std::vector<platform::CaptureCandidate> list;
  for (const Fake& f : fakes) {
    platform::CaptureCandidate c;
    c.name = f.name;
    c.fits = [f]() -> base::Result<void> {
      if (f.fits) return {};
      return base::Fail(base::Error(f.name + " not here"));
    };
    c.make = [f, &made]() -> base::Result<std::shared_ptr<input::Capture>> {
      made.push_back(f.name);
      if (f.fails) return base::Fail(*f.fails);
      return std::make_shared<platform::DryCapture>();
    };
    c.only_when_named = f.only_when_named;
    list.push_back(std::move(c));
  }
  return list;
}

TEST_F(ChoiceLog, ExplicitChoiceElseFixedOrderStoppingAtARefusal) {
  const base::Error broke("broke");
  const std::string named_b = "another back end was named: b";
  struct Case {
    const char* what;
    std::vector<Fake> fakes;
    std::string named;
    std::string want;                                        // the chosen name
    std::vector<std::pair<std::string, std::string>> skips;  // name, reason
    std::vector<std::string> made;                           // the back ends tried
    std::string run_error;                                   // without a choice
  };
  const std::string refused = platform::ErrPortalDenied().Text();
  const Case cases[] = {
      {"the first that fits, in order", {{"a", false}, {"b"}, {"c"}}, "", "b", {{"a", "a not here"}}, {"b"}, ""},
      {"a failure to make falls through", {{"a", true, broke}, {"b"}}, "", "b", {{"a", "broke"}}, {"a", "b"}, ""},
      {"a refusal ends the choice",
       {{"a", true, platform::ErrPortalDenied()}, {"b"}},
       "",
       "",
       {{"a", refused}},
       {"a"},
       refused},
      {"an explicit choice is honoured, fitting or not", {{"a"}, {"b", false}}, "b", "b", {{"a", named_b}}, {"b"}, ""},
      {"a named back end that fails is not replaced",
       {{"a"}, {"b", true, broke}},
       "b",
       "",
       {{"a", named_b}, {"b", "broke"}},
       {"b"},
       "broke"},
      {"nothing fits", {{"a", false}, {"b", false}}, "", "", {{"a", "a not here"}, {"b", "b not here"}}, {}, "none"},
      {"a back end only for an explicit choice is left out of the order",
       {{"d", true, {}, true}, {"a"}},
       "",
       "a",
       {},
       {"a"},
       ""},
      {"and taken when named",
       {{"d", true, {}, true}, {"a"}},
       "d",
       "d",
       {{"a", "another back end was named: d"}},
       {"d"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> made;
    const auto list = Candidates(c.fakes, made);
    const platform::CaptureChoice choice = platform::ChooseCapture(list, c.named, base::Error("none"));
    EXPECT_EQ(choice.name, c.want);
    EXPECT_EQ(made, c.made);
    std::vector<std::pair<std::string, std::string>> skips;
    for (const auto& s : choice.skipped) skips.emplace_back(s.name, s.why.Text());
    EXPECT_EQ(skips, c.skips);
    const std::string log = Log();
    for (const auto& [name, why] : c.skips) {
      EXPECT_NE(log.find("[debug] capture: " + name + " skipped (" + why + ")"), std::string::npos) << log;
    }
    // Without a choice, the run says why at once; the requests go nowhere.
    ASSERT_NE(choice.capture, nullptr);
    if (c.want.empty()) {
      testing_x11::RecordingHandler h;
      std::stop_source never;
      auto run = choice.capture->Run(h, never.get_token());
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().Text(), c.run_error);
      if (c.run_error == refused) {
        EXPECT_TRUE(run.error().Is(platform::kErrPortalDenied));
      }
      choice.capture->Grab(1, 1);
      choice.capture->Warp(1, 1);
      choice.capture->Release();
      EXPECT_TRUE(h.Lines().empty());
    }
  }
}

// The Linux back ends follow the same environment as Backend(), -dry takes
// the dry one, and each one passed over says why.
TEST(LinuxCapture, ChoiceFromTheEnvironment) {
  struct Case {
    const char* what;
    bool dry;
    Opt forced, wayland_display, session, display;
    std::string want;
    std::vector<std::string> skipped;
  };
  const Case cases[] = {
      {"nothing at all", false, {}, {}, {}, {}, "", {"wayland", "x11"}},
      {"DISPLAY alone", false, {}, {}, {}, ":5", "x11", {"wayland"}},
      {"a Wayland session comes first", false, {}, "wayland-0", {}, ":5", "wayland", {}},
      {"a Wayland session type", false, {}, {}, "wayland", {}, "wayland", {}},
      {"forced x11 over a Wayland session", false, "x11", "wayland-0", {}, ":5", "x11", {"wayland"}},
      {"forced x11 without DISPLAY", false, "x11", {}, {}, {}, "x11", {"wayland"}},
      {"forced wayland without any display", false, "wayland", {}, {}, {}, "wayland", {"x11"}},
      {"another word is ignored", false, "xorg", {}, {}, ":5", "x11", {"wayland"}},
      {"a dry run whatever the desktop", true, "x11", "wayland-0", {}, ":5", "dry", {"wayland", "x11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env;
    env.Put("KESTRELPASS_BACKEND", c.forced)
        .Put("WAYLAND_DISPLAY", c.wayland_display)
        .Put("XDG_SESSION_TYPE", c.session)
        .Put("DISPLAY", c.display);
    const platform::CaptureChoice choice =
        platform::ChooseLinuxCapture(c.dry, std::make_shared<platform::X11Session>());
    EXPECT_EQ(choice.name, c.want);
    if (!c.dry) {
      EXPECT_EQ(choice.name, platform::Backend());
    }
    std::vector<std::string> skipped;
    for (const auto& s : choice.skipped) skipped.push_back(s.name);
    EXPECT_EQ(skipped, c.skipped);
    ASSERT_NE(choice.capture, nullptr);
    if (c.want == "x11") {
      EXPECT_NE(dynamic_cast<platform::X11Capture*>(choice.capture.get()), nullptr);
    }
    if (c.want == "dry") {
      EXPECT_NE(dynamic_cast<platform::DryCapture*>(choice.capture.get()), nullptr);
    }
  }
}

}  // namespace
