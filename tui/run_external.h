// Running another program while the screen is suspended.
#pragma once

namespace vel::tui {

// Runs `program` with the one argument `argument` (no shell involved). With
// an empty `program`, `argument` is a command line for the command processor
// (/bin/sh -c). The screen is saved and the terminal given back for the run;
// `before` and `after` are shown around it when given (after `after` the user
// presses Esc). With `output` -1 the program writes to the terminal; with a
// file descriptor its standard output and error are copied there (and to the
// terminal when a text is shown). Returns the exit status, 128 + signal when
// it was killed, or -1, -2, -3 when the screen cannot be saved, the pipe or
// the process cannot be made.
int RunExternal(const char* program, const char* argument, const char* before, const char* after, int output);

}  // namespace vel::tui
