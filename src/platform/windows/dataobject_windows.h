// The virtual-file data object: an OLE data object that shows the files of
// an on-demand set (vfile::Set) to the shell before their bytes are here.
// It describes the files with a file-group descriptor ("FileGroupDescriptorW")
// and hands out one contents stream per file ("FileContents"), whose reads
// go to vfile::File::ReadAt and so wait for the set's fetch. The same object
// serves the clipboard (windows/vfile_windows.h) and an outgoing drag of virtual
// files (the drag engine).
//
// Threads: make the object on a thread that has initialised OLE. Its
// methods may then be called on any thread: the reference counts are
// atomic, the store has its own lock, and a stream's position has its own.
// A stream's Read waits on the calling thread until the bytes are there, so
// the thread that made the object (a window's thread) should not be the one
// that reads. The release callback runs on the thread that made the last
// release and must not wait. Lock order: every lock here is a leaf.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <objidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vfile/set.h"

namespace platform::win {

// One data object as its maker holds it.
struct VirtualData {
  // The object's IDataObject pointer, holding one reference: the maker's.
  // The maker drops it with object->Release() (a drag at its end; the
  // clipboard placement right after OLE took its own).
  IDataObject* object = nullptr;
  // Set once the last reference is gone. It outlives the object, so a maker
  // may ask after the system let go of it.
  std::shared_ptr<const std::atomic<bool>> gone;
};

// Makes a data object for `set`, whose items must not be empty and whose
// paths must each make 1 to 259 UTF-16 units. At the last release the set
// is told that it is no longer shown: `released` runs when given (it should
// start set->Release() on a task of its own), else set->Release() is called
// directly. Errors: a clipboard format that cannot be registered, an empty
// set, a path that is empty or too long (no object is made then).
[[nodiscard]] base::Result<VirtualData> NewVirtualData(std::shared_ptr<vfile::Set> set,
                                                       std::function<void()> released = {});

// The registered ids of "FileGroupDescriptorW", "FileContents" and
// "Preferred DropEffect" (0 for one the system would not register), for
// readers and tests. Registered on first use.
struct VirtualFormats {
  CLIPFORMAT descriptor = 0;
  CLIPFORMAT contents = 0;
  CLIPFORMAT drop_effect = 0;
};
VirtualFormats RegisteredVirtualFormats();

// The file-group descriptor (FILEGROUPDESCRIPTORW) of `items`: four bytes
// of count, then one 592-byte descriptor per item with its path ("/" made
// "\"), size, attributes and write time. Errors: no items, a path that
// makes no UTF-16 unit or more than 259.
[[nodiscard]] base::Result<std::vector<uint8_t>> FileGroupDescriptor(const std::vector<vfile::Item>& items);

// A Unix time in seconds as a FILETIME count (100 ns since 1601); 0 for a
// time of 0 or less.
uint64_t UnixToFileTime(int64_t unix_seconds);

}  // namespace platform::win
