// Unicode normalisation of names that come from file systems and peers.
#pragma once

#include <string>
#include <string_view>

namespace i18n {

// The NFC form of valid UTF-8 text; the text unchanged when it cannot be
// normalised (the caller has already replaced invalid sequences).
std::string NFC(std::string_view utf8);

}  // namespace i18n
