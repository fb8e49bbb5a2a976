// The narrow interfaces through which the node's components reach back into
// it: each call goes to the part of the node that answers it.
#include "app/link_side.h"
#include "app/node.h"
#include "app/web_side.h"
#include "base/format.h"
#include "base/path_text.h"
#include "term/term.h"

namespace app {

class Node::Hosts final : public dial::DialHost, public pairing::PairingHost, public console::ConsoleHost {
 public:
  explicit Hosts(Node& n) : n_(n) {}

  // DialHost and PairingHost
  proto::Intro Intro(const std::string& peer_name) override { return n_.intro_->Intro(peer_name); }
  void AfterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                 const std::string& address) override {
    n_.afterDial(ctx, std::move(conn), welcome, address);
  }
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn) override {
    return n_.Spawn(std::move(name), std::move(fn));
  }
  void RunLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer,
               geom::Place place) override {
    n_.runLink(ctx, std::move(conn), peer, false, place);
  }
  void UpdateTitle() override { n_.status_->UpdateTitle(); }
  settings::JoinCommands JoinCommandsAt(std::string_view host) override { return n_.joinCommandsAt(host); }

  // ConsoleHost
  void SetClipShare(bool on) override { n_.clip_->SetShare(on); }
  int PeerPort() override { return n_.port_; }
  void PrintStatus() override { n_.status_->PrintStatus(); }
  void NewCode() override { (void)n_.pair_->NewCode(); }
  base::Duration CodeClosedFor() override {
    const auto until = n_.pair_->CodeLockedUntil();
    return until ? *until - n_.pair_->Now() : base::Duration::zero();
  }
  bool SayCodesRefused() override { return n_.pair_->SayCodesRefused(); }
  bool SetPlace(const std::string& peer_name, geom::Place place) override { return n_.SetPlace(peer_name, place); }
  std::vector<std::string> LayoutPicture() override { return n_.status_->LayoutPicture(); }

 private:
  Node& n_;
};

dial::DialHost& Node::dialHost() { return *hosts_; }
pairing::PairingHost& Node::pairingHost() { return *hosts_; }
console::ConsoleHost& Node::consoleHost() { return *hosts_; }

Node::Node(std::stop_token ctx, settings::Options o)
    : NodeParts(std::move(o)), hosts_(std::make_unique<Hosts>(*this)), tasks_(ctx) {}

Node::~Node() {
  // Callbacks of the platform that come from now on reach nothing.
  if (batches_) batches_->Close();
  if (drags_) drags_->Close();
  if (links_) links_->Stop();
  if (o_.GUI) term::SetTap({});
  tasks_.Stop();
  // Links end by their close; their tasks then leave on their own. A link
  // still starting finds the table closed and closes itself.
  if (links_) links_->CloseAll();
  tasks_.Join();
  if (links_) {
    links_->CloseAll();
    links_->Tasks().Join();
  }
  // The capture may outlive the node; it must not ask a gone Controller.
  if (o_.Capture) o_.Capture->SetEdgeSource(nullptr);
  // Every task that could still use them has ended: what this run received
  // for the clipboard and for on-demand files goes with it.
  if (staging_) staging_->RemoveOwnStages();
}

}  // namespace app
