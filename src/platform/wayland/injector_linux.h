// The Wayland injector: input from peers made on this computer through an
// input-emulation session of the RemoteDesktop portal and an EI sender.
//
// The portal's restore token is kept in a file of mode 0600 so that later
// starts need no new permission; it is a standing permission to inject
// input, so it is never written to a log or a debug line.
//
// Threads: the injector operations may be called from any thread and never
// wait for the portal; input that arrives while no session is ready is
// dropped. The connection loop runs on a task of the injector (checked in
// debug builds), which the injector joins when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "input/injector.h"
#include "platform/wayland/wayland_linux.h"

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

// Starts an injector with its connection loop and returns at once. Points
// are placed by the zones of `state`; every injection is marked there, and a
// refusal noted.
std::unique_ptr<input::Injector> NewWlInjector(std::shared_ptr<WaylandState> state, WlInjectorOptions options);

}  // namespace platform
