/*
 * Cleans text for reports by decoding UTF-8 with replacement and dropping C0 and C1 control
 * characters, and it counts limits in characters rather than bytes. char_len and code_point read
 * one character from its lead byte, and the other functions walk strings with them. texto_limpo
 * reads a file's tail, realigns it to a character start, cleans and trims it, and keeps its last n
 * characters, widening the read when the tail may hold too few.
 */
#include "shared/texto.hpp"

#include <algorithm>

#include "app/data_dir.hpp"
#include "platform/file_stream.hpp"
#include "util/text.hpp"

namespace vl {

namespace {

// The length comes from the lead byte alone: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
// and anything else gives 4, so callers pass valid UTF-8 or clamp the result.
size_t char_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  return 4;
}

uint32_t code_point(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
}

}  // namespace

std::string sem_controles(std::string_view in, Manter manter, size_t max_chars) {
  const std::string s = lossy_utf8(in);
  std::string out;
  out.reserve(s.size());
  size_t kept = 0;
  for (size_t i = 0; i < s.size() && kept < max_chars;) {
    // Clamped so a character cut off at the end of s is never read past it.
    size_t len = std::min(char_len(static_cast<unsigned char>(s[i])), s.size() - i);
    uint32_t cp = code_point(s, i, len);
    // U+00A0 and above are kept, U+0085 is dropped, and '\t' survives only with manter.tab.
    bool drop = (cp < 0x20 && !(cp == '\t' && manter.tab) && !(cp == '\n' && manter.lf)) || (cp >= 0x7F && cp <= 0x9F);
    if (!drop) {
      out.append(s, i, len);
      ++kept;
    }
    i += len;
  }
  return out;
}

std::string primeiros_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += char_len(static_cast<unsigned char>(s[i]));
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::string ultimos_chars(std::string_view s, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < s.size(); i += char_len(static_cast<unsigned char>(s[i]))) ++total;
  if (total <= n) return std::string(s);
  size_t i = 0;
  // Skips total − n characters from the start; with 10 characters and n = 3 it steps over 7 of
  // them and returns the last 3.
  for (size_t k = 0; k < total - n; ++k) i += char_len(static_cast<unsigned char>(s[i]));
  return std::string(s.substr(i));
}

std::string_view desde_caractere_inteiro(std::string_view bytes) {
  for (int i = 0; i < 3 && !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80; ++i)
    bytes.remove_prefix(1);
  return bytes;
}

std::optional<std::string> texto_limpo(const std::filesystem::path& base, const std::filesystem::path& p, size_t n) {
  auto fd = open_file_in(base, p);
  if (!fd) return std::nullopt;
  // Most texts keep their characters: four bytes each at most, a little over for what cleaning drops. A
  // window that still holds too few after cleaning grows until the file or the limit is reached.
  uint64_t window = std::min<uint64_t>(TEXTO_JANELA_MAX, static_cast<uint64_t>(n) * 4 + 1024);
  for (;;) {
    auto tail = platform::read_tail(*fd, window);
    if (!tail) return std::nullopt;
    // A read that returned at least the file's size holds the whole file, so there is no earlier
    // text and no cut character at its start.
    const bool whole = tail->bytes.size() >= tail->size;
    std::string_view raw = tail->bytes;
    if (!whole) raw = desde_caractere_inteiro(raw);
    std::string clean = sem_controles(raw, {.tab = true, .lf = true});
    std::string_view t = trim_ws(clean);
    if (t.empty() && whole) return std::nullopt;
    std::string last = ultimos_chars(t, n);
    // With more than n characters in the window, the text before it cannot change the last n.
    if (whole || last.size() < t.size() || window >= TEXTO_JANELA_MAX) {
      if (last.empty()) return std::nullopt;
      return last;
    }
    // Growing fourfold from n·4+1024 reaches TEXTO_JANELA_MAX within a few reads.
    window = std::min<uint64_t>(TEXTO_JANELA_MAX, window * 4);
  }
}

}  // namespace vl
