// The tools' command lines, read with getopt_long under the rules they have always had:
//   - a long option is written out in full: an abbreviation of one is an unknown option;
//   - a value follows its option as the next argument or after "=" ("--port 80", "--port=80");
//   - reading stops at the first argument that is no option ("--" included, which is left in place), so a
//     caller that takes other arguments sees each where it stands;
//   - getopt itself prints nothing: the tool words every error with the option as it was given.
#pragma once

#include <getopt.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vltools {

class LongOptions {
 public:
  // `shortopts` without the leading "+:", which this class adds.
  LongOptions(int argc, char** argv, std::string_view shortopts, const option* longopts)
      : argc_(argc), argv_(argv), shortopts_("+:" + std::string(shortopts)), longopts_(longopts) {
    opterr = 0;
    optind = 1;
  }

  // The next option as getopt_long answers it: its value, '?' for an unknown or abbreviated option (or a
  // cluster of short ones), ':' when its value is missing, -1 at the end or at an argument that is no option.
  int next() {
    at_ = optind;
    if (at_ >= argc_) return -1;
    const std::string_view arg = argv_[at_];
    if (arg == "--") return -1;
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {  // "-hx": the tools take no clusters
      ++optind;
      return '?';
    }
    int index = -1;
    const int c = getopt_long(argc_, argv_, shortopts_.c_str(), longopts_, &index);
    if (c == -1 || c == '?' || c == ':' || index < 0) return c;
    std::string_view written = arg.substr(2);
    written = written.substr(0, written.find('='));
    if (written != longopts_[index].name) {
      optind = at_ + 1;
      return '?';
    }
    return c;
  }

  // The option's value; only after next() answered an option that takes one.
  const char* value() const { return optarg; }
  // The argument the last answer of next() came from, as written ("--port", "--port=80", "-h").
  const char* given() const { return argv_[at_]; }
  // The option's name as written, without "=value".
  std::string name() const {
    std::string_view g = given();
    return std::string(g.substr(0, g.find('=')));
  }
  // Where reading stands: after next() answered -1, the first argument it did not take (argc at the end).
  int index() const { return optind; }
  // Steps over the argument at index() (one that is no option) so that next() reads on after it.
  void skip() { ++optind; }

 private:
  int argc_;
  char** argv_;
  std::string shortopts_;
  const option* longopts_;
  int at_ = 1;
};

}  // namespace vltools
