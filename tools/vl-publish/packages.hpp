// The --packages description: tags for files of the release and the optional packages ("tweaks").
//
//   {
//     "tags":   { "data/ui/antigo.pak": "classico", "data/ui/hd.pak": "hd" },
//     "tweaks": [
//       { "id": "ceu-hd", "ordem": 1,
//         "nome": { "pt-BR": "Céu em alta definição", "en": "HD sky" },
//         "desc": { "pt-BR": "...", "en": "..." },
//         "dir":  "ceu-hd",
//         "tags": { "data/sky.pak": "hd" } }
//     ]
//   }
//
// "tags" maps a path published from the release folder (not a seed) to the comma-separated tag
// text its manifest entry carries. Each tweak's files are every file under "dir" (relative to the
// folder of the description file, or absolute), published under their paths inside "dir"; its own
// "tags" give tag texts to those files. Every key except "id" and "dir" may be left out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vlpub {

using TextMap = std::vector<std::pair<std::string, std::string>>;  // in the order written

struct TweakSpec {
  std::string id;
  std::int32_t ordem = 0;
  TextMap nome;
  TextMap desc;
  std::filesystem::path dir;
  std::map<std::string, std::string> tags;
};

struct PackagesSpec {
  std::map<std::string, std::string> tags;
  std::vector<TweakSpec> tweaks;
};

std::expected<PackagesSpec, std::string> read_packages_file(const std::filesystem::path& path);

// The launcher accepts 1 to 32 characters from a-z, 0-9 and "-".
bool valid_tweak_id(const std::string& id);

}  // namespace vlpub
