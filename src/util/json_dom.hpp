// A JSON text read into a RapidJSON document, for the few places that look values up by key instead of
// reading a record. Same limits as the record reader: valid UTF-8 and no unpaired surrogate escapes,
// nesting at most json::MAX_DEPTH, nothing after the value; numbers read with full precision.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vl::json {

// False (and `d` null) when the text breaks any of those rules or is no JSON at all.
bool parse_document(rapidjson::Document& d, std::string_view text);
// The same, with the reader's message (ending " at line L column C") for a text it refuses.
std::expected<void, std::string> read_document(rapidjson::Document& d, std::string_view text);

// The compact text of a value with every object's keys sorted (byte order); of a key given twice the last
// value wins. Doubles are written as their shortest text. Iterative: no document reaches the thread's stack.
std::string sorted_text(const rapidjson::Value& v);

}  // namespace vl::json
