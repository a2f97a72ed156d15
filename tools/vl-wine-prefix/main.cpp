// Makes a Wine prefix as the launcher makes its own (without a window, crash debugger off, marked whole when done), at
// the folder given; does nothing when it is ready already. Tests make theirs with it once per run.
//
//   vl-wine-prefix FOLDER
#include <cstdio>
#include <filesystem>

#include "platform/wine.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: vl-wine-prefix ABSOLUTE_FOLDER\n");
    return 64;
  }
  auto wine = vl::platform::find_wine();
  if (!wine) {
    std::fprintf(stderr, "%s\n", wine.error().c_str());
    return 1;
  }
  auto r = vl::platform::make_wine_prefix(*wine, argv[1]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
