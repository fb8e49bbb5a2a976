// The Wayland injector: input from peers made on this computer through an
// input-emulation session of the RemoteDesktop portal and an EI sender.
//
// The portal's restore token is kept in a file of mode 0600 so that later
// starts need no new permission; it is a standing permission to inject
// input, so it is never written to a log or a debug line.
//
// Threads: the injector operations may be called from any thread and never
// wait for the portal; input that arrives while no session is ready is
// dropped. The connection loop runs on a task of the injector.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "input/injector.h"

namespace platform {

struct WlInjectorOptions {
  // The pause between two attempts to open a session.
  std::chrono::steady_clock::duration retry = std::chrono::seconds(3);
  // How long a new EI connection may take to offer a usable device.
  std::chrono::steady_clock::duration ready = std::chrono::seconds(10);
  // Failed opens in a row after which the injector rests until the next
  // injection.
  int max_failures = 6;
  // The restore token file; empty: no file.
  std::filesystem::path token_file;
  // Told of the connection loop's steps, for tests: "loop" (a loop starts),
  // "ready" (a session can inject), "ended" (its EI connection ended),
  // "rest" (the loop gave up). Called without the injector's lock.
  std::function<void(std::string_view)> on_step;
};

// "wayland-remote-token" in the program's folder of the user's configuration
// folder; empty when there is none.
std::filesystem::path WlTokenFile();

// Starts an injector with its connection loop and returns at once.
std::unique_ptr<input::Injector> NewWlInjector(WlInjectorOptions options);

// Whether the user refused remote input in the portal's dialog during this
// run. The injector then stops asking until the program starts again.
bool WlInjectionRefused();

// Notes the time of an injection (every injected move, button, wheel and
// key), so that the capture can tell the pointer's arrival at an edge that
// our own injection caused from the user's.
void WlMarkInject();
// Unix nanoseconds of the latest injection; 0 when there was none.
std::int64_t WlLastInject();

}  // namespace platform
