// How the process's allocator treats large buffers.
#pragma once

#include <cstddef>

namespace base {

// Buffers of this size or more come straight from the system.
inline constexpr std::size_t kLargeBuffer = 128 << 10;

// Makes the allocator take every buffer of kLargeBuffer bytes or more straight
// from the system, and give it back to the system as soon as it is freed.
//
// A peer decides how large the messages it starts are, and a node refuses or
// drops most of a flood of them; what they held must not stay with the
// process. glibc's allocator by default raises its own threshold for this to
// the size of each such buffer freed, after which buffers up to that size
// (up to 32 MiB) come from its heaps, which keep freed memory for reuse: a
// flood then leaves the process tens of megabytes larger for good. A fixed
// threshold keeps large buffers out of the heaps.
//
// Fixing the threshold also fixes the heaps' trim threshold at its start
// (128 KiB), which glibc otherwise raises with it: the free end of a heap is
// given back to the system as soon as it passes that, and what is allocated
// there next is fresh pages, a page fault and a page of zeros each. Code
// that allocates and frees many buffers of tens of kilobytes on different
// threads, as a file batch's pieces are, therefore reuses them instead (see
// base/buffer_pool.h); a higher trim threshold would keep that much in every
// heap of every thread, flood or not.
//
// Elsewhere (the Windows heap gives large blocks back by itself) and under
// the sanitizers (their allocators ignore the setting) this does nothing.
// Safe to call more than once, from any thread.
void KeepLargeBuffersOffTheHeap();

// Gives the free memory inside the allocator's heaps back to the system, not
// only their free ends. What many buffers of tens of kilobytes leave behind
// once freed (the pieces of a flood a node refused, spread over the heaps of
// the tasks that read and dropped them) lies between buffers still in use
// and would otherwise stay with the process. Walks every heap under its
// lock, a millisecond or two for a node, so it is called after rare events
// that freed much, never on a path a peer can repeat cheaply. Does nothing
// where it does not apply (as above). Safe from any thread.
void ReleaseFreeMemory();

}  // namespace base
