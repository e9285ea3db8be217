// velres: resource libraries from the command line. Lists a library's
// directory, writes resources in their text form, compiles text sources into
// a library and appends a library to a program file. The commands write to
// the streams they are given and answer the process exit status.
#pragma once

#include <cstdio>

namespace vel::tools {

enum VelresExit : int {
  kVelresOk = 0,
  kVelresFailed = 1,  // errors in a text, a library that cannot be read or written, no such resource
  kVelresUsage = 2,   // bad arguments
};

const char* VelresUsage();

// Runs one command line (argv[0] is the program name).
int RunVelres(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vel::tools
