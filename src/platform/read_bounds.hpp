// How many bytes each file the launcher reads whole may hold, all in one place. Any of these files can be
// far larger than anything real (a sparse file of tens of gigabytes costs whoever makes it nothing): a file
// past its bound is not read at all and counts as a file that cannot be read, so its reader's rule for an
// unreadable file applies (defaults, an empty list, a missing state). The bounds stand well above real
// data, so that no real file is ever refused.
#pragma once

#include <cstdint>

namespace vl::bounds {

// prefs.json: a dozen keys and at most 64 short tweak ids, pretty-printed.
inline constexpr uint64_t kPrefsJson = 1ull << 20;
// Sealed files of the data folder (contas.dat with at most ten accounts, login.dat, login-local.dat).
inline constexpr uint64_t kSealedFile = 1ull << 20;
// state.json: a version text and two numbers.
inline constexpr uint64_t kStateJson = 1ull << 20;
// cache.json: about a hundred bytes and the path per game file; a game of 300,000 files with long paths
// writes a few tens of megabytes, and the cache keeps the paths of earlier versions too.
inline constexpr uint64_t kCacheJson = 256ull << 20;
// ping.json and falha-pendente.json: an id and a number; one failure report.
inline constexpr uint64_t kPingJson = 64ull << 10;
inline constexpr uint64_t kFalhaPendente = 64ull << 10;
// A kept copy of the site's feed: the feed itself is refused above 4 MiB; its copy is written compact.
inline constexpr uint64_t kFeedCache = 8ull << 20;
// The launcher's own small files of a crash folder (enviados.txt, meta.json) and the state read with them.
inline constexpr uint64_t kSmallDataFile = 1ull << 20;
// The crash description the game leaves: a few pages of text.
inline constexpr uint64_t kCrashTxt = 1ull << 20;
// The game's INI files (system.ini, its default copy): a few kilobytes.
inline constexpr uint64_t kProfileFile = 1ull << 20;
// A local-test profile and a configuration text given on the command line.
inline constexpr uint64_t kLocalProfile = 1ull << 20;
// Texts of the system: /proc and /sys files, os-release. /proc/cpuinfo of a machine of hundreds of
// processors stays under a megabyte.
inline constexpr uint64_t kSystemText = 4ull << 20;
// The PCI id database (about 1.5 MB today).
inline constexpr uint64_t kPciIds = 64ull << 20;

}  // namespace vl::bounds
