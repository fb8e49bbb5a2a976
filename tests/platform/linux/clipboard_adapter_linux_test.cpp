// The clipboard as clipboard sharing sees it, over a real X11 selection.
#include "platform/linux/clipboard_adapter_linux.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/xvfb.h"

namespace {

using testing_x11::Xvfb;

class ClipboardAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Keep("DISPLAY");
    xvfb_ = Xvfb::Start();
    if (!xvfb_) GTEST_SKIP() << "Xvfb is not available";
    auto backend = platform::NewX11ClipBackend(xvfb_->Name());
    if (!backend) GTEST_SKIP() << "no X11 clipboard: " << backend.error().Text();
    clip_.emplace(std::make_shared<platform::LinuxClipboard>(std::move(*backend)));
  }
  void TearDown() override {
    clip_.reset();
    xvfb_.reset();
  }

  testing_env::ScopedEnv env_;
  std::unique_ptr<Xvfb> xvfb_;
  std::optional<platform::Clipboard> clip_;
};

TEST_F(ClipboardAdapter, TextOverTheLimitIsTooBigWithoutAnError) {
  // Nobody owns the clipboard: no text, no error.
  auto empty = clip_->ReadText(0);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_FALSE(empty->ok);
  EXPECT_FALSE(empty->too_big);

  const uint64_t before = clip_->Seq();
  ASSERT_TRUE(clip_->WriteText("hello\r\nworld"));
  EXPECT_TRUE(testing_x11::WaitFor([&] { return clip_->Seq() != before; }));

  struct Case {
    int64_t limit;
    bool ok, too_big;
    std::string text;
  };
  const Case cases[] = {
      {0, true, false, "hello\nworld"},   // no limit
      {-1, true, false, "hello\nworld"},  // none either
      {12, true, false, "hello\nworld"},  // exactly the bytes on the clipboard
      {11, false, true, ""},
      {1, false, true, ""},
  };
  for (const Case& c : cases) {
    auto r = clip_->ReadText(c.limit);
    ASSERT_TRUE(r) << c.limit << ": " << r.error().Text();
    EXPECT_EQ(r->ok, c.ok) << c.limit;
    EXPECT_EQ(r->too_big, c.too_big) << c.limit;
    EXPECT_EQ(r->text, c.text) << c.limit;
  }
}

TEST_F(ClipboardAdapter, FilesBothWays) {
  testing_env::TempDir dir;
  const auto a = dir.Write("a b.txt", "a");
  const auto c = dir.Write("c.txt", "c");
  ASSERT_TRUE(clip_->WriteFiles({a.string(), (dir.Path() / "gone").string(), c.string()}));
  auto files = clip_->ReadFiles();
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_EQ(*files, (std::vector<std::string>{a.string(), c.string()}));
}

// A back end whose text reads fail with a given error.
class FailingBackend : public platform::ClipBackend {
 public:
  explicit FailingBackend(base::Error err) : err_(std::move(err)) {}
  uint64_t Seq() override { return 7; }
  base::Result<std::optional<std::string>> ReadText() override { return base::Fail(err_); }
  base::Result<void> WriteText(const std::string&) override { return base::Fail(err_); }
  base::Result<std::optional<std::string>> ReadUriList() override { return base::Fail(err_); }
  base::Result<void> WriteFiles(const platform::ClipFiles&) override { return base::Fail(err_); }

 private:
  base::Error err_;
};

TEST(ClipboardAdapterErrors, OnlyTheSizeErrorBecomesTooBig) {
  constexpr base::ErrorId kOther{"other"};
  // The back end's own ceiling counts like the caller's limit.
  platform::Clipboard big(std::make_shared<platform::LinuxClipboard>(
      std::make_unique<FailingBackend>(platform::ErrClipboardTooBig())));
  auto r = big.ReadText(0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->too_big);
  EXPECT_FALSE(r->ok);

  platform::Clipboard broken(
      std::make_shared<platform::LinuxClipboard>(std::make_unique<FailingBackend>(base::Error(kOther, "boom"))));
  EXPECT_EQ(broken.Seq(), 7u);
  auto text = broken.ReadText(10);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Is(kOther));
  auto files = broken.ReadFiles();
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().Is(kOther));
  EXPECT_FALSE(broken.WriteText("x"));
  EXPECT_FALSE(broken.WriteFiles({}));
}

}  // namespace
