// A number as the whole text, read by the record reader and by the C library's own conversion side by side:
// an integer that fits 64 bits is that integer, anything else the double strtod gives, bit for bit, and a text
// is refused only where that double would be infinite.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace {

// The JSON number grammar, the whole text: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

[[noreturn]] void fail(const std::string& text, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!is_json_number(text)) return 0;
  // The program never sets a locale: strtod reads "." as the decimal point.
  errno = 0;
  const double expected = std::strtod(text.c_str(), nullptr);
  const bool integer = text.find_first_of(".eE") == std::string::npos;
  const auto raw = vl::json::from_text<vl::json::RawValue>(text);
  if (!raw) {
    if (!std::isinf(expected)) fail(text, "refused a number a double holds");
    return 0;
  }
  if (std::isinf(expected)) fail(text, "read a number past the largest double");
  if (integer) {
    errno = 0;
    if (text[0] == '-') {
      const long long v = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0 && v != 0 && vl::json::from_text<int64_t>(text) != v) fail(text, "a 64-bit integer read wrong");
    } else {
      const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0 && vl::json::from_text<uint64_t>(text) != v) fail(text, "a 64-bit integer read wrong");
    }
  }
  const auto d = vl::json::from_text<double>(text);
  if (!d) fail(text, "refused as a double");
  if (std::memcmp(&*d, &expected, sizeof expected) != 0 && !(integer && *d == expected))
    fail(text, "read as another double");
  const auto again = vl::json::from_text<double>(raw->text);
  if (!again || std::memcmp(&*again, &*d, sizeof *d) != 0) fail(text, "written as a text that reads another double");
  return 0;
}
