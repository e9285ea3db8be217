// Pull-down menus: a bar along one screen row whose items open vertical
// popups, which may open further popups. A bar or a popup is a panel
// (tui/dialog/panel.h) whose fields stand one to one for the items of one
// item list; the menu's own handler drives it.
//
// Item lists are arrays of MenuItem: static ones in the program's data, or
// the lists of a MENU resource read by MenuLoad. Texts are CP866; `~` marks
// the hot letter; a text beginning with ─ (196) is a separator line.
//
// Results: a run gives the command code of the chosen item, the value of a
// function item, 0 when the menu was left with Esc or by a press outside it,
// or the value the menu key hook returned for a key.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/dialog/panel.h"

namespace vel::res {
struct Library;
struct Menu;
}  // namespace vel::res

namespace vel::tui {

struct MenuItem;

// The function of a function item: called with the menu panel and the item
// when the item is chosen; a non-zero result ends the menu with that value,
// 0 keeps it open.
using MenuFunction = int (*)(Panel& panel, MenuItem& item);

// One menu item.
struct MenuItem {
  std::string text;             // `~` marks the hot letter; ─ first: a separator
  MenuItem* submenu = nullptr;  // the first item of the submenu list
  int submenuCount = 0;         // items of the submenu; 0: no submenu
  MenuFunction function = nullptr;  // without a submenu: called when chosen
  int command = 0;              // code returned when chosen; bar items: the column in the bar
  std::string status;           // status-line text while the item is focused
  int help = 0;                 // help topic, 0 for none

  bool IsSeparator() const { return !text.empty() && static_cast<unsigned char>(text[0]) == 0xC4; }
  bool HasSubmenu() const { return submenu != nullptr && submenuCount > 0; }
};

// The style word of bars and popups: SMEN with a single frame (515).
inline constexpr uint32_t kMenuPanelStyle = kMenuStyle;

// The code that closes a menu panel on Esc or a press outside it (0 to the caller).
inline constexpr int kMenuEscape = 256;

// ---- bar ----

// Builds the bar panel of `count` items on screen row `row`: from column 0
// to the last column (the last but one when the keyboard layout switch is
// on, leaving the corner to the layout letter); item i stands at its column
// (`command`) with its visible length as width. Null when it cannot be built.
std::unique_ptr<Panel> MenuBar(MenuItem* items, int count, int row);
// MenuBar, then draws the bar with saving; null when the screen cannot be saved.
std::unique_ptr<Panel> MenuBarOpen(MenuItem* items, int count, int row);

// Runs the bar. `byKey` false (started by a left press): the item under the
// mouse is selected and its popup opened, and the result is 0 when the press
// is on no item. A bar that is not open is drawn for the run and closed
// after it. Returns the chosen code, 0 for Esc or a press outside.
int MenuBarRun(Panel& bar, bool byKey);

// For F10 (by key) and a left press (by mouse) runs the bar and returns its
// result when it is not 0; any other key, and a zero result, come back
// unchanged. Screens with a menu bar pass every key through it.
int MenuBarFilter(Panel& bar, int key);

// ---- popups ----

// Builds a popup of `count` items: a framed box one row per item, as wide as
// the longest item (a separator counts 1 and is cut to that width). Column
// or row -1 centres the box; a box that would pass the screen's right edge
// less 3 columns or reach the status row is moved left or up. `fromBar`:
// opened from a bar item (Left and Right then close it towards the
// neighbour's popup). Null when it cannot be built.
std::unique_ptr<Panel> MenuPopup(MenuItem* items, int count, int x, int y, bool fromBar);

// Draws the popup with saving, runs it, closes it and returns the result (0
// for Esc or a press outside it). The popup stays built for another run.
int MenuPopupRun(Panel& popup);
// The same for a popup used once: it is freed after the run.
int MenuPopupRun(std::unique_ptr<Panel> popup);

// The popup's rectangle for `count` items of width `width` asked at (x, y)
// (see MenuPopup); used by MenuPopup and handy for callers that place
// things beside a popup.
void MenuPopupRect(int width, int count, int x, int y, int* x1, int* y1, int* x2, int* y2);

// ---- globals ----

// The last item chosen with a command; the macro host reads it. Setting
// returns the old value.
MenuItem* MenuSetLastChosen(MenuItem* item);
MenuItem* MenuLastChosen();

// Called for keys no item claims; a non-zero result closes the menu with
// that value. Null: none (the start). Returns the old hook.
using MenuKeyHook = int (*)(int key);
MenuKeyHook SetMenuKeyHook(MenuKeyHook hook);

// The hot letter of an item text (the character after the first `~`), 0
// for none.
int MenuHotLetter(std::string_view text);
// Upper case of code page 866 letters as menus compare hot letters: a-z,
// а-п, р-я; every other character unchanged.
int MenuUpper(int ch);

// ---- menus from a resource library ----

// A MENU resource in memory: the item lists of all levels (each submenu's
// list after its parent's), the title and the bar built over the top list.
struct LoadedMenu {
  std::unique_ptr<Panel> bar;
  int count = 0;       // top-level items (the first `count` of items)
  std::string title;   // without the NUL; empty: none
  std::string name;
  std::vector<MenuItem> items;
};

// Builds the item lists of a MENU payload: every item text gets a blank
// before and after it, separators a run of ─; bar columns are computed (the
// first item at column 1, each next one after the previous item's visible
// length). `items` is sized once, so the submenu pointers stay valid.
void MenuFromResource(const res::Menu& source, LoadedMenu* menu);

// Reads the MENU resource `name` from `lib` and builds its bar on the top
// row (not drawn). On failure the resource error hook of the panel layer
// (SetResourceErrorHook) is called with the name and the library's code,
// `error` (may be null) gets the code, and the result is null.
std::unique_ptr<LoadedMenu> MenuLoad(res::Library* lib, std::string_view name, int* error = nullptr);
// Runs the bar of a loaded menu by key (MenuBarRun with byKey true).
int MenuRun(LoadedMenu& menu);
// Closes and frees the bar and the menu.
void MenuFree(std::unique_ptr<LoadedMenu> menu);

}  // namespace vel::tui
