#pragma once

// Processes left behind by a program the test killed: while a `Subreaper` lives, the
// orphans of this process's descendants become its children instead of pid 1's.
#include <sys/types.h>

#include <set>

namespace tessiva::testing {

class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

// This process's children, of every thread (an orphan comes to any of them), zombies too.
std::set<pid_t> children();

// Returns once `pid` has ended, at once for a zombie or a pid already reaped. Bounded by
// the test's time-out only: a process that never ends fails the test there.
void awaitEnd(pid_t pid);

// Waits for every child that `before` does not hold to end, and reaps it.
void reapNewChildren(const std::set<pid_t>& before);

}  // namespace tessiva::testing
