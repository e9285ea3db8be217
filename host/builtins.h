// The builtin function library registered into every interpreter's
// standard module: output, exit, arguments, strings, numbers, input through
// the host, diagnostics and macro calls.
#pragma once

namespace vel {

// Adds the standard library to the libraries every interpreter registers
// at initialisation (idempotent).
void RegisterStandardLibrary();

}  // namespace vel
