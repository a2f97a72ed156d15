// vl-publish: makes the signing key and builds signed releases for the patch server.
//
//   vl-publish keygen KEYFILE
//   vl-publish pubkey KEYFILE
//   vl-publish release --key KEYFILE --from DIR --out OUT --version TEXT --seq N
//                      [--block-max-bytes N] [--launcher FILE] [--game-exe PATH] [--game-arg A]...
//                      [--removed PATH]... [--seed PATH]... [--packages FILE] [--level N]
#include <charconv>
#include <expected>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "key_file.hpp"
#include "long_options.hpp"
#include "release.hpp"

namespace {

// This usage text is also printed for -h or --help, on standard output with status 0.
constexpr const char* kUsage =
    "usage:\n"
    "  vl-publish keygen KEYFILE     create a signing key; prints the public key (base64)\n"
    "  vl-publish pubkey KEYFILE     print the public key of an existing key file\n"
    "  vl-publish release --key KEYFILE --from DIR --out OUT --version TEXT --seq N\n"
    "      [--block-max-bytes N]  pack game files whose object is at most N bytes into blocks of at most N bytes\n"
    "      [--launcher FILE]      the launcher executable the release names\n"
    "      [--game-exe PATH] [--game-arg A]...  how the launcher starts the game\n"
    "      [--removed PATH]...    paths the launcher deletes\n"
    "      [--seed PATH]...       files of DIR installed only when absent\n"
    "      [--packages FILE]      tags and optional packages (JSON)\n"
    "      [--level N]            zstd level (default 3)\n";

// Status 2 marks a usage error, which keeps it apart from status 1 for a publish that failed.
int usage_error(std::string_view why) {
  fmt::print(stderr, "vl-publish: {}\n{}", why, kUsage);
  return 2;
}

template <class T>
bool parse_number(const std::string& text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// argv[0] is the command's name.
int run_release(int argc, char** argv) {
  // These values start at 256 so they cannot collide with short option characters such as 'h'.
  enum {
    kKey = 256,
    kFrom,
    kOut,
    kVersion,
    kSeq,
    kBlockMaxBytes,
    kLauncher,
    kGameExe,
    kPackages,
    kLevel,
    kGameArg,
    kRemoved,
    kSeed
  };
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                    {"key", required_argument, nullptr, kKey},
                                    {"from", required_argument, nullptr, kFrom},
                                    {"out", required_argument, nullptr, kOut},
                                    {"version", required_argument, nullptr, kVersion},
                                    {"seq", required_argument, nullptr, kSeq},
                                    {"block-max-bytes", required_argument, nullptr, kBlockMaxBytes},
                                    {"launcher", required_argument, nullptr, kLauncher},
                                    {"game-exe", required_argument, nullptr, kGameExe},
                                    {"packages", required_argument, nullptr, kPackages},
                                    {"level", required_argument, nullptr, kLevel},
                                    {"game-arg", required_argument, nullptr, kGameArg},
                                    {"removed", required_argument, nullptr, kRemoved},
                                    {"seed", required_argument, nullptr, kSeed},
                                    {nullptr, 0, nullptr, 0}};
  // Options given once, and those that may be repeated, by name ("--key").
  std::map<std::string, std::string> one;
  std::map<std::string, std::vector<std::string>> many;
  vltools::LongOptions cmdline(argc, argv, "h", longopts);
  for (int c; (c = cmdline.next()) != -1;) {
    // The option's name, such as "--key", is the key under which its value is stored.
    const std::string name = cmdline.name();
    switch (c) {
      case 'h': fmt::print("{}", kUsage); return 0;
      case ':': return usage_error(fmt::format("{} needs a value", name));
      case '?': return usage_error(fmt::format("unknown option {}", name));
      // Repeatable options collect their values in the order given.
      case kGameArg:
      case kRemoved:
      case kSeed: many[name].push_back(cmdline.value()); break;
      default:
        // Every other option may appear once, and a second occurrence is an error.
        if (!one.emplace(name, cmdline.value()).second) return usage_error(fmt::format("{} given twice", name));
    }
  }
  // Positional words after the options are refused.
  if (cmdline.index() < argc) return usage_error(fmt::format("unknown option {}", argv[cmdline.index()]));
  // The required options are checked before any value is parsed, so a missing --seq is reported as
  // missing rather than malformed.
  for (const char* req : {"--key", "--from", "--out", "--version", "--seq"})
    if (!one.contains(req)) return usage_error(fmt::format("{} is required", req));

  vlpub::ReleaseOptions o;
  o.key_file = one["--key"];
  o.from = one["--from"];
  o.out = one["--out"];
  o.version = one["--version"];
  // --seq is required and must parse.
  if (!parse_number(one["--seq"], o.seq)) return usage_error("--seq must be a whole number");
  // --block-max-bytes and --level are parsed only when present. Otherwise the defaults in
  // ReleaseOptions stay.
  if (one.contains("--block-max-bytes") && !parse_number(one["--block-max-bytes"], o.block_max_bytes))
    return usage_error("--block-max-bytes must be a whole number");
  if (one.contains("--level") && !parse_number(one["--level"], o.level))
    return usage_error("--level must be a whole number");
  if (one.contains("--launcher")) o.launcher = one["--launcher"];
  if (one.contains("--game-exe")) o.game_exe = one["--game-exe"];
  if (one.contains("--packages")) o.packages = one["--packages"];
  // operator[] yields an empty list for an option never given.
  o.game_args = many["--game-arg"];
  o.removed = many["--removed"];
  o.seed = many["--seed"];
  // Game arguments are meaningful only with an executable to pass them to.
  if (!o.game_args.empty() && !o.game_exe) return usage_error("--game-arg needs --game-exe");

  auto done = vlpub::publish_release(o);
  if (!done) {
    fmt::print(stderr, "vl-publish: {}\n", done.error());
    return 1;
  }
  // Prints a one-line summary built from the counts publish_release returned.
  fmt::print("published {} (seq {}): {} files, {} seeds, {} bytes; {} objects of {} bytes; {} blocks\n", o.version,
             o.seq, done->files, done->seeds, done->bytes, done->contents, done->compressed_bytes, done->blocks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // args drops the program name, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command");
  std::string command = args.front();
  args.erase(args.begin());
  if (command == "keygen" || command == "pubkey") {
    // Help is accepted after keygen or pubkey as the only argument.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      fmt::print("{}", kUsage);
      return 0;
    }
    // Both commands take exactly one key file.
    if (args.size() != 1) return usage_error(fmt::format("{} takes one key file", command));
    std::expected<std::string, std::string> key;
    if (command == "keygen") {
      // keygen refuses an existing file and prints the new public key.
      key = vlpub::create_key_file(args[0]);
    } else if (auto seed = vlpub::read_key_file(args[0])) {
      key = vlpub::public_key_text(*seed);
    } else {
      key = std::unexpected(seed.error());
    }
    if (!key) {
      fmt::print(stderr, "vl-publish: {}\n", key.error());
      return 1;
    }
    fmt::print("{}\n", *key);
    return 0;
  }
  // argv is shifted by one, so run_release sees "release" as its argv[0], like a program name.
  if (command == "release") return run_release(argc - 1, argv + 1);
  // --help and -h are accepted in the command position.
  if (command == "--help" || command == "-h") {
    fmt::print("{}", kUsage);
    return 0;
  }
  return usage_error(fmt::format("unknown command {}", command));
}
