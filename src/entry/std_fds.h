// The three standard descriptors. A program started by a service manager or
// a launcher may find some of them closed; the next descriptor it opens
// would then take that number, and code that writes to standard output or
// reads standard input would use a descriptor meant for something else.
#pragma once

namespace entry {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, and
// remembers whether standard input was open. Call first thing in main,
// before anything opens a descriptor or starts a thread.
void KeepStandardDescriptors();

// Whether the program was started with a standard input of its own (not one
// that KeepStandardDescriptors had to fill with /dev/null).
bool StdinGiven();

}  // namespace entry
