#include "util/json.hpp"

#include "util/json_dom.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include <algorithm>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace vl::json {
namespace {

// Builds the token tape. Offsets come from the stream, so every token knows where it ends.
struct TapeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TapeBuilder> {
  std::vector<Token, BigAllocator<Token>>* tape;
  rapidjson::InsituStringStream* in;
  const char* base;
  std::vector<size_t> open_arrays;  // tape index of each array still open
  size_t depth = 0;
  bool too_deep = false;
  bool bad_escape = false;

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
  bool Int(int v) { return Int64(v); }
  bool Uint(unsigned v) { return Uint64(v); }
  bool Int64(int64_t v) {
    if (v >= 0) return Uint64(static_cast<uint64_t>(v));
    push(Tok::Int).i = v;
    return true;
  }
  bool Uint64(uint64_t v) {
    push(Tok::Uint).u = v;
    return true;
  }
  bool Double(double v) {
    push(Tok::Double).d = v;
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!text_ok(s, n)) return false;
    Token& t = push(Tok::String);
    t.s = {static_cast<uint32_t>(s - base), n};
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!text_ok(s, n)) return false;
    Token& t = push(Tok::Key);
    t.s = {static_cast<uint32_t>(s - base), n};
    return true;
  }
  bool StartObject() {
    if (!enter()) return false;
    push(Tok::ObjStart);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    push(Tok::ObjEnd);
    return true;
  }
  bool StartArray() {
    if (!enter()) return false;
    open_arrays.push_back(tape->size());
    push(Tok::ArrStart).count = 0;
    return true;
  }
  bool EndArray(rapidjson::SizeType n) {
    --depth;
    (*tape)[open_arrays.back()].count = n;
    open_arrays.pop_back();
    push(Tok::ArrEnd);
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
  rapidjson::InsituStringStream in(text_.data());
  TapeBuilder b;
  b.tape = &tape_;
  b.in = &in;
  b.base = text_.data();
  rapidjson::Reader reader;
  // The iterative reader keeps its own stack on the heap: the depth of the text never reaches the
  // thread's stack.
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseFullPrecisionFlag;
  rapidjson::ParseResult r = reader.Parse<flags>(in, b);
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
  d.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(
      text.data(), text.size());
  if (d.HasParseError()) {
    d.SetNull();
    return std::unexpected(std::string("unreadable JSON text"));
  }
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
