// Files compiled into the executable: each one a brotli stream with its content type, keyed by URL path.
// The tables are generated at build time by tools/vl-embed and never change while the program runs.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vl::shell {

struct EmbeddedFile {
  std::string_view path;          // "/index.html", "/assets/…"
  std::string_view content_type;  // chosen from the file name's extension when the table was built
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed size
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;              // sorted by path
  std::span<const std::string_view> script_hashes;  // 'sha256-…' of the scripts "/index.html" runs
};

// The page (web/dist, or the placeholder page when the build had none), the application icons, and the
// scripts the shell runs in the page ahead of it (web/shell: "/bridge.js").
const EmbeddedTable& page_assets();
const EmbeddedTable& icon_assets();
const EmbeddedTable& bridge_assets();

// The entry for an exact path, or nullptr.
const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path);

// The file's bytes; the error is the decoder's complaint (a table the build wrote wrong).
std::expected<std::string, std::string> inflate(const EmbeddedFile& file);

}  // namespace vl::shell
