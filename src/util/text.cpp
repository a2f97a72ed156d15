/*
 * UTF-8 and ASCII text helpers built on one strict UTF-8 decoder, which trimming, validation and
 * repair all walk the text with, plus ASCII case folding. The decoder answers a code point with
 * its byte length, or 0, and each caller picks what 0 means: trimming stops, validation fails,
 * repair replaces one byte.
 */
#include "util/text.hpp"

#include <cstdint>

namespace vl {
namespace {

bool is_ws(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

size_t utf8_decode(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only
  // values past U+10FFFF, so they fail here at once.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  // A sequence cut short by the end of the text fails instead of reading past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below min 0x800, so this overlong form fails; ED A0 80 gives
  // 0xD800, a surrogate, and fails too.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

std::string_view trim_ws(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp;
    size_t n = utf8_decode(s, start, &cp);
    if (n == 0 || !is_ws(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the last character's lead byte; decoding must then end
    // exactly at end, or the tail is no single valid character and trimming stops.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    uint32_t cp;
    size_t n = utf8_decode(s, k, &cp);
    if (n != end - k || !is_ws(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string_view trim_ascii(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  // first exists, so find_last_not_of cannot be npos here.
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8_decode(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8_decode(s, i, &cp);
    // Each bad byte alone becomes one U+FFFD and decoding resumes at the next byte, so the
    // cut-short pair E2 82 at the end gives two replacements.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vl
