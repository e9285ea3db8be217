// The console on a real terminal (xterm-compatible terminals, tmux, the
// Linux console): alternate screen, 16 colours, UTF-8 output of the CP866
// cells, SGR mouse reports, raw input. The terminal is given back on every
// way out: ordinary exit, SIGTERM, SIGHUP and crash signals.
#pragma once

#include <memory>

#include "tui/console_backend.h"

namespace vel::tui {

// A backend on the controlling terminal, or nullptr when the process has none.
std::unique_ptr<ConsoleBackend> MakeTerminalBackend();

// True when standard input or output is a terminal the console can use.
bool HaveTerminal();

}  // namespace vel::tui
