// The state of one node: the run's options, the user's switches and the
// components. Node (node.h) derives from it and its wiring (start.cpp) fills
// it; nothing else uses it. The parts are destroyed after the node's own
// members, once every task of the node is joined and nothing uses them.
//
// Threads: as Node's; every member is set while the node starts and only
// read afterwards, but for the atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/arrange/arranger.h"
#include "app/awake/keep_awake.h"
#include "app/batches/file_batches.h"
#include "app/clip/clip_sharing.h"
#include "app/clip/paste.h"
#include "app/console/console.h"
#include "app/dial/dialler.h"
#include "app/drag/file_drags.h"
#include "app/files/staging.h"
#include "app/health/capture_health.h"
#include "app/health/hotkey_setting.h"
#include "app/health/monitor_poller.h"
#include "app/installer/installer.h"
#include "app/intro/self_intro.h"
#include "app/link/link_table.h"
#include "app/link_side.h"
#include "app/page/activity.h"
#include "app/page/page_server.h"
#include "app/pairing/pairing.h"
#include "app/power/power_off.h"
#include "app/progs/programs.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/status/status_lines.h"
#include "app/updates/updater.h"
#include "app/web_side.h"
#include "app/webport/web_server.h"
#include "core/controller.h"

namespace app {

struct NodeParts {
  explicit NodeParts(settings::Options o) : o_(std::move(o)) {}

  settings::Options o_;
  std::string id_;
  int64_t started_ = 0;
  int port_ = 0;

  // The user's switches, read by links and loops.
  std::atomic<bool> allow_remote_{true};
  std::atomic<int64_t> last_inject_{0};  // noted by the injector
  std::atomic<bool> auto_hidden_{false};

  std::unique_ptr<files::Staging> staging_;    // where file batches are staged
  std::unique_ptr<progs::Programs> programs_;  // uses staging_

  std::unique_ptr<core::Controller> ctrl_;
  std::unique_ptr<settings::NodeSettings> settings_;
  std::unique_ptr<link::LinkTable> links_;
  std::unique_ptr<dial::Dialler> dial_;
  std::unique_ptr<pairing::Pairing> pair_;
  std::unique_ptr<health::CaptureHealth> health_;
  std::unique_ptr<health::HotkeySetting> hotkey_;
  std::unique_ptr<health::MonitorPoller> monitors_;
  std::unique_ptr<console::Console> console_;
  std::unique_ptr<WebSide> web_side_;  // what the web server asks
  std::unique_ptr<webport::WebServer> web_;
  std::unique_ptr<updates::Updater> upd_;
  // The sharing components; their gates are closed first when the node goes.
  std::unique_ptr<batches::FileBatches> batches_;
  std::unique_ptr<clip::ClipSharing> clip_;
  std::unique_ptr<clip::PasteInterception> paste_;
  std::unique_ptr<drag::FileDrags> drags_;
  std::unique_ptr<LinkSide> link_side_;  // what the links report
  std::unique_ptr<installer::Installer> installer_;
  std::unique_ptr<power::PowerTogether> power_;
  std::unique_ptr<arrange::Arranger> arrange_;
  std::unique_ptr<intro::SelfIntro> intro_;
  std::unique_ptr<awake::KeepAwake> awake_;
  std::unique_ptr<status::StatusLines> status_;
  // What the page changes through the node (start.cpp), and the page.
  std::unique_ptr<page::PageActions> page_actions_;
  std::unique_ptr<page::PageServer> page_;
};

}  // namespace app
