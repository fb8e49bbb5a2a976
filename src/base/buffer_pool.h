// A small, bounded store of spare byte buffers, for data that one task puts
// into a fresh buffer and another task uses up and frees, a piece at a time
// (a file batch's pieces: read from the peer and written to disk, or read
// from disk and sent).
//
// Handing the buffers back and forth keeps their memory in use instead of
// making the allocator give it out and take it back for every piece: glibc
// returns the free end of a heap to the system once it passes a small
// threshold (see base/memory.h), and every piece after that touches fresh
// pages, each a page fault and a page of zeros. Only what the pool keeps is
// kept: at most `keep` buffers of at most `largest` bytes each; anything
// beyond is freed as usual.
//
// Every member may be called from any thread; the lock is a leaf, held only
// to move a buffer in or out. The whole lock order of the node is in
// docs/locks.md.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace base {

class BufferPool {
 public:
  // Keeps at most `keep` buffers whose capacity lies between `smallest` and
  // `largest` bytes.
  BufferPool(size_t keep, size_t smallest, size_t largest);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // An empty buffer: the one kept last, with its capacity, or a new one
  // without any when none is kept.
  std::string Take();

  // Keeps the buffer for a later Take when its capacity is in range and
  // there is room; frees it otherwise. Its contents are dropped either way.
  void Give(std::string buf);

  // Buffers kept now.
  size_t Kept() const;

 private:
  const size_t keep_, smallest_, largest_;
  mutable std::mutex mu_;
  std::vector<std::string> spare_;  // Guarded by mu_; room for keep_, reserved once
};

}  // namespace base
