// The program files this node hands to computers of other systems: which
// file serves each OS target, opening it for streaming (plain, gzip or the
// executable inside a macOS archive), and the copies fetched from linked
// peers of another system and kept in the staging area's "bin" folder.
//
// Threads: every member may be called from any task. Fetches from peers run
// one at a time under fetch_mu_ (held for a whole download, up to the fetch
// deadline); nothing else takes it. Reading a stored copy takes no lock: a
// copy comes into being under its final name only by a rename once complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/files/staging.h"
#include "base/error.h"

namespace app::progs {

// The stored file name of a target ("darwin", "windows", "linux-x64",
// "linux-arm64") and the route that serves it; empty for any other word.
std::string_view ProgramFile(std::string_view target);
std::string_view ProgramRoute(std::string_view target);

// This program's own target: the OS word, except that "linux" becomes
// "linux-arm64" on the "arm64" architecture and "linux-x64" otherwise.
std::string SelfTarget(std::string_view os, std::string_view arch);

// The Mac archive to serve from `folder`: of "KestrelPass_*_macOS.zip" (in
// name order) and then "KestrelPass-mac.zip", the regular file with the
// latest modification time, an earlier candidate winning a tie; empty when
// there is none.
std::string FindMacZip(const std::string& folder);

// A program file being streamed. Read fills the buffer and answers the bytes
// read, 0 at the end. A stream that ends before its known length, runs past
// it, or whose compressed data is damaged or cut short answers an error
// instead of its end, so a server can drop the connection rather than mark
// the file complete. The destructor closes everything it holds.
class ProgramReader {
 public:
  virtual ~ProgramReader() = default;
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<std::byte> buf) = 0;
};

struct OpenedProgram {
  std::unique_ptr<ProgramReader> reader;
  int64_t size = -1;  // the bytes the reader will give; -1 when not known in advance
};

// What a peer of another system is, as read from its link.
struct ProgramPeer {
  std::string name;     // the peer's computer name, for the log
  std::string os;       // its OS word
  std::string version;  // its program version
  std::string listen;   // its listen address, "host:port"
};

class Programs {
 public:
  struct Options {
    std::string os;         // this computer's OS word
    std::string arch;       // its architecture word
    std::string version;    // the running program version
    std::string self_path;  // the running program file; may be empty
    std::string files_dir;  // the folder of files shipped beside the program; may be empty
    // The whole exchange of one fetch from a peer, body included.
    std::chrono::seconds fetch_limit{180};
    // A body longer than this is dropped. Program files are tens of MiB.
    int64_t max_size = int64_t{1} << 30;
  };

  // `staging` must outlive this object; its "bin" folder holds the copies.
  Programs(Options o, const files::Staging& staging);

  // The file that serves `target`: the running program for its own target,
  // else the plain or ".gz" file of that name in the files folder, else a
  // stored copy from a peer. Empty when nothing serves it.
  std::string BinaryFor(std::string_view target) const;
  // Whether `target` can be served; "linux" means either Linux target.
  bool CanServe(std::string_view target) const;
  // Opens `target` for streaming. A missing file is an error whose Errno()
  // is ENOENT.
  [[nodiscard]] base::Result<OpenedProgram> OpenBinary(std::string_view target) const;

  // The stored copy of `target` valid for the running version, or empty.
  std::string CachedBinary(std::string_view target) const;
  // After a link to `peer` comes up: fetches the peer's own program files
  // that this node cannot serve yet, when the peer runs the same version on
  // another system. Blocks for the downloads; `stop` ends them early.
  void FetchPeerBinary(const ProgramPeer& peer, std::stop_token stop);
  // Fetches one target from the peer unless it can be served by now. The
  // body is kept only when it is known to be whole: an announced length met
  // exactly, chunks ended by their closing chunk, or a body ended by the
  // close that is a gzip stream or zip archive whose own end checks out (the
  // program unpacked from it is kept); anything else, a body over max_size,
  // or an empty one is dropped. The copy appears under its final name only
  // by a rename once complete.
  void FetchTarget(const ProgramPeer& peer, std::string_view target, std::stop_token stop);

 private:
  // The checked "bin" folder, made when missing.
  base::Result<std::string> binDir() const;

  Options o_;
  const files::Staging& staging_;
  std::mutex fetch_mu_;  // held for the whole of one fetch
};

}  // namespace app::progs
