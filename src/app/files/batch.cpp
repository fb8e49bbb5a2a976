#include "app/files/batch.h"

#include <set>

#include "app/files/names.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "i18n/peer_text.h"

namespace app::files {

std::optional<RecvPlan> RecvPaths(const proto::FileList& list) {
  RecvPlan plan;
  std::vector<std::string> safe;
  safe.reserve(list.items.size());
  for (const proto::FileItem& it : list.items) {
    auto local = SafeRel(it.path);
    if (!local || it.size < 0 || (it.dir && it.size != 0)) return std::nullopt;
    // Sizes come from a peer: a sum past 2^63 is a bad list, not a wrap.
    if (__builtin_add_overflow(plan.sum, it.size, &plan.sum)) return std::nullopt;
    safe.push_back(std::move(*local));
  }
  std::set<std::string> used;
  plan.paths.reserve(safe.size());
  for (size_t i = 0; i < safe.size(); ++i) {
    if (list.items[i].dir) {
      used.insert(LowerName(safe[i]));
      plan.paths.push_back(std::move(safe[i]));
    } else {
      plan.paths.push_back(UniqueName(safe[i], used));
    }
  }
  return plan;
}

std::string ListName(const proto::FileList& list) {
  std::string first;
  int64_t tops = 0;
  for (const proto::FileItem& it : list.items) {
    if (it.path.find('/') != std::string::npos) continue;
    if (tops == 0) first = it.path;
    ++tops;
  }
  if (tops < 2) return first;
  return i18n::Tf("%s 외 %d개", first, tops - 1);
}

std::string ReasonFromPeer(std::string_view text) {
  static constexpr std::string_view kFilled[] = {kNoSpaceReason, kNoSpaceReasonPartOfFree, kNoSpaceReasonBefore};
  return i18n::FromPeer(text, kFilled);
}

std::string SizeText(int64_t bytes) { return SizeText(bytes, i18n::Current()); }

std::string SizeText(int64_t bytes, const i18n::Lang& lang) {
  if (bytes < 1000) return base::Sprintf("%d B", bytes);
  const double b = static_cast<double>(bytes);
  if (bytes < 1000000) return i18n::Decimal(b / 1e3, 1, lang) + " KB";
  if (bytes > 999999999) return i18n::Decimal(b / 1e9, 2, lang) + " GB";
  return i18n::Decimal(b / 1e6, 1, lang) + " MB";
}

std::string MillisText(base::Duration d) {
  return settings::DurationText(std::chrono::round<std::chrono::milliseconds>(d));
}

std::string SpeedText(int64_t bytes, base::Duration d) {
  if (d <= base::Duration::zero()) d = std::chrono::milliseconds(1);
  const double secs = std::chrono::duration<double>(d).count();
  return base::Sprintf("%v, %.1fMB/s", MillisText(d), static_cast<double>(bytes) / secs / 1e6);
}

base::Duration DoneWait(int64_t total) { return std::chrono::seconds(total / (10 << 20)) + std::chrono::seconds(120); }

}  // namespace app::files
