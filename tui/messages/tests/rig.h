// A headless 80 x 25 screen for the message window tests, keys handed out
// from a script through the ReadKey hook (the screen is dumped at every
// read), and golden files in tests/golden.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "tui/tests/headless_screen.h"
#include "tui/break.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"
#include "tui/messages/messages.h"
#include "tui/window.h"

namespace vel::tui::test {

inline std::string Oem(const std::string& utf8) { return Utf8ToCp866(utf8); }

// The keys ReadKey hands out; Esc once they run out.
struct KeyScript {
  std::vector<int> keys;
  size_t next = 0;
  int extraReads = 0;                // reads after the script ran out
  std::vector<std::string> screens;  // the screen at every read
  std::function<void(size_t read)> onRead;
};

inline KeyScript*& Script() {
  static KeyScript* script = nullptr;
  return script;
}

inline int ScriptedReadKey() {
  KeyScript& s = *Script();
  if (s.extraReads > 100) {
    // A window that does not close on Esc would read for ever.
    std::fprintf(stderr, "the key script ran out long ago\n");
    std::abort();
  }
  size_t read = s.screens.size();
  s.screens.push_back(DumpScreen(*CurrentConsole()));
  if (s.onRead) s.onRead(read);
  if (s.next < s.keys.size()) return s.keys[s.next++];
  ++s.extraReads;
  return 27;
}

inline void NoDelay(int) {}

struct Rig : HeadlessScreen {
  KeyScript script;
  ReadKeyFn oldReadKey;

  explicit Rig(int columns = 80, int rows = 25)
      : HeadlessScreen(columns, rows, NoDelay) {
    SetQuietMode(0);
    BreakEnable();
    ConClear('.', 0x07);
    Script() = &script;
    oldReadKey = ReadKey;
    ReadKey = ScriptedReadKey;
  }
  ~Rig() {
    ReadKey = oldReadKey;
    Script() = nullptr;
    SetQuietMode(0);
    BreakDisable();
    SetWindowAllocFault(nullptr);
  }

  void Keys(std::vector<int> keys) {
    script.keys = std::move(keys);
    script.next = 0;
  }
  std::string Dump() const { return DumpScreen(console); }
  // Row y as UTF-8 without trailing blanks.
  std::string Row(int y) const {
    std::string out;
    for (int x = 0; x < console.Width(); ++x) AppendUtf8(out, Cp866Glyph(CellChar(console.At(x, y))));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  uint8_t AttrAt(int x, int y) const { return CellAttr(console.At(x, y)); }
};

// Row y of a screen dump (the text part), without trailing blanks.
inline std::string DumpRow(const std::string& dump, int y) {
  std::istringstream in(dump);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i)
    if (i == y) return line;
  return {};
}

inline bool DumpHas(const std::string& dump, const std::string& utf8) {
  return dump.substr(0, dump.find("\n--\n")).find(utf8) != std::string::npos;
}

inline void ExpectGolden(const std::string& name, const std::string& actual) {
  ExpectGoldenFile("tui/messages/tests/golden/" + name, actual);
}

}  // namespace vel::tui::test
