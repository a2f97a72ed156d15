// Text cleaning shared by the reports: control characters out, limits counted in characters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// Which control characters survive: every one below U+0020 and U+007F–U+009F goes, except those listed.
struct Manter {
  bool tab = false;
  bool lf = false;
};

// Invalid UTF-8 is replaced first; at most `max_chars` characters are kept (the rest is dropped).
std::string sem_controles(std::string_view s, Manter manter, size_t max_chars = std::string::npos);

// The first or the last `n` characters of a valid UTF-8 text.
std::string primeiros_chars(std::string_view s, size_t n);
std::string ultimos_chars(std::string_view s, size_t n);

// A file's text for a report: read whole, decoded with replacement, tabs and line feeds kept and other
// controls dropped, trimmed, at most its last `n` characters; none when unreadable or empty. A file inside
// the game folder `base` is read beneath it, never through a link.
std::optional<std::string> texto_limpo(const std::filesystem::path& base, const std::filesystem::path& p, size_t n);

}  // namespace vl
