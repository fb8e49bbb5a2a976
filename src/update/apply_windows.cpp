// Applying an update on Windows. The release file for Windows is a setup
// program. Only the installed copy updates itself: staging checks that the
// downloaded setup program is there, and when this program ends the setup
// program is started silently, detached from this process, and told whether
// the program it starts again afterwards should start hidden.
#include "update/apply_windows.h"

#include <openssl/evp.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "base/path_text.h"
#include "base/win_command_line.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/start_windows.h"
#include "update/apply.h"

namespace update {

namespace {

namespace fs = std::filesystem;

inline constexpr base::ErrorId kErrNotAvailable{"update.windows-not-available"};

base::Error notAvailable() {
  return base::Error(kErrNotAvailable, std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다")));
}

// The lowercase hex SHA-256 of the file at `path`.
base::Result<std::string> sha256Of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Error("open " + base::UTF8(path)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return base::Fail(base::Error("sha256"));
  std::array<char, 65536> buf{};
  while (in) {
    in.read(buf.data(), buf.size());
    const auto n = static_cast<size_t>(in.gcount());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return base::Fail(base::Error("sha256"));
  }
  if (in.bad()) return base::Fail(base::Error("read " + base::UTF8(path)));
  std::array<unsigned char, 32> md{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1 || len != md.size()) return base::Fail(base::Error("sha256"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : md) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// The file at `path` is there and, when `sha256_hex` is given, still has
// that hash: a file swapped after the download is never run.
base::Result<void> checkSetup(const fs::path& path, const std::string& sha256_hex) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return base::Fail(base::Error(base::UTF8(path) + ": " + ec.message()));
  if (!fs::is_regular_file(status)) return base::Fail(base::Error(base::UTF8(path) + ": not a file"));
  if (sha256_hex.empty()) return {};
  auto hex = sha256Of(path);
  if (!hex) return base::Fail(hex.error());
  if (*hex != lower(sha256_hex)) return base::Fail(i18n::Errf("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)"));
  return {};
}

}  // namespace

std::string AppImageOf(const std::string&) { return {}; }

bool Supported(const std::string& self) { return install::Installed(self); }

base::Result<Pending> Prepare(std::stop_token, const std::string& downloaded, const std::string& self,
                              const std::string& sha256_hex) {
  if (!install::Installed(self)) {
    return base::Fail(base::Error(std::string(i18n::T("이 실행 방식에서는 자동 업데이트를 할 수 없습니다"))));
  }
  const fs::path setup = base::PathFromUTF8(downloaded);
  if (auto ok = checkSetup(setup, sha256_hex); !ok) return base::Fail(ok.error());
  // Nothing is replaced now: the running program and its files stay as they
  // are until it ends and the setup program takes over.
  return Pending{downloaded, lower(sha256_hex)};
}

// Windows replaces the program through the setup program, never in place.
base::Result<void> Replace(const std::string&, const std::string&) { return base::Fail(notAvailable()); }

std::vector<std::wstring> SetupArguments(const std::vector<std::string>& args) {
  bool hidden = false;
  for (const std::string& a : args) hidden = hidden || a == "-tray" || a == "--tray";
  return {L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-", hidden ? L"/RELAUNCH=2" : L"/RELAUNCH=1"};
}

base::Result<void> Finish(const Pending& pending, const std::vector<std::string>& args) {
  const fs::path setup = base::PathFromUTF8(pending.exe);
  if (auto ok = checkSetup(setup, pending.sha256); !ok) return base::Fail(ok.error());
  std::vector<std::wstring> argv{setup.native()};
  for (std::wstring& a : SetupArguments(args)) argv.push_back(std::move(a));
  install::StartRequest req;
  req.program = setup;
  req.command_line = base::win::CommandLine(argv);
  req.working_dir = setup.parent_path();
  // Its own process group and no console of ours: the setup program
  // outlives this one and must not get this console's Ctrl+C or window.
  req.flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
  return install::Start(req);
}

}  // namespace update
