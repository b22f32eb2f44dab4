#pragma once
// The two YAML inputs an operator hands the service, each driven through its loader's public
// entry point exactly as at start-up: the fuzz targets and the corpus regression test share them.
#include <string_view>

namespace rw::fuzzing {

// Removes every log output for the rest of the process: warnings about odd entries would flood a
// fuzzing run, where what counts is that nothing breaks. Tests silence the logger for a scope instead.
void SilenceLogger();

// The text as the service configuration file: loaded, decoded and its SNMP settings resolved.
// True when it was accepted as a whole.
bool ExerciseServiceConfig(std::string_view text);

// The text as the fleet file: loaded, and the range settings looked up for every train type.
// True when it loaded.
bool ExerciseFleetFile(std::string_view text);

}  // namespace rw::fuzzing
