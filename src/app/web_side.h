// What the web-port server asks of the node, handed straight to the part
// that answers it: the settings for the name, code and places, the program
// files, clipboard sharing, the Controller's linked peers, pairing's
// wrong-code rules, and the run's wiring for the window and the end. The few
// questions only the node answers go to what the node wiring handed in.
//
// Threads: the web server's connection tasks call it (see WebHost). It holds
// no lock of its own; Attach is called once, before the server starts.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/clip/clip_sharing.h"
#include "app/pairing/pairing.h"
#include "app/progs/programs.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/webport/web_host.h"
#include "app/webport/web_server.h"
#include "core/controller.h"

namespace app {

class WebSide final : public webport::WebHost {
 public:
  // What the node itself answers for the server.
  struct NodeCalls {
    std::function<bool(std::string, std::function<void(std::stop_token)>)> spawn;
    std::function<settings::JoinCommands(std::string_view host)> join_commands_at;
    std::function<std::pair<std::string, bool>(const std::string& ip)> running_at;
    std::function<std::string(const std::string& ip)> linked_name_at;
    std::function<bool(const std::string& peer_name, geom::Place place)> set_place;
  };
  // Every reference must outlive the server. `peer_port` is the bound port
  // of the peer listener.
  WebSide(const settings::Options& o, int peer_port, settings::NodeSettings& settings, progs::Programs& programs,
          clip::ClipSharing& clip, core::Controller& ctrl, NodeCalls node);
  // The server this side serves and pairing, both made after it (the server
  // takes the side, pairing the server).
  void Attach(webport::WebServer& web, pairing::Pairing& pair);

  // WebHost
  std::string Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                     bool install) override;
  base::Result<progs::OpenedProgram> OpenProgram(std::string_view target) override {
    return programs_.OpenBinary(target);
  }
  bool CanServe(std::string_view os) override { return programs_.CanServe(os); }
  settings::JoinCommands JoinCommandsAt(std::string_view host) override { return node_.join_commands_at(host); }
  std::string Name() override { return settings_.Name(); }
  std::string Code() override { return settings_.Code(); }
  int PeerPort() override { return peer_port_; }
  bool CanShow() override { return static_cast<bool>(o_.ShowWindow); }
  void Show() override {
    if (o_.ShowWindow) o_.ShowWindow();
  }
  bool CanQuit() override { return static_cast<bool>(o_.Quit); }
  void Quit() override {
    if (o_.Quit) o_.Quit();
  }
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn) override {
    return node_.spawn(std::move(name), std::move(fn));
  }
  CodeCheck TryCode(const std::string& ip, const std::string& name,
                    const std::function<bool(const std::string& own)>& matches) override {
    return pairing::PageCodeCheck(*pair_, ip, name, matches);
  }
  void RenewCode(const std::string& used_by) override { (void)pair_->NewCode(used_by); }
  std::pair<std::string, bool> RunningAt(const std::string& ip) override { return node_.running_at(ip); }
  std::string LinkedNameAt(const std::string& ip) override {
    return node_.linked_name_at ? node_.linked_name_at(ip) : std::string();
  }
  base::Result<bool> InvitePeer(std::stop_token ctx, const std::string& id) override {
    return pair_->InvitePeer(std::move(ctx), id);
  }
  bool HasClipboard() override { return clip_.HasClipboard(); }
  bool ClipShareOn() override { return clip_.ShareOn(); }
  void SetClipShare(bool on) override { clip_.SetShare(on); }
  std::vector<webport::WebPeer> LinkedPeers() override;
  std::string PlaceText(const std::string& name) override { return settings_.PlaceText(name); }
  void SetSide(const std::string& name, geom::Side side) override {
    (void)node_.set_place(name, geom::Place{side, geom::AlignCenter});
  }

 private:
  const settings::Options& o_;
  const int peer_port_;
  settings::NodeSettings& settings_;
  progs::Programs& programs_;
  clip::ClipSharing& clip_;
  core::Controller& ctrl_;
  const NodeCalls node_;
  webport::WebServer* web_ = nullptr;  // set by Attach
  pairing::Pairing* pair_ = nullptr;   // set by Attach
};

}  // namespace app
