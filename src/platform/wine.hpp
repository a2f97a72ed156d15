// Running the game's Windows client on Linux through Wine: which program is a Windows one, which Wine runs it,
// the Wine prefix it runs in, and how a Windows path a Wine process shows maps back to a Unix one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vl::platform {

// Whether the file is a Windows program: the "MZ" header and, where it points, the "PE\0\0" signature.
bool is_windows_program(const std::filesystem::path& exe);

// The Wine to run a Windows program with: the program VL_WINE names (a path, or a name looked up on PATH),
// else "wine" on PATH. The error says what is missing and how to get it.
std::expected<std::filesystem::path, std::string> find_wine();

// The wineserver that goes with `wine`: the one beside it, else the one on PATH.
std::filesystem::path wineserver_of(const std::filesystem::path& wine);

// The prefix the client runs in: the user's WINEPREFIX when it is set (an absolute path to a folder this user
// may write in; anything else is an error naming it), else one of the launcher's own under the user's data
// folder (XDG), which the launcher makes and keeps.
struct WinePrefix {
  std::filesystem::path folder;
  bool own = false;
};
std::expected<WinePrefix, std::string> wine_prefix();

// Whether a prefix of the launcher's own was made to the end. A user's prefix is Wine's business: always
// taken as ready.
bool wine_prefix_ready(const WinePrefix& p);

// Makes the launcher's own prefix at `folder` with `wine`: Wine's first start in it, the crash debugger
// turned off, then a mark that it is whole; all of it away from any display, so no window of Wine's shows
// meanwhile. Blocks for seconds. A half-made prefix (a start that was killed)
// is removed first and made again. Safe to call when the prefix is ready already (does nothing).
std::expected<void, std::string> make_wine_prefix(const std::filesystem::path& wine,
                                                  const std::filesystem::path& folder);

// Environment changes a Wine client starts with, beside the launcher's own: the prefix, no crash debugger
// (a crashing client then ends with its exception code instead of hanging in the debugger, in any prefix),
// no desktop menu entries.
std::string wine_dll_overrides(std::string_view inherited);

// The locale change a Wine client needs, given the launcher's LC_ALL, LC_CTYPE and LANG (empty when unset):
// Wine turns file names and the command line between Windows text and Unix text by the locale's character
// set, so under a locale that is not UTF-8 a game folder with an accented letter cannot be reached, and the
// client never starts. Answers the variable to set and its value (a UTF-8 locale), nothing when the
// locale is UTF-8 already.
std::optional<std::pair<std::string, std::string>> wine_utf8_locale(std::string_view lc_all, std::string_view lc_ctype,
                                                                    std::string_view lang);

// The Unix path of a Windows path as a Wine process of `prefix` sees it: a drive letter through the prefix's
// "dosdevices" links (Z: is the whole file system by default), a relative path against `cwd` (the process's
// Unix working folder). Nothing when the drive has no link or the text is no path.
std::optional<std::string> unix_path_of_windows(std::string_view win, const std::filesystem::path& prefix,
                                                const std::filesystem::path& cwd);

// The program a Windows command line starts: its first word, quoted or not.
std::string_view first_word_of_command_line(std::string_view cmdline);

}  // namespace vl::platform
