// The accounts file and the account edit the page sends.
#include "shared/contas.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  vl::fuzz::read_and_round_trip<vl::Arquivo>(text);
  vl::fuzz::read_and_round_trip<vl::ContaEdit>(text);
  return 0;
}
