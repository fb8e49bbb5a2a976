// The link messages the node builds, and the farewell words.
#pragma once

#include <string_view>
#include <vector>

#include "geom/desktop.h"
#include "i18n/i18n.h"
#include "proto/msg.h"
#include "proto/records.h"

namespace app::link {

// Farewell reasons travel as Korean source text; the receiver translates them.
// The farewell every peer gets when this node stops.
inline constexpr std::string_view kByeQuit = i18n::Key("상대 PC에서 KestrelPass를 종료했습니다");
// The farewell to a link that a newer link to the same peer replaced (a
// marker: the receiver ends the link silently).
inline constexpr std::string_view kByeReplaced = "같은 컴퓨터와 새로 연결해 이 연결을 정리합니다";
// The farewell word of a user's disconnect.
inline constexpr std::string_view kByePause = "pause";

// A TMove directly followed by another TMove is dropped: only the last of each
// run of consecutive moves stays. Nothing else is merged or reordered.
void CoalesceMoves(std::vector<proto::Msg>& batch);
// A TScreen carrying the monitor list.
proto::Msg ScreenMsg(const geom::Desktop& desk);
// A TInfo carrying the record.
proto::Msg InfoMsg(const proto::Info& info);
// A TBye carrying the reason.
proto::Msg ByeMsg(std::string_view reason);

}  // namespace app::link
