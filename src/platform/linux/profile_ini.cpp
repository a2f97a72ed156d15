#include "platform/profile_ini.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "util/text.hpp"

namespace vl::platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

constexpr std::string_view kBlanks = " \t";
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Offsets into the file text of one line and of the parts a lookup or a write needs.
struct Line {
  size_t begin = 0;
  size_t content_end = 0;  // before the carriage return and line feed
  size_t end = 0;          // after them
  bool header = false;
  bool blank = false;
  std::string_view name;  // section name of a header, key name of any other line
  bool has_eq = false;
  size_t value_begin = 0;  // trimmed value (for a header: unused)
  size_t value_end = 0;
  size_t name_end = 0;  // end of the trimmed key
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  size_t pos = text.starts_with(kBom) ? kBom.size() : 0;
  while (pos < text.size()) {
    Line l;
    l.begin = pos;
    size_t nl = text.find('\n', pos);
    l.end = nl == std::string_view::npos ? text.size() : nl + 1;
    l.content_end = nl == std::string_view::npos ? text.size() : nl;
    if (l.content_end > l.begin && text[l.content_end - 1] == '\r') --l.content_end;
    std::string_view content = text.substr(l.begin, l.content_end - l.begin);
    size_t first = 0;
    while (first < content.size() && is_blank(content[first])) ++first;
    if (first == content.size()) {
      l.blank = true;
    } else if (content[first] == '[' && content.find(']', first + 1) != std::string_view::npos) {
      size_t close = content.find(']', first + 1);
      l.header = true;
      l.name = trim_ascii(content.substr(first + 1, close - first - 1), kBlanks);
    } else {
      size_t eq = content.find('=');
      std::string_view key = content.substr(0, eq == std::string_view::npos ? content.size() : eq);
      l.name = trim_ascii(key, kBlanks);
      l.name_end = l.begin + static_cast<size_t>(l.name.data() - content.data()) + l.name.size();
      if (eq != std::string_view::npos) {
        l.has_eq = true;
        std::string_view value = trim_ascii(content.substr(eq + 1), kBlanks);
        l.value_begin = value.empty() ? l.begin + eq + 1 : l.begin + static_cast<size_t>(value.data() - content.data());
        l.value_end = l.value_begin + value.size();
      }
    }
    out.push_back(l);
    pos = l.end;
  }
  return out;
}

struct Lookup {
  std::optional<size_t> key_line;      // index of the first matching key line
  std::optional<size_t> section_tail;  // last non-blank line (the header at least) of the first matching section
};

Lookup find_key(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Lookup r;
  bool in_match = false;
  bool first_section_done = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.header) {
      if (in_match) first_section_done = true;
      in_match = ascii_iequals(l.name, section);
      if (in_match && !first_section_done) r.section_tail = i;
      continue;
    }
    if (!in_match) continue;
    if (!l.blank && !first_section_done) r.section_tail = i;
    if (!l.blank && ascii_iequals(l.name, key)) {
      r.key_line = i;
      return r;
    }
  }
  return r;
}

// The line ending added lines use: the one the file's first line ends with.
std::string_view line_ending_of(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return "\r\n";
  return nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// What ends a last line that lacks its line feed before a line is added after it.
std::string_view completion_of(std::string_view text, size_t line_end, std::string_view eol) {
  if (line_end == 0 || text[line_end - 1] == '\n' || text.substr(0, line_end) == kBom) return "";
  return text[line_end - 1] == '\r' ? "\n" : eol;
}

}  // namespace

namespace {

int32_t read_int_in(const std::expected<std::string, int>& text, std::string_view section, std::string_view key,
                    int32_t def) {
  if (!text) return def;
  auto lines = split_lines(*text);
  auto found = find_key(lines, section, key);
  if (!found.key_line) return def;
  const Line& l = lines[*found.key_line];
  std::string_view value =
      l.has_eq ? std::string_view(*text).substr(l.value_begin, l.value_end - l.value_begin) : std::string_view();
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return def;
  size_t i = 0;
  while (i < value.size() && is_blank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  uint32_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    n = n * 10u + static_cast<uint32_t>(value[i] - '0');
  if (negative) n = 0u - n;
  return static_cast<int32_t>(n);
}

// The file's text with the key set; the error of a file that exists but cannot be read.
std::expected<std::string, int> text_with(std::expected<std::string, int> read, std::string_view section,
                                          std::string_view key, std::string_view value) {
  std::string text;
  if (read) {
    text = std::move(*read);
  } else if (read.error() != ENOENT) {
    return std::unexpected(read.error());
  }

  const auto lines = split_lines(text);
  const auto found = find_key(lines, section, key);
  const std::string_view eol = line_ending_of(text);
  const std::string key_line = std::string(key) + "=" + std::string(value);

  if (found.key_line) {
    const Line& l = lines[*found.key_line];
    if (l.has_eq)
      text.replace(l.value_begin, l.value_end - l.value_begin, value);
    else
      text.replace(l.name_end, l.content_end - l.name_end, "=" + std::string(value));
  } else if (found.section_tail) {
    const Line& tail = lines[*found.section_tail];
    std::string insert(completion_of(text, tail.end, eol));
    insert += key_line;
    insert += eol;
    text.insert(tail.end, insert);
  } else {
    text += completion_of(text, text.size(), eol);
    text += "[";
    text += section;
    text += "]";
    text += eol;
    text += key_line;
    text += eol;
  }
  return text;
}

// The game's own file is replaced whole, never truncated and rewritten: a full disk or a kill midway
// leaves it as it was. The sibling keeps the file's extension in its name ("system.ini.tmp").
std::string sibling_ext(const std::filesystem::path& file) {
  std::string ext = file.extension().native();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext.empty() ? std::string("tmp") : ext + ".tmp";
}

}  // namespace

int32_t profile_read_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         int32_t def) {
  return read_int_in(read_file(file, kProfileMaxBytes), section, key, def);
}

int32_t profile_read_int(const GameDir& dir, const std::filesystem::path& rel, std::string_view section,
                         std::string_view key, int32_t def) {
  return read_int_in(dir.read_all(rel, kProfileMaxBytes), section, key, def);
}

std::expected<void, int> profile_write_string(const std::filesystem::path& file, std::string_view section,
                                              std::string_view key, std::string_view value) {
  auto text = text_with(read_file(file, kProfileMaxBytes), section, key, value);
  if (!text) return std::unexpected(text.error());
  return write_file_replacing(file, *text, sibling_ext(file));
}

std::expected<void, int> profile_write_string(const GameDir& dir, const std::filesystem::path& rel,
                                              std::string_view section, std::string_view key, std::string_view value) {
  auto read = dir.read_all(rel, kProfileMaxBytes);
  // A link at the name is no file to keep: it is replaced like a missing one.
  if (!read && read.error() == ELOOP) read = std::unexpected(ENOENT);
  auto text = text_with(std::move(read), section, key, value);
  if (!text) return std::unexpected(text.error());
  return dir.write_replacing(rel, *text, sibling_ext(rel));
}

}  // namespace vl::platform
