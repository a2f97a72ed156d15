// The user's preferences file.
#include "shared/prefs.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Reads the bytes as a preferences file and checks the round trip.
  vl::fuzz::read_and_round_trip<vl::Prefs>({reinterpret_cast<const char*>(data), size});
  return 0;
}
