/*
 * Reads the --packages JSON description into a PackagesSpec, refusing unknown or repeated keys,
 * values of the wrong type and bad or repeated tweak ids. read_packages_file parses the whole
 * file, checks the top-level keys, reads the optional "tags", then walks "tweaks" in order, using
 * the helpers above it for key checks, tag maps and ordered text maps. Every failure returns at
 * once with a message that starts with the file path and, once it is known, the tweak id, so no
 * partly filled spec is ever returned.
 */
#include "packages.hpp"

#include <set>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "file_io.hpp"
#include "util/whole_file.hpp"
#include "util/json_dom.hpp"

namespace vlpub {
namespace {

using Value = rapidjson::Value;
using Result = std::expected<void, std::string>;

// Copies using the stored length, so a string with an embedded zero byte is kept whole rather than
// cut at it.
std::string str(const Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// RapidJSON keeps duplicate keys; a description with one key twice is almost surely a mistake.
Result check_keys(const Value& obj, std::string_view where, std::initializer_list<std::string_view> allowed) {
  // Each key is tested for repetition first, then against the allowed list by a linear scan; the
  // first key that fails ends the check.
  std::set<std::string> seen;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    std::string key = str(it->name);
    if (!seen.insert(key).second) return std::unexpected(fmt::format("{}: key \"{}\" given twice", where, key));
    bool known = false;
    for (auto a : allowed) known = known || key == a;
    if (!known) return std::unexpected(fmt::format("{}: unknown key \"{}\"", where, key));
  }
  return {};
}

// Tag values are kept as given, commas and all; the map sorts by path, and emplace failing on a
// second insert of one name is what catches a repeated path.
std::expected<std::map<std::string, std::string>, std::string> read_tags(const Value& v, std::string_view where) {
  if (!v.IsObject()) return std::unexpected(fmt::format("{}: \"tags\" must be an object", where));
  std::map<std::string, std::string> out;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    if (!it->value.IsString())
      return std::unexpected(fmt::format("{}: tag of \"{}\" must be a text", where, str(it->name)));
    if (!out.emplace(str(it->name), str(it->value)).second)
      return std::unexpected(fmt::format("{}: \"tags\" names \"{}\" twice", where, str(it->name)));
  }
  return out;
}

// Unlike tags, a text map keeps its entries in written order in a vector, so repetition needs the
// separate set; an empty object gives an empty map.
std::expected<TextMap, std::string> read_text_map(const Value& v, std::string_view where, std::string_view key) {
  if (!v.IsObject()) return std::unexpected(fmt::format("{}: \"{}\" must be an object", where, key));
  TextMap out;
  std::set<std::string> seen;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    if (!it->value.IsString()) return std::unexpected(fmt::format("{}: \"{}\" values must be texts", where, key));
    if (!seen.insert(str(it->name)).second)
      return std::unexpected(fmt::format("{}: \"{}\" names \"{}\" twice", where, key, str(it->name)));
    out.emplace_back(str(it->name), str(it->value));
  }
  return out;
}

}  // namespace

// For example "ceu-hd" passes, "Ceu" fails on the capital letter, and an id of 33 characters fails
// on length; an id of only "-" passes.
bool valid_tweak_id(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::expected<PackagesSpec, std::string> read_packages_file(const std::filesystem::path& path) {
  auto text = vl::read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  rapidjson::Document doc;
  if (auto r = vl::json::read_document(doc, *text); !r)
    return std::unexpected(fmt::format("{}: {}", path.string(), r.error()));
  std::string where = path.string();
  if (!doc.IsObject()) return std::unexpected(where + ": must hold a JSON object");
  // The top level may be an empty object: with neither key the result has no tags and no tweaks.
  if (auto k = check_keys(doc, where, {"tags", "tweaks"}); !k) return std::unexpected(k.error());

  PackagesSpec spec;
  if (doc.HasMember("tags")) {
    auto tags = read_tags(doc["tags"], where);
    if (!tags) return std::unexpected(tags.error());
    spec.tags = std::move(*tags);
  }
  // Without "tweaks" the spec carries only the top-level tags.
  if (!doc.HasMember("tweaks")) return spec;
  const Value& list = doc["tweaks"];
  if (!list.IsArray()) return std::unexpected(where + ": \"tweaks\" must be a list");
  // Ids already taken, so a second tweak with the same id is refused.
  std::set<std::string> ids;
  for (const Value& t : list.GetArray()) {
    if (!t.IsObject()) return std::unexpected(where + ": each tweak must be an object");
    // Checked against where, not here, because the id is not read yet, so these messages do not
    // name the tweak.
    if (auto k = check_keys(t, where, {"id", "ordem", "nome", "desc", "dir", "tags"}); !k)
      return std::unexpected(k.error());
    TweakSpec tw;
    // The id is checked for form before uniqueness, and every later message uses here, which names
    // it.
    if (!t.HasMember("id") || !t["id"].IsString()) return std::unexpected(where + ": a tweak needs an \"id\" text");
    tw.id = str(t["id"]);
    std::string here = fmt::format("{}: tweak \"{}\"", where, tw.id);
    if (!valid_tweak_id(tw.id))
      return std::unexpected(here + ": id must be 1 to 32 characters from a-z, 0-9 and \"-\"");
    if (!ids.insert(tw.id).second) return std::unexpected(here + ": id given twice");
    if (t.HasMember("ordem")) {
      // IsInt holds only for integral numbers that fit an int, so 1.5 or 3000000000 are refused.
      if (!t["ordem"].IsInt()) return std::unexpected(here + ": \"ordem\" must be a 32-bit integer");
      tw.ordem = t["ordem"].GetInt();
    }
    // Both keys go through the same helper; the key's text picks which field receives the map.
    for (auto key : {"nome", "desc"}) {
      if (!t.HasMember(key)) continue;
      auto m = read_text_map(t[key], here, key);
      if (!m) return std::unexpected(m.error());
      (std::string_view(key) == "nome" ? tw.nome : tw.desc) = std::move(*m);
    }
    if (!t.HasMember("dir") || !t["dir"].IsString()) return std::unexpected(here + ": needs a \"dir\" text");
    tw.dir = std::filesystem::path(str(t["dir"]));
    // A relative dir is joined to the description file's folder; when the path given has no folder
    // part, parent_path is empty and dir stays relative to the current directory.
    if (tw.dir.is_relative()) tw.dir = path.parent_path() / tw.dir;
    if (t.HasMember("tags")) {
      auto tags = read_tags(t["tags"], here);
      if (!tags) return std::unexpected(tags.error());
      tw.tags = std::move(*tags);
    }
    spec.tweaks.push_back(std::move(tw));
  }
  return spec;
}

}  // namespace vlpub
