// What every record target checks beyond "no crash": a text the reader accepts writes out as a text it
// accepts again, and writing that second value gives the same text (nothing lost or changed on the way).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/json.hpp"

namespace vl::fuzz {

template <class T>
void read_and_round_trip(std::string_view text) {
  auto first = json::from_text<T>(text);
  if (!first) return;
  const std::string written = json::to_text(*first);
  auto second = json::from_text<T>(written);
  if (!second) {
    std::fprintf(stderr, "written text is refused: %s\n%s\n", second.error().c_str(), written.c_str());
    std::abort();
  }
  if (json::to_text(*second) != written) {
    std::fprintf(stderr, "second write differs from the first:\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace vl::fuzz
