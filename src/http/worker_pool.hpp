#pragma once
// Threads that run request handlers. A task never waits for another task to finish: when no
// worker is free a new one starts, so a slow handler cannot hold up other connections. Workers that
// stay idle for a minute end.
#include <functional>

namespace rw::http {

// Runs `task` on a worker thread of the process-wide pool.
void RunOnWorker(std::function<void()> task);

}  // namespace rw::http
