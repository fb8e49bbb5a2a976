#include "entry/options.h"

#include <cstdlib>

#include "base/path_text.h"
#include "config/paths.h"
#include "entry/version.h"
#ifdef _WIN32
#include "platform/windows/bind_windows.h"
#else
#include "platform/linux/bind_linux.h"
#endif

namespace entry {

namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

bool StartsHidden(const Flags& flags, Command command, bool can_install) {
  if (flags.tray) return true;
  return flags.install && !flags.pass.empty() && command == Command::kJoin && can_install;
}

std::vector<std::string> updateArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a != "-tray" && a != "--tray") out.push_back(a);
  }
  return out;
}

app::settings::Options buildOptions(const RunInput& in, std::vector<std::string>* notices) {
  app::settings::Options o;
  o.Config = in.config;
  o.Version = std::string(kVersion);
  o.Build = BuildText();
#ifdef _WIN32
  o.OS = "windows";
#else
  o.OS = "linux";
#endif
  o.Arch = "amd64";

#ifdef _WIN32
  platform::Bind(o, {.dry = in.flags.dry, .gui = in.window});
  if (notices != nullptr) notices->clear();
#else
  const std::vector<platform::LibraryNotice> missing = platform::Bind(o, {.dry = in.flags.dry, .gui = in.window});
  if (notices != nullptr) {
    notices->clear();
    for (const platform::LibraryNotice& n : missing) notices->push_back(n.text);
  }
#endif
  if (in.flags.dry) {
    if (const std::string os = envText("KESTRELPASS_DRY_OS"); !os.empty()) o.OS = os;
  }

  o.FilesDir = base::UTF8(config::FilesDir());
  o.DiscoveryPort = 24851;
  o.WebPort = 0;
  o.TransferDir = in.once_work.empty() ? std::string() : base::UTF8(in.once_work / "files");
  o.SelfPath = base::UTF8(in.self);
  o.OneTime = !in.once_work.empty();
  if (in.command == Command::kJoin && in.rest.size() > 1) o.Join = in.rest[1];
  o.JoinPass = in.flags.pass;
  o.InstallAfterJoin = in.flags.install;
  o.Stdin = in.stdin_given ? 0 : -1;
  o.Quit = [run = in.run]() mutable { run.request_stop(); };
  o.GUI = false;
  o.Updates = in.command == Command::kNone && (!in.flags.dry || !envText("KESTRELPASS_UPDATE_URL").empty());
  o.UpdateArgs = updateArgs(in.args);
  o.UpdateSource = in.update_source;
  return o;
}

}  // namespace entry
