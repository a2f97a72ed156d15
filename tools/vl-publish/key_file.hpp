// The signing key file: one line holding the standard base64 of the 32-byte Ed25519 private seed,
// readable by its owner only. Nothing else is in it; the public key is derived from the seed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vlpub {

using Seed = std::array<std::uint8_t, 32>;

// Creates the file (never over an existing one) and returns the public key as base64.
std::expected<std::string, std::string> create_key_file(const std::filesystem::path& path);
std::expected<Seed, std::string> read_key_file(const std::filesystem::path& path);
std::expected<std::string, std::string> public_key_text(const Seed& seed);

}  // namespace vlpub
