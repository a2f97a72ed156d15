// Test helpers around the publisher: run the project's tools, make folders of generated files,
// build signed releases and serve them.
#pragma once

#include "app/state.hpp"
#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

namespace fs = std::filesystem;

struct ToolResult {
  int exit_code = -1;  // -1 when the tool could not be run or was killed
  std::string out;
  std::string err;
};

// Runs a tool from the build's tools folder and waits for it.
ToolResult run_tool(std::string_view name, const std::vector<std::string>& args);

// Deterministic contents: the same size and seed always give the same bytes. Compressible contents
// repeat a few words, the others are pseudo-random (zstd stores them nearly as they are).
std::string generated_bytes(std::uint64_t size, std::uint64_t seed, bool compressible = false);

struct GeneratedFile {
  std::string path;  // "/"-separated, relative to the folder
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  bool compressible = false;
};

// Writes every file (creating folders); false when one cannot be written.
bool make_tree(const fs::path& root, const std::vector<GeneratedFile>& files);

struct SigningKey {
  fs::path file;
  std::string public_key;  // base64, as the configuration's publicKey takes it
};

// Runs "vl-publish keygen"; nullopt when it fails.
std::optional<SigningKey> make_signing_key(const fs::path& file);

struct ReleaseSpec {
  fs::path key_file;
  fs::path from;
  fs::path out;
  std::string version = "1.0.0";
  std::uint64_t seq = 1;
  std::optional<std::uint64_t> block_max_bytes;
  std::optional<fs::path> launcher;
  std::optional<std::string> game_exe;
  std::vector<std::string> game_args;
  std::vector<std::string> removed;
  std::vector<std::string> seed;
  std::optional<fs::path> packages;
  std::optional<int> level;
};

// Runs "vl-publish release"; exit_code 0 on success.
ToolResult publish(const ReleaseSpec& spec);

// A signing key and the release it signs, served on 127.0.0.1 by the test patch server: where tests of check
// and update start. Fixtures derive from it beside ::testing::Test; a suite-wide one may hold one as a static.
class ServedRelease {
 public:
  // Makes the key at `folder`/release.key; releases are then made from `folder`/src into `folder`/out unless
  // they name other folders. False when vl-publish keygen fails.
  bool make_release_key(const fs::path& folder);

  // Publishes `spec` signed with the key (its game program "system/Game.exe" unless it names one) and serves
  // its output folder in place of the release served so far; what failed, if anything.
  std::expected<void, std::string> publish_and_serve(ReleaseSpec spec);

  // A state for check and update of the game folder `game` against the served release: its address, the
  // key, the game program "system/Game.exe", and HTTP clients of its own.
  std::shared_ptr<AppState> state_for(const fs::path& game) const;

  std::optional<SigningKey> key;
  std::unique_ptr<PatchServer> server;

 private:
  fs::path folder_;
};

// The launcher's configuration file (config/launcher.json) trusting `public_key`, written to `file`;
// `coming_soon` announces the game as not out yet. False when it cannot be written.
bool write_launcher_config(const fs::path& file, std::string_view public_key, bool coming_soon = false);

// For manifests the publisher would refuse to make: signs the text with the key file's key and
// writes out/manifest.vl (signature line, LF, the text).
bool write_signed_manifest(const fs::path& out, std::string_view json, const fs::path& key_file);

}  // namespace vl::test
