// How this platform's error numbers fall into the launcher's failure classes. One table each for file
// failures and for socket failures; everything above the platform layer asks these questions only.
#pragma once

#include <cstdint>
#include <string>

namespace vl::platform {

enum class FileFailure { Space, InUse, Disk, Other };

FileFailure classify_file_error(int os_error);
// The system's message for an error number.
std::string os_error_message(int os_error);

// Socket error numbers as they appear after "os error " in a network failure's text.
bool is_name_resolution_error(int64_t n);  // host not found, try again, no recovery, no data
bool is_security_error(int64_t n);         // TLS / certificate failures reported by number
bool is_access_refused_error(int64_t n);   // a firewall or policy refused the socket
bool is_connection_reset_error(int64_t n);
bool is_connection_aborted_error(int64_t n);

}  // namespace vl::platform
