// A JSON text read into a RapidJSON document, for the few places that look values up by key instead of
// reading a record. Same limits as the record reader: valid UTF-8 and no unpaired surrogate escapes,
// nesting at most json::MAX_DEPTH, nothing after the value.
#pragma once

#include <string_view>

#include <rapidjson/document.h>

namespace vl::json {

// False (and `d` null) when the text breaks any of those rules or is no JSON at all.
bool parse_document(rapidjson::Document& d, std::string_view text);

}  // namespace vl::json
