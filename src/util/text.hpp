// Small text helpers shared across the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl {

// Trims Unicode white space (ASCII blanks and controls 9–13, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from both ends of a UTF-8 text.
std::string_view trim_ws(std::string_view s);

// Trims the bytes in `chars` (by default the ASCII white space) from both ends, for texts whose format
// names its own blanks.
std::string_view trim_ascii(std::string_view s, std::string_view chars = " \t\n\v\f\r");

bool is_valid_utf8(std::string_view s);

// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()) into `cp` and answers its length; 0 when it
// is no valid sequence (a stray or cut-short byte, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_decode(std::string_view s, size_t i, uint32_t* cp);

// ASCII-only lower case; other bytes are left as they are.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// A UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace vl
