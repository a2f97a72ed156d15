// The site feed as the launcher reads it from the site and from its own copy: whatever the site sends, a
// document it keeps reads back as the very same text (the copy is never refused and its numbers never drift),
// and the latency section's readers take any text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reports/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  (void)vl::ler_alvos(text);
  (void)vl::intervalo_ping(text);
  auto kept = vl::sorted_json(text);
  if (!kept) return 0;
  auto again = vl::sorted_json(*kept);
  if (!again) {
    std::fprintf(stderr, "the kept copy is refused: %s\n%s\n", again.error().c_str(), kept->c_str());
    std::abort();
  }
  if (*again != *kept) {
    std::fprintf(stderr, "the kept copy changes when read back:\n%s\n%s\n", kept->c_str(), again->c_str());
    std::abort();
  }
  return 0;
}
