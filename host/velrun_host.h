// The batch host: runs one macro without a screen, writes its output and
// its error reports to a stream, reads prompts from another, and turns the
// run's outcome into a process exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vel {

// Process exit statuses of a batch run.
enum BatchStatus : int {
  kBatchOk = 0,            // success, `Exit()` or `Exit(0)`
  kBatchExitOne = 1,       // `Exit(1)`
  kBatchCompileError = 2,  // the macro did not compile
  kBatchRuntimeError = 3,  // a run-time error ended a module
  kBatchNoOutput = 4,      // the output could not be opened or written, or it is the macro itself
  kBatchUsage = 64,        // bad command line, or no such macro file
  kBatchNoMacro = 66,      // the macro is a directory, not a regular file, unreadable or too large
  kBatchBreak = 130,       // stopped by Ctrl-C
};

// The largest macro source velrun reads.
constexpr long long kBatchMaxMacroSize = 16LL << 20;

struct BatchOptions {
  std::string file;                     // the macro to run
  std::string args;                     // text returned by `CmdArgs`
  std::string output;                   // output file; empty: the out stream
  std::vector<std::string> macro_path;  // directories searched for modules
  std::string dictionary;               // dictionary path the macro's files are described in
  std::string data_dirs;                // data directories of those files, ';' separated
  bool utf8 = false;                    // convert output to UTF-8, input from UTF-8
};

// Runs the macro; output goes to `out` unless options.output names a file,
// error summaries to `err`, prompts read from `in`. Returns a BatchStatus.
// A failed write to the output (also at its flush or close) is reported on
// `err` and answers kBatchNoOutput.
int BatchRun(const BatchOptions& options, std::FILE* out, std::FILE* err, std::FILE* in);

// Parses the command line of `velrun`; false (with a message in *error) on bad usage.
bool ParseBatchArgs(int argc, char** argv, BatchOptions* options, std::string* error);

// The usage text of `velrun`.
const char* BatchUsage();

}  // namespace vel
