#include "logging/log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "logging/output.hpp"

namespace rw::logging {
namespace {

struct State {
  std::vector<Output> outputs;
};

std::atomic<bool> reportCaller{false};
std::atomic<std::uint8_t> loggerLevel{static_cast<std::uint8_t>(Level::Info)};

// Published states are immutable and never freed: a log call on another thread may still read
// the previous one while the set-up publishes the next. The set-up runs a handful of times.
std::mutex publishMutex;
std::atomic<const State*> current{nullptr};

std::vector<std::unique_ptr<State>>& Published() {
  static auto* states = new std::vector<std::unique_ptr<State>>();  // never destroyed: see above
  return *states;
}

void Publish(State next) {
  auto owned = std::make_unique<State>(std::move(next));
  current.store(owned.get(), std::memory_order_release);
  Published().push_back(std::move(owned));
}

State InitialState() {
  State s;
  s.outputs.push_back(
      Output{Level::Trace, Layout::InitialText, std::make_shared<FdSink>(STDERR_FILENO, "/dev/stderr"), false});
  return s;
}

const State& Current() {
  const State* s = current.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  std::lock_guard lock(publishMutex);
  if (current.load(std::memory_order_acquire) == nullptr) Publish(InitialState());
  return *current.load(std::memory_order_acquire);
}

void ReportFailedWrite(const Error& error) {
  std::string text = "Failed to fire hook: " + error.Text() + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void SetLevel(Level level) noexcept { loggerLevel.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed); }

Level CurrentLevel() noexcept { return static_cast<Level>(loggerLevel.load(std::memory_order_relaxed)); }

// Fatal and panic calls must end the process even when the level hides their line.
bool Enabled(Level level) noexcept { return level <= Level::Fatal || level <= CurrentLevel(); }

void SetReportCaller(bool on) noexcept { reportCaller.store(on, std::memory_order_relaxed); }

void ClearOutputs() {
  std::lock_guard lock(publishMutex);
  Publish(State{});
}

void AddOutput(Output output) {
  Current();  // the initial state exists before it is copied
  std::lock_guard lock(publishMutex);
  State next = *current.load(std::memory_order_acquire);
  next.outputs.push_back(std::move(output));
  Publish(std::move(next));
}

void ReopenOutputs() {
  for (const Output& output : Current().outputs) {
    try {
      output.sink->Reopen();
    } catch (...) {  // out of memory: this file is tried again with its next line or signal
    }
  }
}

void ResetLogger() {
  SetLevel(Level::Info);
  std::lock_guard lock(publishMutex);
  Publish(InitialState());
}

namespace {

// Each thread's line, kept from one line to the next so that a line costs no allocation. Held
// through a thread key rather than as a thread_local string: glibc registers a thread_local's
// destructor at its first use on a thread and ends the process when that finds no memory, which is
// just when a thread's first line may be the one that says memory ran out. Without memory for a
// buffer of its own, a thread formats into one of the moment (or loses the line).
std::string* ThreadLine() noexcept {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    pthread_key_create(&created, [](void* line) { delete static_cast<std::string*>(line); });
    return created;
  }();
  auto* line = static_cast<std::string*>(pthread_getspecific(key));
  if (line == nullptr) {
    line = new (std::nothrow) std::string;
    if (line != nullptr && pthread_setspecific(key, line) != 0) {
      delete line;
      line = nullptr;
    }
  }
  return line;
}

void Write(Level level, const CallSite& site, std::string_view message, const Error* error) noexcept {
  if (level <= CurrentLevel()) {
    const Entry entry{level, std::chrono::system_clock::now(), message,
                      reportCaller.load(std::memory_order_relaxed) ? &site : nullptr, error};
    std::string* kept = ThreadLine();
    std::string ofTheMoment;
    std::string& line = kept != nullptr ? *kept : ofTheMoment;
    try {
      std::optional<Layout> formatted;
      for (const Output& output : Current().outputs) {
        if (level > output.least) continue;
        if (formatted != output.layout) {
          line.clear();
          AppendLine(line, output.layout, entry);
          formatted = output.layout;
        }
        Status written = output.sink->Write(line);
        if (!written && output.reportsFailures) {
          ReportFailedWrite(written.error());
          break;
        }
      }
    } catch (...) {  // out of memory while formatting: the line is lost, the caller goes on
    }
  }
}

}  // namespace

void Emit(Level level, const CallSite& site, std::string_view message, const Error* error) noexcept {
  if (level == Level::Fatal) EmitFatal(site, message, error);
  Write(level, site, message, error);
  if (level == Level::Panic) std::abort();
}

void EmitFatal(const CallSite& site, std::string_view message, const Error* error) noexcept {
  Write(Level::Fatal, site, message, error);
  std::_Exit(1);
}

}  // namespace rw::logging
