/*
 * Drives the menu layer on a headless screen by queueing terminal byte bursts and then calling the
 * entry points a program would: MenuBarFilter, MenuPopupRun, MenuPopupRect, MenuLoad and MenuRun.
 * A Rig swaps ReadKey for a reader that copies the screen at each F12 marker, so a test can
 * compare what a menu showed mid-run against a golden file and then check that closing restored
 * the desktop. Table-driven tests build a new rig and a new TestMenu for each case, so hooks and
 * item pointers from one case never reach the next. Library tests first write a MENU payload into
 * an in-memory library and then load it back.
 */
#include "tui/tests/headless_screen.h"
#include "tui/menu/menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "res/library.h"
#include "res/payload.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// ---- keys and screens ----

constexpr int kKeySnap = 390;       // F12: the test's marker to take a snapshot
// F12 bursts never reach the menu because SnapReadKey swallows them, so a snapshot can sit
// anywhere in the input without changing what the menu reads.
constexpr const char* kSnap = "\x1b[24~";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kF5 = "\x1b[15~";
constexpr const char* kEnter = "\r";
constexpr const char* kEsc = "\x1b";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kLeft = "\x1b[D";

// Shared with SnapReadKey, which is a plain function used as ReadKey and cannot capture the rig;
// Rig sets it on construction and clears it on destruction.
Console* g_console = nullptr;
std::vector<std::string> g_snaps;

// ReadKey that takes a snapshot of the screen at every marker key.
int SnapReadKey() {
  int key = DefaultReadKey();
  // A loop rather than an if, so several markers in a row each add a snapshot before the next real
  // key is returned.
  while (key == kKeySnap) {
    g_snaps.push_back(DumpScreen(*g_console));
    key = DefaultReadKey();
  }
  return key;
}

void NoDelay(int) {}

std::string Mouse(int button, int x, int y, char end) {
  // SGR mouse report: coordinates in the sequence are 1-based, hence the +1 on the 0-based screen
  // position. 'M' ends a press or motion and 'm' a release, so Press(15, 0) gives ESC [<0;16;1M.
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + end;
}
std::string Press(int x, int y) { return Mouse(0, x, y, 'M'); }
std::string Release(int x, int y) { return Mouse(0, x, y, 'm'); }
// Button code 32 marks motion with the left button held, which the menu receives as a drag.
std::string Drag(int x, int y) { return Mouse(32, x, y, 'M'); }

struct Rig : HeadlessScreen {
  explicit Rig(int columns = 40, int rows = 12)
      : HeadlessScreen(columns, rows, NoDelay) {
    g_console = &console;
    g_snaps.clear();
    // While the rig lives, every ReadKey in the menu and in the test goes through SnapReadKey; the
    // destructor puts DefaultReadKey back before the next case builds its own rig.
    ReadKey = SnapReadKey;
    ConClear(0xB0, 0x17);  // a desktop that shows what windows leave behind
  }
  ~Rig() {
    ReadKey = DefaultReadKey;
    // The hooks are globals, and clearing them keeps a hook set by one case from answering keys in
    // the next.
    SetMenuKeyHook(nullptr);
    SetResourceErrorHook(nullptr);
    g_console = nullptr;
  }
  // Each entry is one burst of input (an Esc alone is the Esc key).
  void Input(const std::vector<std::string>& bursts) {
    // Bytes are only queued here and nothing is read until something calls ReadKey, so all input
    // has to be queued before the call under test.
    for (const std::string& b : bursts) backend->QueueBytes(b);
  }
};

void ExpectGolden(const std::string& name, const std::string& actual) {
  ExpectGoldenFile("tui/menu/tests/golden/" + name, actual);
}

// ---- a static menu ----

int Func77(Panel&, MenuItem&) { return 77; }

// Eight 0xC4 bytes; the leading 0xC4 is what IsSeparator checks for.
const std::string kSeparator(8, '\xC4');

// File: Open 101, Save 102, a separator, Zero (no command: out of route), Exit 103.
// Edit: Cut 201, Copy 202, Паста 203 (hot letter П).
// Help: About 301, More (a nested popup: Version 311), Func (a function giving 77).
struct TestMenu {
  // Declared before help, whose More item points at it.
  MenuItem more[1] = {{" ~V~ersion ", nullptr, 0, nullptr, 311, "", 0}};
  // Zero has command 0 and no function, so the key cases expect moves to pass over it just as they
  // pass over the separator.
  MenuItem file[5] = {
      {" ~O~pen ", nullptr, 0, nullptr, 101, "Open a file", 11},
      {" ~S~ave ", nullptr, 0, nullptr, 102, "Save it", 12},
      {kSeparator, nullptr, 0, nullptr, 0, "", 0},
      {" ~Z~ero ", nullptr, 0, nullptr, 0, "", 0},
      {" E~x~it ", nullptr, 0, nullptr, 103, "Leave", 13},
  };
  MenuItem edit[3] = {
      {" ~C~ut ", nullptr, 0, nullptr, 201, "Cut", 0},
      {" C~o~py ", nullptr, 0, nullptr, 202, "Copy", 0},
      {" ~\x8F~\xA0\xE1\xE2\xA0 ", nullptr, 0, nullptr, 203, "", 0},
  };
  MenuItem help[3] = {
      {" ~A~bout ", nullptr, 0, nullptr, 301, "", 0},
      {" ~M~ore ", more, 1, nullptr, 0, "", 0},
      {" ~F~unc ", nullptr, 0, Func77, 0, "", 0},
  };
  // For bar items, command is the column: File at 1, Edit at 7 and Help at 13. Each column is the
  // previous one plus 6, the visible length of ' ~F~ile ' or ' ~E~dit ' without its tildes.
  MenuItem bar[3] = {
      {" ~F~ile ", file, 5, nullptr, 1, "", 0},
      {" ~E~dit ", edit, 3, nullptr, 7, "", 0},
      {" ~H~elp ", help, 3, nullptr, 13, "", 0},
  };
};

// Claims F5, and the letter q, which no item has but characters never reach the hook.
int HookF5(int key) { return key == 319 ? 999 : key == 'q' ? 998 : 0; }

struct KeyCase {
  const char* name;
  std::vector<std::string> keys;  // after F10
  int result;                     // of MenuBarFilter (F10 itself when the menu gave 0)
};

TEST(MenuKeys, BarAndPopupsDrivenByKeys) {
  // When the menu is left with Esc, the filter hands back the key that started it, so 324 in these
  // cases is the code of F10.
  const KeyCase cases[] = {
      {"enter opens the popup, enter chooses", {kEnter, kEnter}, 101},
      {"down opens the popup and moves in it", {kDown, kDown, kEnter}, 102},
      {"separator and item without command are skipped", {kDown, kDown, kDown, kEnter}, 103},
      {"up wraps to the last item", {kDown, kUp, kEnter}, 103},
      {"hot letter of an item out of route does nothing", {kDown, "z", kEnter}, 101},
      {"hot letters on bar and popup", {"e", "o"}, 202},
      {"hot letters in upper case", {"E", "O"}, 202},
      {"Cyrillic hot letter typed in lower case", {"e", "\xD0\xBF"}, 203},
      {"right in a bar popup opens the next popup", {kEnter, kRight, kEnter}, 201},
      {"left from the first popup goes to the last", {kEnter, kLeft, kEnter}, 301},
      {"right at the last bar item wraps", {kLeft, kDown, kRight, kDown, kEnter}, 102},
      {"right on the bar moves the cursor", {kRight, kEnter, kEnter}, 201},
      {"up on the bar is ignored", {kUp, kEnter, kEnter}, 101},
      {"esc in a bar popup leaves the menu", {kEnter, kEsc}, 324},
      {"esc on the bar", {kEsc}, 324},
      {"esc in a nested popup returns to its parent", {"h", "m", kEsc, kEnter, kEnter}, 311},
      {"left and right do nothing in a nested popup", {"h", "m", kLeft, kRight, kEnter}, 311},
      {"function item", {"h", "f"}, 77},
      {"menu key hook", {kEnter, kF5}, 999},
      {"a character without an item does not reach the hook", {kEnter, "q", kEnter}, 101},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    SetMenuKeyHook(HookF5);
    TestMenu menu;
    auto bar = MenuBarOpen(menu.bar, 3, 0);
    ASSERT_TRUE(bar);
    std::vector<std::string> keys = c.keys;
    // F10 comes first because MenuBarFilter runs the bar only for F10 or a left press; the test
    // reads that key itself and passes it in.
    keys.insert(keys.begin(), kF10);
    rig.Input(keys);
    EXPECT_EQ(MenuBarFilter(*bar, ReadKey()), c.result);
    // Fails when the menu is still open after the last queued key and goes on reading from an
    // empty queue instead of returning.
    EXPECT_EQ(rig.backend->exhaustedReads, 0) << "the menu read more keys than given";
    PanelFree(std::move(bar));
  }
}

TEST(MenuKeys, ChoiceRecordsLastChosenItem) {
  Rig rig;
  TestMenu menu;
  MenuSetLastChosen(nullptr);
  auto bar = MenuBarOpen(menu.bar, 3, 0);
  rig.Input({kF10, "e", "c"});
  EXPECT_EQ(MenuBarFilter(*bar, ReadKey()), 201);
  // Setting returns the old value, so this call both reads back Cut and clears the global for
  // later tests.
  EXPECT_EQ(MenuSetLastChosen(nullptr), &menu.edit[0]);
  PanelFree(std::move(bar));
}

TEST(MenuScreens, PopupOpenedByHotKey) {
  Rig rig;
  TestMenu menu;
  auto bar = MenuBarOpen(menu.bar, 3, 0);
  std::string before = DumpScreen(rig.console);
  // The snapshot is taken after the popup has opened and moved once. Esc then leaves the whole
  // menu, so the filter returns F10 (324).
  rig.Input({kF10, "f", kDown, kSnap, kEsc});
  EXPECT_EQ(MenuBarFilter(*bar, ReadKey()), 324);
  ASSERT_EQ(g_snaps.size(), 1u);
  ExpectGolden("popup_by_key.txt", g_snaps[0]);
  EXPECT_EQ(DumpScreen(rig.console), before) << "the popup left something behind";
  PanelFree(std::move(bar));
}

TEST(MenuScreens, PopupOpenedByMouse) {
  Rig rig;
  TestMenu menu;
  auto bar = MenuBarOpen(menu.bar, 3, 0);
  // Press and release on Help: its popup stays open; a click on About chooses it.
  rig.Input({Press(15, 0), Release(15, 0), kSnap, Press(15, 2), Release(15, 2)});
  // About sits on row 2: the bar is row 0 and the popup's top frame is row 1.
  EXPECT_EQ(MenuBarFilter(*bar, ReadKey()), 301);
  ASSERT_EQ(g_snaps.size(), 1u);
  ExpectGolden("popup_by_mouse.txt", g_snaps[0]);
  PanelFree(std::move(bar));
}

struct MouseCase {
  const char* name;
  std::vector<std::string> input;  // the first burst starts the menu
  int result;
  int next;  // the key read after the menu, 0: none expected
};

TEST(MenuMouse, PressesReleasesAndDrags) {
  // Rows follow the same layout: Save is row 3 and the separator row 4. A release over the
  // separator chooses nothing, and the later Enter chooses Open, which is still focused.
  const MouseCase cases[] = {
      {"press on the bar, drag to an item, release", {Press(2, 0), Drag(3, 3), Release(3, 3)}, 102, 0},
      {"release over a separator chooses nothing", {Press(2, 0), Drag(3, 4), Release(3, 4), kEnter}, 101, 0},
      {"click on another bar item while a popup is open",
       {Press(2, 0), Release(2, 0), Press(8, 0)}, kMouseLeftDown, kMouseLeftDown},
      {"press on the desktop closes popup and bar and is read again",
       {Press(2, 0), Release(2, 0), Press(30, 9)}, kMouseLeftDown, kMouseLeftDown},
      {"press on the bar beyond the items", {Press(30, 0)}, kMouseLeftDown, 0},
      {"right press in a popup is Esc", {Press(2, 0), Release(2, 0), Mouse(2, 3, 3, 'M')}, kMouseLeftDown, 0},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    TestMenu menu;
    auto bar = MenuBarOpen(menu.bar, 3, 0);
    std::string before = DumpScreen(rig.console);
    rig.Input(c.input);
    EXPECT_EQ(MenuBarFilter(*bar, ReadKey()), c.result);
    // In these cases the press closes the menu and is given back to the input. The screen must
    // already be restored, and the next ReadKey must return the same press with its position.
    if (c.next != 0) {
      EXPECT_EQ(DumpScreen(rig.console), before);
      EXPECT_EQ(ReadKey(), c.next);
      // Only the two re-read cases reach this check; the ternary picks the column each of them
      // pressed.
      EXPECT_EQ(KbdLastEvent().mouseX, c.input.back() == Press(8, 0) ? 8 : 30);
    }
    PanelFree(std::move(bar));
  }
}

TEST(MenuBarGeometry, LayoutSwitchLeavesTheLastColumn) {
  Rig rig;
  TestMenu menu;
  // Row 2 checks that the bar need not stand on the top row.
  auto plain = MenuBar(menu.bar, 3, 2);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->y1, 2);
  EXPECT_EQ(plain->y2, 2);
  EXPECT_EQ(plain->x1, 0);
  EXPECT_EQ(plain->x2, 39);
  // With a layout map loaded, the layout switch is on and the bar gives up the last column: x2
  // drops from 39 to 38.
  ASSERT_NE(rig.keyboard.LoadMap(32, 4, 3, kPlatformWin95), 0);
  auto withSwitch = MenuBar(menu.bar, 3, 2);
  EXPECT_EQ(withSwitch->x2, 38);
  // Items stand at their columns with their visible lengths.
  ASSERT_EQ(withSwitch->fields.size(), 3u);
  // Help stands at column 13, taken from its command, with width 6, the length of ' ~H~elp ' less
  // its two tildes.
  EXPECT_EQ(withSwitch->fields[2].x, 13);
  EXPECT_EQ(withSwitch->fields[2].width, 6);
}

// ---- popup geometry ----

TEST(MenuPopupGeometry, PlacedInsideTheScreen) {
  // On the 40×12 rig the status row is 11, so a box ends at row 10 at the latest, and column 37 is
  // the rightmost a box keeps. Each box is width + 2 columns by count + 2 rows; centring a 12×6
  // box gives x1 = (40 − 12) / 2 = 14 and y1 = (12 − 6) / 2 = 3.
  struct Case {
    const char* name;
    int width, count, x, y;
    int x1, y1, x2, y2;
  } cases[] = {
      {"as asked", 10, 3, 2, 1, 2, 1, 13, 5},
      {"centred", 10, 4, -1, -1, 14, 3, 25, 8},
      {"moved left from the right edge", 10, 3, 35, 1, 26, 1, 37, 5},
      {"longer than the screen moved up above the status row", 8, 8, 2, 3, 2, 1, 11, 10},
      {"reaching the status row moved up one", 8, 3, 2, 7, 2, 6, 11, 10},
      {"ending just above the status row stays", 8, 3, 2, 6, 2, 6, 11, 10},
      {"larger than the screen keeps its corner on it", 8, 14, 2, 3, 2, 0, 11, 15},
  };
  Rig rig;  // 40 x 12
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int x1, y1, x2, y2;
    MenuPopupRect(c.width, c.count, c.x, c.y, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
    EXPECT_EQ(x2, c.x2);
    EXPECT_EQ(y2, c.y2);
  }
}

TEST(MenuPopupGeometry, LongPopupKeepsItsBottomAboveTheStatusRow) {
  Rig rig;
  std::vector<MenuItem> items;
  // Nine items need 11 rows, which cannot end above the status row when starting at row 4. The box
  // is moved up until it ends at row 10 and so begins at row 0.
  for (int i = 0; i < 9; ++i) items.push_back({" Item " + std::to_string(i) + " ", nullptr, 0, nullptr, 500 + i, "", 0});
  auto popup = MenuPopup(items.data(), 9, 5, 4, false);
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->y2, ConHeight() - 2);
  EXPECT_EQ(popup->y1, ConHeight() - 2 - 10);
  EXPECT_EQ(popup->x2 - popup->x1, 9);
  // Up from the first item wraps to the last, Item 8, whose command is 508.
  rig.Input({kUp, kEnter});
  EXPECT_EQ(MenuPopupRun(std::move(popup)), 508);
}

TEST(MenuHotLetters, UpperCaseOfCodePage866) {
  struct Case {
    int in, out;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {0xA0, 0x80}, {0xAF, 0x8F}, {0xE0, 0x90},
               {0xEF, 0x9F}, {0xF1, 0xF1}, {'1', '1'}, {0x8F, 0x8F}};
  // The cases cover the Latin range and the ends of the two Cyrillic ranges the header names, plus
  // characters outside them that must come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(MenuUpper(c.in), c.out) << c.in;
  EXPECT_EQ(MenuHotLetter(" E~x~it "), 'x');
  EXPECT_EQ(MenuHotLetter(" Exit "), 0);
  // A tilde with nothing after it gives no hot letter.
  EXPECT_EQ(MenuHotLetter("~"), 0);
}

// ---- menus from a library ----

res::MenuItem ResItem(int type, const char* text, int code = 0, const char* status = "") {
  // Only the fields the tests need. type selects submenu, command or separator, and code is cut to
  // 16 bits.
  res::MenuItem item;
  item.type = static_cast<uint16_t>(type);
  item.text = text;
  item.status = status;
  item.code = static_cast<uint16_t>(code);
  return item;
}

struct ResourceRig {
  res::MemoryFs fs;
  res::Library lib;
  ResourceRig() {
    res::LibAccess access;
    access.fs = &fs;
    EXPECT_EQ(res::ResLibOpen(&lib, "test.lbr", res::kLibCreate, access), 0);
    res::Menu m;
    // The title is stored with its terminating NUL (5 bytes); the loaded title comes back without
    // it.
    m.title = std::string("Test", 5);
    res::MenuItem file = ResItem(res::kMenuSubmenu, "~F~ile", 0, "File operations");
    file.items = {ResItem(res::kMenuCommand, "~O~pen", 100, "Open a file"), ResItem(res::kMenuSeparator, ""),
                  ResItem(res::kMenuCommand, "E~x~it", 101, "Leave")};
    res::MenuItem edit = ResItem(res::kMenuSubmenu, "~E~dit");
    edit.items = {ResItem(res::kMenuCommand, "~C~ut", 200)};
    m.items = {file, edit};
    // Both totals are computed from the nested item lists before WriteMenu serialises the menu.
    m.itemCount = res::MenuItemCount(m.items);
    m.textSize = res::MenuTextSize(m.items);
    std::string payload;
    EXPECT_TRUE(res::WriteMenu(m, &payload));
    EXPECT_EQ(res::LibWrite(&lib, "MAIN", res::kResMenu, payload, -1), 0);
  }
  ~ResourceRig() { res::LibClose(&lib); }
};

std::vector<std::pair<std::string, int>> g_errors;
// A plain function, so it fits the error hook's function-pointer type; each call is recorded in a
// global that the tests clear first.
void RecordError(std::string_view name, int error) { g_errors.emplace_back(std::string(name), error); }

TEST(MenuLoadTest, ItemsColumnsAndSeparators) {
  ResourceRig res;
  Rig rig;
  // A lowercase name finds the resource written as MAIN.
  auto menu = MenuLoad(&res.lib, "main");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title, "Test");
  EXPECT_EQ(menu->count, 2);
  // Six items in all: two on the bar, then File's three, then Edit's one, with each submenu list
  // placed after its parent's.
  ASSERT_EQ(menu->items.size(), 6u);
  const MenuItem& file = menu->items[0];
  EXPECT_EQ(file.text, " ~F~ile ");
  EXPECT_EQ(file.status, "File operations");
  // Bar columns: File at 1, and Edit at 1 + 6, the visible length of the padded ' ~F~ile '.
  EXPECT_EQ(file.command, 1);
  EXPECT_EQ(menu->items[1].text, " ~E~dit ");
  EXPECT_EQ(menu->items[1].command, 7);
  ASSERT_EQ(file.submenuCount, 3);
  EXPECT_EQ(file.submenu, &menu->items[2]);
  EXPECT_EQ(file.submenu[0].text, " ~O~pen ");
  EXPECT_EQ(file.submenu[0].command, 100);
  // The empty separator text becomes six ─ bytes, as wide as the padded ' Open ' and ' Exit '.
  EXPECT_EQ(file.submenu[1].text, std::string(6, '\xC4'));
  EXPECT_TRUE(file.submenu[1].IsSeparator());
  EXPECT_EQ(menu->items[1].submenu[0].command, 200);
  MenuFree(std::move(menu));
}

TEST(MenuLoadTest, RunShowsPaddedTextsWithHotLetters) {
  ResourceRig res;
  Rig rig;
  auto menu = MenuLoad(&res.lib, "MAIN");
  ASSERT_TRUE(menu);
  std::string before = DumpScreen(rig.console);
  // Enter on the bar opens File's popup and the snapshot records it. Down then skips the separator
  // and Enter chooses Exit (101).
  rig.Input({kEnter, kSnap, kDown, kEnter});
  EXPECT_EQ(MenuRun(*menu), 101);
  ASSERT_EQ(g_snaps.size(), 1u);
  ExpectGolden("loaded_menu.txt", g_snaps[0]);
  EXPECT_EQ(DumpScreen(rig.console), before) << "a bar drawn for the run is closed after it";
  MenuFree(std::move(menu));
}

TEST(MenuLoadTest, MissingMenuGoesToTheErrorHook) {
  ResourceRig res;
  Rig rig;
  g_errors.clear();
  SetResourceErrorHook(RecordError);
  int error = 0;
  EXPECT_FALSE(MenuLoad(&res.lib, "NOPE", &error));
  EXPECT_EQ(error, res::kLibNotFound);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], std::make_pair(std::string("NOPE"), static_cast<int>(res::kLibNotFound)));
  // A null library also fails, and still reports a non-zero code.
  EXPECT_FALSE(MenuLoad(nullptr, "MAIN", &error));
  EXPECT_NE(error, 0);
}

TEST(MenuLoadTest, DamagedPayloadIsAnError) {
  ResourceRig res;
  Rig rig;
  // Three raw bytes written as a MENU resource; reading them makes MenuLoad fail with kLibRead
  // rather than a not-found code.
  ASSERT_EQ(res::LibWrite(&res.lib, "BAD", res::kResMenu, std::string("\x00\x05\x00", 3), -1), 0);
  g_errors.clear();
  SetResourceErrorHook(RecordError);
  int error = 0;
  EXPECT_FALSE(MenuLoad(&res.lib, "BAD", &error));
  EXPECT_EQ(error, res::kLibRead);
  EXPECT_EQ(g_errors.size(), 1u);
}

}  // namespace
}  // namespace vel::tui
