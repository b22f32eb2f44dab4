#pragma once
// SIGINT and SIGTERM: until the start-up is complete they end the process by their default
// action; from then on the first starts the shut-down and later ones are absorbed.
//
// One handler serves both phases, whichever thread the kernel picks to run it. Until the signals
// are queued it restores the default action and raises the signal again, so the process ends
// as if nothing had been installed (a start-up stuck on a FIFO or in DNS still obeys SIGTERM).
// From then on it only writes the signal number into a pipe (write is async-signal-safe),
// and the main thread reads it from there. Blocking the signals and taking them with sigwait
// instead would hold back every signal that arrives during the start-up.

namespace rw::app {

// Creates the signal queue and installs the handler. Called first in main, before any thread
// exists, so that every thread inherits unblocked signals. A signal the parent left ignored stays
// ignored until QueueTerminationSignals. False when the queue cannot be created.
bool InstallTerminationSignals();

// A reader that goes away (a closed standard-output pipe, an HTTP client) must give a write
// error, not end the process with SIGPIPE.
void IgnoreBrokenPipes();

// The hand-over: from here on SIGINT and SIGTERM go into the signal queue, for
// WaitForTerminationSignal to start the shut-down, instead of ending the process.
void QueueTerminationSignals();

// Waits for the first SIGINT or SIGTERM queued since the hand-over and returns its number. Later
// signals stay in the queue unread: they are absorbed and cannot interrupt the shut-down.
int WaitForTerminationSignal();

}  // namespace rw::app
