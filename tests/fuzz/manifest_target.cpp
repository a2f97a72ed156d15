// The signed manifest, as the update check reads it once its signature holds.
#include "round_trip.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::fuzz::read_and_round_trip<vl::Manifest>({reinterpret_cast<const char*>(data), size});
  return 0;
}
