/*
 * Builds each failure line in full before taking the mutex, then writes and flushes it under the
 * lock.
 */
#include "app/failure_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace vl {
namespace {

// Every control byte, newline, tab and DEL included, becomes a space; bytes of 0x80 and above stay
// as they are, so UTF-8 text is kept.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::mutex g_line;

}  // namespace

void log_failure(std::string_view what, std::string_view code, std::string_view detail) {
  std::string line = "velmora-launcher: " + one_line(what) + " failed: " + one_line(code);
  if (!detail.empty()) line += ": " + one_line(detail);
  line += "\n";
  std::lock_guard lock(g_line);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vl
