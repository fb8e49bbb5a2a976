// The JSON records carried inside messages: Intro (THello, TWelcome), Step
// (the later THello messages of a pairing), Info (TInfo), Screen (TScreen)
// and FileList (the FileHead and FileOffer chunks of TFile, joined).
//
// Writers put the keys in a fixed order and leave out the fields marked
// "omitted when empty" when they are false, zero, empty or absent. A
// std::optional field is three-state: absent, or present with its value, so
// an Info can carry an explicit false or an explicit empty text.
//
// Parsers ignore keys they do not know and take null for any field as
// absent (an empty list for lists). A wrong type, a fractional or
// out-of-range number, invalid JSON or nesting deeper than any record needs
// is kErrBadFrame: the caller drops the record. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geom/monitor_move.h"
#include "geom/rect.h"

namespace proto {

// Value of Intro::app for this program.
inline constexpr std::string_view kAppWord = "kestrelpass";

// Who a node is and what it can do, sent by both sides of the handshake.
// Fields marked (omit) are left out of the JSON when empty.
struct Intro {
  std::string app;                   // kAppWord; anything else is another program
  int proto = 0;                     // protocol number, Version
  std::string version;               // the sender's program version
  std::string id;                    // node id
  std::string name;                  // computer name
  int port = 0;                      // peer port, 0 to 65535
  std::string os;                    // "linux", "windows" or "darwin"
  std::string os_name;               // (omit) readable system name
  std::vector<geom::Rect> monitors;  // the sender's monitors in its desktop space
  std::string group;                 // group id
  int64_t started = 0;               // Unix nanoseconds when the node started
  bool accept_input = false;         // accepts control from other computers
  bool clip = false;                 // (omit) shares the clipboard
  bool files = false;                // (omit) takes file transfers
  bool drag = false;                 // (omit) can take drops now
  bool drag_out = false;             // (omit) drags may leave toward its home
  bool arrange = false;              // (omit) monitors can be rearranged by a peer
  std::string offer;                 // (omit) comma-separated offer purposes
  std::string peer_side;             // place of the receiver as the sender sees it, or empty
  int64_t side_time = 0;             // Unix nanoseconds of that choice, 0 when none
  bool swap_ctrl_cmd = false;        // the sender's mac_swap_ctrl_cmd setting
  std::string auth;                  // (omit) THello: "code", "pass", "group", "invite", "request"
  bool manual = false;               // (omit) THello: the user started this dial
  bool scan = false;                 // (omit) THello, mode "code": the code is tried on every seen peer
  std::string group_key;             // (omit) TWelcome: 64 hexadecimal characters
  std::string proof;                 // 64 lower-case hexadecimal characters
  bool one_time = false;             // (omit) the sender is a one-time copy
  std::string spake;                 // (omit) THello, mode "code": the dialler's SPAKE2 share, 130 hex characters
  std::string commit;                // (omit) THello, mode "request": the dialler's nonce commitment, 64 hex characters

  bool operator==(const Intro&) const = default;
};

// One later message of a pairing handshake: a THello that is not the first.
// It carries the product word, the protocol number and exactly one value;
// the writer leaves out every empty value, so a Step with one value set is
// {"app":..,"proto":..,"<key>":"<hex>"}.
struct Step {
  std::string app;      // kAppWord; anything else is another program
  int proto = 0;        // protocol number, Version
  std::string spake;    // (omit) mode "code", accepting side: its SPAKE2 share, 130 hex characters
  std::string confirm;  // (omit) mode "code", dialler: its key confirmation, 64 hex characters
  std::string nonce;    // (omit) mode "request", accepting side: its nonce, 64 hex characters
  std::string reveal;   // (omit) mode "request", dialler: the nonce it committed to, 64 hex characters

  bool operator==(const Step&) const = default;
};

// A notice about capabilities and state. Every field is left out when empty,
// so a notice carries only what it is about; the optional fields are written
// whenever they are present, false and empty text included.
struct Info {
  std::optional<bool> accept_input;        // accepts control (allow_remote)
  std::optional<bool> clip;                // shares the clipboard
  bool active = false;                     // local input within the last minute
  bool shutdown = false;                   // the sender is powering off
  std::optional<bool> shutdown_all;        // the sender's shutdown_peers setting
  int64_t shutdown_all_time = 0;           // Unix milliseconds of that setting
  std::optional<bool> drag;                // can take drops now
  std::optional<bool> drag_out;            // drags may leave toward its home
  std::optional<std::string> offer;        // comma-separated offer purposes
  bool drag_ask = false;                   // please hand your drag back
  std::string drag_give;                   // the drag handed back: "own" or "files"
  std::vector<geom::MonitorMove> arrange;  // rearrange the receiver's monitors
  std::string arrange_fail;                // why an asked rearrangement failed
  std::optional<bool> display_off;         // the sender's display is asleep
  bool wake = false;                       // please wake your display
  bool keep_on = false;                    // please keep your display on
  std::string note;                        // free text for the debug log
  std::string peer_side;                   // place of the receiver as the sender sees it
  int64_t side_time = 0;                   // Unix nanoseconds of that choice
  bool side_set = false;                   // that place was chosen by the user

  bool operator==(const Info&) const = default;
};

// The sender's monitor list.
struct Screen {
  std::vector<geom::Rect> monitors;

  bool operator==(const Screen&) const = default;
};

// One file or folder of a FileList.
struct FileItem {
  std::string path;  // slash-separated relative path (untrusted: check before use)
  int64_t size = 0;  // (omit) bytes
  bool dir = false;  // (omit) a folder
  int64_t time = 0;  // (omit) Unix seconds of the last change

  bool operator==(const FileItem&) const = default;
};

// The list that heads a file batch or an offer.
struct FileList {
  std::string purpose;          // "clip", "drag" or "save"
  std::vector<FileItem> items;  // contents follow in this order
  int64_t total = 0;            // total bytes

  bool operator==(const FileList&) const = default;
};

// JSON text of a record (UTF-8; invalid UTF-8 in texts becomes U+FFFD).
[[nodiscard]] std::string Marshal(const Intro& intro);
[[nodiscard]] std::string Marshal(const Step& step);
[[nodiscard]] std::string Marshal(const Info& info);
[[nodiscard]] std::string Marshal(const Screen& screen);
[[nodiscard]] std::string Marshal(const FileList& list);

// Parses a record; kErrBadFrame when it does not parse.
[[nodiscard]] base::Result<Intro> ParseIntro(std::string_view json);
[[nodiscard]] base::Result<Step> ParseStep(std::string_view json);
[[nodiscard]] base::Result<Info> ParseInfo(std::string_view json);
[[nodiscard]] base::Result<Screen> ParseScreen(std::string_view json);
[[nodiscard]] base::Result<FileList> ParseFileList(std::string_view json);

}  // namespace proto
