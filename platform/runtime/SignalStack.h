#pragma once

namespace tessiva::runtime {

// Gives the calling thread an alternate signal stack of its own, once; it is released
// when the thread ends. Signal stacks are per thread, so a crash handler installed with
// SA_ONSTACK can run after a stack overflow only on threads that called this. A thread
// that already has one keeps it.
void ensureSignalStack();

}  // namespace tessiva::runtime
