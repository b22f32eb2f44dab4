#pragma once
// Where lines go: outputs that accept a range of levels, each with its layout and its sink.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "logging/format.hpp"
#include "logging/level.hpp"
#include "logging/whole_lines.hpp"

namespace rw::logging {

// Receives whole lines; each line is written with one write call.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status Write(std::string_view line) = 0;
  // Lets go of the file and opens its path again (after the file was renamed or deleted);
  // nothing for a sink without a path.
  virtual void Reopen() {}
};

// A file descriptor such as standard output; `name` appears in its write errors. Lines from
// several threads never mix: a pipe keeps only writes up to PIPE_BUF whole, and a full pipe
// takes a long line in several writes, so each line is written under the sink's lock. A line
// cut short is taken back or finished first (WholeLines).
class FdSink : public Sink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status Write(std::string_view line) override;

 private:
  std::mutex mutex_;
  int fd_;
  std::string name_;
  WholeLines lines_;
};

struct Output {
  Level least = Level::Trace;  // accepts panic down to and including this level
  Layout layout = Layout::Text;
  std::shared_ptr<Sink> sink;
  // A failed write is reported on standard error and the later outputs miss the line;
  // otherwise the failure is ignored.
  bool reportsFailures = false;
};

// The logger's own level: entries less severe are dropped before any formatting.
void SetLevel(Level level) noexcept;
Level CurrentLevel() noexcept;

// Removes every output (lines then reach no one) / adds one after the existing ones. Meant for
// the set-up, before other threads log; safe against concurrent log calls nonetheless.
void ClearOutputs();
void AddOutput(Output output);

// Every output's sink lets go of its file and opens the path again (Sink::Reopen). For SIGHUP,
// after the log files were rotated or deleted by someone else.
void ReopenOutputs();

// Back to the initial state: info level, one standard-error output in the initial text layout.
void ResetLogger();

}  // namespace rw::logging
