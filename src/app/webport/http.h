// The small HTTP/1.1 server's wire side: one request read from a byte source
// within fixed limits, one whole response written back. Nothing here knows
// sockets, so the reader can be fed from a buffer (tests, fuzzing) as well as
// from a connection.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace app::webport {

// Limits of one request. A browser or a script never comes near them; a
// request past them is dropped without an answer.
inline constexpr size_t kHttpMaxRequest = 65536;  // request line, headers and body together
inline constexpr size_t kHttpReadChunk = 4096;
inline constexpr size_t kHttpMaxHeaderLines = 100;
inline constexpr size_t kHttpMaxBody = 32768;

// Decoded name and value pairs in the order they came (query or form).
using FormValues = std::vector<std::pair<std::string, std::string>>;

// The first value of `name`, or empty.
std::string FirstValue(const FormValues& values, std::string_view name);
// Whether `name` occurs at all.
bool HasValue(const FormValues& values, std::string_view name);

struct HttpRequest {
  std::string method;                         // as sent, case kept
  std::string path;                           // decoded path of the target
  FormValues query;                           // decoded query parameters
  std::map<std::string, std::string> header;  // lower-cased trimmed name -> trimmed value; the last one wins
  std::string body;                           // empty unless a Content-Length of 1 to kHttpMaxBody came

  // The header's value, or empty.
  std::string Header(std::string_view lower_name) const;
};

// Pulls bytes into the buffer: the count read, 0 at the end of the stream,
// or an error (a passed deadline, a reset).
using HttpReadFn = std::function<base::Result<size_t>(std::span<char>)>;

// Reads one request. Any error (a malformed request line or target, the
// size limit reached, the stream ended early, the source failed) means the
// connection is to be closed without an answer.
[[nodiscard]] base::Result<HttpRequest> ReadHTTP(const HttpReadFn& read);

// A request's line and headers without its body (HttpRequest::body stays
// empty), and the bytes read past the headers: the body's beginning.
struct HttpHead {
  HttpRequest req;
  std::string rest;
};

// Reads a request's line and headers, at most `limit` bytes in all and
// kHttpMaxHeaderLines header lines; the body is left to the caller. Any
// error (either bound passed, a malformed request line or target, the stream
// ended early, the source failed) means the connection is to be closed.
[[nodiscard]] base::Result<HttpHead> ReadHead(const HttpReadFn& read, size_t limit = kHttpMaxRequest);

// Parses a request target, an absolute path or an absolute http(s) URL, into
// its decoded path and query.
[[nodiscard]] base::Result<std::pair<std::string, FormValues>> ParseTarget(std::string_view target);

// URL-encoded form values ("a=1&b=x+y"). An error when a pair's escapes are
// broken, as a browser never sends them.
[[nodiscard]] base::Result<FormValues> ParseForm(std::string_view text);

// The reason text of the statuses this server sends (200, 303, 400, 403,
// 404); empty for any other.
std::string_view StatusText(int status);

// One whole response: status line, Content-Type, Content-Length,
// "Cache-Control: no-store", "Connection: close", the extra lines, an empty
// line, then the body unless `head_only` (an answer to HEAD keeps the length
// of the body it leaves out).
std::string FormatResponse(int status, std::string_view content_type, std::string_view body,
                           const std::vector<std::string>& extra_headers, bool head_only = false);

// Cuts a language code ("ko", "en", "ja", "zh-cn", "zh-tw", "de", "es", "fr",
// "pt-br", lower case only) off the end of a path: "/ja" -> ("/", "ja"),
// "/f/win/de" -> ("/f/win", "de"). Any other path comes back with `fallback`.
std::pair<std::string, std::string> SplitLang(std::string_view path, std::string_view fallback);

// Text made safe for HTML text and for quoted attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace app::webport
