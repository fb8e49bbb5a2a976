// On Windows the TLS client trusts the roots of the system's certificate
// store; there is no file to name.
#include <string>

#include "update/http.h"

namespace update {

std::string SystemTrustFile(const std::string&) { return {}; }

}  // namespace update
