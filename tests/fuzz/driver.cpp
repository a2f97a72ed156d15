// Runs a fuzz target once per input: the file named by each argument, or standard input when there is
// none. The fuzzer forks this program per input; the replay of a kept crash names the file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
    run(bytes);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    run(std::string{std::istreambuf_iterator<char>(in), {}});
  }
  return 0;
}
