// Feeds arbitrary bytes to the small web server's request reader, handed out
// in pieces whose sizes the input chooses, as a slow or packed sender would.
// A request that reads must keep the reader's limits, and the same bytes
// must read the same way in any pieces. Nothing may throw or crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/webport/http.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

app::webport::HttpReadFn Pieces(std::string_view data, size_t piece) {
  return [data, piece, pos = size_t{0}](std::span<char> buf) mutable -> base::Result<size_t> {
    const size_t n = std::min({piece, buf.size(), data.size() - pos});
    std::memcpy(buf.data(), data.data() + pos, n);
    pos += n;
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t{data[0]} % 64 + 1;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = app::webport::ReadHTTP(Pieces(raw, raw.size() + 1));
  auto split = app::webport::ReadHTTP(Pieces(raw, piece));
  Require(whole.has_value() == split.has_value(), "the same bytes read the same in any pieces");
  if (!whole) return 0;
  Require(whole->method == split->method && whole->path == split->path && whole->body == split->body &&
              whole->header == split->header,
          "the same request in any pieces");
  Require(!whole->method.empty(), "a method");
  Require(whole->body.size() <= app::webport::kHttpMaxBody, "body within its cap");
  Require(whole->header.size() <= app::webport::kHttpMaxHeaderLines, "at most the header lines read");
  for (const auto& [name, value] : whole->header) {
    for (char c : name) Require(!(c >= 'A' && c <= 'Z'), "header names lower-cased");
  }

  auto [path, lang] = app::webport::SplitLang(whole->path, "en");
  Require(path.size() <= whole->path.size(), "a language cut only shortens");
  if (auto form = app::webport::ParseForm(whole->body)) (void)app::webport::FirstValue(*form, "code");
  const std::string escaped = app::webport::HtmlEscape(whole->path);
  Require(escaped.find_first_of("<>\"'") == std::string::npos, "nothing left to break out of HTML");
  return 0;
}
