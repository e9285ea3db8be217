// velbtr: looks after record-manager files from the command line (stat,
// dump, check, save, load). The commands write to the streams they are
// given and answer the process exit status.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/velbtr/layout.h"

namespace vel::tools {

enum Exit : int {
  kExitOk = 0,
  kExitDamaged = 1,  // check: damaged file; load: damaged or refused input; save: incomplete
  kExitError = 2,    // bad arguments, files that cannot be opened, read or written
  kExitInterrupted = 130,
};

struct Options {
  std::string command;
  std::string file;
  std::string other;     // OUT of save, IN of load
  std::optional<int> key;  // --key; -1 = physical order
  bool hex = false;
  Text text = Text::kAscii;
  std::string owner;
  std::string server;  // --server: libpq connection string of the server of '$' files
};

const char* Usage();

// Reads the command line. Answers -1 when a command is to run, else the exit
// status (help written to `out`, argument errors to `err`).
int ParseArgs(int argc, char** argv, Options* options, std::FILE* out, std::FILE* err);

// Runs the command.
int Run(const Options& options, std::FILE* out, std::FILE* err);

// Runs "velbtr dict ..." (argv[1] is "dict"): export and build of the text
// form of a dictionary. Answers the exit status.
int RunDict(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vel::tools
