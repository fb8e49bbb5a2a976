// The version numbers themselves, alone in this file so that a program built
// for the self-update tests can carry other numbers with the same entry: it
// compiles this file again with KP_VERSION_NUMBER and KP_HOTFIX_NUMBER set,
// and its own copy then takes the place of this one.
#include "entry/version.h"

#ifndef KP_VERSION_NUMBER
#define KP_VERSION_NUMBER "2.0.1"
#endif
#ifndef KP_HOTFIX_NUMBER
#define KP_HOTFIX_NUMBER "2"
#endif

namespace entry {

const std::string_view kVersion = KP_VERSION_NUMBER;
const std::string_view kHotfix = KP_HOTFIX_NUMBER;

}  // namespace entry
