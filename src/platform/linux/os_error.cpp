#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace vl::platform {

FileFailure classify_file_error(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return FileFailure::Space;
    case EBUSY:
    case ETXTBSY: return FileFailure::InUse;
    case EACCES:
    case EPERM:
    case EROFS: return FileFailure::Disk;
    default: return FileFailure::Other;
  }
}

std::string os_error_message(int e) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* msg = strerror_r(e, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("Unknown error");
}

// Name resolution failures carry no number here: the HTTP client reports them as a resolve failure,
// whose text names it (see the HTTP client). Likewise TLS failures are recognised by their text.
bool is_name_resolution_error(int64_t) { return false; }
bool is_security_error(int64_t) { return false; }
bool is_access_refused_error(int64_t n) { return n == EACCES || n == EPERM; }
bool is_connection_reset_error(int64_t n) { return n == ECONNRESET; }
bool is_connection_aborted_error(int64_t n) { return n == ECONNABORTED; }

}  // namespace vl::platform
