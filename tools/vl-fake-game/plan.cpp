#include "plan.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vl::fake_game {

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8_of(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string with_id(std::string pattern, const std::string& id) {
  // Only the first "{}" is replaced, and a pattern without one comes back unchanged; for example
  // "ready-{}.txt" with id 42 gives "ready-42.txt".
  if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, id);
  return pattern;
}

std::string json_quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void write_whole(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(tmp, p, ec);
}

std::vector<std::string> read_plan(const fs::path* file) {
  // Without a plan file, the default plan writes one status word and then serves for ever.
  if (!file) return {"status entrou", "forever"};
  std::vector<std::string> plan;
  std::ifstream f(*file);
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    plan.push_back(line);
  }
  return plan;
}

int64_t parse_code(const std::string& text) {
  try {
    // Hexadecimal is parsed unsigned and then cast, so 0xC0000005 stays 3221225477 while
    // 0xFFFFFFFFFFFFFFFF becomes -1.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
      return static_cast<int64_t>(std::stoull(text.substr(2), nullptr, 16));
    return std::stoll(text, nullptr, 10);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string record_json(const Record& r) {
  std::string out = "{\"pid\":" + std::to_string(r.pid) + ",\"cwd\":" + json_quote(r.cwd) + ",\"args\":[";
  for (size_t i = 0; i < r.args.size(); ++i) out += (i ? "," : "") + json_quote(r.args[i]);
  out += "],\"env\":{";
  for (size_t i = 0; i < r.env.size(); ++i)
    out += (i ? "," : "") + json_quote(r.env[i].first) + ":" + json_quote(r.env[i].second);
  out += "}";
  // The extra values go in raw and must already be JSON, and the final newline keeps one record
  // per line; for example, pid 7 with cwd "/g" and nothing else gives
  // {"pid":7,"cwd":"/g","args":[],"env":{}}.
  for (const auto& [key, value] : r.extra) out += "," + json_quote(key) + ":" + value;
  return out + "}\n";
}

namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by n becomes a newline; any other backslash, including a final
    // one, is kept as written.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string rest_of(std::istringstream& in) {
  std::string r;
  std::getline(in, r);
  // The earlier >> leaves the separating space in front; only that one space is removed, and any
  // further leading spaces stay in the text.
  if (!r.empty() && r[0] == ' ') r.erase(0, 1);
  return r;
}

}  // namespace

void run_plan(const std::vector<std::string>& plan, const fs::path& game_dir, const std::string& id, Host& host) {
  const fs::path status_path = game_dir / "user" / "launcher" / path_of("jogo-" + id + ".txt");
  const fs::path log_dir = game_dir / "log";
  for (const auto& line : plan) {
    std::istringstream in(line);
    std::string op;
    // A blank line makes the read fail, and a word starting with # is a comment; both are skipped.
    if (!(in >> op) || op[0] == '#') continue;
    if (op == "wait") {
      long ms = 0;
      in >> ms;
      host.serve_for(ms);
    } else if (op == "await") {
      const fs::path file = host.plan_path(with_id(rest_of(in), id));
      std::error_code ec;
      while (!fs::exists(file, ec)) host.serve_for(50);
    } else if (op == "status") {
      std::string word;
      in >> word;
      if (word == "jogo") {
        std::string name, level, map;
        in >> name >> level >> map;
        write_whole(status_path, "jogo\n\n\n" + name + "\n" + level + "\n" + map + "\n");
      } else if (word == "erro") {
        std::string code;
        in >> code;
        write_whole(status_path, "erro\n" + code + "\n" + rest_of(in) + "\n");
      } else {
        write_whole(status_path, word + "\n");
      }
    } else if (op == "status-hex") {
      std::string hex, bytes;
      in >> hex;
      // Each pair of hex digits becomes one byte, so "414243" gives "ABC"; an odd last digit is
      // left out.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      write_whole(status_path, bytes);
    } else if (op == "window") {
      int w = 0, h = 0;
      in >> w >> h;
      host.open_window(w, h, rest_of(in));
    } else if (op == "close") {
      std::string how, code;
      in >> how >> code;
      // Any word other than ignore honours close requests with the given code; ignore also resets
      // the code to 0.
      host.honour_close = how != "ignore";
      host.close_code = host.honour_close ? parse_code(code) : 0;
    } else if (op == "crash" || op == "exception") {
      write_whole(log_dir / (op + ".txt"), unescape(rest_of(in)));
    } else if (op == "dump" || op == "perf") {
      std::string name = "desempenho.log";
      // perf always writes desempenho.log, while dump reads a file name first; either writes n
      // bytes of 'd' into the log folder.
      if (op == "dump") in >> name;
      size_t n = 0;
      in >> n;
      write_whole(log_dir / path_of(name), std::string(n, 'd'));
    } else if (op == "exit") {
      std::string code;
      in >> code;
      host.end(parse_code(code));
    } else if (op == "signal") {
      int sig = 9;
      in >> sig;
      host.end_by_signal(sig);
    } else if (op == "fault") {
      host.fault();
    } else if (op == "forever") {
      // forever stops the walk, so any plan lines after it never run.
      break;
    }
  }
  // A plan that does not end the process itself arrives here and serves events for ever; end(0)
  // runs only if serve_for returns.
  host.serve_for(-1);
  host.end(0);
}

}  // namespace vl::fake_game
