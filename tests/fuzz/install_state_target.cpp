// The install state and the hash cache kept in the game folder.
#include "round_trip.hpp"
#include "update/install_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  vl::fuzz::read_and_round_trip<vl::LocalState>(text);
  vl::fuzz::read_and_round_trip<vl::HashCache>(text);
  return 0;
}
