// The record reader's rules, shown on small records of the same shapes the launcher reads.
#include <gtest/gtest.h>

#include "util/json.hpp"

namespace {

struct Inner {
  std::string a;
  std::vector<std::string> list;
};
struct Outer {
  std::string name;
  bool flag = false;
  uint16_t port = 0;
  Inner inner;
  std::optional<std::string> note;
};

}  // namespace

namespace vl::json {
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(req("a", &Inner::a), opt("list", &Inner::list));
};
template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(req("name", &Outer::name), opt("flag", &Outer::flag),
                                                 req("port", &Outer::port), req("inner", &Outer::inner),
                                                 opt("note", &Outer::note));
};
}  // namespace vl::json

namespace {

using vl::json::from_text;
using vl::json::to_text;

struct ReadCase {
  const char* text;
  const char* expected;  // the compact text written back, or the error
};

TEST(JsonRecords, ReadsOrNamesTheFault) {
  const ReadCase cases[] = {
        ReadCase{R"({"name":"x","port":1,"inner":{"a":"b"}})",
                 R"({"name":"x","flag":false,"port":1,"inner":{"a":"b","list":[]},"note":null})"},
        // unknown keys are skipped with whatever value they hold
        ReadCase{R"({"zz":{"deep":[1,{"q":null}]},"name":"x","port":1,"inner":{"a":"b","extra":true}})",
                 R"({"name":"x","flag":false,"port":1,"inner":{"a":"b","list":[]},"note":null})"},
        ReadCase{R"({"name":"x","port":1,"inner":{"a":"b"},"name":"y"})", "duplicate field `name` at line 1 column 40"},
        ReadCase{R"({"name":"x","inner":{"a":"b"}})", "missing field `port` at line 1 column 30"},
        ReadCase{"{\n  \"name\": \"x\",\n  \"port\": 1\n}", "missing field `inner` at line 4 column 1"},
        // a record as an array of its fields in declaration order
        ReadCase{R"(["x",true,2,["b",["l"]],"n"])",
                 R"({"name":"x","flag":true,"port":2,"inner":{"a":"b","list":["l"]},"note":"n"})"},
        ReadCase{R"(["x",true])", "invalid length 2, expected struct Outer with 5 elements at line 1 column 10"},
        ReadCase{R"(["x",true,2,["b"],null,7])", "trailing characters at line 1 column 24"},
        ReadCase{R"({"name":"x","port":1,"inner":"b"})", R"(invalid type: string "b", expected struct Inner at line 1 column 30)"},
        ReadCase{R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
        ReadCase{R"({"name":null,"port":1,"inner":{"a":"b"}})", "invalid type: null, expected a string at line 1 column 9"},
        ReadCase{R"({"name":"x","flag":1,"port":1,"inner":{"a":"b"}})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
        ReadCase{R"({"name":"x","port":1,"inner":{"a":"b"}} {})", "trailing characters at line 1 column 41"},
        ReadCase{R"({"name":"x","port":1,"inner":{"a":"b"}}   )",
                 R"({"name":"x","flag":false,"port":1,"inner":{"a":"b","list":[]},"note":null})"},
        ReadCase{R"({"name":"x","port":1,)", "EOF while parsing a value at line 1 column 21"},
        ReadCase{"", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"[\"x\",true", "EOF while parsing a value at line 1 column 9"}};
  for (const auto& c : cases) {
    auto r = from_text<Outer>(c.text);
    EXPECT_EQ(r ? to_text(*r) : r.error(), c.expected) << c.text;
  }
}

struct IntCase {
  const char* text;
  bool ok;
};

template <class T>
void expect_ints(std::initializer_list<IntCase> cases) {
  for (const auto& c : cases) {
    auto r = from_text<T>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error());
    if (r) {
      EXPECT_EQ(to_text(*r), c.text);
    }
  }
}

TEST(JsonIntegers, RangesAreExact) {
  expect_ints<uint16_t>({{"0", true}, {"65535", true}, {"65536", false}, {"-1", false}, {"1.0", false}, {"\"1\"", false}});
  expect_ints<uint32_t>({{"4294967295", true}, {"4294967296", false}, {"-5", false}});
  expect_ints<uint64_t>({{"18446744073709551615", true}, {"18446744073709551616", false}, {"-1", false}});
  expect_ints<int32_t>({{"-2147483648", true}, {"2147483647", true}, {"2147483648", false}, {"-2147483649", false}});
  EXPECT_EQ(from_text<uint16_t>("70000").error(), "invalid value: integer `70000`, expected u16 at line 1 column 1");
  EXPECT_EQ(from_text<uint16_t>("1.5").error(), "invalid type: floating point `1.5`, expected u16 at line 1 column 1");
}

TEST(JsonText, InvalidUtf8AndEscapes) {
  EXPECT_FALSE(from_text<std::string>("\"\xff\"").has_value());
  EXPECT_EQ(*from_text<std::string>(R"("a\n\u00e9\"")"), "a\n\xC3\xA9\"");
  // Text after the value, even a stray NUL, is refused.
  EXPECT_FALSE(from_text<std::string>(std::string("\"a\"\0x", 5)).has_value());
}

TEST(JsonWriter, KeepsOrderAndEscapes) {
  Outer o{"q\"\n", true, 9, {"é", {"1", "2"}}, std::nullopt};
  EXPECT_EQ(to_text(o), R"({"name":"q\"\n","flag":true,"port":9,"inner":{"a":"é","list":["1","2"]},"note":null})");
  auto back = from_text<Outer>(to_text(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, o.name);
}

TEST(JsonRaw, KeepsAnyValueCompact) {
  auto r = from_text<vl::json::RawValue>(R"( { "a" : [1, 2.5, "x", null, {"b": false}] } )");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, R"({"a":[1,2.5,"x",null,{"b":false}]})");
}

}  // namespace
