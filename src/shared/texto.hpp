// Text cleaning shared by the reports: control characters out, limits counted in characters.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The most of a text file's end a report reads to find its last characters: past this, dropped control
// characters and blanks no longer count.
inline constexpr uint64_t TEXTO_JANELA_MAX = 4 << 20;

// A file's text for a report: decoded with replacement, tabs and line feeds kept and other controls
// dropped, trimmed, at most its last `n` characters; none when unreadable or empty. Only the file's end is
// read, as much of it as those characters need (at most TEXTO_JANELA_MAX bytes), so a file of any size
// costs the same. A file inside the game folder `base` is read beneath it, never through a link.
std::optional<std::string> texto_limpo(const std::filesystem::path& base, const std::filesystem::path& p, size_t n);

// The start of `bytes` moved past UTF-8 continuation bytes (at most three): a piece cut from a file's
// middle then begins with a whole character.
std::string_view desde_caractere_inteiro(std::string_view bytes);

}  // namespace vl
