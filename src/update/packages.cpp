/*
 * Decides which tagged manifest files stay in this game folder and lays the player's chosen
 * optional packages over the manifest's file list. keep_for_game_options splits an entry's
 * comma-separated tags and drops the entry at the first tag whose condition holds. The package
 * functions share one ordering, `ordem` with manifest order among equals, so the list offered and
 * the merge see packages alike. merge_tweak_files updates manifest entries that a chosen file
 * shares a path with (letters folded), appends the chosen files it lacks, and puts unchosen
 * package files that nothing else provides on the delete list.
 */
#include "update/packages.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "shared/settings.hpp"
#include "update/folded_paths.hpp"
#include "util/text.hpp"

namespace vl {

namespace {

// The condition of one tag; false for pieces that are no tag.
bool tag_drops(const std::filesystem::path& root, std::string_view tag) {
  if (tag == "classico") return read_tema(root) == 0;
  if (tag == "corvanth1") return read_tema(root) != 2;
  if (tag == "hd") {
    // An absent switch reads -1, so only an explicit 0 drops.
    return system_ini_exists(root) && ini_read_int(system_ini(root), "gameOption", "uihd", -1) == 0;
  }
  return false;
}

std::vector<const Tweak*> in_offer_order(const std::vector<Tweak>& tweaks) {
  std::vector<const Tweak*> order;
  order.reserve(tweaks.size());
  for (const auto& t : tweaks) order.push_back(&t);
  // Stable, so packages with equal `ordem` keep manifest order: ordem 1, 0, 1 gives the second,
  // then the first, then the third.
  std::stable_sort(order.begin(), order.end(), [](const Tweak* a, const Tweak* b) { return a->ordem < b->ordem; });
  return order;
}

}  // namespace

bool keep_for_game_options(const std::filesystem::path& root, std::vector<std::string>& delete_list,
                           const FileEntry& entry) {
  // An entry without tags is always kept.
  if (!entry.pk) return true;
  std::string_view rest = *entry.pk;
  for (;;) {
    const size_t comma = rest.find(',');
    // Trimmed, so "hd, classico" matches both tags; an empty piece, as after a trailing comma, is
    // no tag and drops nothing.
    std::string_view piece = trim_ws(rest.substr(0, comma));
    if (tag_drops(root, piece)) {
      delete_list.push_back(entry.p);
      return false;
    }
    // Every piece has been tried without a drop.
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

std::vector<TweakView> tweak_list(const std::vector<Tweak>& tweaks) {
  std::vector<TweakView> out;
  for (const Tweak* t : in_offer_order(tweaks)) {
    TweakView v{t->id, t->nome, t->desc, 0};
    for (const auto& f : t->files) v.bytes += f.z;
    out.push_back(std::move(v));
  }
  return out;
}

void merge_tweak_files(Manifest& m, const std::vector<std::string>& selected, std::vector<std::string>& delete_list) {
  if (m.tweaks.empty()) return;
  const std::set<std::string> chosen_ids(selected.begin(), selected.end());

  // Chosen files by path key; the first-recorded order of the keys makes the appended files deterministic.
  std::unordered_map<std::string, FileEntry> chosen;
  std::vector<std::string> chosen_order;
  for (const Tweak* t : in_offer_order(m.tweaks)) {
    if (!chosen_ids.contains(t->id)) continue;
    for (const auto& f : t->files) {
      std::string key = ascii_lower(f.p);
      // A later package in offer order replaces an earlier one's file under the same key, while
      // the key keeps its first place: if A (ordem 0) and B (ordem 1) both carry "Data/x.txt", B's
      // entry is kept at A's position.
      auto [it, fresh] = chosen.insert_or_assign(key, f);
      if (fresh) chosen_order.push_back(std::move(key));
    }
  }

  // Views of the manifest's and the packages' own paths: nothing is added to `files` until the sets are done with.
  FoldedPathSet base_keys(m.files.size());
  for (const auto& f : m.files) base_keys.insert(f.p);
  FoldedPathSet chosen_keys(chosen_order.size());
  for (const auto& key : chosen_order) chosen_keys.insert(key);

  for (auto& f : m.files) {
    if (!chosen_keys.contains(f.p)) continue;
    // `chosen` is keyed by the lowercased path, so the manifest's spelling is lowercased to reach
    // it; the entry keeps its own `p` and takes only the chosen contents.
    const FileEntry& c = chosen.at(ascii_lower(f.p));
    f.h = c.h;
    f.s = c.s;
    f.z = c.z;
    f.pk = c.pk;
    f.b = c.b;
  }
  std::vector<const FileEntry*> appended;
  for (const auto& key : chosen_order)
    if (!base_keys.contains(key)) appended.push_back(&chosen.at(key));

  FoldedPathSet seen;
  for (const auto& t : m.tweaks) {
    for (const auto& f : t.files) {
      // Chosen files and manifest files are skipped, so only paths no one provides are deleted;
      // `seen` lists a path once even when several packages carry it in different letter case.
      if (base_keys.contains(f.p) || chosen_keys.contains(f.p) || seen.contains(f.p)) continue;
      seen.insert(f.p);
      delete_list.push_back(f.p);
    }
  }
  // Appended only now: growing `m.files` earlier could move the paths that `base_keys` views.
  for (const FileEntry* f : appended) m.files.push_back(*f);
}

}  // namespace vl
