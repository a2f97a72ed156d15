#include "util/json.hpp"

#include "util/json_dom.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace vl::json {
namespace {

// The value of a number's text (valid JSON grammar): an integer that fits 64 bits as Int or Uint ("-0" is
// the integer 0), anything else as the double nearest to it; a magnitude too small for a double reads as
// zero of its sign. False for a magnitude past the largest double.
bool read_number(std::string_view text, Token& t) {
  const bool minus = text[0] == '-';
  const std::string_view digits = text.substr(minus ? 1 : 0);
  if (digits.size() <= 20 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t v = 0;
    bool fits = true;
    for (char c : digits) fits = fits && !__builtin_mul_overflow(v, 10u, &v) && !__builtin_add_overflow(v, c - '0', &v);
    if (fits && (!minus || v == 0)) {
      t.kind = Tok::Uint;
      t.u = v;
      return true;
    }
    if (fits && v <= uint64_t{1} << 63) {
      t.kind = Tok::Int;
      t.i = static_cast<int64_t>(0 - v);
      return true;
    }
  }
  t.kind = Tok::Double;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t.d);
  if (ec == std::errc()) return true;
  // Out of range: past the largest double, or closer to zero than the smallest. Which one shows in the
  // decimal exponent of the leading digit, the digits before the point less the zeros after it plus the
  // exponent written; nothing near 1 is out of range, so its sign decides.
  int64_t magnitude = 0;
  size_t i = 0;
  while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') ++i;
  if (digits[0] != '0') {
    magnitude = static_cast<int64_t>(i);
  } else if (i < digits.size() && digits[i] == '.') {
    for (++i; i < digits.size() && digits[i] == '0'; ++i) --magnitude;
  }
  if (const size_t e = digits.find_first_of("eE"); e != std::string_view::npos) {
    size_t k = e + 1;
    const bool exp_minus = digits[k] == '-';
    if (digits[k] == '-' || digits[k] == '+') ++k;
    int64_t exp = 0;
    for (; k < digits.size(); ++k) exp = std::min<int64_t>(exp * 10 + (digits[k] - '0'), 1'000'000'000);
    magnitude += exp_minus ? -exp : exp;
  }
  if (magnitude > 0) return false;
  t.d = minus ? -0.0 : 0.0;
  return true;
}

// The reader refuses some numbers a double holds (a zero with a large exponent such as 0e400, a long integer
// part under a negative exponent) before it hands their text over. Each such number outside strings becomes a
// quoted text of the same length, which the tape builder knows for a number by the text as given; numbers
// too large for a double stay, for the reader to refuse. False when there was nothing to change.
bool disguise_numbers(std::span<char> text) {
  bool changed = false;
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && !digit(i)) {
      ++i;
      continue;
    }
    // One number as the reader takes it: sign, integer part, fraction, exponent.
    const size_t start = i;
    if (text[i] == '-') ++i;
    const size_t int_start = i;
    if (digit(i) && text[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    bool valid = i > int_start;
    const size_t int_digits = i - int_start;
    if (valid && i < text.size() && text[i] == '.') {
      ++i;
      valid = digit(i);
      while (digit(i)) ++i;
    }
    bool exponent = false;
    if (valid && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      valid = digit(i);
      while (digit(i)) ++i;
      exponent = true;
    }
    if (!valid || i - start < 3 || (!exponent && int_digits < 300)) continue;
    Token t{};
    if (!read_number({text.data() + start, i - start}, t)) continue;
    text[start] = '"';
    std::fill(text.data() + start + 1, text.data() + i - 1, '0');
    text[i - 1] = '"';
    changed = true;
  }
  return changed;
}

// Builds the token tape. Offsets come from the stream, so every token knows where it ends.
struct TapeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TapeBuilder> {
  std::vector<Token, BigAllocator<Token>>* tape;
  rapidjson::InsituStringStream* in;
  const char* base;
  std::string_view original;  // the text as given: numbers are read from it
  std::vector<size_t> open;   // tape index of each array and object still open
  size_t depth = 0;
  bool too_deep = false;
  bool bad_escape = false;
  // A refusal of our own (a number past the largest double, a number where a key belongs), with where it
  // lies; it replaces the reader's own "terminated" message.
  const char* refusal = nullptr;
  size_t refusal_at = 0;

  // Nesting is bounded so that no reader of the tape, nor any code that walks a value built from it,
  // needs more stack than a fixed amount, whatever a file or a peer sends.
  bool enter() {
    if (++depth <= MAX_DEPTH) return true;
    too_deep = true;
    return false;
  }
  // RapidJSON decodes a \u escape of a lone low surrogate (and nothing else that is not UTF-8) into the
  // three bytes ED B0..BF xx; the raw text itself was validated, so those bytes can only come from there.
  bool text_ok(const char* s, rapidjson::SizeType n) {
    for (rapidjson::SizeType i = 0; i + 1 < n; ++i)
      if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
        bad_escape = true;
        return false;
      }
    return true;
  }

  // RapidJSON's iterative reader reports values and closing brackets before its stream position moves past
  // them, and opening brackets after.
  Token& push(Tok k) {
    Token t{};
    t.kind = k;
    const bool opening = k == Tok::ObjStart || k == Tok::ArrStart;
    t.end = static_cast<uint32_t>(in->Tell() + (opening ? 0 : 1));
    tape->push_back(t);
    return tape->back();
  }
  // Literals are reported after they are read; step back to their first character.
  bool Null() {
    push(Tok::Null).end -= 4;
    return true;
  }
  bool Bool(bool b) {
    push(b ? Tok::True : Tok::False).end -= b ? 4 : 5;
    return true;
  }
  // The reader hands every number over as its text, which is converted here: its own conversion of long
  // or large numbers reads some of them wrong.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(static_cast<size_t>(s - base), n); }
  bool number(size_t at, size_t n) {
    Token t{};
    if (!read_number(original.substr(at, n), t)) {
      refusal = "Number too big to be stored in double.";
      refusal_at = at;
      return false;
    }
    Token& pushed = push(t.kind);
    const uint32_t end = pushed.end;
    pushed = t;
    pushed.end = end;
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    const size_t at = static_cast<size_t>(s - base) - 1;
    if (original[at] != '"') return number(at, n + 2);  // a number the retry disguised (see disguise_numbers)
    if (!text_ok(s, n)) return false;
    Token& t = push(Tok::String);
    t.s = {static_cast<uint32_t>(s - base), n};
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const size_t at = static_cast<size_t>(s - base) - 1;
    if (original[at] != '"') {
      refusal = "Missing a name for object member.";
      refusal_at = at;
      return false;
    }
    if (!text_ok(s, n)) return false;
    Token& t = push(Tok::Key);
    t.s = {static_cast<uint32_t>(s - base), n};
    return true;
  }
  bool StartObject() {
    if (!enter()) return false;
    open.push_back(tape->size());
    push(Tok::ObjStart).count = 0;
    return true;
  }
  bool EndObject(rapidjson::SizeType n) { return close(Tok::ObjEnd, n); }
  bool StartArray() {
    if (!enter()) return false;
    open.push_back(tape->size());
    push(Tok::ArrStart).count = 0;
    return true;
  }
  bool EndArray(rapidjson::SizeType n) { return close(Tok::ArrEnd, n); }
  bool close(Tok k, rapidjson::SizeType n) {
    --depth;
    (*tape)[open.back()].count = n;
    open.pop_back();
    push(k);
    return true;
  }
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string describe(const Parser& p, const Token& t) {
  switch (t.kind) {
    case Tok::Null: return "null";
    case Tok::False: return "boolean `false`";
    case Tok::True: return "boolean `true`";
    case Tok::Int: return fmt::format("integer `{}`", t.i);
    case Tok::Uint: return fmt::format("integer `{}`", t.u);
    case Tok::Double: return fmt::format("floating point `{}`", t.d);
    case Tok::String: return fmt::format("string {}", quote(p.str(t)));
    case Tok::ObjStart: return "map";
    case Tok::ArrStart: return "sequence";
    default: return "end of value";
  }
}

}  // namespace

std::optional<size_t> shortest_double(double v, char* out) {
  if (!std::isfinite(v)) return std::nullopt;
  char* p = out;
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  // The shortest digits that read back as v, as "d.ddde±x"; laid out again as the writer lays out its own.
  char sci[40];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (ec != std::errc()) return std::nullopt;
  int length = 0;
  const char* q = sci;
  for (; q < end && *q != 'e'; ++q)
    if (*q != '.') p[length++] = *q;
  int exponent = 0;
  if (q < end) std::from_chars(q + 1 + (q[1] == '+'), end, exponent);
  char* last = rapidjson::internal::Prettify(p, length, exponent - length + 1, 324);
  return static_cast<size_t>(last - out);
}

Parser::Parser(std::string_view text) : original_(text) {
  if (text.size() >= UINT32_MAX) {
    Token err{};
    err.kind = Tok::Error;
    syntax_message_ = "text too large";
    tape_.push_back(err);
    return;
  }
  text_.reserve(text.size() + 1);
  text_.assign(text.begin(), text.end());
  text_.push_back('\0');
  tape_.reserve(text.size() / 8 + 4);
  // The iterative reader keeps its own stack on the heap: the depth of the text never reaches the
  // thread's stack.
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::Reader reader;
  TapeBuilder b;
  rapidjson::InsituStringStream in(text_.data());
  auto parse = [&] {
    b = TapeBuilder{};
    b.tape = &tape_;
    b.in = &in;
    b.base = text_.data();
    b.original = original_;
    return reader.Parse<flags>(in, b);
  };
  rapidjson::ParseResult r = parse();
  // Once at most: the number the reader refused may be one a double holds. The first attempt decoded strings
  // in place, so the text is copied again before the numbers are disguised.
  if (r.Code() == rapidjson::kParseErrorNumberTooBig) {
    text_.assign(text.begin(), text.end());
    text_.push_back('\0');
    if (disguise_numbers({text_.data(), text.size()})) {
      tape_.clear();
      in = rapidjson::InsituStringStream(text_.data());
      r = parse();
    }
  }
  Token end{};
  if (r.IsError()) {
    end.kind = Tok::Error;
    end.end = static_cast<uint32_t>(std::min(r.Offset() + 1, original_.size()));
    if (r.Code() == rapidjson::kParseErrorDocumentEmpty) end.end = static_cast<uint32_t>(original_.size());
    syntax_message_ = r.Code() == rapidjson::kParseErrorDocumentEmpty ? "EOF while parsing a value"
                                                                      : rapidjson::GetParseError_En(r.Code());
    // An error that ends the text early reads better as what it is.
    if (r.Offset() >= original_.size() && r.Code() != rapidjson::kParseErrorDocumentEmpty)
      syntax_message_ = "EOF while parsing a value";
    if (b.too_deep) syntax_message_ = fmt::format("nested too deeply (more than {} levels)", MAX_DEPTH);
    if (b.bad_escape) syntax_message_ = "unpaired surrogate in a \\u escape";
    if (b.refusal) {
      syntax_message_ = b.refusal;
      end.end = static_cast<uint32_t>(b.refusal_at + 1);
    }
  } else {
    end.kind = Tok::End;
    size_t at = in.Tell();
    while (at < original_.size() && is_ws(original_[at])) ++at;
    end.end = static_cast<uint32_t>(at);
    if (at < original_.size()) trailing_at_ = at + 1;
  }
  tape_.push_back(end);
}

std::string Parser::error_at(const Token& t, std::string_view message) const {
  size_t off = std::min<size_t>(t.end, original_.size());
  size_t line = 1, col = 0;
  for (size_t i = 0; i < off; ++i) {
    if (original_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, col);
}

std::string Parser::syntax_error(const Token& t) const {
  if (t.kind == Tok::End) return error_at(t, "EOF while parsing a value");
  return error_at(t, syntax_message_);
}

std::string Parser::invalid_type(const Token& t, std::string_view expected) const {
  if (t.kind == Tok::Error || t.kind == Tok::End) return syntax_error(t);
  return error_at(t, fmt::format("invalid type: {}, expected {}", describe(*this, t), expected));
}

Result<void> Parser::skip_value() {
  int depth = 0;
  do {
    const Token& t = next();
    switch (t.kind) {
      case Tok::Error:
      case Tok::End: return std::unexpected(syntax_error(t));
      case Tok::ObjStart:
      case Tok::ArrStart: ++depth; break;
      case Tok::ObjEnd:
      case Tok::ArrEnd: --depth; break;
      default: break;
    }
  } while (depth > 0);
  return {};
}

Result<void> Parser::finish() {
  const Token& t = peek();
  if (t.kind == Tok::Error) return std::unexpected(syntax_error(t));
  if (trailing_at_ != std::string::npos) {
    Token at{};
    at.kind = Tok::End;
    at.end = static_cast<uint32_t>(trailing_at_);
    return std::unexpected(error_at(at, "trailing characters"));
  }
  return {};
}

Result<bool> Codec<bool>::read(Parser& p) {
  const Token& t = p.next();
  if (t.kind == Tok::True) return true;
  if (t.kind == Tok::False) return false;
  return std::unexpected(p.invalid_type(t, "a boolean"));
}

Result<std::string> Codec<std::string>::read(Parser& p) {
  const Token& t = p.next();
  if (t.kind == Tok::String) return std::string(p.str(t));
  return std::unexpected(p.invalid_type(t, "a string"));
}

Result<double> Codec<double>::read(Parser& p) {
  const Token& t = p.next();
  switch (t.kind) {
    case Tok::Double: return t.d;
    case Tok::Int: return static_cast<double>(t.i);
    case Tok::Uint: return static_cast<double>(t.u);
    default: return std::unexpected(p.invalid_type(t, "f64"));
  }
}

Result<float> Codec<float>::read(Parser& p) {
  const Token& t = p.peek();
  auto d = Codec<double>::read(p);
  if (!d) return std::unexpected(d.error());
  // Halfway between the largest float and the next power of two: from there on it would round to infinity.
  if (std::abs(*d) >= 0x1.ffffffp127)
    return std::unexpected(p.error_at(t, fmt::format("invalid value: floating point `{}`, expected f32", *d)));
  return static_cast<float>(*d);
}

size_t Codec<float>::format_float(float v, char* out) {
  if (!std::isfinite(v)) return 0;
  return static_cast<size_t>(fmt::format_to_n(out, 31, "{}", v).out - out);
}

Result<Members> Codec<Members>::read(Parser& p) {
  const Token& t = p.next();
  if (t.kind == Tok::Error) return std::unexpected(p.syntax_error(t));
  if (t.kind != Tok::ObjStart) return std::unexpected(p.invalid_type(t, "a map"));
  Members out;
  out.list.reserve(t.count);
  for (;;) {
    const Token& k = p.next();
    if (k.kind == Tok::ObjEnd) return out;
    if (k.kind == Tok::Error) return std::unexpected(p.syntax_error(k));
    std::string key(p.str(k));
    auto v = Codec<RawValue>::read(p);
    if (!v) return std::unexpected(v.error());
    out.list.emplace_back(std::move(key), std::move(*v));
  }
}

const RawValue* Members::find(std::string_view key) const {
  for (const auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

Result<uint64_t> read_unsigned(Parser& p, uint64_t max, std::string_view name) {
  const Token& t = p.next();
  if (t.kind == Tok::Uint) {
    if (t.u <= max) return t.u;
    return std::unexpected(p.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.u, name)));
  }
  if (t.kind == Tok::Int)
    return std::unexpected(p.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.i, name)));
  return std::unexpected(p.invalid_type(t, name));
}

Result<int64_t> read_signed(Parser& p, int64_t min, int64_t max, std::string_view name) {
  const Token& t = p.next();
  if (t.kind == Tok::Int) {
    if (t.i >= min) return t.i;
    return std::unexpected(p.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.i, name)));
  }
  if (t.kind == Tok::Uint) {
    if (t.u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(t.u);
    return std::unexpected(p.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.u, name)));
  }
  return std::unexpected(p.invalid_type(t, name));
}

Result<RawValue> Codec<RawValue>::read(Parser& p) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  int depth = 0;
  do {
    const Token& t = p.next();
    switch (t.kind) {
      case Tok::Error:
      case Tok::End: return std::unexpected(p.syntax_error(t));
      case Tok::Null: w.Null(); break;
      case Tok::False: w.Bool(false); break;
      case Tok::True: w.Bool(true); break;
      case Tok::Int: w.Int64(t.i); break;
      case Tok::Uint: w.Uint64(t.u); break;
      case Tok::Double: write_double(w, t.d); break;
      case Tok::String: w.String(p.str(t).data(), t.s.len); break;
      case Tok::Key: w.Key(p.str(t).data(), t.s.len); break;
      case Tok::ObjStart:
        w.StartObject();
        ++depth;
        break;
      case Tok::ArrStart:
        w.StartArray();
        ++depth;
        break;
      case Tok::ObjEnd:
        w.EndObject();
        --depth;
        break;
      case Tok::ArrEnd:
        w.EndArray();
        --depth;
        break;
    }
  } while (depth > 0);
  return RawValue{std::string(buf.GetString(), buf.GetSize())};
}

std::expected<void, std::string> read_document(rapidjson::Document& d, std::string_view text) {
  // The tape reader judges the text, so that both readers accept exactly the same texts and word their
  // refusals alike; only a text it accepts is built into a document.
  Parser p(text);
  auto r = p.skip_value();
  if (r) r = p.finish();
  if (!r) {
    d.SetNull();
    return std::unexpected(std::move(r.error()));
  }
  // The document is built from the tape, so that its numbers are the tape's own; the handler keeps its stack
  // on the heap, as the reader does.
  p.rewind();
  auto build = [&p](rapidjson::Document& h) {
    std::vector<rapidjson::SizeType> counts;  // of each array and object still open
    do {
      const Token& t = p.next();
      switch (t.kind) {
        case Tok::Null: h.Null(); break;
        case Tok::False: h.Bool(false); break;
        case Tok::True: h.Bool(true); break;
        case Tok::Int: h.Int64(t.i); break;
        case Tok::Uint: h.Uint64(t.u); break;
        case Tok::Double: h.Double(t.d); break;
        case Tok::String: h.String(p.str(t).data(), t.s.len, true); break;
        case Tok::Key: h.Key(p.str(t).data(), t.s.len, true); break;
        case Tok::ObjStart:
        case Tok::ArrStart:
          counts.push_back(static_cast<rapidjson::SizeType>(t.count));
          t.kind == Tok::ObjStart ? h.StartObject() : h.StartArray();
          break;
        case Tok::ObjEnd:
        case Tok::ArrEnd:
          t.kind == Tok::ObjEnd ? h.EndObject(counts.back()) : h.EndArray(counts.back());
          counts.pop_back();
          break;
        case Tok::Error:
        case Tok::End: return false;  // not reached: the text was read whole above
      }
    } while (!counts.empty());
    return true;
  };
  d.Populate(build);
  return {};
}

bool parse_document(rapidjson::Document& d, std::string_view text) { return read_document(d, text).has_value(); }

namespace {

using Value = rapidjson::Value;

// Writes a value with every object's keys sorted; of a key given twice the last value wins. The walk keeps its
// own stack of open arrays and objects, so no document, however deep, reaches the thread's stack.
void write_sorted(Writer& w, const rapidjson::Value& root) {
  struct Open {
    const Value* v;
    std::vector<const Value::Member*> members;  // an object's, sorted, each key once
    size_t next = 0;
  };
  std::vector<Open> stack;
  auto key = [](const Value::Member* x) { return std::string_view(x->name.GetString(), x->name.GetStringLength()); };
  auto begin = [&](const Value& v) {
    if (v.IsObject()) {
      Open o{&v, {}};
      for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) o.members.push_back(&*it);
      std::stable_sort(o.members.begin(), o.members.end(), [&](auto* x, auto* y) { return key(x) < key(y); });
      size_t kept = 0;
      for (size_t i = 0; i < o.members.size(); ++i)
        if (i + 1 == o.members.size() || key(o.members[i]) != key(o.members[i + 1])) o.members[kept++] = o.members[i];
      o.members.resize(kept);
      w.StartObject();
      stack.push_back(std::move(o));
    } else if (v.IsArray()) {
      w.StartArray();
      stack.push_back(Open{&v, {}});
    } else if (v.IsDouble()) {
      write_double(w, v.GetDouble());
    } else {
      v.Accept(w);  // a scalar: nothing nested
    }
  };
  begin(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.v->IsObject()) {
      if (top.next == top.members.size()) {
        w.EndObject();
        stack.pop_back();
        continue;
      }
      const Value::Member* m = top.members[top.next++];
      w.Key(m->name.GetString(), m->name.GetStringLength());
      begin(m->value);
    } else {
      if (top.next == top.v->Size()) {
        w.EndArray();
        stack.pop_back();
        continue;
      }
      begin((*top.v)[static_cast<rapidjson::SizeType>(top.next++)]);
    }
  }
}

}  // namespace

std::string sorted_text(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  Writer w(b);
  write_sorted(w, v);
  return {b.GetString(), b.GetSize()};
}

namespace detail {
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_length(size_t n, std::string_view record, size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", n, record, fields);
}
}  // namespace detail

std::string quote(std::string_view s) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  return {buf.GetString(), buf.GetSize()};
}

}  // namespace vl::json
