/*
 * Creates, reads and converts the signing key file. Creating generates a key pair, writes the
 * seed's base64 line to a new owner-only file, and returns the public key. Reading decodes the
 * trimmed text and accepts exactly 32 bytes. Copies of the seed text and bytes are overwritten
 * with zeros once they have been used.
 */
#include "key_file.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "file_io.hpp"
#include "util/whole_file.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vlpub {

std::expected<std::string, std::string> create_key_file(const std::filesystem::path& path) {
  auto pair = vl::ed25519_generate();
  if (!pair) return std::unexpected(pair.error());
  std::string line = vl::base64_encode(pair->seed) + "\n";
  // create_new fails on an existing file rather than replacing a key already in use.
  auto file = File::create_new(path, 0600);
  if (!file) return std::unexpected(file.error());
  auto written = file->write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  if (written) written = file->close();
  // The seed text is zeroed whether or not the write succeeded.
  std::fill(line.begin(), line.end(), '\0');
  if (!written) return std::unexpected(written.error());
  return vl::base64_encode(pair->public_key);
}

std::expected<Seed, std::string> read_key_file(const std::filesystem::path& path) {
  auto text = vl::read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  // Spaces, tabs and line ends around the base64 are ignored, so a trailing newline is accepted.
  auto bytes = vl::base64_decode(vl::trim_ascii(*text, " \t\r\n"));
  std::fill(text->begin(), text->end(), '\0');
  // Any length other than 32 is refused, including text that decoded fine.
  if (!bytes || bytes->size() != 32)
    return std::unexpected(fmt::format("{}: not a key file (expected the base64 of 32 bytes)", path.string()));
  Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  std::fill(bytes->begin(), bytes->end(), 0);
  return seed;
}

std::expected<std::string, std::string> public_key_text(const Seed& seed) {
  auto pub = vl::ed25519_public_key(seed);
  if (!pub) return std::unexpected(pub.error());
  return vl::base64_encode(*pub);
}

}  // namespace vlpub
