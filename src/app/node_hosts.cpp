// The narrow interfaces through which the node's components reach back into
// it: each call goes to the part of the node that answers it.
#include "app/link_side.h"
#include "app/node.h"
#include "app/progs/scripts.h"
#include "app/settings/join_commands.h"
#include "base/format.h"
#include "base/path_text.h"
#include "term/term.h"

namespace app {

class Node::Hosts final : public DialHost, public PairingHost, public ConsoleHost, public WebHost {
 public:
  explicit Hosts(Node& n) : n_(n) {}

  // DialHost and PairingHost
  proto::Intro Intro(const std::string& peer_name) override { return n_.Intro(peer_name); }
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
  void UpdateTitle() override { n_.UpdateTitle(); }
  JoinCommands JoinCommandsAt(std::string_view host) override { return n_.joinCommandsAt(host); }

  // WebHost
  std::string Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                     bool install) override {
    const int web_port = n_.web_ ? n_.web_->Port() : 0;
    const ScriptInput in{.lang = i18n::Lang(std::string(lang)),
                         .name = n_.settings_->Name(),
                         .server = HostPort(host, n_.port_),
                         .web = "http://" + WebBaseOf(host, web_port, n_.port_),
                         .pass = std::string(pass),
                         .install = install};
    return windows ? WinScript(in) : MacScript(in);
  }
  base::Result<OpenedProgram> OpenProgram(std::string_view target) override { return n_.programs_->OpenBinary(target); }
  bool CanServe(std::string_view os) override { return n_.canServe(os); }
  std::string Name() override { return n_.settings_->Name(); }
  std::string Code() override { return n_.settings_->Code(); }
  bool CanShow() override { return static_cast<bool>(n_.o_.ShowWindow); }
  void Show() override {
    if (n_.o_.ShowWindow) n_.o_.ShowWindow();
  }
  bool CanQuit() override { return static_cast<bool>(n_.o_.Quit); }
  void Quit() override {
    if (n_.o_.Quit) n_.o_.Quit();
  }
  int PeerPort() override { return n_.port_; }
  bool HasClipboard() override { return n_.o_.Clipboard != nullptr; }
  void SetClipShare(bool on) override { n_.clip_->SetShare(on); }
  CodeCheck TryCode(const std::string& ip, const std::string& name,
                    const std::function<bool(const std::string& own)>& matches) override {
    return PageCodeCheck(*n_.pair_, ip, name, matches);
  }
  void RenewCode() override { (void)n_.pair_->NewCode(); }
  std::pair<std::string, bool> RunningAt(const std::string& ip) override { return n_.runningAt(ip); }
  base::Result<bool> InvitePeer(std::stop_token ctx, const std::string& id) override {
    return n_.pair_->InvitePeer(std::move(ctx), id);
  }
  bool ClipShareOn() override { return n_.clip_->ShareOn(); }
  std::vector<WebPeer> LinkedPeers() override {
    std::vector<WebPeer> out;
    for (const auto& r : n_.ctrl_->Status().remotes) out.push_back(WebPeer{r.name, r.side, r.accept_input});
    return out;
  }
  std::string PlaceText(const std::string& name) override { return n_.settings_->PlaceText(name); }
  void SetSide(const std::string& name, geom::Side side) override {
    (void)n_.SetPlace(name, geom::Place{side, geom::AlignCenter});
  }

  // ConsoleHost
  void PrintStatus() override { n_.PrintStatus(); }
  void NewCode() override { (void)n_.pair_->NewCode(); }
  base::Duration CodeClosedFor() override {
    const auto until = n_.pair_->CodeLockedUntil();
    return until ? *until - n_.pair_->Now() : base::Duration::zero();
  }
  bool SetPlace(const std::string& peer_name, geom::Place place) override { return n_.SetPlace(peer_name, place); }
  std::vector<std::string> LayoutPicture() override { return n_.LayoutPicture(); }

 private:
  Node& n_;
};

DialHost& Node::dialHost() { return *hosts_; }
PairingHost& Node::pairingHost() { return *hosts_; }
ConsoleHost& Node::consoleHost() { return *hosts_; }
WebHost& Node::webHost() { return *hosts_; }

Node::Node(std::stop_token ctx, Options o) : o_(std::move(o)), hosts_(std::make_unique<Hosts>(*this)), tasks_(ctx) {}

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
}

}  // namespace app
