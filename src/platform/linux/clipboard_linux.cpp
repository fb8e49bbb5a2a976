#include "platform/linux/clipboard_linux.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/try.h"
#include "i18n/i18n.h"

namespace platform {
namespace {

bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file URI; nothing for other schemes or broken escapes.
std::optional<std::string> FilePath(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    if (!IsAlnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (scheme != "file") return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);  // the host part is ignored
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

base::Error ErrClipboardTooBig() {
  return base::Error(kErrClipboardTooBig, std::string(i18n::T("클립보드 내용이 너무 큽니다")));
}

base::Result<std::optional<std::string>> LinuxClipboard::ReadText(int64_t limit) {
  std::optional<std::string> raw = TRY(backend_->ReadText());
  if (!raw) return raw;
  if (limit > 0 && raw->size() > static_cast<uint64_t>(limit)) return base::Fail(ErrClipboardTooBig());
  std::string& s = *raw;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return std::optional(std::move(out));
}

base::Result<void> LinuxClipboard::WriteText(const std::string& text) { return backend_->WriteText(text); }

base::Result<std::vector<std::string>> LinuxClipboard::ReadFiles() {
  std::optional<std::string> list = TRY(backend_->ReadUriList());
  if (!list) return std::vector<std::string>();
  return ParseURIList(*list);
}

base::Result<void> LinuxClipboard::WriteFiles(const std::vector<std::string>& paths) {
  ClipFiles f;
  f.gnome = "copy\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string uri = FileURI(paths[i]);
    f.uri_list += uri + "\r\n";
    if (i > 0) {
      f.gnome += '\n';
      f.plain += '\n';
    }
    f.gnome += uri;
    f.plain += paths[i];
  }
  if (paths.empty()) f.uri_list = "\r\n";
  return backend_->WriteFiles(f);
}

ClipSource ClipSourceFromEnv() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0' ? ClipSource::kX11Selection : ClipSource::kTools;
}

base::Result<std::unique_ptr<LinuxClipboard>> StartLinuxClipboard(ClipSource source) {
  std::unique_ptr<ClipBackend> backend =
      TRY(source == ClipSource::kX11Selection ? NewX11ClipBackend() : NewToolClipBackend());
  return std::make_unique<LinuxClipboard>(std::move(backend));
}

std::string FileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (IsAlnum(c) || std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<std::string> ParseURIList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    auto path = FilePath(line);
    struct stat st {};
    if (path && stat(path->c_str(), &st) == 0) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace platform
