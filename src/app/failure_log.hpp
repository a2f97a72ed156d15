// One line on standard error for every failure nobody else sees written down: a command that answered an
// error, a background task that ended in one. The launcher keeps no log file; this is what a person who
// starts it from a terminal, or reads the session's journal, has to go by.
//
// A line names what failed, the error's code and its detail; never arguments, so never a password, a hash
// or a log-in token. Control characters become blanks, so one failure is always one line.
//
// Thread-safe: lines from several threads never interleave.
#pragma once

#include <string_view>

namespace vl {

// "velmora-launcher: <what> failed: <code>: <detail>"; the detail part is left out when it is empty.
void log_failure(std::string_view what, std::string_view code, std::string_view detail);

}  // namespace vl
