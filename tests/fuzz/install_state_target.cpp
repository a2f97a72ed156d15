// The install state and the hash cache kept in the game folder.
#include <cstdio>
#include <cstdlib>

#include "round_trip.hpp"
#include "update/install_state.hpp"

namespace {

// A cache text that reads writes out as a text that reads back to the same cache and the same text.
void cache_round_trip(std::string_view text) {
  auto first = vl::parse_cache_text(text);
  if (!first) return;
  const vl::BigString written = vl::cache_text(*first);
  const std::string_view w(written.data(), written.size());
  auto second = vl::parse_cache_text(w);
  if (!second || !(*second == *first)) {
    std::fprintf(stderr, "written cache reads back otherwise:\n%.*s\n", static_cast<int>(w.size()), w.data());
    std::abort();
  }
  const vl::BigString again = vl::cache_text(*second);
  if (std::string_view(again.data(), again.size()) != w) {
    std::fprintf(stderr, "second write differs from the first:\n%.*s\n", static_cast<int>(w.size()), w.data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  vl::fuzz::read_and_round_trip<vl::LocalState>(text);
  cache_round_trip(text);
  return 0;
}
