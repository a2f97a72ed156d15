// What one subsystem asks of another at run time. The subsystems never reach for each other: the command
// layer builds these and hands them in.
#pragma once

#include "update/check.hpp"

namespace vl {

// Check's failure step: the reports' failure report on a failed manifest fetch, and the resending of a
// pending one after a good check.
CheckFailureStep check_failure_reports();

}  // namespace vl
