// Profile files: the INI files the game client keeps its options in, read and written one value at a time
// with the results the game's own platform calls give, so the game still reads what we wrote and the file
// keeps everything else as the game wrote it.
//
// Reading rules: lines end in a line feed, with or without a carriage return before it; a line whose
// first non-blank character is "[" and that holds a "]" later is a section header, named by the text
// between them with blanks trimmed; any other line is a key, named by its text before the first "=" and
// valued by the text after it (both trimmed of blanks and tabs; a line without "=" is a key with an empty
// value). Lines before the first header belong to no section. Sections and keys match without regard to
// ASCII letter case; the first occurrence of the key, in file order, within any section of that name is
// the one read and the one replaced. A UTF-8 byte-order mark at the start of the file is passed over.
//
// A file of more than kProfileMaxBytes is no options file: it reads like one that cannot be read, and a
// write to it fails (EFBIG) and leaves it as it is.
//
// Stateless; concurrent writers to one file are the callers' to keep apart (the last write wins).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/game_dir.hpp"
#include "platform/read_bounds.hpp"

namespace vl::platform {

inline constexpr uint64_t kProfileMaxBytes = bounds::kProfileFile;

// The integer at the start of the key's value: blanks, an optional "+" or "-", then decimal digits up to the
// first other character, wrapped to 32 bits; a value without digits reads 0. `def` when the file cannot be
// read, the key is absent or its value is empty. A value in matching single or double quotes is read
// without them. Never fails.
int32_t profile_read_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         int32_t def);

// Sets one key to `value`. An existing key keeps its line: only the value text after "=" changes. A missing
// key is added as "key=value" after the last non-blank line of the first section of that name; a missing
// section is appended with the key at the end of the file; a missing file is created holding just those
// two lines. Added lines end the way the file's first line does (carriage return and line feed for a new
// file). Every other byte stays. The file is replaced whole through a sibling (see write_file_replacing), so
// a failed write leaves it as it was; its folder is never created. The error
// is the system's error number.
std::expected<void, int> profile_write_string(const std::filesystem::path& file, std::string_view section,
                                              std::string_view key, std::string_view value);

// The same for a file named relative to a game folder and reached beneath it, never through a link: a link
// on the way reads as a missing file, and the write replaces a link at the name.
int32_t profile_read_int(const GameDir& dir, const std::filesystem::path& rel, std::string_view section,
                         std::string_view key, int32_t def);
std::expected<void, int> profile_write_string(const GameDir& dir, const std::filesystem::path& rel,
                                              std::string_view section, std::string_view key, std::string_view value);

}  // namespace vl::platform
