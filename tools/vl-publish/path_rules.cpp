/*
 * Implements the path checks: is_valid_utf8 walks the text one encoded code point at a time, and
 * launcher_accepts_path checks the whole text, then splits it at "/" and hands each part to
 * part_ok, which refuses reserved characters, endings and device names through is_device_name. The
 * helpers fold and compare ASCII only, so letters outside ASCII pass through unchanged.
 */
#include "path_rules.hpp"

#include <array>
#include <string>

namespace vlpub {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Only the text before the first dot counts, upper-cased: "con.txt", "Nul.tar.gz", "COM1" and
// "lpt9.log" are refused, while "COM0" and "COM10" pass.
bool is_device_name(std::string_view part) {
    std::string stem(part.substr(0, part.find('.')));
    for (char& c : stem) c = ascii_upper(c);
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    for (auto n : plain)
        if (stem == n) return true;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")))
        return stem[3] >= '1' && stem[3] <= '9';
    return false;
}

bool part_ok(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.size() > 249) return false;  // the launcher writes through a sibling named with 6 bytes more
    if (part.back() == ' ' || part.back() == '.') return false;
    // Bytes from 0x80 up are let through, leaving multi-byte sequences to is_valid_utf8; only
    // control bytes and the listed characters fail here.
    for (unsigned char c : part) {
        if (c < 0x20) return false;
        switch (c) {
        case '<': case '>': case '"': case '|': case '?': case '*': return false;
        default: break;
        }
    }
    return !is_device_name(part);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        // A continuation byte, or a lead byte from 0xF8 up, falls to the last branch and fails.
        if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3f);
        }
        // Overlong forms fail on the least code point each length may carry: C0 80 decodes to 0,
        // under 0x80, and is refused.
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

bool launcher_accepts_path(std::string_view text) {
    if (text.empty() || text.size() > 400) return false;
    // Backslash and colon are refused anywhere, so no other separator or drive prefix reaches the
    // part checks.
    if (text.find_first_of("\\:") != std::string_view::npos) return false;
    if (text.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        // An empty part, from "a//b" or a trailing "/", fails in part_ok, so every part of an
        // accepted path is non-empty.
        std::string_view part = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
        if (!part_ok(part)) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The launcher's data folder, what is in it, and the folders holding it.
    std::string head(text.substr(0, 14));
    // Fourteen bytes is exactly "user/launcher/", so the test refuses "user", "user/launcher" and
    // anything beneath the latter, without regard to letter case.
    for (char& c : head) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (head == "user" || head == "user/launcher" || head == "user/launcher/") return false;
    return true;
}

}  // namespace vlpub
