// The status texts the node prints on the console: the text of a monitor
// list, the layout picture, the link-start block and the placing command.
//
// The builders are pure: they take what they show as values, so they can be
// called from any task and without any lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote.h"
#include "geom/desktop.h"
#include "geom/place.h"

namespace app::status {

// "정보 없음" for an empty list, else the count and each monitor's size in
// list order ("2대 (1920×1080, 2560×1440)"), translated.
std::string DesktopText(const geom::Desktop& desk);

// Columns the text takes on a terminal: 2 for each wide East Asian character,
// 1 for every other code point.
size_t DisplayWidth(std::string_view text);

// The picture of the local monitors with the linked computers around them.
// `rows` are the Controller's status rows, in their order; `os` is this
// computer's OS word (it names the display settings to look in). Peer names
// are shown without control characters. Empty when there is nothing to draw.
std::vector<std::string> LayoutPictureOf(const geom::Desktop& local, const std::vector<core::RemoteInfo>& rows,
                                         std::string_view os);

// The console command that places a peer: with more than one live link it
// names the peer ("배치 <이름> <방향>"), else only the side word.
std::string SideCmdText(int live_links, const std::string& peer_name, std::string_view side_word);

// The side word of the examples: left ("왼쪽" in Korean, else "left"), or
// right when the peer already lies on the left, so that the example never
// names the side the peer is on.
std::string_view ExampleSideWord(geom::Side current = geom::None);

// What the link-start block shows.
struct ConnectedInfo {
  std::string name;     // the peer's computer name (control characters are removed here)
  std::string os_name;  // the peer's readable system name
  geom::Desktop desk;   // the peer's monitors
  bool accepts = false;
  geom::Place place;
  bool undecided = false;
  std::vector<std::string> picture;  // the layout picture lines
  std::string side_cmd;              // sideCmdText of the peer and the example side word
};

// The link-start block as one text (a rule, the lines, the rule again without
// a line end), translated.
std::string ConnectedText(const ConnectedInfo& info);

}  // namespace app::status
