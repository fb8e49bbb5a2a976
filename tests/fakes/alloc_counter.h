// Counts the heap allocations of the calling thread by replacing the global
// operator new. The replacement is a definition: include this header in
// exactly one source file of a test binary.
#pragma once

#include <cstdlib>
#include <new>

namespace fakes {

inline thread_local long allocations = 0;

// Allocations made on this thread so far.
inline long Allocations() { return allocations; }

}  // namespace fakes

// Every form that the library may pair with a plain free, so that the
// sanitizers see matching allocation and release calls.
void* operator new(std::size_t n) {
  ++fakes::allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++fakes::allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
