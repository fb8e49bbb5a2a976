#include "platform/x11_screen_linux.h"

#include "platform/x11_capture_linux.h"
#include "platform/x11_query_linux.h"

namespace platform {
namespace {

class X11Screen final : public core::LocalScreen {
 public:
  // core::LocalScreen
  void Capture(bool on, std::int32_t x, std::int32_t y) override {
    if (on) {
      X11Do(X11Request::kGrab, x, y);
    } else {
      X11Do(X11Request::kRelease);
    }
  }
  void WarpCursor(std::int32_t x, std::int32_t y) override {
    if (!X11Do(X11Request::kWarp, x, y)) X11WarpDirect(x, y);
  }
};

}  // namespace

std::shared_ptr<core::LocalScreen> NewX11Screen() { return std::make_shared<X11Screen>(); }

}  // namespace platform
