#pragma once
// Threads that run request handlers. A task never waits for another task to finish: when no
// worker is free a new one starts, so a slow handler cannot hold up other connections. Workers that
// stay idle for a minute end.
#include <functional>

namespace rw::http {

// Runs `task` on a worker thread of the process-wide pool, then `handOver` once the worker counts
// as free again: a handler's answer is handed over from there, so that the next request of the
// same client finds that worker free instead of starting another.
void RunOnWorker(std::function<void()> task, std::function<void()> handOver = nullptr);

}  // namespace rw::http
