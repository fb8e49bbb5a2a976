#include "core/local_screen.h"

#include <utility>

namespace core {
namespace {

class CaptureScreen final : public LocalScreen {
 public:
  explicit CaptureScreen(std::shared_ptr<input::Capture> capture) : capture_(std::move(capture)) {}

  // core::LocalScreen
  void Capture(bool on, std::int32_t x, std::int32_t y) override {
    if (!capture_) return;
    if (on) {
      capture_->Grab(x, y);
    } else {
      capture_->Release();
    }
  }
  void WarpCursor(std::int32_t x, std::int32_t y) override {
    if (capture_) capture_->Warp(x, y);
  }

 private:
  const std::shared_ptr<input::Capture> capture_;
};

}  // namespace

std::shared_ptr<LocalScreen> NewCaptureScreen(std::shared_ptr<input::Capture> capture) {
  return std::make_shared<CaptureScreen>(std::move(capture));
}

}  // namespace core
