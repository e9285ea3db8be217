// demogen: fills the data files of the demo bank.
//
//   demogen DICT.def DATADIR [--scale N] [--records N]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/demogen/bank_gen.h"

namespace {

// Printed to stdout for -h and --help, and to stderr after a problem.
const char kUsage[] =
    "usage: demogen DICT.def DATADIR [--scale N] [--records N]\n"
    "\n"
    "Creates the data files the dictionary describes for the demo bank in\n"
    "DATADIR (replacing old ones) and fills them with the same records on every\n"
    "run: offices, operators, currencies, daily rates, clients, accounts,\n"
    "payment documents and the day journal.\n"
    "\n"
    "  --scale N    N times the clients, accounts and payments (default 1)\n"
    "  --records N  exactly N payment documents (for benchmarks)\n"
    "  -h, --help   this text\n";

// A whole number in [lo, hi]; false otherwise.
bool ParseNumber(const char* text, long long lo, long long hi, long long* out) {
  // An empty string would otherwise pass as 0, because strtoll reports no error and stops at the
  // terminator.
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // errno catches overflow and *end rejects trailing text such as "12x".
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Exit code 2 for a bad command line, apart from the 1 that GenerateBank answers on failure.
int Usage(const char* problem) {
  std::fprintf(stderr, "demogen: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vel::demogen::GenOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--scale" || arg == "--records") {
      long long v = 0;
      // The number is the next argument; the ++i below consumes it so that it is not taken as a
      // file name.
      if (i + 1 >= argc) return Usage((arg + " needs a number").c_str());
      // --scale takes 1..1000 and --records takes 0..100000000, so zero payment documents is
      // allowed.
      if (!ParseNumber(argv[++i], arg == "--scale" ? 1 : 0, arg == "--scale" ? 1000 : 100000000, &v))
        return Usage(("bad number for " + arg + ": " + argv[i]).c_str());
      if (arg == "--scale") options.scale = int(v);
      else options.records = v;
      continue;
    }
    // A lone "-" is kept as a file name.
    if (arg.size() > 1 && arg[0] == '-') return Usage(("unknown option " + arg).c_str());
    files.push_back(arg);
  }
  if (files.size() != 2) return Usage("give the dictionary and the data directory");
  options.dictionary = files[0];
  options.data_dir = files[1];
  // The running count is shown only when stderr is a terminal.
  options.progress = isatty(2);
  return vel::demogen::GenerateBank(options, stderr);
}
