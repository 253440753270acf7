#pragma once

namespace tessiva {

// Long-running programs end on SIGINT or SIGTERM. Call blockStopSignals first thing in
// main(), before any thread starts, so every thread leaves the two signals to
// waitForStopSignal; it returns the signal that arrived.
void blockStopSignals();
int waitForStopSignal();

}  // namespace tessiva
