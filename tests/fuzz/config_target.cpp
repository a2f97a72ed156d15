// The configuration text and the local test profile.
#include "app/config.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  vl::fuzz::read_and_round_trip<vl::Config>(text);
  vl::fuzz::read_and_round_trip<vl::Local>(text);
  return 0;
}
