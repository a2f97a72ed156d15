// vl-embed: compiles a folder into a C++ source: every file compressed with brotli, keyed by its URL path
// ("/" + its path inside the folder), with a content type from its extension. For the page it also writes
// the SHA-256 digests of the scripts the page runs, so the content-security policy can name them.
//
//   vl-embed --dir DIR --out FILE.cpp --table NAME [--page /index.html] [--ext png]
//
// --ext keeps only the files with that extension (may be given several times).
// NAME is the function the source defines in vl::shell (page_assets, icon_assets).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "long_options.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"
#include "util/whole_file.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: vl-embed --dir DIR --out FILE.cpp --table NAME [--page PATH] [--ext EXT]...\n";

int usage(const char* why) {
  std::fprintf(stderr, "vl-embed: %s\n%s", why, kUsage);
  return 64;
}

std::string content_type_of(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  };
  auto it = types.find(vl::ascii_lower(p.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal; three-digit octal escapes never swallow the character after them.
std::string literal(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size() * 3 + 64);
  s += '"';
  size_t line = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      s += static_cast<char>(c);
      line += 1;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
      line += 4;
    }
    if (line >= 100) {
      s += "\"\n    \"";
      line = 0;
    }
  }
  s += '"';
  return s;
}

std::string digest_source(std::string_view bytes) {
  auto d = vl::sha256(bytes);
  return "'sha256-" + vl::base64_encode(std::span<const uint8_t>(d.data(), d.size())) + "'";
}

// The URL path a script's src names, relative to the page's own path.
std::string resolve_src(std::string_view page, std::string src) {
  if (auto q = src.find_first_of("?#"); q != std::string::npos) src.resize(q);
  if (src.starts_with("/")) return src;
  std::string base(page.substr(0, page.rfind('/') + 1));
  while (src.starts_with("./")) src.erase(0, 2);
  return base + src;
}

std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::string lower = vl::ascii_lower(tag);
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::string::npos) {
    const bool starts = pos > 0 && (lower[pos - 1] == ' ' || lower[pos - 1] == '\t' || lower[pos - 1] == '\n');
    size_t after = pos + name.size();
    while (after < lower.size() && lower[after] == ' ') ++after;
    if (starts && after < lower.size() && lower[after] == '=') {
      size_t v = after + 1;
      while (v < lower.size() && lower[v] == ' ') ++v;
      if (v >= tag.size()) return std::string();
      char quote = tag[v];
      if (quote == '"' || quote == '\'') {
        size_t end = tag.find(quote, v + 1);
        return std::string(tag.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1));
      }
      size_t end = tag.find_first_of(" \t\n>", v);
      return std::string(tag.substr(v, end == std::string::npos ? std::string::npos : end - v));
    }
    pos = after;
  }
  return std::nullopt;
}

// Digests of every script element of the page: inline text, or the embedded file a src names.
std::optional<std::vector<std::string>> script_hashes(std::string_view page_path, const std::string& html,
                                                      const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  const std::string lower = vl::ascii_lower(html);
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(html.data() + pos, tag_end - pos);
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) close = html.size();
    if (auto src = attribute(tag, "src")) {
      auto it = files.find(resolve_src(page_path, *src));
      if (it == files.end()) {
        std::fprintf(stderr, "vl-embed: %.*s names a script that is not in the folder: %s\n",
                     static_cast<int>(page_path.size()), page_path.data(), src->c_str());
        return std::nullopt;
      }
      out.push_back(digest_source(it->second));
    } else {
      out.push_back(digest_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> dir, out;
  std::string table, page;
  std::vector<std::string> exts;
  enum { kDir = 256, kOut, kTable, kPage, kExt };
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                    {"dir", required_argument, nullptr, kDir},
                                    {"out", required_argument, nullptr, kOut},
                                    {"table", required_argument, nullptr, kTable},
                                    {"page", required_argument, nullptr, kPage},
                                    {"ext", required_argument, nullptr, kExt},
                                    {nullptr, 0, nullptr, 0}};
  vltools::LongOptions cmdline(argc, argv, "h", longopts);
  for (int c; (c = cmdline.next()) != -1;) {
    switch (c) {
      case 'h': std::fputs(kUsage, stdout); return 0;
      case ':': return usage("every option needs a value");
      case '?': return usage("unknown option");
      case kDir: dir = cmdline.value(); break;
      case kOut: out = cmdline.value(); break;
      case kTable: table = cmdline.value(); break;
      case kPage: page = cmdline.value(); break;
      case kExt: exts.push_back("." + vl::ascii_lower(cmdline.value())); break;
    }
  }
  if (cmdline.index() < argc) return usage("unknown option");
  if (!dir || !out || table.empty()) return usage("--dir, --out and --table are required");

  std::map<std::string, std::string> files;  // URL path → bytes, in path order
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (!exts.empty() &&
        std::find(exts.begin(), exts.end(), vl::ascii_lower(it->path().extension().string())) == exts.end())
      continue;
    auto rel = fs::relative(it->path(), *dir).generic_string();
    auto bytes = vl::read_whole_file(it->path());
    if (!bytes) {
      std::fprintf(stderr, "vl-embed: %s\n", bytes.error().c_str());
      return 1;
    }
    files.emplace("/" + rel, std::move(*bytes));
  }
  if (ec) {
    std::fprintf(stderr, "vl-embed: cannot list %s: %s\n", dir->c_str(), ec.message().c_str());
    return 1;
  }

  std::vector<std::string> hashes;
  if (!page.empty()) {
    auto it = files.find(page);
    if (it == files.end()) {
      std::fprintf(stderr, "vl-embed: the folder has no %s\n", page.c_str());
      return 1;
    }
    auto h = script_hashes(page, it->second, files);
    if (!h) return 1;
    hashes = std::move(*h);
  }

  std::string src;
  src += "// Generated by vl-embed from " + dir->generic_string() + ". Do not edit.\n";
  src += "#include \"shell/embedded.hpp\"\n\nnamespace vl::shell {\nnamespace {\n\n";
  size_t n = 0, total = 0, packed = 0;
  for (const auto& [path, bytes] : files) {
    auto z = compress(bytes);
    if (z.empty() && !bytes.empty()) {
      std::fprintf(stderr, "vl-embed: brotli failed on %s\n", path.c_str());
      return 1;
    }
    src += "// " + path + "\nconst unsigned char f" + std::to_string(n++) + "[] =\n    " + literal(z) + ";\n\n";
    total += bytes.size();
    packed += z.size();
  }
  src += "const EmbeddedFile files[] = {\n";
  n = 0;
  for (const auto& [path, bytes] : files) {
    std::string f = "f" + std::to_string(n++);
    src += "    {" + literal(path) + ", " + literal(content_type_of(path)) + ", {" + f + ", sizeof " + f + " - 1}, " +
           std::to_string(bytes.size()) + "},\n";
  }
  if (files.empty()) src += "    {\"\", \"\", {}, 0},\n";
  src += "};\n\nconst std::string_view hashes[] = {\n";
  for (const auto& h : hashes) src += "    " + literal(h) + ",\n";
  if (hashes.empty()) src += "    \"\",\n";
  src += "};\n\n}  // namespace\n\n";
  src += "const EmbeddedTable& " + table + "() {\n";
  src += "  static const EmbeddedTable t{std::span<const EmbeddedFile>(files, " + std::to_string(files.size()) +
         "), std::span<const std::string_view>(hashes, " + std::to_string(hashes.size()) + ")};\n";
  src += "  return t;\n}\n\n}  // namespace vl::shell\n";

  // Written beside and renamed, so an interrupted run never leaves half a source for the compiler.
  fs::path tmp = *out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << src;
    if (!o.flush()) {
      std::fprintf(stderr, "vl-embed: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, *out, ec);
  if (ec) {
    std::fprintf(stderr, "vl-embed: cannot write %s: %s\n", out->c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("vl-embed: %zu files, %zu bytes, %zu compressed\n", files.size(), total, packed);
  return 0;
}
