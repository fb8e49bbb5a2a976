// The Controller's timing constants, and the settings struct through which a
// test (or a node) can change them.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace core {

using namespace std::chrono_literals;

// A remote cannot be left over its home side this soon after entering it.
inline constexpr base::Duration kEnterGrace = 250ms;
// A peer that sent input to this computer this recently cannot be entered.
inline constexpr base::Duration kPeerHold = 400ms;
// Pixels between a remote's outer edge and the entry point.
inline constexpr std::int32_t kEnterInset = 1;
// Pixels between the local outer edge and the point where the pointer returns.
inline constexpr std::int32_t kHomeInset = 2;
// After a drag came home, no drag is carried out again this soon.
inline constexpr base::Duration kDragBackHold = 800ms;
// Least time between two requests asking a peer to hand its drag back.
inline constexpr base::Duration kDragAskEvery = 300ms;
// A push against an empty side: hits needed, least length, longest pause
// between hits, largest drift along the edge from the first hit.
inline constexpr int kPushEvents = 8;
inline constexpr base::Duration kPushTime = 300ms;
inline constexpr base::Duration kPushGap = 150ms;
inline constexpr std::int32_t kPushDrift = 25;
// A sleeping peer: how long the pointer is held back after a wake request,
// and after how long a new request is made.
inline constexpr base::Duration kWakeWait = 2500ms;
inline constexpr base::Duration kWakeAgain = 30s;
// Age after which a mark in the swallow or local-down sets is not trusted.
inline constexpr base::Duration kKeyStale = 3s;
// Least time between two hints of one kind.
inline constexpr base::Duration kHintDisabledEvery = 20s;
inline constexpr base::Duration kHintPeerEvery = 10s;
inline constexpr base::Duration kHintEmptyEvery = 30s;

struct ControllerTiming {
  base::Duration enter_grace = kEnterGrace;
  base::Duration peer_hold = kPeerHold;
  base::Duration drag_back_hold = kDragBackHold;
  base::Duration drag_ask_every = kDragAskEvery;
  int push_events = kPushEvents;
  base::Duration push_time = kPushTime;
  base::Duration push_gap = kPushGap;
  std::int32_t push_drift = kPushDrift;
  base::Duration wake_wait = kWakeWait;
  base::Duration wake_again = kWakeAgain;
  base::Duration key_stale = kKeyStale;
  base::Duration hint_disabled_every = kHintDisabledEvery;
  base::Duration hint_peer_every = kHintPeerEvery;
  base::Duration hint_empty_every = kHintEmptyEvery;
};

struct ControllerSettings {
  // The clock for every interval and for the Unix times of lastInput and a
  // peer's input; null means the real clock. Not owned: it must outlive the
  // Controller.
  base::Clock* clock = nullptr;
  ControllerTiming timing;
};

}  // namespace core
