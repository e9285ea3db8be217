// A headless screen and keyboard for the list tests: scripted terminal
// input, snapshots of the screen at a marker key, golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "tui/tests/headless_screen.h"
#include "tui/dialog/panel.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::tui::uitest {

namespace keys {
inline constexpr const char* kSnap = "\x1b[24~";  // F12: take a snapshot
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kEsc = "\x1b";
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kRight = "\x1b[C";
inline constexpr const char* kLeft = "\x1b[D";
inline constexpr const char* kHome = "\x1b[H";
inline constexpr const char* kEnd = "\x1b[F";
inline constexpr const char* kPgUp = "\x1b[5~";
inline constexpr const char* kPgDn = "\x1b[6~";
inline constexpr const char* kCtrlPgUp = "\x1b[5;5~";
inline constexpr const char* kCtrlPgDn = "\x1b[6;5~";
inline constexpr const char* kDel = "\x1b[3~";
}  // namespace keys

inline constexpr int kSnapKey = 390;

// One burst of terminal input, or a pause of virtual time.
struct Burst {
  std::string bytes;
  int pauseMs = 0;
  Burst(const char* b) : bytes(b) {}
  Burst(std::string b) : bytes(std::move(b)) {}
};

inline Burst Pause(int ms) {
  Burst b("");
  b.pauseMs = ms;
  return b;
}

inline std::string Mouse(int button, int x, int y, char end) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + end;
}
inline std::string Press(int x, int y) { return Mouse(0, x, y, 'M'); }
inline std::string Release(int x, int y) { return Mouse(0, x, y, 'm'); }
inline std::string Drag(int x, int y) { return Mouse(32, x, y, 'M'); }
inline std::string DoubleClick(int x, int y) { return Press(x, y) + Release(x, y) + Press(x, y) + Release(x, y); }

inline Console*& CurrentTestConsole() {
  static Console* console = nullptr;
  return console;
}

inline std::vector<std::string>& Snaps() {
  static std::vector<std::string> snaps;
  return snaps;
}

// ReadKey that takes a snapshot of the screen at every marker key.
inline int SnapReadKey() {
  int key = DefaultReadKey();
  while (key == kSnapKey) {
    Snaps().push_back(DumpScreen(*CurrentTestConsole()));
    key = DefaultReadKey();
  }
  return key;
}

inline void NoDelay(int) {}

struct Rig : HeadlessScreen {
  explicit Rig(int columns = 40, int rows = 12)
      : HeadlessScreen(columns, rows, NoDelay) {
    CurrentTestConsole() = &console;
    Snaps().clear();
    ReadKey = SnapReadKey;
    ConClear(0xB0, 0x17);  // a desktop that shows what windows leave behind
  }
  ~Rig() {
    ReadKey = DefaultReadKey;
    CurrentTestConsole() = nullptr;
  }
  void Input(const std::vector<Burst>& bursts) {
    for (const Burst& b : bursts) {
      if (b.pauseMs > 0)
        backend->QueuePause(b.pauseMs);
      else
        backend->QueueBytes(b.bytes);
    }
  }
  // The characters of screen row y from column x, n cells (UTF-8).
  std::string Text(int x, int y, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) AppendUtf8(out, Cp866Glyph(CellChar(console.At(x + i, y))));
    return out;
  }
};

// `path` is relative to the source tree.
inline void ExpectGolden(const std::string& path, const std::string& actual) { ExpectGoldenFile(path, actual); }

}  // namespace vel::tui::uitest
