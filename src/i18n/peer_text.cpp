#include "i18n/peer_text.h"

#include "base/format.h"

namespace i18n {
namespace {

// A format split at its verbs: the literal parts, one more than the verbs.
// nullopt for a verb other than %s and %v.
std::optional<std::vector<std::string>> Literals(std::string_view format) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      parts.back().push_back(format[i]);
      continue;
    }
    if (i + 1 >= format.size()) return std::nullopt;
    const char verb = format[++i];
    if (verb == '%') {
      parts.back().push_back('%');
    } else if (verb == 's' || verb == 'v') {
      parts.emplace_back();
    } else {
      return std::nullopt;
    }
  }
  return parts;
}

}  // namespace

std::optional<std::vector<std::string>> MatchFormat(std::string_view format, std::string_view text) {
  const auto parts = Literals(format);
  if (!parts || parts->size() < 2) return std::nullopt;
  const std::string& head = parts->front();
  const std::string& tail = parts->back();
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::vector<std::string> values;
  for (size_t i = 1; i + 1 < parts->size(); ++i) {
    const std::string& lit = (*parts)[i];
    // Two verbs side by side cannot be told apart.
    if (lit.empty()) return std::nullopt;
    const size_t at = rest.find(lit);
    if (at == std::string_view::npos) return std::nullopt;
    values.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + lit.size());
  }
  values.emplace_back(rest);
  return values;
}

std::string FromPeer(std::string_view text, std::span<const std::string_view> formats, const Lang& lang) {
  // T gives back its own argument when it has no entry for it.
  if (const std::string_view own = lang.T(text); own.data() != text.data()) return std::string(own);
  for (const std::string_view format : formats) {
    const auto values = MatchFormat(format, text);
    if (!values) continue;
    std::vector<base::FmtArg> args;
    args.reserve(values->size());
    for (const std::string& v : *values) args.emplace_back(std::string_view(v));
    // The values stay values: only this computer's own format is a format.
    return base::Vsprintf(lang.T(format), args);
  }
  return std::string(text);
}

}  // namespace i18n
