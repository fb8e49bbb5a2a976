#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "base/try.h"

namespace base {
namespace {

constexpr ErrorId kErrFirst{"first"};
constexpr ErrorId kErrSecond{"second"};

TEST(Error, IdentityIsTheValueNotTheText) {
  const Error a("same");
  const Error b("same");
  const Error a_copy = a;
  EXPECT_TRUE(a.Is(a));
  EXPECT_TRUE(a.Is(a_copy));
  EXPECT_TRUE(a_copy.Is(a));
  EXPECT_FALSE(a.Is(b));
  EXPECT_EQ(a.Id(), nullptr);
  EXPECT_EQ(a.Cause(), nullptr);
  EXPECT_EQ(a.Errno(), 0);

  // Errors of a family match any error of that family.
  const Error f1(kErrFirst, "one");
  const Error f2(kErrFirst, "two");
  EXPECT_TRUE(f1.Is(f2));
  EXPECT_TRUE(f1.Is(kErrFirst));
  EXPECT_FALSE(f1.Is(kErrSecond));
  EXPECT_FALSE(f1.Is(a));
  EXPECT_EQ(f1.Id(), &kErrFirst);
}

TEST(Error, IsWalksTheCauses) {
  const Error root(kErrFirst, "root");
  const Error mid = Error::Wrap("mid: root", root);
  const Error top = Error::Wrap("top: mid: root", mid);
  EXPECT_TRUE(top.Is(kErrFirst));
  EXPECT_TRUE(top.Is(root));
  EXPECT_TRUE(top.Is(mid));
  EXPECT_FALSE(top.Is(kErrSecond));
  EXPECT_FALSE(root.Is(top));  // Causes do not know what wraps them.
  ASSERT_NE(top.Cause(), nullptr);
  ASSERT_NE(top.Cause()->Cause(), nullptr);
  EXPECT_EQ(top.Cause()->Cause()->Text(), "root");
  EXPECT_EQ(top.Text(), "top: mid: root");
  EXPECT_EQ(top.Id(), nullptr);  // The family belongs to the cause only.

  const Error unrelated("x");
  EXPECT_FALSE(top.Is(unrelated));
}

TEST(Error, FromSyscall) {
  const Error e = Error::FromSyscall("open", ENOENT);
  EXPECT_EQ(e.Text(), "open: No such file or directory");
  EXPECT_EQ(e.Errno(), ENOENT);
  // The errno is found through wrapping.
  const Error wrapped = Errorf("설정 파일을 읽을 수 없습니다: %w", e);
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_EQ(wrapped.Text(), "설정 파일을 읽을 수 없습니다: open: No such file or directory");
  EXPECT_EQ(Error::FromSyscall("bind", EADDRINUSE).Text(), "bind: Address already in use");
  // An unknown number still gives a text.
  EXPECT_FALSE(Error::FromSyscall("x", 99999).Text().empty());
}

TEST(Error, WithIdTagsACopy) {
  const Error sys = Error::FromSyscall("connect", ECONNREFUSED);
  const Error tagged = sys.WithId(kErrSecond);
  EXPECT_TRUE(tagged.Is(kErrSecond));
  EXPECT_FALSE(sys.Is(kErrSecond));
  EXPECT_EQ(tagged.Text(), sys.Text());
  EXPECT_EQ(tagged.Errno(), ECONNREFUSED);

  const Error root(kErrFirst, "root");
  const Error chain = Error::Wrap("ctx: root", root).WithId(kErrSecond);
  EXPECT_TRUE(chain.Is(kErrSecond));
  EXPECT_TRUE(chain.Is(kErrFirst));  // The cause is kept.
  EXPECT_TRUE(chain.Is(root));
}

TEST(Error, MovedFromIsEmptyNotACrash) {
  Error a(kErrFirst, "text");
  Error b = std::move(a);
  EXPECT_EQ(b.Text(), "text");
  // NOLINTBEGIN(bugprone-use-after-move): the point of the test.
  EXPECT_EQ(a.Text(), "");
  EXPECT_EQ(a.Cause(), nullptr);
  EXPECT_EQ(a.Id(), nullptr);
  EXPECT_EQ(a.Errno(), 0);
  EXPECT_FALSE(a.Is(kErrFirst));
  EXPECT_FALSE(b.Is(a));
  EXPECT_TRUE(a.WithId(kErrSecond).Is(kErrSecond));
  // NOLINTEND(bugprone-use-after-move)
}

Result<int> Parse(bool ok) {
  if (!ok) return Fail(Error(kErrFirst, "bad"));
  return 7;
}

Result<int> Twice(bool ok) {
  const int v = TRY(Parse(ok));
  return v * 2;
}

TEST(Error, TryPassesErrorsOn) {
  EXPECT_EQ(Twice(true).value(), 14);
  const Result<int> r = Twice(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrFirst));
}

}  // namespace
}  // namespace base
