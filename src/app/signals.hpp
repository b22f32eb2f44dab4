#pragma once
// SIGINT and SIGTERM: blocked in every thread from the start, and taken by the main thread alone.

namespace rw::app {

// Blocks SIGINT and SIGTERM in the calling thread. Called first in main, before any thread
// exists, so every thread inherits the mask and no signal interrupts a worker.
void BlockTerminationSignals();

// A reader that goes away (a closed standard-output pipe, an HTTP client) must give a write
// error, not end the process with SIGPIPE.
void IgnoreBrokenPipes();

// From here on SIGINT and SIGTERM start the shut-down. A signal that arrived earlier, during
// start-up, was not meant to be caught: it takes its default action now (the process ends without
// the shut-down steps).
void RegisterTerminationSignals();

// Waits for the first SIGINT or SIGTERM and returns its number. Later signals stay blocked and
// pending, so they are absorbed and cannot interrupt the shut-down.
int WaitForTerminationSignal();

}  // namespace rw::app
