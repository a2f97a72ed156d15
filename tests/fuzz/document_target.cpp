// The by-key document reader: it accepts exactly the texts the record reader accepts.
#include <cstdio>
#include <cstdlib>

#include "util/json.hpp"
#include "util/json_dom.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  rapidjson::Document d;
  const bool doc_ok = vl::json::parse_document(d, text);
  const bool tape_ok = vl::json::Parser(text).valid();
  if (doc_ok != tape_ok) {
    std::fprintf(stderr, "document reader %s, record reader %s\n", doc_ok ? "accepts" : "refuses",
                 tape_ok ? "accepts" : "refuses");
    std::abort();
  }
  return 0;
}
