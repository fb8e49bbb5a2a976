#include "app/pairing/accept_guard.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stop_token>
#include <vector>

namespace app::pairing {
namespace {

TEST(CanonicalIP, OneFormPerAddress) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", "10.0.0.7"},         {"10.0.0.7:24850", "10.0.0.7"},
      {"::ffff:10.0.0.7", "10.0.0.7"},  {"[::ffff:10.0.0.7]:24850", "10.0.0.7"},
      {"::FFFF:10.0.0.7", "10.0.0.7"},  {"0:0:0:0:0:ffff:10.0.0.7", "10.0.0.7"},
      {"[fe80::1]:5", "fe80::1"},       {"FE80::1", "fe80::1"},
      {"::ffff:a00:7", "::ffff:a00:7"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalIP(c.in), c.out) << c.in;
}

TEST(FailTable, SlidingWindowBlock) {
  base::FakeClock clock;
  FailTable t;
  const std::string a = "127.0.0.2";
  const auto t0 = clock.Now();
  EXPECT_EQ(t.Record(a, t0).address, 1);
  clock.Advance(10s);
  EXPECT_EQ(t.Record(a, clock.Now()).address, 2);
  EXPECT_FALSE(t.Blocked(a, clock.Now()));
  clock.Advance(10s);
  EXPECT_EQ(t.Record(a, clock.Now()).address, 3);
  EXPECT_TRUE(t.Blocked(a, clock.Now()));
  EXPECT_FALSE(t.Blocked("127.0.0.3", clock.Now()));
  // The block ends when the oldest of the three turns 60 s old.
  EXPECT_TRUE(t.Blocked(a, t0 + 60s - 1ms));
  EXPECT_FALSE(t.Blocked(a, t0 + 60s));
  // Two wrong codes remain in the window; one more blocks again.
  EXPECT_EQ(t.Record(a, t0 + 61s).address, 3);
  EXPECT_TRUE(t.Blocked(a, t0 + 61s));
}

TEST(FailTable, NodeWideCountRestartsAtFive) {
  base::FakeClock clock;
  FailTable t;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.Record("10.0.0." + std::to_string(i), clock.Now()).total, i);
  EXPECT_EQ(t.Record("10.0.0.5", clock.Now()).total, 5);
  EXPECT_EQ(t.Total(), 0);
  EXPECT_EQ(t.Record("10.0.0.6", clock.Now()).total, 1);
  // Not aged: the count grows over hours.
  clock.Advance(std::chrono::hours(5));
  EXPECT_EQ(t.Record("10.0.0.6", clock.Now()).total, 2);
  t.ResetTotal();
  EXPECT_EQ(t.Record("10.0.0.6", clock.Now()).total, 1);
}

TEST(FailTable, ManyAddressesArePruned) {
  base::FakeClock clock;
  FailTable t;
  for (int i = 0; i < 10000; ++i) {
    (void)t.Record("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), clock.Now());
    clock.Advance(100ms);  // 600 addresses per window
  }
  EXPECT_LT(t.Addresses(), 1300u);
}

TEST(FailTable, ManyAddressesTogetherCloseCodesForAWhile) {
  base::FakeClock clock;
  FailTable t;
  // Two per address, spread over nine minutes: the twentieth closes.
  for (int i = 0; i < kMaxFailsNodeWide; ++i) {
    const auto c = t.Record("10.0.0." + std::to_string(i / 2), clock.Now());
    EXPECT_EQ(c.locked, i == kMaxFailsNodeWide - 1) << i;
    EXPECT_LT(c.address, kMaxFailsPerIP);
    clock.Advance(27s);
  }
  EXPECT_TRUE(t.CodeLocked(clock.Now()));
  clock.Advance(kCodeLockFor);
  EXPECT_FALSE(t.CodeLocked(clock.Now()));
  // Wrong codes spread wider than the window never close.
  FailTable slow;
  for (int i = 0; i < 3 * kMaxFailsNodeWide; ++i) {
    EXPECT_FALSE(slow.Record("10.0.1." + std::to_string(i), clock.Now()).locked);
    clock.Advance(kNodeFailWindow / (kMaxFailsNodeWide - 1) + 1s);
  }
}

TEST(FailTable, ScanMissesNeitherBlockNorRenewButAreBounded) {
  base::FakeClock clock;
  FailTable t;
  const std::string typer = "10.0.0.9";
  for (int i = 1; i <= kMaxScanMissesPerIP; ++i) {
    EXPECT_EQ(t.Admit(typer, CodeAttempt::kScan, clock.Now()), CodeAdmit::kTry) << i;
    const auto c = t.Record(typer, clock.Now(), CodeAttempt::kScan);
    EXPECT_EQ(c.address, i);
    EXPECT_FALSE(c.renew || c.locked) << i;
  }
  // The typer is not blocked and the code keeps its count: a direct attempt
  // is compared as before, and the code is not replaced.
  EXPECT_FALSE(t.Blocked(typer, clock.Now()));
  EXPECT_EQ(t.Total(), 0);
  EXPECT_EQ(t.Admit(typer, CodeAttempt::kDirect, clock.Now()), CodeAdmit::kTry);
  // But its scans are held off until the oldest miss is a minute old.
  EXPECT_EQ(t.Admit(typer, CodeAttempt::kScan, clock.Now()), CodeAdmit::kScanRefused);
  EXPECT_EQ(t.Admit("10.0.0.10", CodeAttempt::kScan, clock.Now()), CodeAdmit::kTry);
  clock.Advance(kFailWindow);
  EXPECT_EQ(t.Admit(typer, CodeAttempt::kScan, clock.Now()), CodeAdmit::kTry);
}

TEST(FailTable, AUsedUpCodeClosesPastTheNodeWideBoundAndANewCodeIsOpen) {
  base::FakeClock clock;
  FailTable t;
  // Two per address: no address is blocked. Within the bound every fifth
  // wrong code asks for a new code; the twentieth closes the code instead.
  for (int i = 1; i <= kMaxFailsNodeWide; ++i) {
    const auto c = t.Record("10.0.2." + std::to_string(i / 2), clock.Now());
    EXPECT_EQ(c.renew, i % kRotateAfter == 0 && i < kMaxFailsNodeWide) << i;
    EXPECT_EQ(c.locked, i == kMaxFailsNodeWide) << i;
    if (c.renew) t.ResetTotal();  // the node replaced the code
    clock.Advance(1s);
  }
  EXPECT_EQ(t.Admit("10.0.3.1", CodeAttempt::kDirect, clock.Now()), CodeAdmit::kClosed);
  EXPECT_EQ(t.Admit("10.0.3.1", CodeAttempt::kScan, clock.Now()), CodeAdmit::kClosed);
  ASSERT_TRUE(t.LockedUntil(clock.Now()));
  EXPECT_EQ(*t.LockedUntil(clock.Now()) - clock.Now(), kCodeLockFor - 1s);

  // The user's new code is open at once, whatever was guessed before...
  t.ResetTotal();
  EXPECT_EQ(t.Admit("10.0.3.1", CodeAttempt::kDirect, clock.Now()), CodeAdmit::kTry);
  // ...while scans stay held off as long as the window is full...
  EXPECT_EQ(t.Admit("10.0.3.1", CodeAttempt::kScan, clock.Now()), CodeAdmit::kScanRefused);
  // ...and it is closed only by wrong codes of its own.
  for (int i = 1; i <= kRotateAfter; ++i) {
    const auto c = t.Record("10.0.4." + std::to_string(i), clock.Now());
    EXPECT_FALSE(c.renew) << i;
    EXPECT_EQ(c.locked, i == kRotateAfter) << i;
  }
  EXPECT_TRUE(t.CodeLocked(clock.Now()));
  // Once the closure ends the code takes codes again.
  clock.Advance(kCodeLockFor);
  EXPECT_EQ(t.Admit("10.0.3.1", CodeAttempt::kDirect, clock.Now()), CodeAdmit::kTry);
}

// However the window was filled before, wrong codes against the codes the
// node makes stop at the node-wide bound: the last code it makes takes only
// the slots left. Each case fills the window its own way, then wrong codes
// come from fresh addresses, one a second, until the code closes.
TEST(FailTable, TheNodesCodesNeverPassTheBoundWhateverCameBefore) {
  struct Case {
    const char* what;
    int direct_before;  // direct wrong codes first
    int scans_before;   // then scan misses, each from its own address
    bool aged;          // then the window's time passes
    bool users_code;    // then the user makes a new code
  };
  const Case cases[] = {
      {"nothing before", 0, 0, false, false},
      {"three wrong codes that aged out", 3, 0, true, false},
      {"scan misses first", 0, 14, false, false},
      {"two wrong codes, then scans", 2, 9, false, false},
      // The user's code always has its own share.
      {"the user's code after three", 3, 0, false, true},
  };
  for (const Case& c : cases) {
    base::FakeClock clock;
    FailTable t;
    int addr = 0;
    const auto next = [&] {
      const int n = addr++;
      return "10.7." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    };
    for (int i = 0; i < c.direct_before; ++i) (void)t.Record(next(), clock.Now());
    for (int i = 0; i < c.scans_before; ++i) {
      const std::string a = next();
      ASSERT_EQ(t.Admit(a, CodeAttempt::kScan, clock.Now()), CodeAdmit::kTry) << c.what;
      (void)t.Record(a, clock.Now(), CodeAttempt::kScan);
    }
    if (c.aged) clock.Advance(kNodeFailWindow);
    if (c.users_code) t.ResetTotal();
    // The wrong codes above that are still within the window.
    const int before = c.aged ? 0 : c.direct_before + c.scans_before;
    int through = 0;
    for (int i = 0; i < 100 && !t.CodeLocked(clock.Now()); ++i) {
      const std::string a = next();
      ASSERT_EQ(t.Admit(a, CodeAttempt::kDirect, clock.Now()), CodeAdmit::kTry) << c.what;
      // The node replaces a used-up code without touching the table.
      (void)t.Record(a, clock.Now());
      ++through;
      clock.Advance(1s);
    }
    EXPECT_TRUE(t.CodeLocked(clock.Now())) << c.what;
    EXPECT_LE(before + through, kMaxFailsNodeWide) << c.what << ": " << through << " let through";
  }
}

// The guessing rate the bound allows: an attacker with as many addresses as
// it likes sends direct attempts and scans, in a repeating pattern, each from
// a fresh address, as fast as one a second, for a day; the node replaces
// every used-up code when it may. Every attempt the tables let through is one
// compared guess.
TEST(FailTable, GuessingRateOverADay) {
  const std::vector<std::string> patterns = {"d", "ds", "dss", "dds", "ssd", "sssd", "ddds", "sssssd", "dddds"};
  int most = 0;
  for (const std::string& pattern : patterns) {
    base::FakeClock clock;
    FailTable t;
    int compared = 0;
    int addr = 0;
    for (base::Duration spent{}; spent < std::chrono::hours(24); spent += 1s, clock.Advance(1s)) {
      for (char k : pattern) {
        const CodeAttempt kind = k == 's' ? CodeAttempt::kScan : CodeAttempt::kDirect;
        const std::string a = "10." + std::to_string(addr / 65536 % 256) + "." + std::to_string(addr / 256 % 256) +
                              "." + std::to_string(addr % 256);
        ++addr;
        if (t.Admit(a, kind, clock.Now()) != CodeAdmit::kTry) continue;
        ++compared;
        if (t.Record(a, clock.Now(), kind).renew) t.ResetTotal();
      }
    }
    std::cout << "compared guesses in a day, pattern " << pattern << ": " << compared << "\n";
    if (pattern == "d") {
      EXPECT_LE(compared, 2900);  // direct attempts alone: as the bound was before scans
    }
    most = std::max(most, compared);
  }
  // The figure stated where the bound lives.
  EXPECT_LE(most, 3400);
}

TEST(IncomingTable, PerAddressAndInAllTheOldestGoes) {
  IncomingTable t;
  std::vector<std::stop_source> drop;
  std::vector<std::stop_source> sources;
  std::vector<uint64_t> tickets;
  auto add = [&](const std::string& a) {
    sources.emplace_back();
    tickets.push_back(t.Add(a, sources.back(), drop));
  };
  // One address: past its share its oldest goes.
  for (int i = 0; i < kMaxIncomingPerIP; ++i) add("10.0.0.1");
  EXPECT_TRUE(drop.empty());
  add("10.0.0.1");
  ASSERT_EQ(drop.size(), 1u);
  drop[0].request_stop();
  EXPECT_TRUE(sources[0].stop_requested());
  EXPECT_FALSE(sources[1].stop_requested());
  EXPECT_EQ(t.Size(), static_cast<size_t>(kMaxIncomingPerIP));
  t.Remove(tickets[0]);  // the dropped one ends: nothing more goes
  EXPECT_EQ(t.Size(), static_cast<size_t>(kMaxIncomingPerIP));
  drop.clear();

  // Fill the rest: seven more addresses with their full share.
  for (int a = 2; a <= 8; ++a) {
    for (int i = 0; i < kMaxIncomingPerIP; ++i) add("10.0.0." + std::to_string(a));
  }
  EXPECT_TRUE(drop.empty());
  EXPECT_EQ(t.Size(), static_cast<size_t>(kMaxIncoming));
  // A new address gets in; the oldest of the address holding the most goes
  // (all hold eight: the one whose oldest is oldest, 10.0.0.1).
  add("10.0.0.9");
  ASSERT_EQ(drop.size(), 1u);
  drop[0].request_stop();
  EXPECT_TRUE(sources[1].stop_requested());
  EXPECT_EQ(t.Size(), static_cast<size_t>(kMaxIncoming));
  EXPECT_EQ(t.Addresses(), 9u);
  for (uint64_t ticket : tickets) t.Remove(ticket);
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.Addresses(), 0u);
}

TEST(NoticeTable, OncePerMinutePerKey) {
  base::FakeClock clock;
  NoticeTable n;
  const auto t0 = clock.Now();
  EXPECT_TRUE(n.Due("10.0.0.1", t0));
  EXPECT_FALSE(n.Due("10.0.0.1", t0 + 30s));
  EXPECT_TRUE(n.Due("v:10.0.0.1", t0 + 30s));  // version notices count apart
  EXPECT_FALSE(n.Due("10.0.0.1", t0 + 60s));
  EXPECT_TRUE(n.Due("10.0.0.1", t0 + 61s));
  for (int i = 0; i < 5000; ++i) (void)n.Due("k" + std::to_string(i), t0 + 200s + i * 100ms);
  EXPECT_LT(n.Size(), 1300u);
}

}  // namespace
}  // namespace app::pairing
