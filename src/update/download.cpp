// The update folder and the download of a release file into it.
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <memory>

#include "base/fd.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "update/download_files.h"
#include "update/http.h"
#include "update/release.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProgressEvery = 150ms;
// A download has no time limit of its own, but a server that sends nothing
// for this long is given up.
constexpr auto kStallLimit = std::chrono::seconds(60);

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void Add(const char* data, size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
  // Lower-case hexadecimal; empty when the digest failed.
  std::string Hex() {
    std::array<unsigned char, 32> md{};
    unsigned len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md.data(), &len) != 1 || len != md.size()) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : md) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

}  // namespace

base::Result<std::string> Download(std::stop_token ctx, const Release& rel, const Progress& progress,
                                   const Source& from) {
  const fs::path dir = TRY(detail::MakeUpdateDir());
  const File& f = rel.file;
  // Check refuses such names; a release made elsewhere is held to the same.
  if (f.name.empty() || f.name.find_first_of("/\\") != std::string::npos || f.name.starts_with('.') || f.size <= 0) {
    return base::Fail(base::Errorf("manifest: 파일 이름 %q", f.name));
  }
  const fs::path target = dir / base::PathFromUTF8(f.name);
  fs::path part = target;
  part += ".part";

  base::Fd out;
  bool opened = false;
  // Until the rename, every way out removes the partial file, closed first:
  // Windows deletes no file that is still open.
  base::ScopeExit remove_part([&part, &out] {
    out.Reset();
    static_cast<void>(base::system::Unlink(part));
  });
  std::optional<base::Error> failure;
  int64_t count = 0;
  Sha256 digest;
  auto last_progress = std::chrono::steady_clock::time_point::min();

  GetOptions opts;
  opts.ca_file = from.ca_file;
  opts.io_timeout = kStallLimit;
  const auto status = Get(ctx, rel.url, opts, [&](const char* data, size_t n) {
    if (n == 0) return true;
    if (!opened) {
      auto fd = detail::CreatePart(part);
      if (!fd) {
        failure = fd.error();
        return false;
      }
      out = std::move(*fd);
      opened = true;
    }
    count += static_cast<int64_t>(n);
    if (count > f.size) {
      failure = i18n::Errf("받은 파일의 크기가 맞지 않습니다");
      return false;
    }
    if (auto w = base::system::WriteAll(out.Get(), std::string_view(data, n)); !w) {
      failure = w.error();
      return false;
    }
    digest.Add(data, n);
    const auto now = std::chrono::steady_clock::now();
    if (progress &&
        (last_progress == std::chrono::steady_clock::time_point::min() || now - last_progress > kProgressEvery)) {
      last_progress = now;
      progress(count, f.size);
    }
    return true;
  });
  if (failure) return base::Fail(*failure);
  if (!status) return base::Fail(status.error());
  if (*status != 200) return base::Fail(base::Errorf("%s: HTTP %d", f.name, *status));
  if (!opened) {
    // An empty body: there is still a partial file to close and judge.
    auto fd = TRY(detail::CreatePart(part));
    out = std::move(fd);
    opened = true;
  }
  TRY(out.Close());
  if (count != f.size || digest.Hex() != lower(f.sha256)) {
    return base::Fail(i18n::Errf("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)"));
  }
  if (progress) progress(count, f.size);
  // A partial file that could not be renamed stays as well: it is whole,
  // only its name is wrong.
  auto renamed = detail::RenamePart(part, target);
  remove_part.Cancel();
  if (!renamed) return base::Fail(renamed.error());
  return base::UTF8(target);
}

}  // namespace update
