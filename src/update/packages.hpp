// Which of the manifest's optional files belong in this game folder: files tagged for one interface theme
// or for the high-resolution interface follow the game's own settings file, and the optional packages
// ("tweaks") the player chose are laid over the manifest's files. Whatever is no longer wanted goes on a
// delete list of relative path texts, which the check resolves and filters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "update/manifest.hpp"

namespace vl {

// One optional package as the page is offered it.
struct TweakView {
  std::string id;
  std::map<std::string, std::string> nome;  // language code → display name
  std::map<std::string, std::string> desc;  // language code → description
  uint64_t bytes = 0;                       // compressed size of the package's files
  bool operator==(const TweakView&) const = default;
};

// True to keep the entry; false after appending its `p` to `delete_list`. Tags: "classico" goes with the
// dark theme, "corvanth1" stays only with that theme, "hd" goes when the game's settings file turns the
// high-resolution interface off. The settings file is read afresh for every tag that needs it.
bool keep_for_game_options(const std::filesystem::path& root, std::vector<std::string>& delete_list,
                           const FileEntry& entry);

// The packages on offer, ordered by `ordem` (manifest order among equals).
std::vector<TweakView> tweak_list(const std::vector<Tweak>& tweaks);

// Lays the files of the selected packages over `m.files` (path keys compared without regard to ASCII
// letter case; later packages in offer order win) and puts the files of unchosen packages that nothing
// else provides on `delete_list`.
void merge_tweak_files(Manifest& m, const std::vector<std::string>& selected, std::vector<std::string>& delete_list);

}  // namespace vl
