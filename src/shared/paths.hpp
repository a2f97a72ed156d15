// The one gate for relative paths that come from outside (manifest entries, removals, package files and
// the game executable): anything that could leave the game folder, reach a device, use a character
// Windows refuses in names, or touch the launcher's own data folder is refused before any file is used.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/errors.hpp"

namespace vl {

// The base folder with each "/"-separated part of `rel` appended, or "bad-path" with the detail
// "caminho recusado no manifesto: {rel}". Looks at nothing on disk.
Result<std::filesystem::path> resolver_caminho_jogo(const std::filesystem::path& base, std::string_view rel);

// The same rules without building the path: true when resolver_caminho_jogo would accept `rel`.
bool game_path_accepted(std::string_view rel);
// The refusal resolver_caminho_jogo answers for `rel`.
CommandError game_path_refusal(std::string_view rel);

}  // namespace vl
