// Program files fetched from linked peers of another system.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/progs/program_readers.h"
#include "app/progs/programs.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/system.h"
#include "base/try.h"
#include "base/watchdog.h"
#include "term/term.h"

namespace app::progs {

namespace {

namespace fs = std::filesystem;

// The file calls below take the program's UTF-8 paths through the one
// crossing, so a folder under a user name outside ASCII works everywhere.
void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(base::PathFromUTF8(path), ec);
}

bool renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(base::PathFromUTF8(from), base::PathFromUTF8(to), ec);
  return !ec;
}

std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

base::Result<std::string> Programs::binDir() const {
  const fs::path dir = TRY(staging_.SubDir(files::kStageBin));
  return base::UTF8(dir);
}

std::string Programs::CachedBinary(std::string_view target) const {
  const std::string_view file = ProgramFile(target);
  if (file.empty()) return "";
  // Nothing is made only to look: a run that fetches nothing leaves no
  // folder behind.
  std::error_code ec;
  if (!fs::is_directory(staging_.Dir(files::kStageBin), ec)) return "";
  // The folder is checked to be this user's own, so a copy planted by
  // someone else in a shared temporary folder is never served.
  auto dir = binDir();
  if (!dir) return "";
  const std::string path = base::UTF8(base::PathFromUTF8(*dir) / base::PathFromUTF8(file));
  std::ifstream in(base::PathFromUTF8(path + ".version"), std::ios::binary);
  if (!in) return "";
  std::string text;
  // A version file is one short line; more is not ours.
  text.resize(256);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (trimmed(text) != o_.version) return "";
  const fs::path file_path = base::PathFromUTF8(path);
  if (!fs::is_regular_file(file_path, ec) || fs::file_size(file_path, ec) == 0 || ec) return "";
  return path;
}

void Programs::FetchPeerBinary(const ProgramPeer& peer, std::stop_token stop) {
  if (peer.os == o_.os) return;
  if (peer.version != o_.version) return;
  // A Linux peer may serve both Linux targets from files beside it.
  std::vector<std::string> targets{peer.os};
  if (peer.os == "linux") targets = {"linux-x64", "linux-arm64"};
  const std::string own = SelfTarget(o_.os, o_.arch);
  for (const std::string& t : targets) {
    if (stop.stop_requested()) return;
    if (ProgramFile(t).empty() || t == own || !BinaryFor(t).empty()) continue;
    FetchTarget(peer, t, stop);
  }
}

void Programs::FetchTarget(const ProgramPeer& peer, std::string_view target, std::stop_token stop) {
  const std::string_view file = ProgramFile(target);
  if (file.empty()) return;
  std::lock_guard lock(fetch_mu_);
  // Another link may have fetched it while this one waited.
  if (!BinaryFor(target).empty()) return;

  // The folder is made and checked before anything is asked: a folder that
  // is not this user's own takes nothing.
  auto bin = binDir();
  if (!bin) return;
  const std::string dir = *bin;

  httplib::Client cli("http://" + peer.listen);
  cli.set_connection_timeout(std::chrono::seconds(10));
  cli.set_read_timeout(o_.fetch_limit);
  cli.set_write_timeout(std::chrono::seconds(10));
  cli.set_keep_alive(false);
  cli.set_follow_location(false);

  std::string part;
  base::Fd out;
  bool opened = false;  // the partial file exists
  std::string status_line;
  int64_t announced = -1;
  int64_t received = 0;
  bool too_long = false;
  bool close_ended = false;
  base::Result<void> write_result;

  const auto until = std::chrono::steady_clock::now() + o_.fetch_limit;
  std::optional<httplib::Result> res;
  bool fired = false;
  {
    // The client's own time-outs bound each read, not the whole download.
    auto dog = base::Watchdog::Start(until, stop, [&cli] { cli.stop(); });
    if (!dog) {
      term::Debugf("'%s'에서 %s용 파일을 받지 못함: %v", peer.name, target, dog.error());
      return;
    }
    try {
      res.emplace(cli.Get(
          std::string(ProgramRoute(target)),
          [&](const httplib::Response& r) {
            if (r.status != 200) {
              status_line = base::Sprintf("%d %s", r.status, r.reason);
              return false;
            }
            // A framed body is known to be whole by its length or by its
            // closing chunk. A body that just ends at the close looks the same
            // whether it is complete or cut, so it is kept aside and counts
            // only when its own format proves its end (checked below).
            const bool chunked = r.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
            close_ended = !chunked && !r.has_header("Content-Length");
            if (r.has_header("Content-Length")) {
              const std::string v = r.get_header_value("Content-Length");
              char* end = nullptr;
              errno = 0;
              const long long n = std::strtoll(v.c_str(), &end, 10);
              if (errno != 0 || end == v.c_str() || *end != '\0' || n < 0) return false;
              announced = n;
              if (announced > o_.max_size) {
                too_long = true;
                return false;
              }
            }
            part = base::UTF8(base::PathFromUTF8(dir) / base::PathFromUTF8(std::string(file) + ".part"));
            auto f = base::system::Open(base::PathFromUTF8(part), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                        0755);
            if (!f) return false;
            out = std::move(*f);
            opened = true;
            return true;
          },
          [&](const char* data, size_t len) {
            received += static_cast<int64_t>(len);
            if ((announced >= 0 && received > announced) || received > o_.max_size) {
              too_long = true;
              return false;
            }
            write_result = base::system::WriteAll(out.Get(), std::string_view(data, len));
            return write_result.has_value();
          }));
    } catch (const std::exception& e) {
      term::Debugf("'%s'에서 %s용 파일을 받지 못함: %v", peer.name, target, e.what());
      if (opened) removeFile(part);
      return;
    }
    fired = (*dog)->Fired();
  }
  // A body cut by the deadline may look like a clean end of a body without
  // a length; the watchdog's word decides.
  const bool exchange_ok = res.has_value() && static_cast<bool>(*res) && !fired;
  const std::string exchange_error = fired              ? std::string("time limit or stop")
                                     : !res.has_value() ? std::string("no answer")
                                     : !*res            ? httplib::to_string(res->error())
                                                        : std::string();

  if (!opened) {
    if (!status_line.empty()) {
      term::Debugf("'%s'에서 %s용 파일을 받지 못함: %s", peer.name, target, status_line);
    } else if (too_long) {
      term::Debugf("'%s'에서 %s용 파일을 받지 못함: %v", peer.name, target, "too large");
    } else if (!exchange_ok) {
      term::Debugf("'%s'에서 %s용 파일을 받지 못함: %v", peer.name, target, exchange_error);
    }
    return;
  }

  // The copy counts only when it is whole: the exchange ended well, every
  // byte was written and synced, something arrived, and an announced length
  // was met exactly.
  // The reasons this side stopped the exchange come first: they name the
  // cause better than the client's "canceled".
  std::string why;
  if (!write_result) why = write_result.error().Text();
  if (why.empty() && too_long) why = "longer than announced or allowed";
  if (why.empty() && !exchange_ok) why = exchange_error;
  if (why.empty()) {
    if (auto r = base::system::Fsync(out.Get()); !r) why = r.error().Text();
  }
  if (auto r = out.Close(); !r && why.empty()) why = r.error().Text();
  if (why.empty() && received == 0) why = "empty";
  if (why.empty() && announced > 0 && received != announced) why = base::Sprintf("%d of %d bytes", received, announced);
  // A close-ended body is a compressed file whose own end must check out;
  // the program unpacked from it is what this node then serves.
  const std::string unpacked = part + ".unpacked";
  if (why.empty() && close_ended) {
    const std::string entry = target == "darwin" ? kMacEntry : "";
    if (auto r = UnpackCloseEndedBody(part, unpacked, entry, o_.max_size); r) {
      removeFile(part);
      if (!renameFile(unpacked, part)) why = "cannot keep the unpacked program";
    } else {
      why = r.error().Text();
    }
    removeFile(unpacked);
  }
  if (!why.empty()) {
    removeFile(part);
    term::Debugf("'%s'에서 %s용 파일을 받다 끊김: %v", peer.name, target, why);
    return;
  }

  const std::string stored = base::UTF8(base::PathFromUTF8(dir) / base::PathFromUTF8(file));
  // The rename replaces an older copy in one step; it is never removed
  // first. Until the version file below is rewritten, the new copy still has
  // the old copy's stamp of another version and is not served.
  if (!renameFile(part, stored)) {
    removeFile(part);
    return;
  }
  {
    const std::string version_tmp = stored + ".version.new";
    std::ofstream v(base::PathFromUTF8(version_tmp), std::ios::binary | std::ios::trunc);
    v << o_.version;
    v.close();
    // A failure here only leaves the copy unused.
    if (!v || !renameFile(version_tmp, stored + ".version")) removeFile(version_tmp);
  }
  term::Debugf("'%s'에서 %s용 파일을 받아 둠(웹 브라우저로 연결하는 컴퓨터에 내려줌)", peer.name, target);
}

}  // namespace app::progs
