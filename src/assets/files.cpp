#include "assets/files.h"

#include <algorithm>
#include <string>

#include "assets/icon.h"
#include "web_files.h"

namespace assets {

std::optional<std::string_view> File(std::string_view path) {
  const auto files = WebFileData();
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const embed::File& f, std::string_view p) { return f.name < p; });
  if (it != files.end() && it->name == path) return it->data;
  // Drawn once from the icon's geometry and kept for the process's life.
  if (path == "icon.svg") {
    static const std::string svg = IconSVG();
    return std::string_view(svg);
  }
  if (path == "mark.svg") {
    static const std::string svg = MarkSVG();
    return std::string_view(svg);
  }
  return std::nullopt;
}

std::string_view ContentType(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
  };
  for (const auto& k : kKinds) {
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace assets
