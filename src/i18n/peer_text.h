// Texts that another computer made and this one shows. Every build writes its
// texts in Korean, the language its translation keys are in, and sends them
// across untranslated, so that the computer that shows one can put it in its
// own language. A plain text is a key as it is; a text filled in from a format
// (a size, a name) is matched against the formats the caller knows, and its
// values are put into this computer's translation of that format. A text that
// is neither (a newer build's text, or a bare text) is shown as it came.
//
// Pure functions of their arguments and the current language; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace i18n {

// The values that `format` was filled with to give `text`, or nullopt when
// `text` is not such a text. Only %s and %v verbs are matched (%% stands for
// "%"); a format with any other verb matches nothing. A value is the shortest
// run of text up to the literal text that follows its verb, so the literal
// parts must not occur inside the values.
std::optional<std::vector<std::string>> MatchFormat(std::string_view format, std::string_view text);

// `text` in `lang`: its own translation when it is a key, else the
// translation of the first of `formats` it matches, filled with the values
// taken from it, else `text` itself.
std::string FromPeer(std::string_view text, std::span<const std::string_view> formats = {},
                     const Lang& lang = Current());

}  // namespace i18n
