// Builds one signed release in an output folder: manifest.vl, the objects, the blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vlpub {

struct ReleaseOptions {
  std::filesystem::path key_file;
  std::filesystem::path from;
  std::filesystem::path out;
  std::string version;
  std::uint64_t seq = 0;
  std::uint64_t block_max_bytes = 0;  // 0: no blocks
  std::optional<std::filesystem::path> launcher;
  std::optional<std::string> game_exe;
  std::vector<std::string> game_args;
  std::vector<std::string> removed;
  std::vector<std::string> seed;
  std::optional<std::filesystem::path> packages;
  int level = 3;
};

struct ReleaseSummary {
  std::size_t files = 0;
  std::size_t seeds = 0;
  std::size_t contents = 0;
  std::size_t blocks = 0;
  std::uint64_t bytes = 0;             // installed size of the files and seeds
  std::uint64_t compressed_bytes = 0;  // every distinct object once
};

std::expected<ReleaseSummary, std::string> publish_release(const ReleaseOptions& options);

}  // namespace vlpub
