// The record reader's rules, shown on small records of the same shapes the launcher reads.
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/json_dom.hpp"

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
// Optional fields that are left out while empty.
struct Sparse {
  std::string id;
  std::optional<std::string> why;
  std::optional<uint16_t> n;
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
  static constexpr auto fields =
      std::make_tuple(req("name", &Outer::name), opt("flag", &Outer::flag), req("port", &Outer::port),
                      req("inner", &Outer::inner), opt("note", &Outer::note));
};
template <>
struct Record<Sparse> {
  static constexpr std::string_view name = "Sparse";
  static constexpr auto fields =
      std::make_tuple(req("id", &Sparse::id), omit_empty("why", &Sparse::why), omit_empty("n", &Sparse::n));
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
      ReadCase{R"({"name":"x","port":1,"inner":"b"})",
               R"(invalid type: string "b", expected struct Inner at line 1 column 30)"},
      ReadCase{R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      ReadCase{R"({"name":null,"port":1,"inner":{"a":"b"}})",
               "invalid type: null, expected a string at line 1 column 9"},
      ReadCase{R"({"name":"x","flag":1,"port":1,"inner":{"a":"b"}})",
               "invalid type: integer `1`, expected a boolean at line 1 column 20"},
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

// Left-out keys are written only when they hold a value; reading takes them absent, null or given.
TEST(JsonRecords, EmptyOptionalFieldsAreLeftOut) {
  const ReadCase cases[] = {
      ReadCase{R"({"id":"a"})", R"({"id":"a"})"},
      ReadCase{R"({"id":"a","why":null,"n":null})", R"({"id":"a"})"},
      ReadCase{R"({"n":7,"id":"a"})", R"({"id":"a","n":7})"},
      ReadCase{R"({"id":"a","why":"w","n":65535})", R"({"id":"a","why":"w","n":65535})"},
      ReadCase{R"({"id":"a","n":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 15"},
      ReadCase{R"({"why":"w"})", "missing field `id` at line 1 column 11"}};
  for (const auto& c : cases) {
    auto r = from_text<Sparse>(c.text);
    EXPECT_EQ(r ? to_text(*r) : r.error(), c.expected) << c.text;
  }
}

TEST(JsonIntegers, RangesAreExact) {
  expect_ints<uint16_t>(
      {{"0", true}, {"65535", true}, {"65536", false}, {"-1", false}, {"1.0", false}, {"\"1\"", false}});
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

// Every text the reader hands on is UTF-8: a \u escape that names half of a surrogate pair is refused,
// whether the other half is missing, out of order or the wrong kind.
TEST(JsonText, UnpairedSurrogateEscapesAreRefused) {
  for (std::string_view bad : {R"("\udc00")", R"("\ud800")", R"("a\ud800b")", R"("\ud800\u0041")", R"("\udc00\ud800")",
                               R"("\ud800\ud800")", R"({"\udfff":1})", R"(["x","\uDBFF"])"}) {
    auto r = from_text<vl::json::RawValue>(bad);
    ASSERT_FALSE(r.has_value()) << bad << " read as " << r->text;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  EXPECT_EQ(*from_text<std::string>(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(*from_text<std::string>(R"("\ud7ff\ue000")"), "\xED\x9F\xBF\xEE\x80\x80");
}

// Nesting is bounded: a deep text is a reader error, never a crash, for every way JSON is read.
TEST(JsonText, DeepNestingIsAReaderErrorNotACrash) {
  const std::string deep_arrays(100000, '[');
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  for (const std::string* text : std::vector<const std::string*>{&deep_arrays, &deep_objects}) {
    auto r = from_text<vl::json::RawValue>(*text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("nested too deeply (more than 512 levels) at line 1 column "), std::string::npos)
        << r.error();
    EXPECT_FALSE(from_text<Outer>(*text).has_value());
    rapidjson::Document d;
    EXPECT_FALSE(vl::json::parse_document(d, *text));
  }
  // Closed deep text too, and as far as the limit it reads.
  const std::string closed = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(from_text<vl::json::RawValue>(closed).has_value());
  const size_t ok = vl::json::MAX_DEPTH;
  const std::string at_limit = std::string(ok, '[') + std::string(ok, ']');
  EXPECT_EQ(from_text<vl::json::RawValue>(at_limit)->text, at_limit);
  rapidjson::Document d;
  EXPECT_TRUE(vl::json::parse_document(d, at_limit));
  EXPECT_FALSE(from_text<vl::json::RawValue>("[" + at_limit + "]").has_value());
}

// Numbers read with full precision: each decimal text names the double nearest to it, and writing that double
// gives back a text that names it again, so nothing drifts however often a value is read and written.
TEST(JsonNumbers, ReadExactlyAndWrittenBackUnchanged) {
  const struct {
    const char* text;
    double value;
    const char* written;
  } cases[] = {{"1e23", 1e23, "1e23"},
               {"8.41e21", 8.41e21, "8.41e21"},
               {"0.1", 0.1, "0.1"},
               {"1.3927926388013963e-143", 1.3927926388013963e-143, "1.3927926388013963e-143"},
               {"9.5998012756364456e-283", 9.5998012756364456e-283, "9.599801275636446e-283"},
               {"-0.0", -0.0, "-0.0"},
               {"5.0", 5.0, "5.0"},
               {"1e21", 1e21, "1e21"},
               {"1e20", 1e20, "100000000000000000000.0"},
               {"0.000001", 0.000001, "0.000001"},
               {"1e-7", 1e-7, "1e-7"},
               {"2.2250738585072014e-308", 2.2250738585072014e-308, "2.2250738585072014e-308"},
               {"5e-324", 5e-324, "5e-324"},
               {"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e308"},
               {"9007199254740993.0", 9007199254740992.0, "9007199254740992.0"},
               {"123456789012345678901234567890", 123456789012345678901234567890.0, "1.2345678901234568e29"}};
  for (const auto& c : cases) {
    auto d = from_text<double>(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.value) << c.text;
    auto raw = from_text<vl::json::RawValue>(c.text);
    ASSERT_TRUE(raw) << c.text;
    EXPECT_EQ(raw->text, c.written);
    EXPECT_EQ(from_text<vl::json::RawValue>(raw->text)->text, c.written);
    rapidjson::Document doc;
    ASSERT_TRUE(vl::json::parse_document(doc, c.text));
    EXPECT_EQ(doc.GetDouble(), c.value) << c.text;
  }
}

TEST(JsonDocument, RefusalNamesTheFault) {
  rapidjson::Document d;
  auto ok = vl::json::read_document(d, R"( {"a":[1,2]} )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(d["a"][1].GetInt(), 2);
  const struct {
    std::string text, error;
  } refused[] = {{"", "EOF while parsing a value at line 1 column 0"},
                 {"{\"a\":\n tru}", "Invalid value. at line 2 column 5"},
                 {"[1] 2", "trailing characters at line 1 column 5"},
                 {R"(["a\udc00b"])", "unpaired surrogate in a \\u escape at line 1 column "},
                 {"[\"\xc3\x28\"]", "Invalid encoding in string. at line 1 column "},
                 {std::string(600, '['), "nested too deeply (more than 512 levels) at line 1 column "}};
  for (const auto& c : refused) {
    auto r = vl::json::read_document(d, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_TRUE(d.IsNull());
  }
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
