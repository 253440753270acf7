/*
 * Blocks SIGINT and SIGTERM in the calling thread and in threads it starts later, so that sigwait
 * can collect them; both functions share one signal set and therefore agree.
 */
#include "shared/process/StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace tessiva {
namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void blockStopSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int waitForStopSignal() {
    const sigset_t signals = stopSignals();
    int received = 0;
    sigwait(&signals, &received);
    return received;
}

}  // namespace tessiva
