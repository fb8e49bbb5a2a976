// The status texts: monitor lists, the layout picture, the link-start block
// and the placing command.
#include "app/status/status_texts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"

namespace app::status {

namespace {

// The sketch is this many lines high; its width follows the desktop's.
constexpr int kSketchRows = 8;
constexpr int64_t kSketchMinCols = 18;
constexpr int64_t kSketchMaxCols = 46;

// Ranges of characters that a terminal draws two columns wide.
bool wide(char32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF) || (r >= 0xAC00 && r <= 0xD7A3) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFF60) ||
         (r >= 0xFFE0 && r <= 0xFFE6);
}

std::string joined(const std::vector<std::string>& names, std::string_view sep = ", ") {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    out += n;
  }
  return out;
}

// The display settings of this computer's own system, where the user
// arranges the monitors the picture shows.
std::string_view settingsName(std::string_view os) {
  if (os == "windows") return i18n::T("Windows 디스플레이 설정");
  if (os == "darwin") return i18n::T("macOS 디스플레이 설정");
  if (os == "linux") return i18n::T("Linux 디스플레이 설정");
  return i18n::T("디스플레이 설정");
}

std::string rule(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

std::string DesktopText(const geom::Desktop& desk) {
  if (desk.Size() == 0) return std::string(i18n::T("정보 없음"));
  std::vector<std::string> sizes;
  for (const geom::Rect& m : desk) sizes.push_back(base::Sprintf("%d×%d", m.w, m.h));
  return i18n::Tf("%d대 (%s)", static_cast<int64_t>(desk.Size()), joined(sizes));
}

size_t DisplayWidth(std::string_view text) {
  size_t cols = 0;
  while (!text.empty()) {
    const auto d = base::utf8::Decode(text);
    cols += wide(d.rune) ? 2 : 1;
    text.remove_prefix(d.size);
  }
  return cols;
}

std::vector<std::string> LayoutPictureOf(const geom::Desktop& local, const std::vector<core::RemoteInfo>& rows,
                                         std::string_view os) {
  const int64_t w = local.Bounds().w;
  const int64_t cols = std::clamp<int64_t>(w * 20 / 1920 + 2, kSketchMinCols, kSketchMaxCols);
  const std::vector<std::string> sketch = local.Sketch(static_cast<int>(cols), kSketchRows);
  if (sketch.empty()) return {};

  std::vector<std::string> left, right, top, bottom, undecided;
  for (const core::RemoteInfo& r : rows) {
    std::string name = base::PeerText(r.name);
    if (r.auto_side) {
      undecided.push_back(std::move(name));
    } else if (r.side == geom::Left) {
      left.push_back(std::move(name));
    } else if (r.side == geom::Right) {
      right.push_back(std::move(name));
    } else if (r.side == geom::Top) {
      top.push_back(std::move(name));
    } else if (r.side == geom::Bottom) {
      bottom.push_back(std::move(name));
    }
  }
  const std::string left_label = left.empty() ? "" : joined(left) + " <== ";
  const std::string right_label = right.empty() ? "" : " ==> " + joined(right);
  const std::string indent(DisplayWidth(left_label), ' ');

  std::vector<std::string> out;
  out.push_back(i18n::Tf("이 PC의 모니터 배치 (%s 기준, * = 주 모니터)", settingsName(os)));
  if (!top.empty()) out.push_back(indent + "  ^ " + joined(top));
  const size_t middle = sketch.size() / 2;
  for (size_t i = 0; i < sketch.size(); ++i) {
    out.push_back(i == middle ? left_label + sketch[i] + right_label : indent + sketch[i]);
  }
  if (!bottom.empty()) out.push_back(indent + "  v " + joined(bottom));
  if (!undecided.empty()) {
    out.push_back(i18n::Tf("위치를 정하지 않은 PC: %s → 그 PC가 놓인 쪽 화면 끝으로 1초쯤 계속 밀면 정해집니다",
                           joined(undecided)));
  }
  return out;
}

std::string SideCmdText(int live_links, const std::string& peer_name, std::string_view side_word) {
  if (live_links > 1) return i18n::Tf("배치 %s %s", base::PeerText(peer_name), side_word);
  return i18n::Tf("배치 %s", side_word);
}

std::string_view ExampleSideWord(geom::Side current) {
  const bool korean = i18n::Current().Code() == "ko";
  if (current == geom::Left) return korean ? "오른쪽" : "right";
  return korean ? "왼쪽" : "left";
}

std::string ConnectedText(const ConnectedInfo& info) {
  const std::string name = base::PeerText(info.name);
  const std::string line = rule("━", 62);
  std::string out = line + "\n";
  out += i18n::Tf("  ✔ 연결 완료: '%s' (%s)\n", name, base::PeerText(info.os_name));
  out += i18n::Tf("     상대 화면 : %s\n", DesktopText(info.desk));
  for (const auto& l : info.picture) out += base::Sprintf("     %s\n", l);
  if (info.undecided) {
    out += i18n::T("     위치      : 아직 정하지 않음 (처음 계속 미는 쪽으로 자동으로 정해짐)\n");
  } else {
    out += i18n::Tf("     위치      : %s\n", info.place.Beside());
  }
  const bool sized = std::any_of(info.desk.begin(), info.desk.end(), [](const geom::Rect& m) { return !m.Empty(); });
  if (!sized) {
    out += i18n::T("     ⚠ 상대 화면 크기 정보가 올바르지 않아 넘어갈 수 없습니다. 양쪽을 다시 실행해 보세요.\n");
  } else if (!info.accepts) {
    out += i18n::Tf("     ⚠ '%s'에서 제어를 허용하지 않습니다.\n", name);
  } else if (info.undecided) {
    out += i18n::Tf("     ▶ '%s'이(가) 실제로 놓인 쪽 화면 끝으로 마우스를 1초쯤 계속 밀면\n", name);
    out += i18n::Tf("       그 위치를 기억하고 '%s'(으)로 넘어갑니다.\n", name);
    out += i18n::Tf("       직접 정하기: 여기에 '%s'처럼 입력 (왼쪽·오른쪽·위·아래)\n", info.side_cmd);
  } else {
    out += i18n::Tf("     ▶ %s으로 마우스를 밀면 '%s'(으)로 넘어갑니다.\n", info.place.Edge(), name);
    out += i18n::Tf("       실제 위치가 다르면 여기에 '%s'처럼 입력 (왼쪽·오른쪽·위·아래)\n", info.side_cmd);
  }
  out += line;
  return out;
}

}  // namespace app::status
