// A headless screen and keyboard for the toolkit's tests: attached as the
// current console and keyboard, the colour palette in force and the windows'
// animation waits going to `delay`; all of it put back when it goes.
#pragma once

#include <memory>

#include "tui/console.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"
#include "tui/palette.h"
#include "tui/window.h"

namespace vel::tui {

struct HeadlessScreen {
  HeadlessBackend* backend;  // owned by the console
  Console console;
  Keyboard keyboard;

  HeadlessScreen(int columns, int rows, DelayFn delay)
      : backend(new HeadlessBackend(columns, rows)),
        console(std::unique_ptr<ConsoleBackend>(backend)),
        keyboard(console) {
    ConsoleAttach(&console);
    KeyboardAttach(&keyboard);
    ConInit(-1, -1);
    SetPaletteMode(3);
    SetPlainPalette(false);
    SetUiDelay(delay);
  }
  ~HeadlessScreen() {
    SetUiDelay(nullptr);
    SetPaletteMode(3);
    SetPlainPalette(false);
    KeyboardAttach(nullptr);
    ConsoleAttach(nullptr);
  }
  HeadlessScreen(const HeadlessScreen&) = delete;
  HeadlessScreen& operator=(const HeadlessScreen&) = delete;
};

}  // namespace vel::tui
