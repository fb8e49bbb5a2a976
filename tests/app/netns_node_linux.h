// A test node that lives in a network namespace: it is started on a thread
// that entered the namespace, so every socket and task of the node is made
// from there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/harness.h"

namespace app::testing {

// Null when the namespace cannot be entered.
inline std::unique_ptr<TestNode> NodeInNamespace(const std::string& ns, std::string name, std::string id,
                                                 const std::function<void(settings::Options&)>& tweak) {
  std::unique_ptr<TestNode> out;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool in = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (!in) return;
    out = std::make_unique<TestNode>(std::move(name), std::move(id), tweak);
  });
  t.join();
  return out;
}

}  // namespace app::testing
