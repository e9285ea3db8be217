// The program's own resource library: the one appended to the program file
// behind its marker, or else the library file beside the program (vel.lbr).
// It is open from start-up to ShellExit.
#pragma once

#include <string>

#include "app/later_steps.h"
#include "res/library.h"

namespace vel::app {

// Opens the library read-only with its directory loaded. On failure `error`
// gets the library's message (CP866) and the result is kFailed.
StepResult OpenResourceLibrary(const std::string& path, std::string* error);
void CloseResourceLibrary();

// The open library, or nullptr before start-up and after exit.
res::Library* SystemLibrary();

}  // namespace vel::app
