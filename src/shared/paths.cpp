#include "shared/paths.hpp"

#include <array>

#include <fmt/format.h>

namespace vl {

namespace {

constexpr size_t kMaxPathBytes = 400;
// A folder entry holds at most 255 bytes of name, and a file is replaced through a sibling whose name adds
// a suffix of up to 6 bytes (".vlnew", ".vlold"): a longer part would pass here and fail only when the
// file is written.
constexpr size_t kMaxPartBytes = 255 - 6;

// Device names Windows resolves in every folder, whatever extension follows them.
constexpr std::array<std::string_view, 22> kReservedStems = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_reserved_stem(std::string_view part) {
  const std::string_view stem = part.substr(0, part.find('.'));
  if (stem.size() < 3 || stem.size() > 4) return false;
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (auto r : kReservedStems)
    if (upper == r) return true;
  return false;
}

bool part_is_valid(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.size() > kMaxPartBytes) return false;
  if (part.back() == ' ' || part.back() == '.') return false;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return false;
    switch (c) {
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*': return false;
      default: break;
    }
  }
  return !is_reserved_stem(part);
}

bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Anything inside the launcher's data folder, with its state and saved accounts. The folder's own path and
// "user" above it pass: a removal passes over folders, and the update makes the data folder before it
// writes any file, so no file takes its place.
bool in_launcher_folder(std::string_view rel) {
  constexpr std::string_view kPrefix = "user/launcher/";
  return rel.size() >= kPrefix.size() && equals_folded(rel.substr(0, kPrefix.size()), kPrefix);
}

}  // namespace

bool game_path_accepted(std::string_view rel) {
  if (rel.empty() || rel.size() > kMaxPathBytes) return false;
  if (rel.find_first_of("\\:") != std::string_view::npos) return false;
  if (rel.front() == '/') return false;
  // Every rule but the last concerns single parts; checking each part in full before the next keeps the
  // outcome the same as checking rule by rule, since every refusal is the same error.
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (!part_is_valid(part)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !in_launcher_folder(rel);
}

CommandError game_path_refusal(std::string_view rel) {
  return CommandError::make("bad-path", fmt::format("caminho recusado no manifesto: {}", rel));
}

Result<std::filesystem::path> resolver_caminho_jogo(const std::filesystem::path& base, std::string_view rel) {
  if (!game_path_accepted(rel)) return std::unexpected(game_path_refusal(rel));
  std::filesystem::path out = base;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    out /= std::filesystem::path(
        std::string(rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace vl
