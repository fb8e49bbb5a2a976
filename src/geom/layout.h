// Layout rules shared by the layout check and the monitor rearrangement.
#pragma once

#include "base/error.h"
#include "geom/rect.h"

namespace geom {

// Error families of Desktop::CheckLayout and Desktop::Rearrange. The texts are
// translated when the error is made.
inline constexpr base::ErrorId kErrOverlap{"geom.overlap"};        // "모니터가 서로 겹칩니다"
inline constexpr base::ErrorId kErrApart{"geom.apart"};            // "모니터가 서로 붙어 있어야 합니다"
inline constexpr base::ErrorId kErrSingleMonitor{"geom.single"};   // "모니터가 하나뿐이라 ..."
inline constexpr base::ErrorId kErrLayoutChanged{"geom.changed"};  // "모니터 구성이 바뀌었습니다. ..."
inline constexpr base::ErrorId kErrPrimaryMove{"geom.primary_move"};  // "주 모니터는 옮길 수 없습니다. ..."

// Whether the two rects share a stretch of edge at least one pixel long.
// Rects that meet only at a corner do not touch.
bool Touches(const Rect& a, const Rect& b);
// Whether the two rects share at least one pixel area (shared edges do not).
bool Overlaps(const Rect& a, const Rect& b);

}  // namespace geom
