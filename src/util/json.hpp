// JSON records: one strict reader for every record the launcher reads, and compact writers that keep
// key order.
//
// Reading rules, shared by every record: keys are matched exactly; a key that is no field is skipped with
// its value; a key given twice is "duplicate field `k`"; a missing required key is "missing field `k`";
// defaulted fields keep the value the record's default constructor gives them; a record may also be given
// as an array of its fields in declaration order; nothing but white space may follow the value. A number
// is read as the integer it names when it has no fraction or exponent and fits 64 bits, else as the double
// nearest to it (zero of its sign when closer to zero than any double; past the largest double it is an
// error); the writers give that double back as the shortest text naming it. Every error names the line and
// column where it was found.
//
// A record opts in by specialising `Record<T>` with its name and field list:
//
//   template <> struct json::Record<Local> {
//     static constexpr std::string_view name = "Local";
//     static constexpr auto fields = std::make_tuple(json::req("pastaJogo", &Local::pastaJogo), ...);
//   };
//
// A field may be `omit_empty` (an optional left out of the text while empty) or `req_as<C>` (read and written
// by codec C). Types that need another form specialise `Codec<T>` (static read(Parser&) and template
// write(W&, v)).
//
// The text is tokenized by RapidJSON's SAX reader into a flat tape, which the codecs then walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "util/big_buffer.hpp"

namespace vl::json {

template <class T>
using Result = std::expected<T, std::string>;

enum class Tok : uint8_t {
  Null,
  False,
  True,
  Int,
  Uint,
  Double,
  String,
  Key,
  ObjStart,
  ObjEnd,
  ArrStart,
  ArrEnd,
  Error,
  End
};

// 16 bytes a token: a manifest of 100,000 files makes well over a million of them.
struct Token {
  Tok kind;
  uint32_t end = 0;  // offset in the text up to and including the token's first character
  union {
    int64_t i;   // Int: a negative integer
    uint64_t u;  // Uint: a non-negative integer
    double d;
    struct {
      uint32_t off, len;  // String / Key: where the decoded text lies in the parser's own copy
    } s;
    uint64_t count;  // ArrStart, ObjStart: the number of elements, of members
  };
};

// The deepest nesting of arrays and objects any JSON text may have; deeper text is a reader error.
inline constexpr size_t MAX_DEPTH = 512;

// Walks the token tape of one JSON text. Not thread-safe; `text` must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text);

  // The decoded text of a String or Key token.
  std::string_view str(const Token& t) const { return {text_.data() + t.s.off, t.s.len}; }

  const Token& peek() const { return tape_[pos_]; }
  const Token& next() { return pos_ + 1 < tape_.size() ? tape_[pos_++] : tape_[pos_]; }

  // The error text for a failure found at `t`: the message followed by " at line L column C".
  std::string error_at(const Token& t, std::string_view message) const;
  // The syntax error carried by an Error token.
  std::string syntax_error(const Token& t) const;
  // "invalid type: <what t is>, expected <expected>" at t.
  std::string invalid_type(const Token& t, std::string_view expected) const;
  // Skips one whole value (object and array included). Fails only on a syntax error inside it.
  Result<void> skip_value();
  // Back to the first token, to walk the text again.
  void rewind() { pos_ = 0; }
  // After the root value: only white space may remain.
  Result<void> finish();
  // The whole text is one JSON value and white space.
  bool valid() const { return tape_.back().kind == Tok::End && trailing_at_ == std::string::npos; }

 private:
  std::vector<char, BigAllocator<char>> text_;  // mutable copy, NUL-ended: strings are decoded in place
  std::string_view original_;                   // for line and column
  std::vector<Token, BigAllocator<Token>> tape_;
  size_t pos_ = 0;
  std::string syntax_message_;
  size_t trailing_at_ = std::string::npos;
};

template <class T>
struct Codec;

template <class T>
struct Record;  // specialised by each record type

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::name)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One field of a record: its key, its member, whether reading requires it, whether writing leaves it out
// while it holds no value (std::optional members only), and the codec that reads and writes it.
template <class T, class M, class C = Codec<M>>
struct Field {
  using codec = C;
  std::string_view key;
  M T::*member;
  bool required;
  bool omit_empty = false;
};
template <class T, class M>
constexpr Field<T, M> req(std::string_view key, M T::*member) {
  return {key, member, true};
}
template <class T, class M>
constexpr Field<T, M> opt(std::string_view key, M T::*member) {
  return {key, member, false};
}
// An optional field written only when it holds a value (its key left out otherwise); not required to read.
template <class T, class M>
constexpr Field<T, M> omit_empty(std::string_view key, M T::*member) {
  return {key, member, false, true};
}
// A required field read and written by codec C instead of its type's own.
template <class C, class T, class M>
constexpr Field<T, M, C> req_as(std::string_view key, M T::*member) {
  return {key, member, true};
}

// ---- numbers -------------------------------------------------------------------------------------

// The shortest text that reads back as `v` (laid out as the writers lay out numbers: "1e23", "0.1", "5.0"),
// written into `out` (at least 40 bytes); its length. None for a value that is not finite.
std::optional<size_t> shortest_double(double v, char* out);

// Writes a double as that shortest text. The writers' own digits are at times longer than needed
// (9.999999999999999e22 for 1e23): a document read and written back would change its text.
template <class W>
void write_double(W& w, double v) {
  char buf[48];
  if (auto n = shortest_double(v, buf))
    w.RawValue(buf, *n, rapidjson::kNumberType);
  else
    w.Double(v);
}

// ---- primitive codecs ----------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static Result<bool> read(Parser& p);
  template <class W>
  static void write(W& w, bool v) {
    w.Bool(v);
  }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(Parser& p);
  template <class W>
  static void write(W& w, const std::string& v) {
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  }
};

template <>
struct Codec<double> {
  static Result<double> read(Parser& p);
  template <class W>
  static void write(W& w, double v) {
    write_double(w, v);
  }
};

// A 32-bit float, written as the shortest text that reads back as that float (as fmt writes it: "0.1", "12.5",
// "3e-05"). Read as the nearest double, which must lie within the float's range.
template <>
struct Codec<float> {
  static Result<float> read(Parser& p);
  template <class W>
  static void write(W& w, float v) {
    char buf[32];
    const size_t n = format_float(v, buf);
    if (n)
      w.RawValue(buf, n, rapidjson::kNumberType);
    else
      w.Null();
  }
  // The text of a finite float into `out` (at least 32 bytes); its length, 0 for one that is not finite.
  static size_t format_float(float v, char* out);
};

// Integers are range-checked exactly; the expectation names the width as "u16", "i32", ….
Result<uint64_t> read_unsigned(Parser& p, uint64_t max, std::string_view name);
Result<int64_t> read_signed(Parser& p, int64_t min, int64_t max, std::string_view name);

#define VL_JSON_UNSIGNED(T, NAME)                                                            \
  template <>                                                                                \
  struct Codec<T> {                                                                          \
    static Result<T> read(Parser& p) {                                                       \
      auto v = read_unsigned(p, static_cast<uint64_t>(std::numeric_limits<T>::max()), NAME); \
      if (!v) return std::unexpected(v.error());                                             \
      return static_cast<T>(*v);                                                             \
    }                                                                                        \
    template <class W>                                                                       \
    static void write(W& w, T v) {                                                           \
      w.Uint64(v);                                                                           \
    }                                                                                        \
  };
#define VL_JSON_SIGNED(T, NAME)                                                                    \
  template <>                                                                                      \
  struct Codec<T> {                                                                                \
    static Result<T> read(Parser& p) {                                                             \
      auto v = read_signed(p, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), NAME); \
      if (!v) return std::unexpected(v.error());                                                   \
      return static_cast<T>(*v);                                                                   \
    }                                                                                              \
    template <class W>                                                                             \
    static void write(W& w, T v) {                                                                 \
      w.Int64(v);                                                                                  \
    }                                                                                              \
  };
VL_JSON_UNSIGNED(uint8_t, "u8")
VL_JSON_UNSIGNED(uint16_t, "u16")
VL_JSON_UNSIGNED(uint32_t, "u32")
VL_JSON_UNSIGNED(uint64_t, "u64")
VL_JSON_SIGNED(int32_t, "i32")
VL_JSON_SIGNED(int64_t, "i64")
#undef VL_JSON_UNSIGNED
#undef VL_JSON_SIGNED

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Parser& p) {
    if (p.peek().kind == Tok::Null) {
      p.next();
      return std::optional<T>{};
    }
    auto v = Codec<T>::read(p);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.Null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Parser& p) {
    const Token& t = p.next();
    if (t.kind == Tok::Error) return std::unexpected(p.syntax_error(t));
    if (t.kind != Tok::ArrStart) return std::unexpected(p.invalid_type(t, "a sequence"));
    std::vector<T> out;
    out.reserve(t.count);
    while (p.peek().kind != Tok::ArrEnd) {
      if (p.peek().kind == Tok::Error) return std::unexpected(p.syntax_error(p.peek()));
      auto v = Codec<T>::read(p);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    p.next();
    return out;
  }
  template <class W>
  static void write(W& w, const std::vector<T>& v) {
    w.StartArray();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.EndArray();
  }
};

// A map keeps the last value of a key given twice, as maps do.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Parser& p) {
    const Token& t = p.next();
    if (t.kind == Tok::Error) return std::unexpected(p.syntax_error(t));
    if (t.kind != Tok::ObjStart) return std::unexpected(p.invalid_type(t, "a map"));
    std::map<std::string, T> out;
    for (;;) {
      const Token& k = p.next();
      if (k.kind == Tok::ObjEnd) break;
      if (k.kind == Tok::Error) return std::unexpected(p.syntax_error(k));
      std::string key(p.str(k));
      auto v = Codec<T>::read(p);
      if (!v) return std::unexpected(v.error());
      // Files this program wrote list their keys in order: the hint makes each such insert constant time.
      out.insert_or_assign(out.end(), std::move(key), std::move(*v));
    }
    return out;
  }
  template <class W>
  static void write(W& w, const std::map<std::string, T>& v) {
    w.StartObject();
    for (const auto& [k, e] : v) {
      w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
      Codec<T>::write(w, e);
    }
    w.EndObject();
  }
};

// Any JSON value, kept as its compact text (for documents the launcher passes along unread).
struct RawValue {
  std::string text = "null";
  bool operator==(const RawValue&) const = default;
};
template <>
struct Codec<RawValue> {
  static Result<RawValue> read(Parser& p);
  template <class W>
  static void write(W& w, const RawValue& v) {
    w.RawValue(v.text.data(), v.text.size(), rapidjson::kObjectType);
  }
};

// The members of a JSON object in the order given, each value as its compact text; a key given twice is kept
// twice. For objects read by key rather than as a record (a command's arguments, a page's message).
struct Members {
  std::vector<std::pair<std::string, RawValue>> list;
  // The first member named `key`, or none.
  const RawValue* find(std::string_view key) const;
};
template <>
struct Codec<Members> {
  static Result<Members> read(Parser& p);
  template <class W>
  static void write(W& w, const Members& v) {
    w.StartObject();
    for (const auto& [k, e] : v.list) {
      w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
      Codec<RawValue>::write(w, e);
    }
    w.EndObject();
  }
};

// ---- records -------------------------------------------------------------------------------------

namespace detail {

template <class T, class Tuple, size_t... I>
Result<void> read_field_at(Parser& p, T& out, const Tuple& fields, size_t index, std::index_sequence<I...>) {
  Result<void> r;
  ((I == index ? (void)([&] {
     using C = typename std::remove_cvref_t<decltype(std::get<I>(fields))>::codec;
     auto v = C::read(p);
     if (v)
       out.*(std::get<I>(fields).member) = std::move(*v);
     else
       r = std::unexpected(std::move(v.error()));
   }())
               : void()),
   ...);
  return r;
}

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(size_t n, std::string_view record, size_t fields);

}  // namespace detail

template <class T>
requires is_record<T>::value struct Codec<T> {
  static constexpr auto& fields = Record<T>::fields;
  static constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

  static Result<T> read(Parser& p) {
    const Token& t = p.next();
    if (t.kind == Tok::Error) return std::unexpected(p.syntax_error(t));
    if (t.kind == Tok::ObjStart) return read_object(p);
    if (t.kind == Tok::ArrStart) return read_array(p);
    return std::unexpected(p.invalid_type(t, expected()));
  }

  template <class W>
  static void write(W& w, const T& v) {
    w.StartObject();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
    w.EndObject();
  }

  static std::string expected() { return "struct " + std::string(Record<T>::name); }

 private:
  template <class W, class F>
  static void write_field(W& w, const T& v, const F& f) {
    const auto& m = v.*(f.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value)
      if (f.omit_empty && !m) return;
    w.Key(f.key.data(), static_cast<rapidjson::SizeType>(f.key.size()));
    F::codec::write(w, m);
  }

  static bool required(size_t i) {
    bool r = false;
    size_t k = 0;
    std::apply([&](const auto&... f) { ((r = (k++ == i ? f.required : r)), ...); }, fields);
    return r;
  }
  static std::string_view key(size_t i) {
    std::string_view r;
    size_t k = 0;
    std::apply([&](const auto&... f) { ((r = (k++ == i ? f.key : r)), ...); }, fields);
    return r;
  }
  static size_t find(std::string_view k) {
    size_t i = 0, found = N;
    std::apply([&](const auto&... f) { ((found = (found == N && f.key == k ? i : found), ++i), ...); }, fields);
    return found;
  }

  static Result<T> read_object(Parser& p) {
    T out{};
    bool seen[N > 0 ? N : 1] = {};
    for (;;) {
      const Token& k = p.next();
      if (k.kind == Tok::ObjEnd) {
        for (size_t i = 0; i < N; ++i)
          if (!seen[i] && required(i)) return std::unexpected(p.error_at(k, detail::missing_field(key(i))));
        return out;
      }
      if (k.kind == Tok::Error) return std::unexpected(p.syntax_error(k));
      std::string_view name = p.str(k);
      size_t i = find(name);
      if (i == N) {
        if (auto r = p.skip_value(); !r) return std::unexpected(r.error());
        continue;
      }
      if (seen[i]) return std::unexpected(p.error_at(k, detail::duplicate_field(name)));
      seen[i] = true;
      if (auto r = detail::read_field_at(p, out, fields, i, std::make_index_sequence<N>{}); !r)
        return std::unexpected(r.error());
    }
  }

  static Result<T> read_array(Parser& p) {
    T out{};
    size_t i = 0;
    for (; i < N; ++i) {
      if (p.peek().kind == Tok::ArrEnd) break;
      if (p.peek().kind == Tok::Error) return std::unexpected(p.syntax_error(p.peek()));
      if (auto r = detail::read_field_at(p, out, fields, i, std::make_index_sequence<N>{}); !r)
        return std::unexpected(r.error());
    }
    const size_t given = i;
    for (; i < N; ++i)
      if (required(i)) return std::unexpected(p.error_at(p.peek(), detail::invalid_length(given, Record<T>::name, N)));
    const Token& end = p.next();
    if (end.kind == Tok::Error) return std::unexpected(p.syntax_error(end));
    if (end.kind != Tok::ArrEnd) return std::unexpected(p.error_at(end, "trailing characters"));
    return out;
  }
};

// ---- entry points --------------------------------------------------------------------------------

// Reads one value of type T from a whole text.
template <class T>
Result<T> from_text(std::string_view text) {
  Parser p(text);
  auto v = Codec<T>::read(p);
  if (!v) return std::unexpected(v.error());
  if (auto r = p.finish(); !r) return std::unexpected(r.error());
  return v;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The writers' output stream for large documents.
struct BigTextOut {
  using Ch = char;
  std::vector<char, BigAllocator<char>> text;
  void Put(char c) { text.push_back(c); }
  void Flush() {}
};

// Calls `use` with the compact text of a value (keys in declaration order) where the writer left it, without
// a copy; `size_hint` sizes the writer's buffer up front. For large documents.
template <class T, class F>
decltype(auto) with_text(const T& v, size_t size_hint, F&& use) {
  BigTextOut out;
  out.text.reserve(std::max<size_t>(size_hint, 256));
  rapidjson::Writer<BigTextOut> w(out);
  Codec<T>::write(w, v);
  return std::forward<F>(use)(std::string_view(out.text.data(), out.text.size()));
}

// Compact text of a value, keys in declaration order.
template <class T>
std::string to_text(const T& v) {
  return with_text(v, 0, [](std::string_view text) { return std::string(text); });
}

// Indented text (two blanks) of a value.
template <class T>
std::string to_pretty_text(const T& v) {
  rapidjson::StringBuffer buf;
  PrettyWriter w(buf);
  w.SetIndent(' ', 2);
  Codec<T>::write(w, v);
  return {buf.GetString(), buf.GetSize()};
}

// A JSON string literal for a text (quotes and escapes included).
std::string quote(std::string_view s);

}  // namespace vl::json
