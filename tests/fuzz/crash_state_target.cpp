// The install state as the crash collector reads it for a report's version: any text reads, and one the
// record reader refuses gives nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shared/crash_collect.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  vl::MetaCrash m;
  vl::versao_de_estado(text, m);
  if (!vl::json::Parser(text).valid() && m != vl::MetaCrash{}) {
    std::fprintf(stderr, "a refused state was read\n");
    std::abort();
  }
  return 0;
}
