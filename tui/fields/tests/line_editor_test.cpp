/*
 * Drives LineEdit on a headless console: each case builds a fresh Rig, queues its keys ending with
 * 0, runs one edit and records the text, key, cursor, offset, state, mode, beeps and the cells
 * drawn. The helper also fails a case if the editor reads past the queued keys or returns with the
 * cursor showing. Tables cover plain-text keys, scrolling in a narrow window, type checks after
 * each change, read-only fields, word moves, hidden input and the keystroke hook. Hooks are
 * captureless lambdas, so the state they share with a test lives in globals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tui/fields/line_editor.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace vel::tui {
namespace {

// Extended keys use codes above 255, out of the 32..255 range that is typed as characters.
enum : int {
  kBs = 8,
  kTab = 9,
  kEnter = 13,
  kEsc = 27,
  kHome = 327,
  kEnd = 335,
  kIns = 338,
  kDel = 339,
  kLeft = 331,
  kRight = 333,
  kCtrlLeft = 371,
  kCtrlRight = 372,
};

// A headless screen and keyboard for the editor.
struct Rig {
  HeadlessBackend* backend;
  Console console;
  Keyboard keyboard;
  // `backend` is declared before `console`, so it is built first; the console takes ownership
  // through the unique_ptr while the plain pointer stays for reading beeps, reads and the cursor.
  Rig() : backend(new HeadlessBackend(30, 3)), console(std::unique_ptr<ConsoleBackend>(backend)), keyboard(console) {
    console.Init(-1, -1);
    // Attaching makes this console and keyboard the global ones LineEdit draws to and reads from;
    // the screen is cleared in 0x07 and 0x1E becomes the attribute the editor draws in.
    ConsoleAttach(&console);
    KeyboardAttach(&keyboard);
    ConClear(' ', 0x07);
    ConSetAttr(0x1E);
  }
  ~Rig() {
    // Detached in reverse order of attaching, so no global pointer outlives the rig.
    KeyboardAttach(nullptr);
    ConsoleAttach(nullptr);
  }
  // The characters of row 1 from column x on, `n` cells.
  std::string Cells(int x, int n) {
    std::string out;
    // Row 1 because Edit places every field at y 1.
    for (int i = 0; i < n; ++i) out += static_cast<char>(CellChar(console.At(x + i, 1)));
    return out;
  }
};

struct Outcome {
  std::string text;
  int key;
  int offset, cursor, state, mode;
  bool modified;
  int beeps;
  std::string shown;  // the field's cells after the edit
};

struct Start {
  const char* text;
  int size = 16;
  int width = 10;
  int state = kEditUntouched;
  int cursor = 0;
  int offset = 0;
  int mode = 0;
  bool editable = true;
};

Outcome Edit(const Start& s, std::vector<int> keys, const EditSpec* field = nullptr) {
  Rig rig;
  // The 0 ends the queue; exhaustedReads then shows whether the editor asked for more keys than
  // the case gave.
  keys.push_back(0);
  PushKeys(keys.data());
  // Zero-filled with four spare bytes so the start text is terminated; the editor itself is told
  // only `size`.
  std::vector<char> buffer(s.size + 4, '\0');
  std::strcpy(buffer.data(), s.text);
  Outcome o{};
  // Offset, cursor, state and mode start from the case and are read back from the same fields.
  o.offset = s.offset;
  o.cursor = s.cursor;
  o.state = s.state;
  o.mode = s.mode;
  o.key = LineEdit(2, 1, buffer.data(), &o.offset, &o.cursor, s.width, s.size, &o.state, &o.mode, field, s.editable,
                   &o.modified);
  o.text = buffer.data();
  o.beeps = rig.backend->Beeps();
  o.shown = rig.Cells(2, s.width);
  EXPECT_EQ(rig.backend->exhaustedReads, 0) << "the editor read past its keys";
  int x, y;
  EXPECT_EQ(ConGetCursor(&x, &y), kCursorHidden);
  return o;
}

struct KeyCase {
  const char* name;
  Start start;
  std::vector<int> keys;
  const char* text;
  int key;
  int cursor;  // -1: not checked
  int beeps;
};

TEST(LineEditor, KeysOfPlainText) {
  // An untouched field puts its cursor on the last character, so in "hello" Left reaches 3 and Del
  // removes the second l. In a buffer of 6 the cursor stops at 4 (size - 2), so once "abcde" fills
  // it 'f' overwrites the last character. Ctrl+A (1) turns even a Tab or another Ctrl+A into a
  // character, and a size of 1 holds nothing, so typing beeps.
  const KeyCase cases[] = {
      {"first character replaces an untouched text", {"hello"}, {'x', 'y', kEnter}, "xy", kEnter, 2, 0},
      {"moved first: overwrite at the cursor", {"hello"}, {kHome, 'J', kEnter}, "Jello", kEnter, 1, 0},
      {"insert mode", {"hello"}, {kHome, kIns, 'X', kEnter}, "Xhello", kEnter, 1, 0},
      {"overwrite in the middle", {"hello"}, {kHome, kRight, 'a', 'b', kEnter}, "hablo", kEnter, 3, 0},
      {"untouched cursor sits on the last character", {"hello"}, {kLeft, kDel, kEnter}, "helo", kEnter, 3, 0},
      {"End then Backspace", {"hello"}, {kEnd, kBs, kBs, kEnter}, "hel", kEnter, 3, 0},
      {"Del under the cursor", {"hello"}, {kHome, kDel, kDel, kEnter}, "llo", kEnter, 0, 0},
      {"Del past the end does nothing", {"ab"}, {kEnd, kDel, kEnter}, "ab", kEnter, 2, 0},
      {"Backspace at the start of an unchanged field leaves it", {"hello"}, {kHome, kBs}, "hello", kBs, 0, 0},
      {"Backspace at the start after a change leaves too", {"hello"}, {kHome, kDel, kBs}, "ello", kBs, 0, 0},
      {"Left stops at the start", {"ab"}, {kHome, kLeft, kLeft, 'x', kEnter}, "xb", kEnter, 1, 0},
      {"Right stops at the end", {"ab"}, {kHome, kRight, kRight, kRight, kRight, 'c', kEnter}, "abc", kEnter, 3, 0},
      {"overwrite appends at the end until the buffer is full",
       {"ab", 6},
       {kEnd, 'c', 'd', 'e', kEnter},
       "abcde",
       kEnter,
       4,
       0},
      {"the cursor stays on the last cell of a full buffer", {"ab", 6}, {kEnd, 'c', 'd', 'e', 'f', kEnter}, "abcdf", kEnter, 4, 0},
      {"insert into a full buffer beeps", {"abcde", 6}, {kHome, kIns, 'x', kEnter}, "abcde", kEnter, 0, 1},
      {"Right never passes size - 2", {"abcde", 6}, {kHome, kEnd, kRight, kRight, kEnter}, "abcde", kEnter, 4, 0},
      {"Ctrl+A takes a control character", {"ab"}, {kEnd, 1, 7, 1, kTab, kEnter}, "ab\x07\x09", kEnter, 4, 0},
      {"Ctrl+A takes even Ctrl+A", {""}, {1, 1, kEnter}, "\x01", kEnter, 1, 0},
      {"any other key ends the edit", {"abc"}, {kHome, 'x', 315}, "xbc", 315, 1, 0},
      {"mouse codes end the edit", {"abc"}, {513}, "abc", 513, 2, 0},
      {"Ctrl+arrows end the edit without word moves", {"one two"}, {kHome, kCtrlRight}, "one two", kCtrlRight, 0, 0},
      {"empty text", {""}, {'a', 'b', kEsc}, "ab", kEsc, 2, 0},
      {"a size of one holds nothing", {"", 1}, {'a', kEnter}, "", kEnter, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Edit(c.start, c.keys);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.key, c.key);
    if (c.cursor >= 0) {
      EXPECT_EQ(o.cursor, c.cursor);
    }
    EXPECT_EQ(o.beeps, c.beeps);
  }
}

TEST(LineEditor, StateModifiedAndInsertModeAreHandedBack) {
  Outcome o = Edit({"abc"}, {kEnter});
  EXPECT_EQ(o.state, kEditUntouched);
  EXPECT_FALSE(o.modified);
  o = Edit({"abc"}, {kHome, kEnter});
  EXPECT_EQ(o.state, kEditMoved);
  EXPECT_FALSE(o.modified);
  o = Edit({"abc"}, {kHome, kIns, 'x', kRight, kEnter});
  EXPECT_EQ(o.state, kEditChanged);  // a move after a change keeps the change
  EXPECT_TRUE(o.modified);
  EXPECT_EQ(o.mode, 1);
  // Starts moved with cursor 1, offset 0 and mode 1; Ins flips the handed-in mode to 0.
  o = Edit({"abc", 16, 10, kEditMoved, 1, 0, 1}, {kIns, kEnter});
  EXPECT_EQ(o.mode, 0);
  EXPECT_EQ(o.cursor, 1);  // a moved field keeps its cursor

  // Without a mode of its own the call uses and updates the global mode.
  Rig rig;
  int oldMode = SetInsertMode(1);
  char text[8] = "abc";
  // kEditMoved keeps the first key from replacing the text, and the global mode 1 inserts 'x' at
  // cursor 0.
  int offset = 0, cursor = 0, state = kEditMoved;
  int keys[] = {'x', kIns, kEnter, 0};
  PushKeys(keys);
  EXPECT_EQ(LineEdit(0, 0, text, &offset, &cursor, 5, 8, &state, nullptr, nullptr, true, nullptr), kEnter);
  EXPECT_STREQ(text, "xabc");
  EXPECT_EQ(InsertMode(), 0);
  EXPECT_EQ(InsertCursorShape(), kCursorNormal);  // what a closing window gives back
  SetInsertMode(1);
  EXPECT_EQ(InsertCursorShape(), kCursorLarge);
  EXPECT_EQ(SetInsertMode(oldMode), 1);
  EXPECT_EQ(InsertModeCursor(0), kCursorNormal);
  EXPECT_EQ(InsertModeCursor(1), kCursorLarge);
}

// A captureless lambda can become a LineEditHook but cannot capture, so the hook reaches the rig
// through this pointer; `sizes` is static for the same reason.
Rig* g_rig;

TEST(LineEditor, CursorShapeFollowsTheInsertMode) {
  Rig rig;
  g_rig = &rig;
  static std::vector<int> sizes;
  sizes.clear();
  LineEditHook old = SetLineEditHook([](const char*, char*, int) {
    // ConFlush pushes the drawn cursor to the backend before its shape is read.
    ConFlush();
    sizes.push_back(g_rig->backend->ShownCursor().size);
    return 1;
  });
  char text[8] = "abc";
  int offset = 0, cursor = 0, state = 0, mode = 0;
  // Enter ends the edit and gets no hook call, so the four keys before it give four sizes.
  int keys[] = {kIns, kHome, kIns, kHome, kEnter, 0};
  PushKeys(keys);
  LineEdit(3, 1, text, &offset, &cursor, 5, 8, &state, &mode, nullptr, true, nullptr);
  SetLineEditHook(old);
  // The hook sees the cursor drawn before its key was read: 25 % in overwrite, 90 % in insert mode.
  EXPECT_EQ(sizes, (std::vector<int>{25, 90, 90, 25}));
  ConFlush();
  // After LineEdit returns and the screen is flushed, the cursor is hidden.
  EXPECT_FALSE(rig.backend->ShownCursor().visible);
}

TEST(LineEditor, WidthLimitAndHorizontalScrolling) {
  // An untouched long text shows its end with the cursor on the last character.
  Outcome o = Edit({"abcdefghij", 20, 5}, {kEnter});
  // With 10 characters in 5 cells the window starts at offset 5; the marker takes that character's
  // cell, leaving g to j in the other four.
  EXPECT_EQ(o.offset, 5);
  EXPECT_EQ(o.cursor, 9);
  EXPECT_EQ(o.shown, "\x11ghij");  // ◄ for the hidden start
  o = Edit({"abcdefghij", 20, 5}, {kHome, kEnter});
  EXPECT_EQ(o.offset, 0);
  EXPECT_EQ(o.shown, "abcd\x10");  // ► for more text
  // Five Rights from Home reach cursor 5 and scroll to offset 1: the markers take the cells of b
  // and f, leaving c, d, e between them.
  o = Edit({"abcdefghij", 20, 5}, {kHome, kRight, kRight, kRight, kRight, kRight, kEnter});
  EXPECT_EQ(o.cursor, 5);
  EXPECT_EQ(o.offset, 1);
  EXPECT_EQ(o.shown, "\x11" "cde\x10");
  o = Edit({"abcdefghij", 20, 5}, {kHome, kEnd, kLeft, kLeft, kLeft, kLeft, kLeft, kEnter});
  EXPECT_EQ(o.cursor, 4);
  EXPECT_EQ(o.offset, 4);
  // End: after the last character while it fits, on it once the text is as wide as the window.
  o = Edit({"abc", 20, 5}, {kHome, kEnd, kEnter});
  EXPECT_EQ(o.cursor, 3);
  EXPECT_EQ(o.shown, "abc  ");
  o = Edit({"abcde", 20, 5}, {kHome, kEnd, kEnter});
  EXPECT_EQ(o.cursor, 4);
  EXPECT_EQ(o.offset, 0);
  // Typing past the right edge scrolls.
  o = Edit({"", 20, 5}, {'1', '2', '3', '4', '5', '6', kEnter});
  EXPECT_EQ(o.text, "123456");
  EXPECT_EQ(o.cursor, 6);
  EXPECT_EQ(o.offset, 2);
  EXPECT_EQ(o.shown, "\x11" "456 ");
  // A cursor outside the window is put back at the end.
  o = Edit({"abcdefghij", 20, 5, kEditMoved, 1, 4}, {kEnter});
  EXPECT_EQ(o.cursor, 9);
  EXPECT_EQ(o.offset, 5);
}

TEST(LineEditor, TypesAreCheckedAfterEveryChange) {
  EditSpec intField{kFtInt, 0};
  EditSpec dateField{kFtDate, 0};
  EditSpec chrField{kFtChr, 0};
  struct Case {
    const char* name;
    const EditSpec* field;
    Start start;
    std::vector<int> keys;
    const char* text;
    int key;
    int beeps;
  } cases[] = {
      {"32001 is refused at its last digit", &intField, {"0"}, {'3', '2', '0', '0', '1', kEnter}, "3200", kEnter, 1},
      {"-32000 is accepted", &intField, {"0"}, {'-', '3', '2', '0', '0', '0', kEnter}, "-32000", kEnter, 0},
      {"a letter is refused", &intField, {"12"}, {kEnd, 'a', kEnter}, "12", kEnter, 1},
      {"an incomplete number cannot be left", &intField, {"5"}, {'-', kEnter, '7', kEnter}, "-7", kEnter, 1},
      {"an emptied number cannot be left", &intField, {"5", 16, 10, kEditMoved, 1}, {kBs, kTab, '0', kTab}, "0", kTab, 1},
      {"an unchanged invalid text can be left", &intField, {"x"}, {kEnter}, "x", kEnter, 0},
      {"a date is typed over an untouched one",
       &dateField,
       {"01.02.2003"},
       {'3', '1', '.', '1', '2', '.', '2', '0', '2', '4', kEnter},
       "31.12.2024",
       kEnter,
       0},
      {"29.02.1900 cannot be left", &dateField, {"01.02.2003"}, {'2', '9', '.', '0', '2', '.', '1', '9', '0', '0', kEnter,
       kBs, '4', kEnter}, "29.02.1904", kEnter, 1},
      {"a date keeps its digits and points", &dateField, {"01.02.2003"}, {kHome, 'x', kEnter}, "01.02.2003", kEnter, 1},
      {"overwriting the day digit by digit", &dateField, {"01.03.2003", 16, 10, kEditMoved, 0},
       {'3', '1', kEnter}, "31.03.2003", kEnter, 0},
      {"CHR takes one character", &chrField, {"", 2}, {'a', kEnter}, "a", kEnter, 0},
      {"Esc leaves a half-typed date, giving its text back", &dateField, {"01.02.2003"}, {'3', '1', '.', kEsc},
       "01.02.2003", kEsc, 0},
      {"the right button leaves an incomplete number like Esc", &intField, {"5"}, {'-', kMouseRightDown}, "5",
       kMouseRightDown, 0},
      {"Esc after a valid change keeps the change", &intField, {"5"}, {'7', kEsc}, "7", kEsc, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Edit(c.start, c.keys, c.field);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.key, c.key);
    EXPECT_EQ(o.beeps, c.beeps);
  }
}

TEST(LineEditor, ReadOnlyFieldsTakeMovesOnly) {
  Start ro{"hello"};
  ro.editable = false;
  // 'x', Ins and 'y' are ignored while Home and Right move, giving cursor 1 and kEditMoved; Del
  // and Backspace end a read-only edit even away from the start.
  Outcome o = Edit(ro, {'x', kHome, kRight, kIns, 'y', kEnter});
  EXPECT_EQ(o.text, "hello");
  EXPECT_EQ(o.cursor, 1);
  EXPECT_EQ(o.state, kEditMoved);
  EXPECT_EQ(Edit(ro, {kDel}).key, kDel);
  EXPECT_EQ(Edit(ro, {kEnd, kBs}).key, kBs);
}

TEST(LineEditor, WordMovesWhenTheFieldAsksForThem) {
  // Hidden input off and word moves on.
  EditSpec words{kFtString, 32, false, true};
  struct Case {
    std::vector<int> keys;
    int cursor;
  } cases[] = {
      {{kHome, kCtrlRight, kEnter}, 5},
      {{kHome, kCtrlRight, kCtrlRight, kEnter}, 9},
      {{kHome, kCtrlRight, kCtrlRight, kCtrlRight, kEnter}, 14},
      {{kEnd, kCtrlLeft, kEnter}, 9},
      {{kEnd, kCtrlLeft, kCtrlLeft, kEnter}, 5},
      {{kEnd, kCtrlLeft, kCtrlLeft, kCtrlLeft, kCtrlLeft, kEnter}, 0},
  };
  for (const auto& c : cases) {
    Outcome o = Edit({"one  two three", 32, 20}, c.keys, &words);
    EXPECT_EQ(o.cursor, c.cursor);
    EXPECT_EQ(o.key, kEnter);
  }
}

TEST(LineEditor, HiddenInputIsMasked) {
  EditSpec secret{kFtString, 16, true};
  // The buffer holds the plain text while each typed cell shows a star and the rest of the 6 cells
  // stay blank.
  Outcome o = Edit({"", 16, 6}, {'p', 'w', kEnter}, &secret);
  EXPECT_EQ(o.text, "pw");
  EXPECT_EQ(o.shown, "**    ");
}

// Shared with the captureless hook below: the verdict it returns for 'x' and the calls it has
// seen.
int g_verdict;
std::vector<std::string> g_seen;

TEST(LineEditor, KeystrokeHookCanUndoStopOrFreeze) {
  LineEditHook old = SetLineEditHook([](const char* before, char* text, int key) {
    g_seen.push_back(std::string(before) + ">" + text + ":" + std::to_string(key));
    return key == 'x' ? g_verdict : 1;
  });
  g_seen.clear();
  g_verdict = 1;
  Outcome o = Edit({"ab"}, {kEnd, 'x', kEnter});
  EXPECT_EQ(o.text, "abx");
  // End (335) is hooked too, with before and after equal; Enter, which ends the edit, is not.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ab>ab:335", "ab>abx:120"}));
  g_verdict = 0;  // undo, and no more changes in this call
  // Verdict 0 undoes 'x' and makes the field read-only: 'y' is ignored and Left still moves the
  // cursor from 2 to 1.
  o = Edit({"ab"}, {kEnd, 'x', 'y', kLeft, kEnter});
  EXPECT_EQ(o.text, "ab");
  EXPECT_EQ(o.key, kEnter);
  EXPECT_EQ(o.cursor, 1);
  EXPECT_EQ(Edit({"ab"}, {kEnd, 'x', kBs}).key, kBs);  // read-only now: Backspace leaves
  g_verdict = -1;  // undo and stop
  // Verdict -1 puts "ab" back and returns 'x' as the key that ended the edit.
  o = Edit({"ab"}, {kEnd, 'x', 'y', kEnter});
  EXPECT_EQ(o.text, "ab");
  EXPECT_EQ(o.key, 'x');
  SetLineEditHook(old);
}

}  // namespace
}  // namespace vel::tui
