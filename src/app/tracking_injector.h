// The injector every Receiver uses: notes the time of each injection, then
// hands the call to the platform's injector.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "input/injector.h"

namespace app {

class TrackingInjector final : public input::Injector {
 public:
  // `counter` must outlive the injector (it is the node's lastInject).
  TrackingInjector(std::shared_ptr<input::Injector> inner, std::atomic<int64_t>& counter)
      : inner_(std::move(inner)), counter_(counter) {}

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override;
  void Button(input::Button button, bool down) override;
  void PressAt(input::Button button, std::int32_t x, std::int32_t y) override;
  void Wheel(std::int32_t dx, std::int32_t dy) override;
  void Key(const input::Key& key, bool down) override;
  void ForgetButton(input::Button button) override;

 private:
  void mark();
  const std::shared_ptr<input::Injector> inner_;
  std::atomic<int64_t>& counter_;
};

// An injector that does nothing, for a node started without one.
class NullInjector final : public input::Injector {
 public:
  void MoveTo(std::int32_t, std::int32_t) override {}
  void Button(input::Button, bool) override {}
  void Wheel(std::int32_t, std::int32_t) override {}
  void Key(const input::Key&, bool) override {}
};

}  // namespace app
