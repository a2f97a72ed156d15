/*
 * Builds one release: lists the release folder and each tweak folder, hashes every file on all
 * threads, stores one zstd object per distinct content, packs small game-file objects into blocks,
 * then writes the signed manifest. Items hold one entry per published path in manifest order and
 * point by index into contents, which hold one entry per distinct hash; blocks in turn hold
 * content indices. Each phase fills fields the next one reads, so the order hashing,
 * deduplication, storing, packing, manifest must be kept: block offsets need the compressed sizes,
 * and the manifest needs every digest.
 */
#include "release.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "file_io.hpp"
#include "key_file.hpp"
#include "object_store.hpp"
#include "packages.hpp"
#include "parallel.hpp"
#include "shared/paths.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vlpub {
namespace {

// Decides which manifest list an item goes to: "files", "seed", a tweak's "files" or "launcher".
enum class Role { file, seed, tweak, launcher };

struct Item {
  std::string p;
  fs::path source;
  Role role = Role::file;
  // Index into packages.tweaks, meaningful only for Role::tweak.
  std::size_t tweak = 0;
  // Tag text written as "pk"; absent when no tag names the path.
  std::optional<std::string> pk;
  Digest digest;
  // Index into contents, set after hashing; paths with equal hashes share one.
  std::size_t content = 0;
};

// source is the first path met with this hash and is the one compressed; z is the object's
// compressed size; block, when set, gives the block index and the object's byte offset inside it.
struct Content {
  fs::path source;
  Digest digest;
  std::uint64_t z = 0;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> block;  // index, offset
};

// Content indices in packing order, which is also the order the objects sit in the block file.
struct Block {
  std::vector<std::size_t> contents;
  Digest digest;
};

struct Listed {
  std::string p;
  fs::path source;
};

template <class... Args>
std::unexpected<std::string> failure(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(fmt::format(f, std::forward<Args>(args)...));
}

// Every regular file under root, with its "/"-separated path, in byte order of the paths.
std::expected<std::vector<Listed>, std::string> list_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return failure("{} is not a folder", root.string());
  std::vector<Listed> out;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return failure("cannot list {}: {}", root.string(), ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return failure("cannot list {}: {}", root.string(), ec.message());
    const auto& entry = *it;
    std::string p = entry.path().lexically_relative(root).generic_string();
    // A link would publish whatever it points at, inside the folder or not, and the launcher installs
    // plain files only: the folder must hold the release itself.
    if (entry.is_symlink(ec)) return failure("{}: links are not published", p);
    // The link test comes first, so a link to a folder is refused rather than skipped as a folder.
    if (entry.is_directory(ec)) continue;
    if (!entry.is_regular_file(ec)) return failure("{}: not a regular file", p);
    if (!vl::is_valid_utf8(p) || !vl::game_path_accepted(p))
      return failure("path refused (the launcher would not install it): {}", p);
    // The launcher keeps its own data in the folder "user/launcher" of the game folder: a file there, or at
    // "user", could never be installed.
    if (const std::string folded = vl::ascii_lower(p); folded == "user" || folded == "user/launcher")
      return failure("path refused (the launcher's data folder stands there): {}", p);
    out.push_back({std::move(p), entry.path()});
  }
  // Sorting makes the listing, and so the manifest and the block packing, independent of the order
  // the folder is walked in.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.p < b.p; });
  return out;
}

// Both paths go through weakly_canonical, resolving "." and ".." and links in existing parts; the
// parent counts as containing the child when all its components prefix the child's, as /r and
// /r/pub, and also when the two are equal.
bool inside(const fs::path& child, const fs::path& parent) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(child, ec);
  fs::path p = fs::weakly_canonical(parent, ec);
  auto [pe, ce] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
  return pe == p.end();
}

// UTC time as YYYY-MM-DDTHH:MM:SSZ; its 20 characters and terminator fit the 32-byte buffer.
std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void write_text(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// Size, hash and compressed size come from the shared content, so two paths with one content get
// identical s, h and z; "b" appears only when asked for and the content was packed.
void write_entry(Writer& w, const Item& item, const std::vector<Content>& contents, bool with_block) {
  const Content& c = contents[item.content];
  w.StartObject();
  w.Key("p");
  write_text(w, item.p);
  w.Key("s");
  w.Uint64(c.digest.size);
  w.Key("h");
  write_text(w, c.digest.sha256);
  w.Key("z");
  w.Uint64(c.z);
  if (item.pk) {
    w.Key("pk");
    write_text(w, *item.pk);
  }
  if (with_block && c.block) {
    w.Key("b");
    w.StartArray();
    w.Uint(c.block->first);
    w.Uint64(c.block->second);
    w.EndArray();
  }
  w.EndObject();
}

// Pairs are written in the order the description gave them.
void write_text_map(Writer& w, const TextMap& m) {
  w.StartObject();
  for (const auto& [k, v] : m) {
    write_text(w, k);
    write_text(w, v);
  }
  w.EndObject();
}

}  // namespace

std::expected<ReleaseSummary, std::string> publish_release(const ReleaseOptions& o) {
  // The signing key is read first, so a bad key fails before any file is hashed or written.
  auto seed = read_key_file(o.key_file);
  if (!seed) return std::unexpected(seed.error());
  // Were the output inside the release folder, listing that folder would publish the store's own
  // objects and manifest as game files.
  if (inside(o.out, o.from)) return failure("the output folder {} lies inside {}", o.out.string(), o.from.string());
  if (!vl::is_valid_utf8(o.version)) return failure("--version is not UTF-8");
  if (o.game_exe && !(vl::is_valid_utf8(*o.game_exe) && vl::game_path_accepted(*o.game_exe)))
    return failure("--game-exe refused (the launcher would not start it): {}", *o.game_exe);
  for (const auto& a : o.game_args)
    if (!vl::is_valid_utf8(a)) return failure("--game-arg is not UTF-8");
  for (const auto& r : o.removed)
    if (!vl::is_valid_utf8(r) || !vl::game_path_accepted(r))
      return failure("--removed refused by the launcher's path rules: {}", r);

  PackagesSpec packages;
  if (o.packages) {
    auto p = read_packages_file(*o.packages);
    if (!p) return std::unexpected(p.error());
    packages = std::move(*p);
  }

  // What goes into the manifest, in manifest order.
  std::vector<Item> items;
  auto listed = list_folder(o.from);
  if (!listed) return std::unexpected(listed.error());
  std::set<std::string> seeds(o.seed.begin(), o.seed.end());
  std::set<std::string> seen_seeds;
  for (auto& l : *listed) {
    Item item{.p = l.p, .source = l.source};
    // Seeds come from the same listing as files and keep their place in path order; only the role
    // differs.
    if (seeds.contains(l.p)) {
      item.role = Role::seed;
      seen_seeds.insert(l.p);
    }
    items.push_back(std::move(item));
  }
  // Every --seed must name a listed file; a misspelled seed stops the publish.
  for (const auto& s : seeds)
    if (!seen_seeds.contains(s)) return failure("--seed {}: no such file under {}", s, o.from.string());
  // Only game files get an index here, so a top-level tag naming a seed or an absent path is
  // refused below.
  std::map<std::string, std::size_t> file_index;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].role == Role::file) file_index[items[i].p] = i;
  for (const auto& [p, tag] : packages.tags) {
    auto it = file_index.find(p);
    if (it == file_index.end()) return failure("tags: {} is not a published file of {}", p, o.from.string());
    items[it->second].pk = tag;
  }
  // Tweak items are appended after all folder items, tweak by tweak, each in its folder's path
  // order and with paths relative to that folder.
  for (std::size_t t = 0; t < packages.tweaks.size(); ++t) {
    const auto& tw = packages.tweaks[t];
    auto files = list_folder(tw.dir);
    if (!files) return failure("tweak {}: {}", tw.id, files.error());
    std::set<std::string> names;
    for (auto& l : *files) {
      names.insert(l.p);
      Item item{.p = l.p, .source = l.source, .role = Role::tweak, .tweak = t};
      if (auto tag = tw.tags.find(l.p); tag != tw.tags.end()) item.pk = tag->second;
      items.push_back(std::move(item));
    }
    // Each tweak tag must name a file found in that tweak's folder.
    for (const auto& [p, tag] : tw.tags)
      if (!names.contains(p)) return failure("tweak {}: tags name {}, which is not in {}", tw.id, p, tw.dir.string());
  }
  // The launcher refuses a manifest that names one path twice, letter case folded: on the game's file
  // system "Data/a" and "data/a" are one file.
  {
    auto folded = [](std::string p) {
      for (char& c : p) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      return p;
    };
    std::map<std::string, std::string> installed;  // folded path of a file or seed → its spelling
    std::set<std::string> seed_keys;
    for (const auto& item : items) {
      // Files and seeds share one case-folded namespace, so "Data/a" against "data/a" fails; tweak
      // files are tested only against seeds below, so a tweak may carry a path a game file also
      // uses.
      if (item.role != Role::file && item.role != Role::seed) continue;
      auto [it, fresh] = installed.emplace(folded(item.p), item.p);
      if (!fresh) return failure("{} and {} name the same file on the game's file system", it->second, item.p);
      if (item.role == Role::seed) seed_keys.insert(it->first);
    }
    for (const auto& item : items)
      if (item.role == Role::tweak && seed_keys.contains(folded(item.p)))
        return failure("tweak {}: {} is also a --seed file", packages.tweaks[item.tweak].id, item.p);
  }
  if (o.launcher) {
    std::error_code ec;
    if (!fs::is_regular_file(*o.launcher, ec)) return failure("--launcher {}: not a file", o.launcher->string());
    std::string name = o.launcher->filename().string();
    if (!vl::is_valid_utf8(name)) return failure("--launcher: file name is not UTF-8");
    // The launcher is published under its file name alone and appended after every tweak item.
    items.push_back({.p = name, .source = *o.launcher, .role = Role::launcher});
  }

  // Capped by the item count and at least 1; each worker index selects its own ObjectWriter, and
  // run_parallel caps its threads the same way.
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(worker_count(), std::max<std::size_t>(items.size(), 1)));
  std::vector<ObjectWriter> writers;
  writers.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) writers.emplace_back(o.level);

  // Each task writes only items[i], so no two workers touch one item.
  auto hashed = run_parallel(items.size(), workers, [&](std::size_t i, unsigned w) -> std::expected<void, std::string> {
    auto d = writers[w].hash_file(items[i].source);
    if (!d) return std::unexpected(d.error());
    items[i].digest = std::move(*d);
    return {};
  });
  if (!hashed) return std::unexpected(hashed.error());

  // One object per distinct content, however many paths share it.
  std::vector<Content> contents;
  std::unordered_map<std::string, std::size_t> by_hash;
  // Example: "a.pak" and "b.pak" with equal bytes give one content; both items get its index, and
  // the one earlier in items supplies the source.
  for (auto& item : items) {
    auto [it, fresh] = by_hash.emplace(item.digest.sha256, contents.size());
    if (fresh) contents.push_back({.source = item.source, .digest = item.digest});
    item.content = it->second;
  }

  std::error_code ec;
  // Every folder is made here on one thread before the parallel store, and a failure stops before
  // any object is written.
  fs::create_directories(o.out / "objects" / "blocos", ec);
  if (ec) return failure("cannot create {}: {}", (o.out / "objects").string(), ec.message());
  for (const auto& c : contents) {
    fs::create_directories(object_path(o.out, c.digest.sha256).parent_path(), ec);
    if (ec) return failure("cannot create a folder in {}: {}", o.out.string(), ec.message());
  }

  // Largest first, so one big file does not start last and keep a single thread busy at the end.
  std::vector<std::size_t> order(contents.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps equal sizes in their first-seen order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return contents[a].digest.size > contents[b].digest.size; });
  // contents are already distinct, so each object is stored once.
  auto stored = run_parallel(order.size(), workers, [&](std::size_t k, unsigned w) -> std::expected<void, std::string> {
    Content& c = contents[order[k]];
    auto z = writers[w].store_object(o.out, c.source, c.digest);
    if (!z) return std::unexpected(z.error());
    c.z = *z;
    return {};
  });
  if (!stored) return std::unexpected(stored.error());

  // Blocks: the small contents of the game files, in path order, each block filled up to the limit.
  std::vector<Block> blocks;
  // A limit of zero turns packing off: no content gets "b" and "blocos" stays empty.
  if (o.block_max_bytes > 0) {
    std::vector<bool> packed(contents.size(), false);
    std::uint64_t fill = 0;
    for (const auto& item : items) {
      // Only game files are packed, each content once however many file paths share it; an object
      // larger than the limit is left out of every block.
      if (item.role != Role::file || packed[item.content]) continue;
      Content& c = contents[item.content];
      if (c.z > o.block_max_bytes) continue;
      // With limit 100 and objects of 60, 30 and 20 bytes: 60 goes to block 0 at 0, 30 to block 0
      // at 60, and 20 would reach 110, so it opens block 1 at 0.
      if (blocks.empty() || fill + c.z > o.block_max_bytes) {
        blocks.emplace_back();
        fill = 0;
      }
      // The offset is the sum of the earlier objects in the block, matching write_block's
      // back-to-back layout.
      c.block = std::pair{static_cast<std::uint32_t>(blocks.size() - 1), fill};
      blocks.back().contents.push_back(item.content);
      fill += c.z;
      packed[item.content] = true;
    }
    auto written =
        run_parallel(blocks.size(), workers, [&](std::size_t b, unsigned) -> std::expected<void, std::string> {
          std::vector<BlockMember> members;
          for (auto ci : blocks[b].contents) members.push_back({contents[ci].digest.sha256, contents[ci].z});
          auto d = write_block(o.out, members);
          if (!d) return std::unexpected(d.error());
          blocks[b].digest = std::move(*d);
          return {};
        });
    if (!written) return std::unexpected(written.error());
  }

  // The manifest is built in memory as compact JSON, since its exact bytes are what gets signed.
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("format");
  w.Uint(1);
  w.Key("seq");
  w.Uint64(o.seq);
  w.Key("version");
  write_text(w, o.version);
  w.Key("created");
  write_text(w, utc_now());
  w.Key("files");
  w.StartArray();
  for (const auto& item : items)
    if (item.role == Role::file) write_entry(w, item, contents, true);
  w.EndArray();
  w.Key("seed");
  w.StartArray();
  for (const auto& item : items)
    if (item.role == Role::seed) write_entry(w, item, contents, false);
  w.EndArray();
  w.Key("removed");
  w.StartArray();
  for (const auto& r : o.removed) write_text(w, r);
  w.EndArray();
  w.Key("launcher");
  // At most one launcher item exists, added above only when --launcher is given.
  const Item* launcher = nullptr;
  for (const auto& item : items)
    if (item.role == Role::launcher) launcher = &item;
  if (launcher)
    write_entry(w, *launcher, contents, false);
  else
    w.Null();
  w.Key("game");
  if (o.game_exe) {
    w.StartObject();
    w.Key("exe");
    write_text(w, *o.game_exe);
    w.Key("args");
    w.StartArray();
    for (const auto& a : o.game_args) write_text(w, a);
    w.EndArray();
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("tweaks");
  w.StartArray();
  for (std::size_t t = 0; t < packages.tweaks.size(); ++t) {
    const auto& tw = packages.tweaks[t];
    w.StartObject();
    w.Key("id");
    write_text(w, tw.id);
    w.Key("ordem");
    w.Int(tw.ordem);
    w.Key("nome");
    write_text_map(w, tw.nome);
    w.Key("desc");
    write_text_map(w, tw.desc);
    w.Key("files");
    w.StartArray();
    for (const auto& item : items)
      if (item.role == Role::tweak && item.tweak == t) write_entry(w, item, contents, false);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("blocos");
  w.StartArray();
  for (const auto& b : blocks) {
    w.StartObject();
    w.Key("h");
    write_text(w, b.digest.sha256);
    w.Key("z");
    // The block's own digest size, its byte length, is written as its "z".
    w.Uint64(b.digest.size);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();

  // The signature covers the JSON bytes exactly as built; the file holds the base64 signature, a
  // newline, then that JSON.
  std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(buffer.GetString()), buffer.GetSize());
  auto signature = vl::ed25519_sign(*seed, message);
  if (!signature) return std::unexpected(signature.error());
  std::string body = vl::base64_encode(*signature);
  body += '\n';
  body.append(buffer.GetString(), buffer.GetSize());
  // Written last: a server already serving the folder never names an object that is not there yet.
  auto saved =
      write_file_atomic(o.out / "manifest.vl", {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  if (!saved) return std::unexpected(saved.error());

  ReleaseSummary summary;
  summary.contents = contents.size();
  summary.blocks = blocks.size();
  // bytes adds the uncompressed size of each file and seed path, so a shared content counts once
  // per path, while compressed_bytes adds every distinct object once, tweak and launcher objects
  // included.
  for (const auto& item : items) {
    if (item.role == Role::file) ++summary.files;
    if (item.role == Role::seed) ++summary.seeds;
    if (item.role == Role::file || item.role == Role::seed) summary.bytes += item.digest.size;
  }
  for (const auto& c : contents) summary.compressed_bytes += c.z;
  return summary;
}

}  // namespace vlpub
