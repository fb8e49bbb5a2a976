// The usage text.
#pragma once

#include <string>

namespace entry {

// The usage text in the user's language with the version filled in; ends
// with a newline.
std::string UsageText();

}  // namespace entry
