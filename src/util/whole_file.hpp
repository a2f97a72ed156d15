// A whole file read with the C++ library alone, for the build and test tools that must not link the
// platform layer (it brings the window toolkit and the keyring with it). The launcher itself reads through
// the platform layer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace vl {

// The file's bytes, at most `max` of them. Errors name the file: "cannot open P: reason",
// "cannot read P: reason", "P is larger than N bytes".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& p,
                                                        uint64_t max = std::numeric_limits<uint64_t>::max());

}  // namespace vl
