// The one UTF-8 decoder the text helpers and the accounts share.
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace {

TEST(Utf8Decode, AnswersTheLengthOrZero) {
  struct Case {
    std::string_view bytes;
    size_t length;
    uint32_t cp;  // when valid
  };
  const Case cases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\xC3(", 0, 0},             // not a continuation byte
      {"\x80", 0, 0},              // a stray continuation byte
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(vl::utf8_decode(c.bytes, 0, &cp), c.length) << testing::PrintToString(std::string(c.bytes));
    if (c.length > 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  // Decoding starts where it is told and reads no further than the text.
  uint32_t cp = 0;
  EXPECT_EQ(vl::utf8_decode(std::string_view("x\xC3\xA9\xE2", 4), 1, &cp), 2u);
  EXPECT_EQ(vl::utf8_decode(std::string_view("x\xC3\xA9\xE2", 4), 3, &cp), 0u);
}

}  // namespace
