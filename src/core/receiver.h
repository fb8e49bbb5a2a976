// Applies a linked computer's input to this computer, and remembers what the
// peer holds down so that nothing stays pressed when its control ends.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/queue.h"
#include "input/event.h"
#include "input/injector.h"
#include "proto/msg.h"

namespace core {

// The input message types (TEnter to TKey) that Receiver::Handle applies.
constexpr bool IsInput(std::uint8_t type) { return type >= proto::TEnter && type <= proto::TKey; }

// Capacity of Receiver::Active; a full queue drops the change.
inline constexpr size_t kActiveQueue = 16;
// Most keys recorded as held by one peer. Key codes come from the peer: past
// this many a press is still injected but not recorded.
inline constexpr size_t kMaxHeldKeys = 512;

// One per link, owned by the link. Every method may be called from any
// thread (the link reader, its stale check, its end, the drag code); each
// holds the Receiver lock for its whole run, injector calls included, so an
// injector's own lock always comes after a Receiver lock.
class Receiver {
 public:
  // `injector` must not be null.
  explicit Receiver(std::shared_ptr<input::Injector> injector);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Applies one input message; other types do nothing. Motion, buttons,
  // wheel and keys are injected whether or not the peer is in control.
  void Handle(const proto::Msg& msg);
  // Applies a press of the button with the pointer at (x, y), as if the peer
  // had moved there and pressed (a local drag asks for the peer's press
  // where it waits for it).
  void PressAt(input::Button button, std::int32_t x, std::int32_t y);
  // Whether the peer holds the key with this ID (input::Key::ID).
  bool HoldingKey(std::uint32_t id);
  // Whether the peer holds the button.
  bool Held(input::Button button);
  // Hands a held button over to a local drag: it is no longer counted as held
  // and its next release from the peer is not injected. False when the peer
  // does not hold it.
  bool Forget(input::Button button);
  // The peer controls this computer (between its TEnter and its TLeave).
  bool Controlled();
  // Releases every held key, then every held button; control stays as it is.
  // Answers whether anything was held.
  bool ReleaseHeld();
  // Releases everything; when the peer was in control, that ends and false is
  // announced. Called when the link ends.
  void ReleaseAll();

  // Every change of control: true on a start, false on an end.
  base::Queue<bool>& Active() { return active_changes_; }

 private:
  // Under mu_.
  bool ReleaseHeldLocked();
  // The peer holds the button now; its next release is injected.
  void NoteDownLocked(input::Button button);
  void SetActive(bool on);

  const std::shared_ptr<input::Injector> inj_;
  std::mutex mu_;
  std::unordered_map<std::uint32_t, input::Key> keys_;  // Guarded by mu_. Key ID -> key as pressed.
  std::bitset<256> buttons_;                            // Guarded by mu_. Held buttons.
  std::bitset<256> ignore_up_;                          // Guarded by mu_. Next release not injected.
  bool active_ = false;                                 // Guarded by mu_.
  base::Queue<bool> active_changes_{kActiveQueue};
};

std::unique_ptr<Receiver> NewReceiver(std::shared_ptr<input::Injector> injector);

}  // namespace core
