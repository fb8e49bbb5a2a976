#include "proto/byte_source.h"

#include <algorithm>
#include <cstring>

namespace proto {

base::Result<size_t> BufferSource::ReadSome(char* buf, size_t n) {
  if (bytes_.empty()) return base::Fail(base::Error(kErrEndOfStream, "EOF"));
  const size_t k = std::min({n, bytes_.size(), max_read_ == 0 ? size_t{1} : max_read_});
  std::memcpy(buf, bytes_.data(), k);
  bytes_.remove_prefix(k);
  return k;
}

}  // namespace proto
