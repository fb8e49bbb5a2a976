#include "platform/launch_linux.h"

#include <system_error>
#include <thread>

#include "base/try.h"
#include "platform/process_linux.h"
#include "ui/ui.h"

namespace platform {

base::Result<void> StartInBackground(const std::vector<std::string>& argv) {
  Child child = TRY(StartProcess(argv));
  try {
    // Detached on purpose: the program may outlive the run (a browser stays
    // open after the node stops), and the process must not wait for it at
    // exit. The thread only reaps this one child.
    std::thread([child = std::move(child)]() mutable { child.Wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the program still runs; it is reaped when this
    // process ends.
  }
  return {};
}

bool IsWebAddress(std::string_view url) {
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!lower_prefix("http://") && !lower_prefix("https://")) return false;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) {
    ui::Debugf("openurl: refused an address that is not http or https");
    return false;
  }
  const std::vector<std::vector<std::string>> openers = {
      {"xdg-open", url},
      {"gio", "open", url},
      {"sensible-browser", url},
  };
  for (const auto& argv : openers) {
    auto started = StartInBackground(argv);
    if (started) return true;
    ui::Debugf("openurl: %s skipped (%v)", argv[0], started.error());
  }
  return false;
}

}  // namespace platform
