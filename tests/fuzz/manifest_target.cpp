// The signed manifest, as the update check reads it once its signature holds. The one-pass reader must
// read whatever it takes exactly as the general reader does.
#include <cstdio>
#include <cstdlib>

#include "round_trip.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vl::fuzz::read_and_round_trip<vl::Manifest>(text);
  if (auto one_pass = vl::read_written_manifest(text)) {
    auto general = vl::json::from_text<vl::Manifest>(text);
    if (!general || *general != *one_pass) {
      std::fprintf(stderr, "the one-pass reader disagrees with the general reader\n");
      std::abort();
    }
  }
  return 0;
}
