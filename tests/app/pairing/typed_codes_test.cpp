// What the answers to the codes typed here mean: renewals, refusals and
// their ends, and which answer is the one the user sees.
#include "app/pairing/typed_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "netx/netx_errors.h"

namespace app::pairing {
namespace {

using namespace std::chrono_literals;

const base::TimePoint kT0{std::chrono::hours(1)};

base::Error BadCode() { return netx::ErrorOf(netx::kErrBadCode); }

// Wrong codes for one computer, each answered at its time: every fifth made
// it replace its code, and the third within a minute made it refuse codes
// from here until the oldest of those three is a minute old.
TEST(TypedCodes, WrongCodesRenewTheCodeAndThreeInAMinuteAreRefused) {
  struct Step {
    base::Duration at;
    bool renewed;
    std::optional<base::Duration> until;  // from kT0
  };
  const std::vector<Step> steps = {
      {0s, false, std::nullopt},  {31s, false, std::nullopt},
      {62s, false, std::nullopt},  // the first has left the window
      {63s, false, 91s},           // 31, 62, 63: until 31 + 60
      {64s, true, 122s},           // the fifth, and 62, 63, 64: until 62 + 60
  };
  TypedCodes t;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(s.at).count());
    const auto v = t.Failed("10.0.0.2", t.Typed("10.0.0.2"), BadCode(), kT0 + s.at);
    EXPECT_TRUE(v.bad_code);
    EXPECT_TRUE(v.latest);
    EXPECT_EQ(v.renewed, s.renewed);
    EXPECT_EQ(v.until, s.until ? std::optional(kT0 + *s.until) : std::nullopt);
  }
  EXPECT_EQ(t.RefusedUntil("10.0.0.2", CodeAttempt::kDirect, kT0 + 121s), kT0 + 122s);
  EXPECT_EQ(t.Refusals(kT0 + 121s), (std::vector<std::pair<std::string, base::TimePoint>>{{"10.0.0.2", kT0 + 122s}}));
  EXPECT_FALSE(t.RefusedUntil("10.0.0.2", CodeAttempt::kDirect, kT0 + 122s));
  EXPECT_FALSE(t.RefusedUntil("10.0.0.3", CodeAttempt::kDirect, kT0 + 121s));
  // A link starts the count of wrong codes again.
  t.Linked("10.0.0.2", 0);
  for (int i = 1; i <= 5; ++i) {
    const auto v = t.Failed("10.0.0.2", t.Typed("10.0.0.2"), BadCode(), kT0 + 300s * i);
    EXPECT_EQ(v.renewed, i == 5) << i;
  }
}

// Codes typed one after the other before their answers came: whatever
// order the answers come in, the answer to the code typed last is the one
// the user sees.
TEST(TypedCodes, TheAnswerSeenIsTheOneToTheCodeTypedLast) {
  TypedCodes t;
  const uint64_t first = t.Typed("10.0.0.2"), second = t.Typed("10.0.0.2"), elsewhere = t.Typed("10.0.0.3");
  EXPECT_TRUE(t.Failed("10.0.0.2", second, BadCode(), kT0).latest);
  EXPECT_FALSE(t.Failed("10.0.0.2", first, BadCode(), kT0).latest);
  EXPECT_TRUE(t.Failed("10.0.0.3", elsewhere, netx::ErrorOf(netx::kErrTimeout), kT0).latest);
  // The other order.
  const uint64_t third = t.Typed("10.0.0.2"), fourth = t.Typed("10.0.0.2");
  EXPECT_FALSE(t.Failed("10.0.0.2", third, netx::ErrorOf(netx::kErrTimeout), kT0 + 1s).latest);
  const auto last = t.Failed("10.0.0.2", fourth, BadCode(), kT0 + 1s);
  EXPECT_TRUE(last.latest);
  // The third wrong answer within the minute is news whichever code
  // brought it.
  EXPECT_EQ(last.until, kT0 + 60s);
  EXPECT_TRUE(last.News());
}

// A connection closed without a word in its handshake, soon after a wrong
// code typed here was answered, is the other computer's refusal (the rest
// of the wrong codes came from elsewhere on this computer); later, or
// after another failure, it is not.
TEST(TypedCodes, AClosedConnectionSoonAfterAWrongCodeIsTheRefusal) {
  struct Case {
    const char* what;
    base::Error err;
    base::Duration after;
    std::optional<base::Duration> until;  // from kT0
  };
  const std::vector<Case> cases = {
      {"closed", netx::ErrorOf(netx::kErrClosed), 5s, 60s},
      {"reset", base::Error::FromSyscall("read", ECONNRESET), 5s, 60s},
      {"broken pipe", base::Error::FromSyscall("write", EPIPE), 59s, 60s},
      {"closed a minute later", netx::ErrorOf(netx::kErrClosed), 60s, std::nullopt},
      {"timed out", netx::ErrorOf(netx::kErrTimeout), 5s, std::nullopt},
      {"refused", base::Error::FromSyscall("connect", ECONNREFUSED), 5s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedCodes t;
    ASSERT_FALSE(t.Failed("10.0.0.2", t.Typed("10.0.0.2"), BadCode(), kT0).until);
    const auto v = t.Failed("10.0.0.2", t.Typed("10.0.0.2"), c.err, kT0 + c.after);
    EXPECT_FALSE(v.bad_code);
    EXPECT_FALSE(v.renewed);
    EXPECT_EQ(v.until, c.until ? std::optional(kT0 + *c.until) : std::nullopt);
    EXPECT_EQ(t.RefusedUntil("10.0.0.2", CodeAttempt::kDirect, kT0 + c.after).has_value(), c.until.has_value());
    // Nothing was closed for an address never asked.
    EXPECT_FALSE(t.RefusalBehind("10.0.0.3", c.err, kT0 + c.after));
  }
}

// A scan's misses are counted apart: five within a minute hold the scans
// off, and the user, who typed no code for that computer, hears of no
// refusal.
TEST(TypedCodes, ScanMissesAreCountedApart) {
  TypedCodes t;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.ScanMissed("10.0.0.2", kT0 + 1s * i));
  EXPECT_EQ(t.ScanMissed("10.0.0.2", kT0 + 10s), kT0 + 60s);
  EXPECT_EQ(t.RefusedUntil("10.0.0.2", CodeAttempt::kScan, kT0 + 10s), kT0 + 60s);
  EXPECT_FALSE(t.RefusedUntil("10.0.0.2", CodeAttempt::kDirect, kT0 + 10s));
  EXPECT_TRUE(t.Refusals(kT0 + 10s).empty());
  // A direct code after them is the first wrong one.
  const auto v = t.Failed("10.0.0.2", t.Typed("10.0.0.2"), BadCode(), kT0 + 11s);
  EXPECT_FALSE(v.until);
  EXPECT_FALSE(v.renewed);
}

}  // namespace
}  // namespace app::pairing
