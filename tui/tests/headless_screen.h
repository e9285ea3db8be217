// A headless screen and keyboard for the toolkit's tests: attached as the
// current console and keyboard, the colour palette in force and the windows'
// animation waits going to `delay`; all of it put back when it goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

// Compares `actual` with the golden file at `path` (relative to the source
// tree); with VEL_UPDATE_GOLDEN set it writes the file instead.
inline void ExpectGoldenFile(const std::string& path, const std::string& actual) {
  std::string full = std::string(std::getenv("VEL_SOURCE_DIR")) + "/" + path;
  if (std::getenv("VEL_UPDATE_GOLDEN")) {
    std::ofstream(full) << actual;
    return;
  }
  std::ifstream in(full);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden file " << path << " (set VEL_UPDATE_GOLDEN=1 to rewrite)";
}

}  // namespace vel::tui
