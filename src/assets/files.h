// The page's files (the folder web/), built into the program.
#pragma once

#include <optional>
#include <string_view>

namespace assets {

// The bytes of the page file at `path` ("index.html", "fonts/x.woff2"), or
// nothing when the page has no such file. The icon is drawn when the folder
// carries none. The view has static lifetime.
std::optional<std::string_view> File(std::string_view path);

// The content type the page's files are served with, chosen by extension;
// "application/octet-stream" for an unknown one.
std::string_view ContentType(std::string_view path);

}  // namespace assets
