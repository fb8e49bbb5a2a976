#define FUSE_USE_VERSION 34

#include "platform/linux/vfile_mount_linux.h"

#include <fcntl.h>
#include <fuse3/fuse_log.h>
#include <fuse3/fuse_lowlevel.h>
#include <mntent.h>
#include <paths.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/fd.h"
#include "base/process.h"
#include "i18n/i18n.h"
#include "platform/linux/clipboard_linux.h"
#include "term/term.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// More workers than the FUSE library keeps by default: every read of a file
// whose bytes are still on their way holds one until they arrive.
constexpr int kWorkers = 24;
constexpr unsigned kMaxReadAhead = 1 << 20;
constexpr double kCacheSeconds = 1.0;

// The "major:minor" of the topmost mount at `folder`, from the process's
// mount table; empty when nothing is mounted there. Reading the table does
// not touch the mount itself.
std::string mountDevAt(const fs::path& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (!(fields >> id >> parent >> dev >> root >> point)) continue;
    // The table writes space, tab, newline and backslash as octal escapes.
    std::string plain;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        plain.push_back(static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8)));
        i += 3;
      } else {
        plain.push_back(point[i]);
      }
    }
    if (plain == folder.string()) found = dev;
  }
  return found;
}

// Runs a program that unmounts, its output and errors discarded; whether it
// ended well does not matter, only whether the mount went.
void runQuietly(const std::vector<std::string>& argv) {
  base::process::RunOptions how;
  how.capture_output = false;
  how.timeout = std::chrono::seconds(10);
  (void)base::process::Run(argv, how);
}

// Takes the mount `dev` ("major:minor") off `folder` lazily: umount2() for
// root; else the first of fusermount3 and fusermount found, with -u -z, then
// util-linux's umount -l, which lets a user unmount a FUSE mount of their
// own by the kernel's table where fusermount3 needs /etc/mtab. Nothing the
// programs say reaches the console. True when the mount is gone.
bool detach(const fs::path& folder, const std::string& dev) {
  auto gone = [&] { return mountDevAt(folder) != dev; };
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), MNT_DETACH) != 0)
      term::Debugf("가상 폴더: umount2 %s: %s", folder.string(), std::strerror(errno));
    return gone();
  }
  for (const char* tool : {"fusermount3", "fusermount"}) {
    if (!base::process::LookPath(tool)) continue;
    runQuietly({tool, "-u", "-z", folder.string()});
    break;
  }
  if (gone()) return true;
  if (base::process::LookPath("umount")) runQuietly({"umount", "-l", "--", folder.string()});
  return gone();
}

// libfuse says what went wrong on standard error, before the program's
// banner and in no language of the user's. Its lines go to the debug log
// instead, and the last one said on this thread explains a failed mount.
thread_local std::string fuse_said;

void fuseLog(enum fuse_log_level, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  term::Debugf("가상 폴더: %s", text);
  fuse_said = std::move(text);
}

void quietFuse() {
  static std::once_flag once;
  std::call_once(once, [] { fuse_set_log_func(fuseLog); });
}

// Whether /etc/mtab lists the mounts (a link to the kernel's table, as the
// system keeps it).
bool mountTableListed() {
  FILE* table = ::setmntent(_PATH_MOUNTED, "r");
  if (table == nullptr) return false;
  const bool listed = ::getmntent(table) != nullptr;
  ::endmntent(table);
  return listed;
}

// Refuses to mount where this user could not unmount again.
base::Result<void> undoable(const FuseAccess& access) {
  if (access.root || access.mount_table) return {};
  return base::Fail(i18n::Errf("/etc/mtab에 마운트 목록이 없어 이 사용자는 가상 폴더를 붙인 뒤 뗄 수 없습니다"));
}

base::Result<void> makePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::Fail(base::Error::FromSyscall("lstat", errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Fail(base::Error::FromSyscall("mkdir", EEXIST));
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return base::Fail(base::Error::FromSyscall("chmod", errno));
  }
  return {};
}

}  // namespace

// The tree's nodes and open files, which the server holds as members (so
// outside the file's unnamed namespace).
namespace vfile_detail {

struct VNode {
  fuse_ino_t parent = 0;
  bool dir = false;
  int64_t time = 0;
  int64_t size = 0;
  std::shared_ptr<vfile::Set> set;  // files
  int64_t index = 0;                // files
  std::map<std::string, fuse_ino_t> children;
  // Files: the handles open on the node. A node taken out of the tree while
  // one is open stays (detached) until the last of them closes, so that a
  // program that opened it can still read and fstat it, as with an unlinked
  // file.
  int open = 0;
  bool detached = false;
};

// One open file: what the set's Open answered.
struct Handle {
  std::shared_ptr<vfile::File> file;
};

}  // namespace vfile_detail

using vfile_detail::Handle;
using vfile_detail::VNode;

// The running file system: the FUSE session, its workers, the tree and the
// open files.
class VirtualFiles::Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(const fs::path& folder);
  ~Server() { Stop(); }

  // Ends the reads, unmounts when the mount is still ours, stops the
  // workers. Idempotent.
  void Stop();
  // Shows `set` as the top folder `name`.
  void AddSet(const std::string& name, const std::shared_ptr<vfile::Set>& set, int64_t now);
  void RemoveTop(const std::string& name);

 private:
  Server() = default;
  void work();
  void stat(fuse_ino_t ino, const VNode& n, struct stat& st) const;
  void erase(fuse_ino_t ino);                                               // under tree_mu_
  fuse_ino_t addNode(fuse_ino_t parent, const std::string& name, VNode n);  // under tree_mu_
  // A handle of the file node `ino` closed (or its open failed): a detached
  // node goes with its last handle.
  void closed(fuse_ino_t ino);

  static Server& of(fuse_req_t req) { return *static_cast<Server*>(fuse_req_userdata(req)); }
  static void opInit(void* data, fuse_conn_info* conn);
  static void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name);
  static void opForget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
  static void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*);
  static void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  static void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi);
  static void opRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  static void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  static void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi);

  fs::path folder_;
  std::string dev_;  // the mount's "major:minor"
  fuse_session* se_ = nullptr;
  base::Fd stop_;  // an eventfd: the workers end when it is readable
  uid_t uid_ = ::getuid();
  gid_t gid_ = ::getgid();
  bool stopped_ = false;

  mutable std::mutex tree_mu_;                   // a leaf
  std::unordered_map<fuse_ino_t, VNode> nodes_;  // Guarded by tree_mu_.
  fuse_ino_t next_ = FUSE_ROOT_ID + 1;           // Guarded by tree_mu_.

  std::mutex open_mu_;                               // a leaf
  std::map<Handle*, std::unique_ptr<Handle>> open_;  // Guarded by open_mu_.
  bool stopping_ = false;                            // Guarded by open_mu_.

  base::TaskGroup workers_;
};

base::Result<std::unique_ptr<VirtualFiles::Server>> VirtualFiles::Server::Start(const fs::path& folder) {
  std::unique_ptr<Server> s(new Server());
  s->folder_ = folder;
  s->nodes_[FUSE_ROOT_ID] = VNode{FUSE_ROOT_ID, true, 0, 0, nullptr, 0, {}};
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.init = opInit;
    o.lookup = opLookup;
    o.forget = opForget;
    o.getattr = opGetattr;
    o.open = opOpen;
    o.read = opRead;
    o.release = opRelease;
    o.opendir = opOpendir;
    o.readdir = opReaddir;
    return o;
  }();
  char prog[] = "kestrelpass", opt[] = "-o", opts[] = "fsname=kestrelpass,subtype=kestrelpass";
  char* argv[] = {prog, opt, opts, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  quietFuse();
  fuse_said.clear();
  auto failed = [](const char* what) {
    return base::Fail(base::Error(fuse_said.empty() ? std::string(what) : std::string(what) + ": " + fuse_said));
  };
  s->se_ = fuse_session_new(&args, &ops, sizeof ops, s.get());
  // The session keeps copies of what it needs; the parsed arguments go.
  fuse_opt_free_args(&args);
  if (s->se_ == nullptr) return failed("fuse_session_new failed");
  if (fuse_session_mount(s->se_, folder.c_str()) != 0) {
    fuse_session_destroy(s->se_);
    s->se_ = nullptr;
    return failed("fuse_session_mount failed");
  }
  s->dev_ = mountDevAt(folder);
  const int fd = fuse_session_fd(s->se_);
  // The workers wait in poll() with the stop descriptor, so the device is
  // read without blocking.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  s->stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->stop_.Valid()) return base::Fail(base::Error::FromSyscall("eventfd", errno));
  for (int i = 0; i < kWorkers; ++i) {
    auto started = s->workers_.Go("fuse worker", [p = s.get()](std::stop_token) { p->work(); });
    if (!started) return base::Fail(started.error());
  }
  return s;
}

void VirtualFiles::Server::work() {
  fuse_buf buf{};
  const int fd = fuse_session_fd(se_);
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    // POLLERR: the kernel ended the connection (the folder was unmounted).
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const int got = fuse_session_receive_buf(se_, &buf);
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0) break;
    fuse_session_process_buf(se_, &buf);
  }
  std::free(buf.mem);
}

void VirtualFiles::Server::Stop() {
  if (stopped_ || se_ == nullptr) return;
  stopped_ = true;
  // First every read ends: a read waiting for a peer's bytes holds a
  // worker, and no file opens any more.
  std::vector<std::shared_ptr<vfile::File>> files;
  {
    std::lock_guard lock(open_mu_);
    stopping_ = true;
    for (auto& [p, h] : open_) files.push_back(h->file);
  }
  for (auto& f : files) (void)f->Close();
  if (stop_.Valid()) {
    const uint64_t one = 1;
    (void)!::write(stop_.Get(), &one, sizeof one);
  }
  workers_.Stop();
  workers_.Join();
  // The folder is unmounted only while the topmost mount there is still
  // this one: another copy of the program may have mounted over it.
  const bool ours = !dev_.empty() && mountDevAt(folder_) == dev_;
  if (!ours) {
    term::Debugf("가상 폴더: %s의 마운트가 우리 것이 아니라 그대로 둠", folder_.string());
  } else if (::geteuid() != 0 && !mountTableListed()) {
    // A user's mount is taken down by fusermount3, which needs /etc/mtab
    // and says so on standard error where that went away meanwhile: it is
    // detached without it, while the device is still open (the file system
    // is not a block device's, so the kernel asks nothing of this program
    // while it goes). libfuse's own unmount is skipped, and with it the
    // few bytes of the folder's name it would free.
    static_cast<void>(detach(folder_, dev_));
  } else {
    fuse_session_unmount(se_);
  }
  fuse_session_destroy(se_);
  se_ = nullptr;
  if (ours) {
    if (mountDevAt(folder_) == dev_ && !detach(folder_, dev_)) {
      term::Printf(
          "⚠ 가상 폴더(%s)를 떼지 못했습니다. 컴퓨터를 다시 시작하거나 root가 'umount -l %s'를 실행할 때까지 "
          "남아 있습니다.",
          folder_.string(), folder_.string());
    } else {
      // The folder was made for the mount; an empty one goes with it.
      static_cast<void>(::rmdir(folder_.c_str()));
    }
  }
  std::lock_guard lock(open_mu_);
  open_.clear();
}

fuse_ino_t VirtualFiles::Server::addNode(fuse_ino_t parent, const std::string& name, VNode n) {
  n.parent = parent;
  const fuse_ino_t ino = next_++;
  auto& kids = nodes_[parent].children;
  if (auto it = kids.find(name); it != kids.end()) erase(it->second);
  kids[name] = ino;
  nodes_[ino] = std::move(n);
  return ino;
}

void VirtualFiles::Server::erase(fuse_ino_t ino) {
  auto it = nodes_.find(ino);
  if (it == nodes_.end()) return;
  // Erasing other nodes leaves this iterator valid.
  for (auto& [name, kid] : it->second.children) erase(kid);
  if (it->second.open > 0) {
    it->second.detached = true;
    return;
  }
  nodes_.erase(it);
}

void VirtualFiles::Server::closed(fuse_ino_t ino) {
  std::lock_guard lock(tree_mu_);
  auto it = nodes_.find(ino);
  if (it == nodes_.end() || it->second.open == 0) return;
  if (--it->second.open == 0 && it->second.detached) nodes_.erase(it);
}

void VirtualFiles::Server::AddSet(const std::string& name, const std::shared_ptr<vfile::Set>& set, int64_t now) {
  std::lock_guard lock(tree_mu_);
  // Folder nodes by relative path; "" is the top folder.
  std::map<std::string, fuse_ino_t> dirs;
  VNode top;
  top.dir = true;
  top.time = now;
  dirs[""] = addNode(FUSE_ROOT_ID, name, std::move(top));
  std::function<fuse_ino_t(const std::string&)> ensure = [&](const std::string& path) -> fuse_ino_t {
    if (auto it = dirs.find(path); it != dirs.end()) return it->second;
    const size_t slash = path.rfind('/');
    const fuse_ino_t parent = ensure(slash == std::string::npos ? std::string() : path.substr(0, slash));
    VNode d;
    d.dir = true;
    const fuse_ino_t ino = addNode(parent, slash == std::string::npos ? path : path.substr(slash + 1), std::move(d));
    dirs[path] = ino;
    return ino;
  };
  const auto& items = set->Items();
  for (size_t i = 0; i < items.size(); ++i) {
    const vfile::Item& it = items[i];
    if (it.Dir) {
      nodes_[ensure(it.Path)].time = it.Time;
      continue;
    }
    const size_t slash = it.Path.rfind('/');
    const fuse_ino_t parent = ensure(slash == std::string::npos ? std::string() : it.Path.substr(0, slash));
    VNode f;
    f.size = it.Size;
    f.time = it.Time;
    f.set = set;
    f.index = static_cast<int64_t>(i);
    (void)addNode(parent, slash == std::string::npos ? it.Path : it.Path.substr(slash + 1), std::move(f));
  }
}

void VirtualFiles::Server::RemoveTop(const std::string& name) {
  std::lock_guard lock(tree_mu_);
  auto& kids = nodes_[FUSE_ROOT_ID].children;
  auto it = kids.find(name);
  if (it == kids.end()) return;
  erase(it->second);
  kids.erase(it);
}

void VirtualFiles::Server::stat(fuse_ino_t ino, const VNode& n, struct stat& st) const {
  st = {};
  st.st_ino = ino;
  st.st_uid = uid_;
  st.st_gid = gid_;
  if (n.dir) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0644;
    st.st_nlink = n.detached ? 0 : 1;
    st.st_size = n.size;
    st.st_blocks = (n.size + 511) / 512;
  }
  if (n.time > 0) {
    st.st_atim.tv_sec = st.st_mtim.tv_sec = st.st_ctim.tv_sec = n.time;
  }
}

void VirtualFiles::Server::opInit(void*, fuse_conn_info* conn) {
  if (conn->max_readahead > kMaxReadAhead) conn->max_readahead = kMaxReadAhead;
}

void VirtualFiles::Server::opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Server& s = of(req);
  fuse_entry_param e{};
  {
    std::lock_guard lock(s.tree_mu_);
    auto p = s.nodes_.find(parent);
    if (p == s.nodes_.end()) {
      (void)fuse_reply_err(req, ENOENT);
      return;
    }
    auto kid = p->second.children.find(name);
    if (kid == p->second.children.end()) {
      (void)fuse_reply_err(req, ENOENT);
      return;
    }
    e.ino = kid->second;
    s.stat(kid->second, s.nodes_.at(kid->second), e.attr);
  }
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  (void)fuse_reply_entry(req, &e);
}

void VirtualFiles::Server::opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  Server& s = of(req);
  struct stat st {};
  {
    std::lock_guard lock(s.tree_mu_);
    auto it = s.nodes_.find(ino);
    if (it == s.nodes_.end()) {
      (void)fuse_reply_err(req, ENOENT);
      return;
    }
    s.stat(ino, it->second, st);
  }
  (void)fuse_reply_attr(req, &st, kCacheSeconds);
}

void VirtualFiles::Server::opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Server& s = of(req);
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    (void)fuse_reply_err(req, EROFS);
    return;
  }
  std::shared_ptr<vfile::Set> set;
  int64_t index = 0;
  {
    std::lock_guard lock(s.tree_mu_);
    auto it = s.nodes_.find(ino);
    if (it == s.nodes_.end()) {
      (void)fuse_reply_err(req, ENOENT);
      return;
    }
    if (it->second.dir) {
      (void)fuse_reply_err(req, EISDIR);
      return;
    }
    set = it->second.set;
    index = it->second.index;
    // Counted before the set is asked, so that a set withdrawn meanwhile
    // keeps the node.
    ++it->second.open;
  }
  auto opened = set->Open(index);
  if (!opened) {
    s.closed(ino);
    (void)fuse_reply_err(req, EIO);
    return;
  }
  auto h = std::make_unique<Handle>(Handle{*opened});
  Handle* raw = h.get();
  {
    std::lock_guard lock(s.open_mu_);
    if (!s.stopping_) s.open_.emplace(raw, std::move(h));
  }
  if (h) {
    // The mount is stopping: nothing opens any more.
    (void)h->file->Close();
    s.closed(ino);
    (void)fuse_reply_err(req, EIO);
    return;
  }
  fi->fh = reinterpret_cast<uint64_t>(raw);
  fi->keep_cache = 1;
  if (fuse_reply_open(req, fi) != 0) {
    // The opener went away: the kernel sends no release for it.
    std::unique_ptr<Handle> gone;
    std::lock_guard lock(s.open_mu_);
    if (auto it = s.open_.find(raw); it != s.open_.end()) {
      gone = std::move(it->second);
      s.open_.erase(it);
    }
    if (gone) {
      (void)gone->file->Close();
      s.closed(ino);
    }
  }
}

void VirtualFiles::Server::opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  // The handle lives until its release, which the kernel sends only after
  // every read of it has been answered.
  auto* h = reinterpret_cast<Handle*>(fi->fh);
  std::vector<char> buf(size);
  auto got = h->file->ReadAt(std::span<char>(buf), off);
  if (!got) {
    (void)fuse_reply_err(req, EIO);
    return;
  }
  (void)fuse_reply_buf(req, buf.data(), got->n);
}

void VirtualFiles::Server::opRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Server& s = of(req);
  auto* raw = reinterpret_cast<Handle*>(fi->fh);
  std::unique_ptr<Handle> h;
  {
    std::lock_guard lock(s.open_mu_);
    if (auto it = s.open_.find(raw); it != s.open_.end()) {
      h = std::move(it->second);
      s.open_.erase(it);
    }
  }
  if (h) {
    (void)h->file->Close();
    s.closed(ino);
  }
  (void)fuse_reply_err(req, 0);
}

void VirtualFiles::Server::opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Server& s = of(req);
  {
    std::lock_guard lock(s.tree_mu_);
    auto it = s.nodes_.find(ino);
    if (it == s.nodes_.end() || !it->second.dir) {
      (void)fuse_reply_err(req, it == s.nodes_.end() ? ENOENT : ENOTDIR);
      return;
    }
  }
  (void)fuse_reply_open(req, fi);
}

void VirtualFiles::Server::opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  Server& s = of(req);
  struct Entry {
    std::string name;
    fuse_ino_t ino;
    bool dir;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(s.tree_mu_);
    auto it = s.nodes_.find(ino);
    if (it == s.nodes_.end()) {
      (void)fuse_reply_err(req, ENOENT);
      return;
    }
    entries.push_back({".", ino, true});
    entries.push_back({"..", it->second.parent, true});
    for (const auto& [name, kid] : it->second.children) {
      auto k = s.nodes_.find(kid);
      entries.push_back({name, kid, k != s.nodes_.end() && k->second.dir});
    }
  }
  std::vector<char> buf(size);
  size_t used = 0;
  for (size_t i = off < 0 ? 0 : static_cast<size_t>(off); i < entries.size(); ++i) {
    struct stat st {};
    st.st_ino = entries[i].ino;
    st.st_mode = entries[i].dir ? S_IFDIR : S_IFREG;
    const size_t need =
        fuse_add_direntry(req, buf.data() + used, size - used, entries[i].name.c_str(), &st, static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  (void)fuse_reply_buf(req, buf.data(), used);
}

// ---- VirtualFiles

VirtualFiles::VirtualFiles(fs::path folder, VirtualClipOps clip) : want_(std::move(folder)), clip_(std::move(clip)) {}

VirtualFiles::~VirtualFiles() { Close(); }

fs::path VirtualFiles::Folder() const {
  std::lock_guard lock(mu_);
  return folder_.empty() ? want_ : folder_;
}

std::vector<std::string> VirtualFiles::Paths() const {
  std::lock_guard lock(mu_);
  return current_ ? current_->paths : std::vector<std::string>{};
}

base::Result<void> VirtualFiles::Mount() {
  std::lock_guard lock(mu_);
  if (server_) return {};
  if (failed_) return base::Fail(*failed_);
  if (auto undo = undoable(FuseAccessHere()); !undo) {
    failed_ = undo.error();
    return base::Fail(*failed_);
  }
  fs::path folder = want_;
  if (const std::string dev = mountDevAt(folder); !dev.empty()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 && errno == ENOTCONN) {
      // A mount left behind by an earlier run: nobody serves it any more.
      static_cast<void>(detach(folder, dev));
    } else {
      // Another copy of the program serves this folder: its mount stays,
      // and this one goes beside it.
      folder = want_.string() + "-" + std::to_string(::getpid());
      if (const std::string beside = mountDevAt(folder); !beside.empty()) static_cast<void>(detach(folder, beside));
    }
  }
  if (auto made = makePrivateDir(folder); !made) {
    failed_ = made.error();
    return base::Fail(*failed_);
  }
  auto started = Server::Start(folder);
  if (!started) {
    failed_ = i18n::Errf("가상 폴더를 붙이지 못했습니다: %v", started.error());
    return base::Fail(*failed_);
  }
  folder_ = folder;
  server_ = std::move(*started);
  return {};
}

base::Result<void> VirtualFiles::Publish(std::shared_ptr<vfile::Set> set) {
  if (!set) return base::Fail(base::Error(std::string(i18n::T("경로가 잘못되었습니다"))));
  for (const vfile::Item& it : set->Items()) {
    if (!vfile::SafePath(it.Path)) return base::Fail(base::Error(std::string(i18n::T("경로가 잘못되었습니다"))));
  }
  if (auto mounted = Mount(); !mounted) return mounted;
  std::optional<Publication> previous;
  {
    std::lock_guard lock(mu_);
    // Closed meanwhile.
    if (!server_) return base::Fail(base::Error("virtual files closed"));
    Publication pub;
    pub.top = std::to_string(++count_);
    pub.set = set;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    server_->AddSet(pub.top, set, now);
    for (const vfile::Item& it : set->Items()) {
      if (it.Path.find('/') == std::string::npos) pub.paths.push_back((folder_ / pub.top / it.Path).string());
    }
    if (auto written = clip_.write_files(pub.paths); !written) {
      server_->RemoveTop(pub.top);
      return base::Fail(written.error());
    }
    pub.gen = clip_.held_gen ? clip_.held_gen() : 0;
    previous = std::move(current_);
    current_ = std::move(pub);
    if (previous && previous->shown) server_->RemoveTop(previous->top);
  }
  if (previous && previous->set) {
    auto old = previous->set;
    if (!tasks_.Go("release virtual files", [old](std::stop_token) { old->Release(); })) old->Release();
  }
  return {};
}

void VirtualFiles::Withdraw(const std::shared_ptr<vfile::Set>& set) {
  std::lock_guard lock(mu_);
  if (!set || !current_ || current_->set != set || !current_->shown) return;
  current_->shown = false;
  if (server_) server_->RemoveTop(current_->top);
}

bool VirtualFiles::Held() {
  std::optional<Publication> pub;
  {
    std::lock_guard lock(mu_);
    pub = current_;
  }
  if (!pub) return false;
  if (pub->gen != 0) {
    const uint64_t now = clip_.held_gen ? clip_.held_gen() : 0;
    return now != 0 && now == pub->gen;
  }
  if (!clip_.read_files) return false;
  auto files = clip_.read_files();
  return files && *files == pub->paths;
}

void VirtualFiles::Close() {
  std::unique_ptr<Server> server;
  {
    std::lock_guard lock(mu_);
    server = std::move(server_);
    if (server) server->Stop();
  }
}

fs::path VirtualFilesDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime != nullptr && *runtime != '\0' && fs::is_directory(runtime, ec)) {
    return fs::path(runtime) / "KestrelPass-clipboard";
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  return base / ("KestrelPass-clipboard-" + std::to_string(::getuid()));
}

FuseAccess FuseAccessHere() {
  FuseAccess access;
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    access.device_error = errno;
  } else {
    ::close(fd);
  }
  access.helper = base::process::LookPath("fusermount3") || base::process::LookPath("fusermount");
  access.root = ::geteuid() == 0;
  access.mount_table = mountTableListed();
  return access;
}

base::Result<void> VirtualFilesUsable(const FuseAccess& access) {
  switch (access.device_error) {
    case 0:
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return base::Fail(i18n::Errf("이 컴퓨터에는 /dev/fuse가 없습니다"));
    case EACCES:
    case EPERM:
      return base::Fail(i18n::Errf("이 사용자는 /dev/fuse를 열 권한이 없습니다"));
    default:
      return base::Fail(
          i18n::Errf("/dev/fuse를 열 수 없습니다: %v", base::Error::FromSyscall("open", access.device_error)));
  }
  if (!access.helper)
    return base::Fail(i18n::Errf("fusermount3 프로그램이 없습니다. 'sudo apt install fuse3'로 설치하세요"));
  return undoable(access);
}

bool VirtualFilesOK() { return static_cast<bool>(VirtualFilesUsable(FuseAccessHere())); }

}  // namespace platform
