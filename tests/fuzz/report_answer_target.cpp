// The web service's answers to the lag and crash reports: any body reads, and one the record reader refuses
// says nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reports/resposta.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  const vl::RespostaRelato r = vl::ler_resposta_relato(text);
  if (!vl::json::Parser(text).valid() && r != vl::RespostaRelato{}) {
    std::fprintf(stderr, "a refused answer was read\n");
    std::abort();
  }
  return 0;
}
