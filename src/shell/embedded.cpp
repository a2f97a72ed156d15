/*
 * Finds an embedded entry by exact path through binary search, and decodes its brotli stream into
 * a buffer of exactly the recorded size.
 */
#include "shell/embedded.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace vl::shell {

const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path) {
  // Correct only while `files` stays sorted in byte-wise path order, as this comparator assumes.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> inflate(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  size_t out_size = out.size();
  // A stream that decodes to more than the recorded size fails here instead of being cut short.
  auto r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &out_size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected(std::string("brotli stream of ") + std::string(file.path) + " does not decode");
  // A stream that decodes to fewer bytes than recorded still succeeds, so this check catches it.
  if (out_size != file.size)
    return std::unexpected(std::string("brotli stream of ") + std::string(file.path) + " decodes to a different size");
  return out;
}

}  // namespace vl::shell
