#pragma once
// The signals the process takes.
//
// SIGINT and SIGTERM: until the start-up is complete they end the process by their default
// action; from then on the first starts the shut-down and later ones are absorbed.
//
// SIGHUP, SIGUSR1 and SIGUSR2 never end the process (their default action would, and a stray
// `kill -HUP`, a logrotate habit, would then stop the train's monitoring until the next boot).
// They are queued from the start and handed to the waiting thread one by one: SIGHUP reopens the
// log files, the other two are only noted. Those that arrive during the start-up are handled right
// after it; during the shut-down they are absorbed.
//
// One handler serves every signal and both phases, whichever thread the kernel picks to run it.
// Until the termination signals are queued it restores their default action and raises them again,
// so the process ends as if nothing had been installed (a start-up stuck on a FIFO or in DNS still
// obeys SIGTERM). Otherwise it only writes the signal number into a pipe (write is
// async-signal-safe), and the main thread reads it from there. Blocking the signals and taking
// them with sigwait instead would hold back every signal that arrives during the start-up.
#include <functional>

namespace rw::app {

// Creates the signal queue and installs the handler. Called first in main, before any thread
// exists, so that every thread inherits unblocked signals. A termination signal the parent left
// ignored stays ignored until QueueTerminationSignals. False when the queue cannot be created.
bool InstallSignals();

// A reader that goes away (a closed standard-output pipe, an HTTP client) must give a write
// error, not end the process with SIGPIPE; a log file that reaches the file size limit must give
// a write error too, not end it with SIGXFSZ.
void IgnoreWriteFailureSignals();

// The hand-over: from here on SIGINT and SIGTERM go into the signal queue, for
// WaitForTerminationSignal to start the shut-down, instead of ending the process.
void QueueTerminationSignals();

// Waits for the first SIGINT or SIGTERM queued since the hand-over and returns its number; every
// other signal queued before it goes to `other` on this thread, in the order of arrival. Later
// signals stay in the queue unread: they are absorbed and cannot interrupt the shut-down.
int WaitForTerminationSignal(const std::function<void(int)>& other = nullptr);

}  // namespace rw::app
