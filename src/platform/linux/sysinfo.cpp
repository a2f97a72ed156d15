// Machine facts from /proc, /sys, the os-release file and the PCI id database.
#include "platform/sysinfo.hpp"

#include <dirent.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/read_bounds.hpp"
#include "util/text.hpp"

namespace vl::platform {

namespace fs = std::filesystem;

namespace {

// Reads a small system file within the system-text size bound. Any read failure becomes nullopt.
std::optional<std::string> slurp(const fs::path& p) {
  auto text = read_file(p, bounds::kSystemText);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// from_chars stops at the first character that is not a digit, so "12 kB" gives 12. Empty or
// non-numeric text gives nullopt, and so does a value too large for T.
template <class T>
std::optional<T> parse_num(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// Gives nullopt when the path is not a symlink or cannot be read.
std::optional<std::string> read_link(const fs::path& p) {
  std::error_code ec;
  fs::path t = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return t.string();
}

// Lines of a text, without their line ends.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A last line without a newline is still passed to f. A trailing newline adds no empty line, so
  // "a\nb\n" yields "a" and then "b".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Falls back to 100 ticks per second when sysconf reports no value. page_size below falls back to
// 4096 bytes the same way.
uint64_t ticks_per_second() {
  long t = sysconf(_SC_CLK_TCK);
  return t > 0 ? static_cast<uint64_t>(t) : 100;
}

// With 100 ticks per second, each tick is 100,000 units of 100 ns, so 250 ticks give 25,000,000
// units (2.5 s). Because the division is integer, a tick rate that does not divide 10,000,000
// rounds the factor down.
uint64_t ticks_to_100ns(uint64_t ticks) { return ticks * (10'000'000 / ticks_per_second()); }

uint64_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096;
}

// Vendor and device names of a PCI id database, for the ids asked for only.
struct PciNames {
  std::optional<std::string> vendor, device;
};

// Vendor lines start at column 0 as "vvvv  name". Device lines sit below their vendor, indented by
// one tab. Lines with two tabs are skipped. Ids are compared as lowercase four-digit hex. The
// whole file is read, up to its own bound.
PciNames pci_names(const fs::path& db, uint16_t vendor, uint16_t device) {
  PciNames out;
  auto all = read_file(db, bounds::kPciIds);
  if (!all) return out;
  std::string_view rest = *all;
  // Five bytes: four hex digits plus the terminator.
  char vid[5], did[5];
  std::snprintf(vid, sizeof vid, "%04x", vendor);
  std::snprintf(did, sizeof did, "%04x", device);
  bool in_vendor = false;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // With no newline left, the whole remainder is consumed. That line is therefore the last one
    // examined.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) break;               // the vendor's devices have ended
      if (line.starts_with("C ")) break;  // the class list follows the vendors
      // The size check ensures a name follows the four-digit id and its separating space.
      if (line.size() > 6 && line.compare(0, 4, vid) == 0 && line[4] == ' ') {
        in_vendor = true;
        out.vendor = std::string(trim_ascii(line.substr(4)));
      }
      continue;
    }
    // line[1] != '\t' skips lines of two tabs. The first matching device ends the scan.
    if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, did) == 0 && line[5] == ' ') {
      out.device = std::string(trim_ascii(line.substr(5)));
      break;
    }
  }
  return out;
}

// A sysfs id such as "0x1234\n" is trimmed, loses its 0x prefix and is parsed as hex. More than
// four hex digits overflow uint16_t and give nullopt.
std::optional<uint16_t> read_hex_id(const fs::path& p) {
  auto t = slurp(p);
  if (!t) return std::nullopt;
  std::string_view s = trim_ascii(*t);
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  return parse_num<uint16_t>(s, 16);
}

std::vector<std::string> display_adapters(const SystemRoots& r) {
  std::vector<std::string> out;
  std::error_code ec;
  std::vector<std::string> entries;
  // Entries are sorted by name so the adapter list comes out in a stable order.
  for (fs::directory_iterator it(r.sys / "class" / "drm", ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().filename().string());
  std::sort(entries.begin(), entries.end());
  std::set<std::string> seen_devices;
  for (const auto& e : entries) {
    fs::path dev = r.sys / "class" / "drm" / e / "device";
    auto vendor = read_hex_id(dev / "vendor");
    auto device = read_hex_id(dev / "device");
    if (!vendor || !device) continue;  // connectors and virtual cards name no PCI function
    // A card and its render node share one device: list the device once.
    std::error_code ec2;
    // The device link is resolved to its real path to detect duplicates. If resolving fails, the
    // entry is listed without the duplicate check.
    fs::path real = fs::canonical(dev, ec2);
    if (!ec2 && !seen_devices.insert(real.string()).second) continue;
    // "vvvv:dddd" is nine characters plus the terminator.
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04x:%04x", *vendor, *device);
    PciNames n = pci_names(r.pci_ids, *vendor, *device);
    // Names come in three forms: "vendor device", "vendor (vvvv:dddd)", or just "vvvv:dddd" when
    // the database lacks the vendor.
    if (n.vendor && n.device)
      out.push_back(*n.vendor + " " + *n.device);
    else if (n.vendor)
      out.push_back(*n.vendor + " (" + ids + ")");
    else
      out.push_back(ids);
  }
  return out;
}

// Strips one pair of matching outer quotes. A backslash then keeps the next character literally,
// so "My \"OS\"" becomes My "OS". A lone trailing backslash is kept.
std::string unquote(std::string_view v) {
  v = trim_ascii(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

std::string system_text(const SystemRoots& r) {
  std::string pretty, name, version;
  if (auto t = slurp(r.os_release)) {
    for_each_line(*t, [&](std::string_view line) {
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) return;
      std::string_view k = trim_ascii(line.substr(0, eq));
      if (k == "PRETTY_NAME")
        pretty = unquote(line.substr(eq + 1));
      else if (k == "NAME")
        name = unquote(line.substr(eq + 1));
      else if (k == "VERSION")
        version = unquote(line.substr(eq + 1));
    });
  }
  // PRETTY_NAME is preferred. Otherwise NAME is used, followed by VERSION when present. Failing
  // both, the text is "Linux". The kernel release is then appended, as in "Name 1.0 (6.1.0)".
  std::string text = !pretty.empty() ? pretty
                     : !name.empty() ? (version.empty() ? name : name + " " + version)
                                     : "Linux";
  if (auto k = slurp(r.proc / "sys" / "kernel" / "osrelease")) {
    std::string_view rel = trim_ascii(*k);
    if (!rel.empty()) text += " (" + std::string(rel) + ")";
  }
  return text;
}

}  // namespace

MachineFacts read_machine_facts(const SystemRoots& r) {
  MachineFacts f;
  // Each "processor" line counts one logical processor. The first non-empty "model name" line
  // names the CPU.
  if (auto t = slurp(r.proc / "cpuinfo")) {
    for_each_line(*t, [&](std::string_view line) {
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;
      std::string_view k = trim_ascii(line.substr(0, colon));
      if (k == "processor")
        ++f.logical_processors;
      else if (k == "model name" && !f.cpu) {
        std::string_view v = trim_ascii(line.substr(colon + 1));
        if (!v.empty()) f.cpu = std::string(v);
      }
    });
  }
  f.display_adapters = display_adapters(r);
  if (auto t = slurp(r.proc / "meminfo")) {
    std::optional<uint64_t> total, avail;
    for_each_line(*t, [&](std::string_view line) {
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;
      std::string_view k = line.substr(0, colon);
      std::string_view v = trim_ascii(line.substr(colon + 1));
      // meminfo gives values in kB, which are multiplied by 1024 into bytes.
      if (v.ends_with("kB")) v = trim_ascii(v.substr(0, v.size() - 2));
      auto n = parse_num<uint64_t>(v);
      if (!n) return;
      if (k == "MemTotal")
        total = *n * 1024;
      else if (k == "MemAvailable")
        avail = *n * 1024;
    });
    // Both figures are set only when both were found. Partial data leaves both empty.
    if (total && avail) {
      f.ram_total_bytes = total;
      f.ram_available_bytes = avail;
    }
  }
  f.system = system_text(r);
  return f;
}

std::optional<ProcessorTimes> read_processor_times(const SystemRoots& r) {
  auto t = slurp(r.proc / "stat");
  if (!t) return std::nullopt;
  std::string_view text = *t;
  if (!text.starts_with("cpu ")) return std::nullopt;
  // substr clamps its length. A file with no newline therefore uses everything after "cpu ".
  std::string_view line = text.substr(4, text.find('\n') - 4);
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t v[8] = {};
  size_t n = 0;
  // Reads at most eight counters. Any unparsable field drops the whole result.
  while (n < 8) {
    line = trim_ascii(line);
    if (line.empty()) break;
    size_t sp = line.find(' ');
    auto x = parse_num<uint64_t>(line.substr(0, sp));
    if (!x) return std::nullopt;
    v[n++] = *x;
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp);
  }
  if (n < 4) return std::nullopt;
  ProcessorTimes pt;
  // Idle time is idle plus iowait. The total is the sum of every counter read, so with four fields
  // only those four are summed.
  pt.idle = ticks_to_100ns(v[3] + v[4]);
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += v[i];
  pt.total = ticks_to_100ns(sum);
  return pt;
}

std::map<uint32_t, ProcessFacts> read_processes(const SystemRoots& r) {
  std::map<uint32_t, ProcessFacts> out;
  DIR* d = opendir(r.proc.c_str());
  if (!d) return out;
  const uint64_t page = page_size();
  while (dirent* e = readdir(d)) {
    auto pid = parse_num<uint32_t>(e->d_name);
    // The round trip through to_string keeps only names that are plain decimal pids. Names with
    // leading zeros and non-numeric entries are skipped.
    if (!pid || *pid == 0 || std::to_string(*pid) != e->d_name) continue;
    fs::path dir = r.proc / e->d_name;
    auto stat = slurp(dir / "stat");
    if (!stat) continue;  // ended meanwhile
    ProcessFacts p;
    // rfind finds the last ')'. The command name may itself contain ')' or spaces, which would
    // mislead a split on spaces.
    size_t open = stat->find('('), close = stat->rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      p.name = stat->substr(open + 1, close - open - 1);
    // The short command name is cut at 15 bytes: the executable's own name is preferred when it can be seen.
    if (auto exe = read_link(dir / "exe")) {
      std::string_view s = *exe;
      // " (deleted)" is 10 characters long. It is removed so that the base name stays usable.
      if (s.ends_with(" (deleted)")) s.remove_suffix(10);
      size_t slash = s.rfind('/');
      std::string_view base = slash == std::string_view::npos ? s : s.substr(slash + 1);
      // A Windows program hosted by Wine runs Wine's loader; its short name is the Windows program's.
      const bool wine = base == "wine" || base == "wine64" || base == "wine-preloader" || base == "wine64-preloader";
      // For a wine loader, the name from stat is kept when there is one. Otherwise the
      // executable's base name replaces it.
      if (!base.empty() && !(wine && !p.name.empty())) p.name = std::string(base);
    }
    if (close != std::string::npos) {
      // Fields after the command name, counted from 3 (state): utime 14, stime 15, rss 24.
      std::string_view rest = std::string_view(*stat).substr(close + 1);
      std::vector<std::string_view> fields;
      while (!rest.empty()) {
        rest = trim_ascii(rest);
        size_t sp = rest.find(' ');
        fields.push_back(rest.substr(0, sp));
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp);
      }
      // Field n sits at index n - 3, so utime (14) is index 11. A missing or non-numeric field
      // counts as 0.
      auto at = [&](size_t field) -> uint64_t {
        size_t i = field - 3;
        if (i >= fields.size()) return 0;
        return parse_num<uint64_t>(fields[i]).value_or(0);
      };
      p.cpu_100ns = ticks_to_100ns(at(14) + at(15));
      // rss is counted in pages. For example, 2500 pages at 4096 bytes each give 10,240,000 bytes.
      p.resident = at(24) * page;
    }
    out.emplace(*pid, std::move(p));
  }
  closedir(d);
  return out;
}

// For each process, only descriptors that point into /dev/dri are considered. Their fdinfo
// drm-engine-* nanosecond counters are summed per engine name. Capacity keys and values without an
// "ns" unit are ignored.
EngineTimes read_engine_times(const SystemRoots& r) {
  EngineTimes out;
  DIR* d = opendir(r.proc.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    auto pid = parse_num<uint32_t>(e->d_name);
    if (!pid || *pid == 0) continue;
    fs::path fd_dir = r.proc / e->d_name / "fd";
    std::error_code ec;
    // Busy time per engine of each client; descriptors that name no client stand alone.
    std::map<std::string, std::map<std::string, uint64_t>> by_client;
    size_t loose = 0;
    for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto target = read_link(it->path());
      if (!target || !target->starts_with("/dev/dri/")) continue;
      auto info = slurp(r.proc / e->d_name / "fdinfo" / it->path().filename());
      if (!info) continue;
      std::string client;
      std::map<std::string, uint64_t> mine;
      for_each_line(*info, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view k = line.substr(0, colon);
        std::string_view v = trim_ascii(line.substr(colon + 1));
        if (k == "drm-client-id" || k == "drm-pdev") {
          // The client id and the PCI device are joined into one key. Equal client ids on
          // different devices therefore stay separate.
          client += std::string(v) + "/";
        } else if (k.starts_with("drm-engine-") && k != "drm-engine-capacity" &&
                   !k.starts_with("drm-engine-capacity-")) {
          if (!v.ends_with("ns")) return;
          if (auto n = parse_num<uint64_t>(trim_ascii(v.substr(0, v.size() - 2))))
            mine[std::string(k.substr(11))] += *n;
        }
      });
      if (mine.empty()) continue;
      // Descriptors of one client report the same counters, read at slightly different moments: each
      // engine keeps its largest figure, so the result does not hang on the order the folder lists them.
      auto& merged = by_client[client.empty() ? "\n" + std::to_string(loose++) : client];
      // For example, two descriptors of one client reporting render 500 and 520 leave 520.
      for (auto& [k, v] : mine) merged[k] = std::max(merged[k], v);
    }
    std::map<std::string, uint64_t> engines;
    for (const auto& [client, mine] : by_client)
      for (const auto& [k, v] : mine) engines[k] += v;
    if (!engines.empty()) out.emplace(*pid, std::move(engines));
  }
  closedir(d);
  return out;
}

std::string unicode_lower(std::string_view s) {
  // Invalid UTF-8 is repaired before lowering, so g_utf8_strdown always gets valid text. Both glib
  // buffers are freed once the result is copied.
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  gchar* low = g_utf8_strdown(valid, -1);
  std::string out(low);
  g_free(low);
  g_free(valid);
  return out;
}

}  // namespace vl::platform
