// The Wine session of the tests' shared prefix: Windows clients of one test run in a session of their own.
#pragma once

#include <filesystem>

namespace vl::test {

// Waits until no Wine session runs in `prefix` (a failure of the test when it cannot tell).
void wait_for_no_wine_session(const std::filesystem::path& prefix);

// Ends the test's Wine session once its clients are gone, rather than leaving the next test to wait for it
// to wind down on its own: the server ends its services and writes the registry as it stops.
void end_wine_session(const std::filesystem::path& prefix);

}  // namespace vl::test
