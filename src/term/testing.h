// Test hook: returns the package to its state before Start, so that each test
// can start it afresh. Only for tests; never call it in the program.
#pragma once

namespace term::testing {

// Closes the queue, waits for the output task to write what is queued and
// end (a test that blocked the output writer must release it first), closes
// the log, and forgets the tap, the output writer and the console input.
void Reset();

}  // namespace term::testing
