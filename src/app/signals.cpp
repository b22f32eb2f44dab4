#include "app/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace rw::app {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM};
constexpr int kOtherSignals[] = {SIGHUP, SIGUSR1, SIGUSR2};

// Whether signals go into the queue yet. Read by the handler: lock-free atomics are
// async-signal-safe.
std::atomic<bool> queueing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal queue: the handler writes one byte per signal, the main thread reads the first.
int queueRead = -1;
int queueWrite = -1;

void SetAction(int sig, void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

bool InheritedIgnored(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool IsTermination(int sig) { return sig == SIGINT || sig == SIGTERM; }

extern "C" void OnSignal(int sig) {
  if (IsTermination(sig) && !queueing.load()) {
    // The signal is blocked while its handler runs: raised again with the default action, it is
    // delivered as soon as the handler returns and ends the process without the shut-down.
    SetAction(sig, SIG_DFL);
    raise(sig);
    return;
  }
  const int savedErrno = errno;
  const auto number = static_cast<unsigned char>(sig);
  // Non-blocking: should the pipe ever fill up, the signal is absorbed like any after the first.
  [[maybe_unused]] const ssize_t n = ::write(queueWrite, &number, 1);
  errno = savedErrno;
}

}  // namespace

bool InstallSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  queueRead = fds[0];
  queueWrite = fds[1];
  if (::fcntl(queueWrite, F_SETFL, O_NONBLOCK) != 0) return false;
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kTerminationSignals) {
    sigaddset(&set, sig);
    if (!InheritedIgnored(sig)) SetAction(sig, OnSignal);
  }
  // Also when inherited ignored (nohup): handled, they still end nothing.
  for (const int sig : kOtherSignals) {
    sigaddset(&set, sig);
    SetAction(sig, OnSignal);
  }
  // A mask inherited from the parent would hold the signals back for the whole start-up.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return true;
}

void IgnoreWriteFailureSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void QueueTerminationSignals() {
  queueing.store(true);
  for (const int sig : kTerminationSignals) SetAction(sig, OnSignal);
}

int WaitForTerminationSignal(const std::function<void(int)>& other) {
  unsigned char number = 0;
  while (true) {
    // poll before read: ThreadSanitizer runs a signal handler at once only in calls it knows to
    // block, such as poll; in a plain read it would hold the handler back for good.
    pollfd ready{queueRead, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return SIGTERM;
    if ((ready.revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(queueRead, &number, 1);
    if (n == 1 && IsTermination(number)) return number;
    if (n == 1) {
      if (other) other(number);
      continue;
    }
    if (n == 0 || errno != EINTR) return SIGTERM;  // the queue is gone: stopping is the safe reading
  }
}

}  // namespace rw::app
