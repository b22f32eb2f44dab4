#pragma once
// The process-wide logger. Every line names the level, the message, the calling function and its
// file:line, and optionally the error field. A call below the logger's level formats nothing and
// allocates nothing: the level test comes first and the call site is derived once per site.
#include <fmt/format.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "logging/level.hpp"

namespace rw::logging {

// Where a line was logged: the qualified function name and "file:line".
struct CallSite {
  std::string func;
  std::string file;
};
CallSite MakeCallSite(const std::source_location& location);
// "rw::app::Run" from "int rw::app::{anonymous}::Run(int, char**)": no return type, parameters,
// qualifiers or template arguments; a lambda is named after its enclosing function.
std::string QualifiedFunctionName(std::string_view signature);

// True when an entry of `level` passes the logger's own level (always for fatal and panic,
// which end the process whether or not their line is shown).
bool Enabled(Level level) noexcept;

// Writes one entry to every output that accepts its level. Fatal entries end the process with
// status 1 after they are written, panic entries abort it.
void Emit(Level level, const CallSite& site, std::string_view message, const Error* error) noexcept;
// A fatal entry: written like any other, then the process ends with status 1.
[[noreturn]] void EmitFatal(const CallSite& site, std::string_view message, const Error* error) noexcept;

// Caller reporting (func and file keys) is off until the entry switches it on.
void SetReportCaller(bool on) noexcept;

}  // namespace rw::logging

// Declares, in the enclosing block, `rw_log_site_` (derived once per call site) and
// `rw_log_message_` (the message, formatted on the stack: up to 500 bytes without allocating).
#define RW_LOG_PREPARE(...)                                                                                         \
  static const ::rw::logging::CallSite rw_log_site_ = ::rw::logging::MakeCallSite(std::source_location::current()); \
  ::fmt::memory_buffer rw_log_message_;                                                                             \
  ::fmt::format_to(::fmt::appender(rw_log_message_), __VA_ARGS__)
#define RW_LOG_MESSAGE ::std::string_view(rw_log_message_.data(), rw_log_message_.size())

#define RW_LOG(level, errorPtr, ...)                                                \
  do {                                                                              \
    const ::rw::logging::Level rw_log_level_ = (level);                             \
    if (::rw::logging::Enabled(rw_log_level_)) {                                    \
      RW_LOG_PREPARE(__VA_ARGS__);                                                  \
      ::rw::logging::Emit(rw_log_level_, rw_log_site_, RW_LOG_MESSAGE, (errorPtr)); \
    }                                                                               \
  } while (false)

#define LOG_TRACE(...) RW_LOG(::rw::logging::Level::Trace, nullptr, __VA_ARGS__)
#define LOG_DEBUG(...) RW_LOG(::rw::logging::Level::Debug, nullptr, __VA_ARGS__)
#define LOG_INFO(...) RW_LOG(::rw::logging::Level::Info, nullptr, __VA_ARGS__)
#define LOG_WARN(...) RW_LOG(::rw::logging::Level::Warning, nullptr, __VA_ARGS__)
#define LOG_ERROR(...) RW_LOG(::rw::logging::Level::Error, nullptr, __VA_ARGS__)
// With the error attached under the field "error".
#define LOG_DEBUG_ERR(err, ...) RW_LOG(::rw::logging::Level::Debug, &(err), __VA_ARGS__)
#define LOG_INFO_ERR(err, ...) RW_LOG(::rw::logging::Level::Info, &(err), __VA_ARGS__)
#define LOG_WARN_ERR(err, ...) RW_LOG(::rw::logging::Level::Warning, &(err), __VA_ARGS__)
#define LOG_ERROR_ERR(err, ...) RW_LOG(::rw::logging::Level::Error, &(err), __VA_ARGS__)
// At a level chosen where the line is written (the level is evaluated once).
#define LOG_AT_ERR(level, err, ...) RW_LOG((level), &(err), __VA_ARGS__)
// Never returns: the process ends with status 1 once the line is written.
#define LOG_FATAL_ERR(err, ...)                                     \
  do {                                                              \
    RW_LOG_PREPARE(__VA_ARGS__);                                    \
    ::rw::logging::EmitFatal(rw_log_site_, RW_LOG_MESSAGE, &(err)); \
  } while (false)
