#include "update/version.h"

#include <algorithm>

namespace update {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text without surrounding white space and one leading "v".
std::string_view bare(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<std::vector<uint64_t>> ParseVersion(std::string_view text) {
  const std::vector<std::string_view> parts = split(bare(text));
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> out;
  for (const std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
    uint64_t n = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<uint64_t>(c - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    out.push_back(n);
  }
  return out;
}

bool Newer(std::string_view a, std::string_view b) {
  const auto pa = ParseVersion(a);
  const auto pb = ParseVersion(b);
  if (!pa || !pb) return false;
  const size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < pa->size() ? (*pa)[i] : 0;
    const uint64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string Base(std::string_view version) {
  const std::string_view rest = bare(version);
  const std::vector<std::string_view> parts = split(rest);
  if (parts.size() != 4) return std::string(rest);
  return std::string(rest.substr(0, parts[0].size() + parts[1].size() + parts[2].size() + 2));
}

}  // namespace update
