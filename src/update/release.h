// Finding and fetching a release: the signed manifest on the download
// server, this platform's file in it, and the download of that file into the
// per-user update folder with its size and SHA-256 checked.
//
// Nothing here keeps state between calls or takes a lock; every function may
// run on any task. `ctx` is the caller's cancellation: it ends a request or a
// download at once (the request's socket is shut down). A process that
// uses these must ignore SIGPIPE, as the program does: a TLS close on a shut
// connection writes to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace update {

// One release file of the manifest.
struct File {
  std::string name;    // a plain file name beside the manifest on the server
  int64_t size = 0;    // exact size in bytes
  std::string sha256;  // 64 hexadecimal characters, either letter case
};

// The signed manifest.
struct Manifest {
  std::string app;  // always "KestrelPass" once verified
  std::string version;
  std::string date;
  std::map<std::string, File> files;  // platform key to file
};

// A release newer than the running program, found by a check.
struct Release {
  std::string version;  // as the manifest writes it, leading "v" and all
  File file;
  std::string url;  // absolute address of the file
};

// Where releases come from and how they are proved. The program's own
// source is BuiltIn(); tests point a source at their own server and key.
struct Source {
  std::string url;           // the manifest address
  std::vector<uint8_t> key;  // the Ed25519 public key (32 bytes)
  std::string platform;      // the manifest's key for this platform
  std::string ca_file;       // PEM file of trusted servers; empty: the system's
  // A request's whole time limit (a download has none but `ctx`).
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

// The build's public key (empty when this build has none: updates are not
// set up for it), the download server's manifest address, or the one named
// by KESTRELPASS_UPDATE_URL, and this deliverable's platform key.
Source BuiltIn();
// The maker's download page, opened when the program cannot update itself.
std::string DownloadPage();
// "linux-amd64", "linux-arm64" or "windows".
std::string PlatformKey();

// The manifest inside an envelope, once its signature holds under `key`.
[[nodiscard]] base::Result<Manifest> Verify(const std::string& data, const std::vector<uint8_t>& key);

// Asks `from` for a release newer than `current` for its platform. None and
// no error: nothing newer (also a manifest address that answers 404, and an
// entry that is incomplete). Redirects are followed; an HTTPS address never
// redirects to plain HTTP.
[[nodiscard]] base::Result<std::optional<Release>> Check(std::stop_token ctx, const Source& from,
                                                         const std::string& current);

// The update folder: the user's cache folder, "KestrelPass", "update" (the
// temporary folder in place of the cache folder when there is none). Not
// created here.
std::string Dir();
// Removes the update folder and everything in it; errors are ignored.
void Clean();

using Progress = std::function<void(int64_t done, int64_t total)>;
// Downloads the release's file into the update folder (made private to
// this user) and answers its path. The file is written as "<name>.part" and
// renamed only when its size and SHA-256 match; on every failure the partial
// file is removed. `progress` (may be empty) is called at most every 150 ms
// and once at the end. `from` gives the trusted servers.
[[nodiscard]] base::Result<std::string> Download(std::stop_token ctx, const Release& rel, const Progress& progress,
                                                 const Source& from);

}  // namespace update
