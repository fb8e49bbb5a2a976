#include "app/webport/http.h"

#include <array>

#include "base/format.h"

namespace app::webport {

namespace {

constexpr std::array<std::string_view, 9> kLangCodes{"ko", "en", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query or a form "+" is a blank as well.
base::Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return base::Fail(base::Error("bad escape"));
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return base::Fail(base::Error("bad escape"));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Decodes "a=1&b=2". A broken pair is skipped; `first_error` notes it.
FormValues ParsePairs(std::string_view text, bool* broken) {
  FormValues out;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (part.empty()) continue;
    // A semicolon once separated pairs too; such a pair is refused rather
    // than read in two different ways.
    if (part.find(';') != std::string_view::npos) {
      *broken = true;
      continue;
    }
    const size_t eq = part.find('=');
    auto key = Unescape(part.substr(0, eq), true);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1), true);
    if (!key || !value) {
      *broken = true;
      continue;
    }
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

// Pulls bytes from the source through the size limit of one request.
class Reader {
 public:
  explicit Reader(const HttpReadFn& read, size_t limit = kHttpMaxRequest) : read_(read), limit_(limit) {}

  // Up to and including the next line feed.
  base::Result<std::string> Line() {
    // Bytes after pos_ already searched; fill() may move pos_ to 0.
    size_t searched = 0;
    for (;;) {
      const size_t lf = buf_.find('\n', pos_ + searched);
      if (lf != std::string::npos) {
        std::string line = buf_.substr(pos_, lf + 1 - pos_);
        pos_ = lf + 1;
        return line;
      }
      searched = buf_.size() - pos_;
      if (auto filled = fill(); !filled) return base::Fail(filled.error());
    }
  }

  base::Result<std::string> Exactly(size_t n) {
    while (buf_.size() - pos_ < n) {
      if (auto filled = fill(); !filled) return base::Fail(filled.error());
    }
    std::string out = buf_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  // The bytes read past what was taken.
  std::string Rest() const { return buf_.substr(pos_); }

 private:
  base::Result<void> fill() {
    if (pulled_ >= limit_) return base::Fail(base::Error("request too large"));
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    std::array<char, kHttpReadChunk> chunk{};
    const size_t want = std::min(chunk.size(), limit_ - pulled_);
    auto n = read_(std::span<char>(chunk.data(), want));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(base::Error("connection closed"));
    // A source that claims more than it was given is a broken source.
    if (*n > want) return base::Fail(base::Error("read overflow"));
    pulled_ += *n;
    buf_.append(chunk.data(), *n);
    return {};
  }

  const HttpReadFn& read_;
  const size_t limit_;
  std::string buf_;
  size_t pos_ = 0;
  size_t pulled_ = 0;
};

// A Content-Length worth reading: a decimal number from 1 to kHttpMaxBody.
size_t BodyLength(std::string_view text) {
  if (text.empty()) return 0;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return 0;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (negative || n < 1 || n > kHttpMaxBody) return 0;
  return n;
}

}  // namespace

std::string FirstValue(const FormValues& values, std::string_view name) {
  for (const auto& [k, v] : values) {
    if (k == name) return v;
  }
  return {};
}

bool HasValue(const FormValues& values, std::string_view name) {
  for (const auto& kv : values) {
    if (kv.first == name) return true;
  }
  return false;
}

std::string HttpRequest::Header(std::string_view lower_name) const {
  auto it = header.find(std::string(lower_name));
  return it == header.end() ? std::string() : it->second;
}

base::Result<std::pair<std::string, FormValues>> ParseTarget(std::string_view target) {
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return base::Fail(base::Error("control character in request target"));
  }
  if (target == "*") return std::pair<std::string, FormValues>{"*", {}};
  std::string_view rest = target;
  std::string_view raw_query;
  const size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    // An absolute URL: a scheme, "//", an authority, then the path.
    size_t i = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (rest.empty() || !letter(rest[0])) return base::Fail(base::Error("invalid request target"));
    while (i < rest.size() && (letter(rest[i]) || (rest[i] >= '0' && rest[i] <= '9') || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i >= rest.size() || rest[i] != ':') return base::Fail(base::Error("invalid request target"));
    rest.remove_prefix(i + 1);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    } else if (rest.empty() || rest.front() != '/') {
      return base::Fail(base::Error("invalid request target"));
    }
  }
  auto path = Unescape(rest, false);
  if (!path) return base::Fail(base::Error("invalid request target: bad escape"));
  bool broken = false;
  FormValues query = ParsePairs(raw_query, &broken);
  return std::pair<std::string, FormValues>{std::move(*path), std::move(query)};
}

base::Result<FormValues> ParseForm(std::string_view text) {
  bool broken = false;
  FormValues values = ParsePairs(text, &broken);
  if (broken) return base::Fail(base::Error("bad form data"));
  return values;
}

namespace {

// The request line and the header lines. With `strict`, a request with more
// than kHttpMaxHeaderLines header lines is an error; otherwise the lines after
// them are left unread as headers.
base::Result<HttpRequest> ReadRequestHead(Reader& r, bool strict) {
  std::string line;
  if (auto got = r.Line(); got) {
    line = std::move(*got);
  } else {
    return base::Fail(got.error());
  }
  std::vector<std::string_view> fields;
  {
    std::string_view s = line;
    while (!s.empty()) {
      while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
      size_t n = 0;
      while (n < s.size() && !IsBlank(s[n])) ++n;
      if (n > 0) fields.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  if (fields.size() < 2) return base::Fail(base::Error("bad request"));
  HttpRequest req;
  req.method = std::string(fields[0]);
  auto target = ParseTarget(fields[1]);
  if (!target) return base::Fail(target.error());
  req.path = std::move(target->first);
  req.query = std::move(target->second);

  for (size_t i = 0;; ++i) {
    if (i == kHttpMaxHeaderLines && !strict) break;
    auto got = r.Line();
    if (!got) return base::Fail(got.error());
    std::string_view h = *got;
    while (!h.empty() && (h.back() == '\r' || h.back() == '\n')) h.remove_suffix(1);
    if (h.empty()) break;
    if (i == kHttpMaxHeaderLines) return base::Fail(base::Error("too many header lines"));
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    req.header[Lower(Trim(h.substr(0, colon)))] = std::string(Trim(h.substr(colon + 1)));
  }
  return req;
}

}  // namespace

base::Result<HttpHead> ReadHead(const HttpReadFn& read, size_t limit) {
  Reader r(read, limit);
  auto req = ReadRequestHead(r, true);
  if (!req) return base::Fail(req.error());
  return HttpHead{std::move(*req), r.Rest()};
}

base::Result<HttpRequest> ReadHTTP(const HttpReadFn& read) {
  Reader r(read);
  auto head = ReadRequestHead(r, false);
  if (!head) return base::Fail(head.error());
  HttpRequest req = std::move(*head);
  if (const size_t n = BodyLength(req.Header("content-length")); n > 0) {
    auto body = r.Exactly(n);
    if (!body) return base::Fail(body.error());
    req.body = std::move(*body);
  }
  return req;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

std::string FormatResponse(int status, std::string_view content_type, std::string_view body,
                           const std::vector<std::string>& extra_headers, bool head_only) {
  std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", status, StatusText(status));
  out += "Content-Type: ";
  out += content_type;
  out += "\r\n";
  out += base::Sprintf("Content-Length: %d\r\n", body.size());
  out += "Cache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& h : extra_headers) {
    out += h;
    out += "\r\n";
  }
  out += "\r\n";
  if (!head_only) out += body;
  return out;
}

std::pair<std::string, std::string> SplitLang(std::string_view path, std::string_view fallback) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    const std::string_view last = path.substr(slash + 1);
    for (std::string_view code : kLangCodes) {
      if (last != code) continue;
      std::string cut(path.substr(0, slash));
      if (cut.empty()) cut = "/";
      return {cut, std::string(code)};
    }
  }
  return {std::string(path), std::string(fallback)};
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace app::webport
