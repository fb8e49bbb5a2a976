// Counts heap allocations made by the calling thread. The benchmark binaries
// replace the global operator new (alloc_count.cpp), so every allocation of
// the code under measurement is seen, including those of the standard
// library.
#pragma once

#include <cstdint>

namespace bench {

// Allocations made by this thread since it started.
std::uint64_t ThreadAllocs();

// Allocations of this thread between construction and Count().
class AllocScope {
 public:
  AllocScope() : start_(ThreadAllocs()) {}
  std::uint64_t Count() const { return ThreadAllocs() - start_; }

 private:
  std::uint64_t start_;
};

}  // namespace bench
