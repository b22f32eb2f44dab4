#include "app/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace rw::app {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Lets a signal that arrived during start-up end the process by its default action.
void DeliverEarlySignals(const sigset_t& set) {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return;
  for (const int sig : {SIGINT, SIGTERM}) {
    if (sigismember(&pending, sig) == 1) {
      signal(sig, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the pending signal is delivered here
    }
  }
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void RegisterTerminationSignals() { DeliverEarlySignals(TerminationSignals()); }

int WaitForTerminationSignal() {
  const sigset_t set = TerminationSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace rw::app
