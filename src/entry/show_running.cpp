#include "entry/show_running.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"

namespace entry {

namespace {

constexpr size_t kBodyLimit = 64;
constexpr std::string_view kAnswer = "KestrelPass";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parseUint(std::string_view s, int base, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// The body of a chunked message, up to kBodyLimit bytes; false when the
// chunks do not read.
bool dechunk(std::string_view rest, std::string& body) {
  while (body.size() < kBodyLimit) {
    const size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) return false;
    std::string_view size_text = rest.substr(0, eol);
    if (auto semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
    uint64_t size = 0;
    if (!parseUint(trim(size_text), 16, size)) return false;
    rest.remove_prefix(eol + 2);
    if (size == 0) return true;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, rest.size()));
    body.append(rest.substr(0, take));
    if (take < size) return body.size() >= kBodyLimit;
    rest.remove_prefix(take);
    if (rest.substr(0, 2) != "\r\n") return false;
    rest.remove_prefix(2);
  }
  return true;
}

}  // namespace

bool isNoWindowAnswer(std::string_view response) {
  const size_t head_end = response.find("\r\n\r\n");
  std::string_view headers = response.substr(0, head_end);
  // The status line is no header.
  const size_t first_eol = headers.find("\r\n");
  if (first_eol == std::string_view::npos) return false;
  headers.remove_prefix(first_eol + 2);
  const std::string_view header = app::webport::kNoWindowHeader;
  const std::string_view want = header.substr(0, header.find(':'));
  while (!headers.empty()) {
    const size_t eol = headers.find("\r\n");
    const std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::utf8::LowerASCII(trim(line.substr(0, colon))) != base::utf8::LowerASCII(want)) continue;
    if (base::utf8::LowerASCII(trim(line.substr(colon + 1))) == "none") return true;
  }
  return false;
}

std::string runsInConsoleText(int port) {
  return i18n::Tf(
      "KestrelPass가 이미 이 컴퓨터의 콘솔(글자 화면)에서 실행 중입니다. 설정 화면은 그 콘솔에 '설정'을 입력하거나 "
      "브라우저로 이 주소를 열면 볼 수 있습니다: %s",
      base::Sprintf("http://127.0.0.1:%d/settings", port));
}

std::string runningCopyText(int port, bool no_window) {
  if (no_window) return runsInConsoleText(port);
  return std::string(i18n::T("KestrelPass가 이미 이 컴퓨터에서 창으로 실행 중이라 그 창을 앞으로 가져왔습니다."));
}

bool isShowAnswer(std::string_view response, bool closed) {
  const size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  std::string_view head = response.substr(0, head_end);
  std::string_view rest = response.substr(head_end + 4);

  const size_t first_eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, first_eol);
  // "HTTP/1.x 200 ..."
  if (status_line.substr(0, 5) != "HTTP/") return false;
  const size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view code = status_line.substr(sp + 1, 3);
  if (code != "200" || (status_line.size() > sp + 4 && status_line[sp + 4] != ' ')) return false;

  bool chunked = false;
  bool has_length = false;
  uint64_t length = 0;
  std::string_view headers = first_eol == std::string_view::npos ? std::string_view() : head.substr(first_eol + 2);
  while (!headers.empty()) {
    const size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = base::utf8::LowerASCII(trim(line.substr(0, colon)));
    std::string_view value = trim(line.substr(colon + 1));
    if (name == "transfer-encoding" && base::utf8::LowerASCII(value).find("chunked") != std::string::npos)
      chunked = true;
    if (name == "content-length") {
      if (!parseUint(value, 10, length)) return false;
      has_length = true;
    }
  }

  std::string body;
  if (chunked) {
    if (!dechunk(rest, body)) return false;
  } else if (has_length) {
    if (rest.size() < length && rest.size() < kBodyLimit) return false;  // cut short
    body = std::string(rest.substr(0, static_cast<size_t>(std::min<uint64_t>(length, kBodyLimit))));
  } else {
    if (!closed) return false;
    body = std::string(rest.substr(0, kBodyLimit));
  }
  if (body.size() > kBodyLimit) body.resize(kBodyLimit);
  return body == kAnswer;
}

}  // namespace entry
