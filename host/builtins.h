// The builtin function library registered into every interpreter's
// standard module: output, exit, arguments, strings, numbers, input through
// the host, diagnostics and macro calls.
#pragma once

#include "lang/exec.h"

namespace vel {

// Adds the standard library to the libraries the interpreter registers at
// each initialisation (idempotent).
void RegisterStandardLibrary(Interp* interp);

}  // namespace vel
