#include "platform/windows/screen_windows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/windows/cover_windows.h"
#include "platform/windows/hooks_windows.h"
#include "platform/windows/injector_windows.h"

namespace platform::win {
namespace {

class CoverScreen final : public core::LocalScreen {
 public:
  explicit CoverScreen(void* drag_window) : cover_(CursorCover::Start()) { cover_->SetDragWindow(drag_window); }

  // core::LocalScreen
  void Capture(bool on, std::int32_t x, std::int32_t y) override {
    if (on) {
      WarpCursor(x, y);
      cover_->Show(x, y);
    } else {
      cover_->Hide();
    }
  }
  void WarpCursor(std::int32_t x, std::int32_t y) override { win::WarpCursor(x, y); }

 private:
  const std::unique_ptr<CursorCover> cover_;
};

class HookCapture final : public input::Capture {
 public:
  explicit HookCapture(void* drag_window) : screen_(NewScreen(drag_window)) {}

  // input::Capture
  base::Result<void> Run(input::Handler& handler, std::stop_token stop) override {
    return RunHooks(handler, std::move(stop));
  }
  void Grab(std::int32_t x, std::int32_t y) override { screen_->Capture(true, x, y); }
  void Release() override { screen_->Capture(false, 0, 0); }
  void Warp(std::int32_t x, std::int32_t y) override { screen_->WarpCursor(x, y); }
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}

 private:
  const std::shared_ptr<core::LocalScreen> screen_;
};

}  // namespace

std::shared_ptr<core::LocalScreen> NewScreen(void* drag_window) { return std::make_shared<CoverScreen>(drag_window); }

std::shared_ptr<input::Capture> NewCapture(void* drag_window) { return std::make_shared<HookCapture>(drag_window); }

}  // namespace platform::win
