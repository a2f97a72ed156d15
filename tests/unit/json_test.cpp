// The record reader's rules, shown on small records of the same shapes the launcher reads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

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

// Numbers at the edges of what a double holds, in every reader: the value is the one nearest to the text
// (zero of its sign below the smallest double), a magnitude past the largest double is refused where it
// starts, and what is written reads back as the same text.
TEST(JsonNumbers, EdgesOfTheDoubleReadExactly) {
  const std::string dbl_max_digits =
      "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045"
      "89535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423"
      "04583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";
  const struct {
    std::string text;
    const char* written;  // the compact text written back, or the start of the error
  } cases[] = {
      {"0e300", "0.0"},
      {"-0.0e284", "-0.0"},
      {"0e400", "0.0"},
      {"-0.000E+99999999999999999999", "-0.0"},
      {"0.0e-400", "0.0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"1e-99999999999999999999", "0.0"},
      {"2.4703282292062327e-324", "0.0"},
      {"2.4703282292062328e-324", "5e-324"},
      {"4.9406564584124654e-324", "5e-324"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"1.7976931348623158e308", "1.7976931348623157e308"},
      {dbl_max_digits, "1.7976931348623157e308"},
      {"1" + std::string(400, '0') + "e-400", "1.0"},
      {"0." + std::string(400, '0') + "1e401", "1.0"},
      {"1e400", "Number too big to be stored in double. at line 1 column 1"},
      {"-1e400", "Number too big to be stored in double. at line 1 column 1"},
      {"1.7976931348623159e308", "Number too big to be stored in double. at line 1 column 1"},
      {"1e99999999999999999999", "Number too big to be stored in double. at line 1 column 1"},
      {dbl_max_digits + "0", "Number too big to be stored in double. at line 1 column 1"},
      // integers that fit 64 bits stay integers; past them they are doubles
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9223372036854776000.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709552000.0"},
      {"100000000000000000000000", "1e23"},
      // numbers among other values; texts that look like numbers are left alone
      {R"(["0e400",0e400,{"a":[-0e999,1e-999,7]}])", R"(["0e400",0.0,{"a":[-0.0,0.0,7]}])"},
      {"[0e400,\n 1e400]", "Number too big to be stored in double. at line 2 column 2"},
      {"[0e400,{1e5:1}]", "Missing a name for object member. at line 1 column 9"},
      {"[0e400,0e400x]", "Missing a comma or ']' after an array element. at line 1 column 13"},
  };
  for (const auto& c : cases) {
    const auto raw = from_text<vl::json::RawValue>(c.text);
    const std::string got = raw ? raw->text : raw.error();
    EXPECT_TRUE(got.starts_with(c.written)) << c.text << " -> " << got;
    rapidjson::Document doc;
    const auto read = vl::json::read_document(doc, c.text);
    ASSERT_EQ(read.has_value(), raw.has_value()) << c.text;
    if (!raw) {
      EXPECT_EQ(read.error(), raw.error());
      continue;
    }
    EXPECT_EQ(vl::json::sorted_text(doc), raw->text) << c.text;
    EXPECT_EQ(from_text<vl::json::RawValue>(raw->text)->text, raw->text) << c.text;
    if (doc.IsNumber()) {
      const auto d = from_text<double>(c.text);
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(std::signbit(*d), std::signbit(doc.GetDouble())) << c.text;
      EXPECT_EQ(*d, doc.GetDouble()) << c.text;
      EXPECT_EQ(*from_text<double>(raw->text), *d) << c.text;
    }
  }
  // Integers read as integers by the record reader, at both ends of each width.
  EXPECT_EQ(*from_text<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*from_text<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(from_text<int64_t>("-9223372036854775809").has_value());
  rapidjson::Document doc;
  ASSERT_TRUE(vl::json::parse_document(doc, "[-9223372036854775808,18446744073709551615,0e300]"));
  EXPECT_EQ(doc[0].GetInt64(), INT64_MIN);
  EXPECT_EQ(doc[1].GetUint64(), UINT64_MAX);
  EXPECT_TRUE(doc[2].IsDouble());
}

// Every double, written and read again, is the same double: random bit patterns over the whole range.
TEST(JsonNumbers, EveryDoubleSurvivesWriteAndRead) {
  std::mt19937_64 bits(29);
  for (int i = 0; i < 200000; ++i) {
    const double v = std::bit_cast<double>(bits());
    if (!std::isfinite(v)) continue;
    const std::string text = to_text(v);
    const auto back = from_text<double>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v)) << text;
  }
}

// Floats are written as their own shortest text, not as the double they widen to (0.1f is not
// 0.10000000149011612), and read back as the same float.
TEST(JsonNumbers, FloatsWriteTheirShortestText) {
  const struct {
    float v;
    const char* written;
  } cases[] = {{0.0f, "0"},
               {0.1f, "0.1"},
               {12.5f, "12.5"},
               {100.0f, "100"},
               {3.3e-5f, "3.3e-05"},
               {1e16f, "1e+16"},
               {3.4028235e38f, "3.4028235e+38"},
               {-2.75f, "-2.75"}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.v), c.written);
    const auto back = from_text<float>(c.written);
    ASSERT_TRUE(back) << c.written << ": " << back.error();
    EXPECT_EQ(*back, c.v) << c.written;
  }
  EXPECT_EQ(to_text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_FALSE(from_text<float>("3.4028236e38").has_value());
}

// An object read by key keeps its members in order, a key given twice twice, and each value as compact
// text that reads back as that value.
TEST(JsonMembers, KeepOrderDuplicatesAndValues) {
  auto m = from_text<vl::json::Members>(R"( {"b": [1, 2.50, {"x": null}], "a": "t", "b": 1e23, "c": 0e400} )");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(to_text(*m), R"({"b":[1,2.5,{"x":null}],"a":"t","b":1e23,"c":0.0})");
  ASSERT_NE(m->find("b"), nullptr);
  EXPECT_EQ(m->find("b")->text, R"([1,2.5,{"x":null}])");
  EXPECT_EQ(m->find("z"), nullptr);
  for (const char* not_an_object : {"[]", "\"a\"", "{\"a\":}", ""})
    EXPECT_FALSE(from_text<vl::json::Members>(not_an_object).has_value()) << not_an_object;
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
