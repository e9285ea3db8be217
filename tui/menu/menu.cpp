/*
 * Builds menu bars and popups as Panels whose handler, MenuHandler, turns keys and mouse codes
 * into moves, submenu openings and choices. The handler ends a panel by returning a negated value,
 * and the run functions negate PanelRun's result back, mapping Esc to 0. A bar item's command
 * field holds its screen column, while a popup item's holds the command it returns. Menus loaded
 * from a resource are flattened into one vector, with each submenu pointer aiming into that same
 * vector.
 */
#include "tui/menu/menu.h"

#include <algorithm>
#include <functional>

#include "res/library.h"
#include "res/payload.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

constexpr uint8_t kSeparatorChar = 0xC4;  // ─

// The command item chosen last in any popup.
MenuItem* g_lastChosen = nullptr;
// Consulted for keys the menu itself does not use; a nonzero answer ends the menu with that value.
MenuKeyHook g_keyHook = nullptr;

// What the handler of one bar or popup knows besides its panel.
struct MenuInfo {
  MenuItem* items = nullptr;
  int count = 0;
  // True for the horizontal bar; fromBar marks a popup opened from a bar, where Left and Right
  // move to the neighbouring popup.
  bool bar = false;
  bool fromBar = false;
};

// Separators, and items with no submenu, function or command, cannot take the cursor.
bool OutOfRouteItem(const MenuItem& item) {
  return item.IsSeparator() || (!item.HasSubmenu() && item.function == nullptr && item.command == 0);
}

int EscapeOr(int result) { return result == kMenuEscape ? 0 : result; }

// A function item's value ends the menu when it is not 0.
int CallFunction(Panel& panel, MenuItem& item) {
  // Example: a function returning 7 ends the menu with -7; a return of 0 keeps the menu open.
  int value = item.function(panel, item);
  return value != 0 ? -value : 0;
}

// Enter or Down on a bar item with a submenu: its popup under the item. Left
// and Right from the popup move the bar's cursor (the popup pushed Down back,
// so the neighbour's popup opens at once); anything else ends the bar.
int OpenBarPopup(Panel& bar, const PanelField& field, MenuItem& item) {
  int result = MenuPopupRun(MenuPopup(item.submenu, item.submenuCount, bar.x1 + field.x, bar.y1 + 1, true));
  if (result == kKeyLeft || result == kKeyRight) return result;
  // Esc in the popup becomes -kMenuEscape, so the bar closes too.
  return -(result != 0 ? result : kMenuEscape);
}

int ChooseItem(Panel& panel, const MenuInfo& info, MenuItem& item) {
  const PanelField& field = panel.fields[static_cast<size_t>(panel.current)];
  // On a bar the command field holds the column, so a bar item with neither a submenu nor a
  // function chooses nothing.
  if (info.bar) {
    if (item.HasSubmenu()) return OpenBarPopup(panel, field, item);
    if (item.function) return CallFunction(panel, item);
    return 0;
  }
  if (item.HasSubmenu()) {
    // The nested popup opens one cell right of and one below the item, and is not fromBar, so Left
    // and Right in it do nothing.
    int result = MenuPopupRun(
        MenuPopup(item.submenu, item.submenuCount, panel.x1 + field.x + 1, panel.y1 + field.y + 1, false));
    return result != 0 ? -result : 0;
  }
  if (item.function) return CallFunction(panel, item);
  MenuSetLastChosen(&item);
  return -item.command;
}

bool InsideWindow(const Panel& panel, int x, int y) {
  return x >= panel.x1 && x <= panel.x2 && y >= panel.y1 && y <= panel.y2;
}

// The field under the mouse when it can take the cursor, else -1.
int ItemUnderMouse(const Panel& panel) {
  int index = FieldAt(panel);
  if (index < 0 || !panel.fields[static_cast<size_t>(index)].InRoute()) return -1;
  return index;
}

int MouseEvent(Panel& panel, const MenuInfo& info, int code) {
  const LastEvent& mouse = KbdLastEvent();
  if (code == kMouseLeftDown || code == kMouseRightDown) {
    // A press outside is re-queued and the menu ends, so the press reaches whatever lies
    // underneath.
    if (!InsideWindow(panel, mouse.mouseX, mouse.mouseY)) {
      UngetKey(code);  // the press goes on to whatever lies below
      return -kMenuEscape;
    }
    int index = ItemUnderMouse(panel);
    if (index >= 0) {
      PanelFocus(panel, index, 0);
      // Down is queued only when the focus really landed on that item, so its popup opens.
      if (info.bar && panel.current == index) UngetKey(kKeyDown);
    }
    return 0;
  }
  int index = ItemUnderMouse(panel);
  if (index < 0) return 0;
  PanelFocus(panel, index, 0);
  // Releasing the left button over the focused item chooses it through a queued Enter.
  if (code == kMouseLeftUp && panel.current == index) UngetKey(kKeyEnter);
  return 0;
}

// A character key chooses the first item in route with that hot letter.
bool HotLetter(Panel& panel, const MenuInfo& info, int code) {
  // Case-insensitive through MenuUpper. Example: 'f' matches an item marked "~F~ile".
  int key = MenuUpper(code);
  for (int i = 0; i < info.count; ++i) {
    const PanelField& field = panel.fields[static_cast<size_t>(i)];
    if (!field.InRoute()) continue;
    int hot = MenuHotLetter(info.items[i].text);
    if (hot == 0 || MenuUpper(hot) != key) continue;
    PanelFocus(panel, i, 0);
    if (panel.current == i) UngetKey(kKeyEnter);
    return true;
  }
  return false;
}

int MenuHandler(Panel& panel, const MenuInfo& info, int code) {
  // item is null while the cursor is outside the item list.
  MenuItem* item = panel.current >= 0 && panel.current < info.count ? &info.items[panel.current] : nullptr;
  switch (code) {
    case kEvFocus:
      StatusShow(item ? std::string_view(item->status) : std::string_view());
      return code;
    case kEvStart:
    case kEvStop:
    case kEvLeave:
    case kEvServerMessage:
      return code;
    case kKeyEsc:
      return -kMenuEscape;
    case kKeyEnter:
      return item ? ChooseItem(panel, info, *item) : 0;
    case kKeyDown:
      // In a popup, Down falls through to the hook and back to the panel loop.
      if (!info.bar) break;
      return item && item->HasSubmenu() ? ChooseItem(panel, info, *item) : 0;
    case kKeyUp:
      if (info.bar) return 0;
      break;
    case kKeyLeft:
    case kKeyRight:
      if (info.bar) return code;
      // In a popup opened from the bar, Down is queued and the arrow is returned, so the bar moves
      // and opens its neighbour's popup at once.
      if (!info.fromBar) return 0;
      UngetKey(kKeyDown);
      return -code;
    case kMouseLeftDown:
    case kMouseRightDown:
    case kMouseLeftUp:
    case kMouseLeftDrag:
      return MouseEvent(panel, info, code);
    default:
      // A character without an item of that hot letter goes to the panel loop.
      if (code >= 33 && code <= 254) return HotLetter(panel, info, code) ? 0 : code;
      break;
  }
  if (g_keyHook) {
    int value = g_keyHook(code);
    if (value != 0) return -value;
  }
  return code;
}

std::unique_ptr<Panel> MenuPanel(MenuItem* items, int count, int x1, int y1, int x2, int y2, const MenuInfo& info) {
  auto panel = PanelCreate(kMenuPanelStyle, count, 0, x1, y1, x2, y2, 0, kFirstByRoute);
  if (!panel) return nullptr;
  panel->owner = items;
  // The handler keeps a copy of info, so items must stay alive as long as the panel.
  panel->handler = [info](Panel& p, int code) { return MenuHandler(p, info, code); };
  return panel;
}

bool AddItemField(Panel& panel, MenuItem& item, bool outOfRoute, int x, int y, int width) {
  int kind = kKindSelect | (outOfRoute ? kKindOutOfRoute : 0);
  return PanelAddField(panel, kind, 0, kFtString, item.text.data(), static_cast<int>(item.text.size()) + 1, x, y,
                       width, 1, 0, 0, 0, 0, item.help) >= 0;
}

// Places the list `source` at `at` in `out`, then its submenus' lists after it.
void PlaceList(const std::vector<res::MenuItem>& source, std::vector<MenuItem>& out, size_t at, size_t* next) {
  // Width is the widest markup length plus the two padding spaces added below, and separators are
  // drawn that wide. Example: lengths 4 and 6 give 8.
  int width = 1;
  for (const res::MenuItem& s : source)
    if (s.type != res::kMenuSeparator) width = std::max(width, MarkupLength(s.text) + 2);
  for (size_t i = 0; i < source.size(); ++i) {
    const res::MenuItem& s = source[i];
    MenuItem& item = out[at + i];
    item.help = s.help;
    if (s.type == res::kMenuSeparator) {
      item.text.assign(static_cast<size_t>(width), static_cast<char>(kSeparatorChar));
      continue;
    }
    item.text = " " + s.text + " ";
    item.status = s.status;
    if (s.type == res::kMenuCommand) item.command = s.code;
  }
  // Submenu lists are placed after the whole current list, depth first. Example: three items whose
  // second has two subitems fill out[0..2], then out[3..4], and next becomes 5.
  for (size_t i = 0; i < source.size(); ++i) {
    const res::MenuItem& s = source[i];
    if (s.type != res::kMenuSubmenu || s.items.empty()) continue;
    size_t place = *next;
    *next += s.items.size();
    out[at + i].submenu = &out[place];
    out[at + i].submenuCount = static_cast<int>(s.items.size());
    PlaceList(s.items, out, place, next);
  }
}

// Counts all nested items so that the vector can be sized once; the submenu pointers stay valid
// only because the vector never reallocates.
size_t CountItems(const std::vector<res::MenuItem>& items) {
  size_t n = items.size();
  for (const res::MenuItem& item : items)
    if (item.type == res::kMenuSubmenu) n += CountItems(item.items);
  return n;
}

}  // namespace

// Covers ASCII and the two CP866 lowercase ranges. Example: 0xA5 gives 0x85, and 0xE3 gives 0x93.
int MenuUpper(int ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 32;
  if (ch >= 0xA0 && ch <= 0xAF) return ch - 0x20;  // а-п
  if (ch >= 0xE0 && ch <= 0xEF) return ch - 0x50;  // р-я
  return ch;
}

int MenuHotLetter(std::string_view text) {
  size_t at = text.find('~');
  // The letter after the first '~' is used; "~~" or a trailing '~' gives 0.
  if (at == std::string_view::npos || at + 1 >= text.size() || text[at + 1] == '~') return 0;
  return static_cast<unsigned char>(text[at + 1]);
}

MenuItem* MenuSetLastChosen(MenuItem* item) {
  MenuItem* old = g_lastChosen;
  g_lastChosen = item;
  return old;
}

MenuItem* MenuLastChosen() { return g_lastChosen; }

MenuKeyHook SetMenuKeyHook(MenuKeyHook hook) {
  MenuKeyHook old = g_keyHook;
  g_keyHook = hook;
  return old;
}

// ---- bar ----

std::unique_ptr<Panel> MenuBar(MenuItem* items, int count, int row) {
  if (count < 0 || count > 255) return nullptr;
  int switchKey = 0;
  KbdGetLayout(&switchKey);
  // One extra column at the right stays free when a layout switch key is configured.
  int x2 = ConWidth() - (switchKey != 0 ? 2 : 1);
  MenuInfo info{items, count, /*bar=*/true, /*fromBar=*/false};
  auto bar = MenuPanel(items, count, 0, row, x2, row, info);
  if (!bar) return nullptr;
  for (int i = 0; i < count; ++i) {
    MenuItem& item = items[i];
    // Each field's x is item.command, the column set by MenuFromResource. Separators are out of
    // route, and any failed field discards the whole bar.
    if (!AddItemField(*bar, item, item.IsSeparator(), item.command, 0, MarkupLength(item.text))) return nullptr;
  }
  PanelRoute(*bar);
  return bar;
}

std::unique_ptr<Panel> MenuBarOpen(MenuItem* items, int count, int row) {
  auto bar = MenuBar(items, count, row);
  if (!bar || PanelOpen(*bar, kDrawSave) < 0) return nullptr;
  return bar;
}

int MenuBarRun(Panel& bar, bool byKey) {
  bool opened = false;
  // Only a bar opened here is closed here.
  if (!bar.IsOpen()) {
    if (PanelOpen(bar, kDrawSave) < 0) return 0;
    opened = true;
  }
  if (!byKey) {
    int index = ItemUnderMouse(bar);
    if (index < 0) {
      if (opened) PanelClose(bar);
      return 0;
    }
    // Opened by the mouse, the bar focuses the item under the pointer and queues Down so that its
    // popup opens; with no item there, nothing runs.
    if (bar.current != index) PanelFocus(bar, index, 0);
    UngetKey(kKeyDown);
  }
  int result = EscapeOr(-PanelRun(bar));
  if (opened) PanelClose(bar);
  return result;
}

int MenuBarFilter(Panel& bar, int key) {
  constexpr int kKeyF10 = 324;
  int result = 0;
  // F10 is 324, nine past F1 at 315. A zero result lets the key pass on unchanged.
  if (key == kKeyF10)
    result = MenuBarRun(bar, true);
  else if (key == kMouseLeftDown)
    result = MenuBarRun(bar, false);
  return result != 0 ? result : key;
}

// ---- popups ----

void MenuPopupRect(int width, int count, int x, int y, int* x1, int* y1, int* x2, int* y2) {
  int screenWidth = ConWidth(), screenHeight = ConHeight();
  // Negative x or y centres the box. Example: on an 80×25 screen with width 20, count 5 and
  // x=y=-1, the box is (29,9)–(50,15).
  if (x < 0) x = (screenWidth - width - 2) / 2;
  if (y < 0) y = (screenHeight - count - 2) / 2;
  // A box that crosses column screenWidth-3 is shifted left. Example: x=70 with width 20 gives
  // 70+21=91 > 77, so x becomes 56 and x2 becomes 77.
  if (x + width + 1 > screenWidth - 3) x -= x + width + 1 - (screenWidth - 3);
  if (y + count + 1 > screenHeight - 2) y -= y + count + 1 - (screenHeight - 2);
  // A box larger than the screen keeps its top-left corner on it.
  *x1 = std::max(x, 0);
  *y1 = std::max(y, 0);
  *x2 = *x1 + width + 1;
  *y2 = *y1 + count + 1;
}

std::unique_ptr<Panel> MenuPopup(MenuItem* items, int count, int x, int y, bool fromBar) {
  // A popup needs 1 to 255 items.
  if (count <= 0 || count > 255) return nullptr;
  int width = 1;
  for (int i = 0; i < count; ++i)
    if (!items[i].IsSeparator()) width = std::max(width, MarkupLength(items[i].text));
  int x1, y1, x2, y2;
  MenuPopupRect(width, count, x, y, &x1, &y1, &x2, &y2);
  MenuInfo info{items, count, /*bar=*/false, fromBar};
  auto popup = MenuPanel(items, count, x1, y1, x2, y2, info);
  if (!popup) return nullptr;
  for (int i = 0; i < count; ++i)
    if (!AddItemField(*popup, items[i], OutOfRouteItem(items[i]), 1, i + 1, width)) return nullptr;
  PanelRoute(*popup);
  return popup;
}

int MenuPopupRun(Panel& popup) {
  // If the popup cannot be opened, it returns 0 as if nothing was chosen.
  if (PanelOpen(popup, kDrawSave) < 0) return 0;
  int result = -PanelRun(popup);
  PanelClose(popup);
  return EscapeOr(result);
}

int MenuPopupRun(std::unique_ptr<Panel> popup) {
  if (!popup) return 0;
  int result = MenuPopupRun(*popup);
  PanelFree(std::move(popup));
  return result;
}

// ---- menus from a resource library ----

void MenuFromResource(const res::Menu& source, LoadedMenu* menu) {
  menu->title = source.title;
  while (!menu->title.empty() && menu->title.back() == '\0') menu->title.pop_back();
  menu->items.clear();
  // The vector is sized once before PlaceList stores addresses into it.
  menu->items.resize(CountItems(source.items));
  menu->count = static_cast<int>(source.items.size());
  size_t next = source.items.size();
  PlaceList(source.items, menu->items, 0, &next);
  int column = 1;
  // Bar columns start at 1 and each item begins where the previous one ends. Example: lengths 6
  // and 8 give columns 1 and 7.
  for (int i = 0; i < menu->count; ++i) {
    menu->items[static_cast<size_t>(i)].command = column;
    column += MarkupLength(menu->items[static_cast<size_t>(i)].text);
  }
}

std::unique_ptr<LoadedMenu> MenuLoad(res::Library* lib, std::string_view name, int* error) {
  res::RecordHeader header;
  std::string payload;
  res::Menu source;
  // A null library reports kLibDirNotOpen.
  int code = lib ? res::LibRead(lib, name, res::kResMenu, &header, &payload) : res::kLibDirNotOpen;
  if (code == 0) code = res::ReadMenu(payload, &source);
  auto menu = std::make_unique<LoadedMenu>();
  if (code == 0) {
    menu->name = std::string(name);
    MenuFromResource(source, menu.get());
    menu->bar = MenuBar(menu->items.data(), menu->count, 0);
    // A failure to build the bar is reported as kLibRead.
    if (!menu->bar) code = res::kLibRead;
  }
  if (error) *error = code;
  // On any failure, the error is reported through ResourceError and the partly built menu is
  // discarded.
  if (code != 0) {
    ResourceError(name, code);
    return nullptr;
  }
  return menu;
}

// The loaded bar is always entered by key.
int MenuRun(LoadedMenu& menu) { return menu.bar ? MenuBarRun(*menu.bar, true) : 0; }

void MenuFree(std::unique_ptr<LoadedMenu> menu) {
  // The bar goes through PanelFree, and the LoadedMenu itself is freed when the pointer leaves
  // scope.
  if (menu && menu->bar) PanelFree(std::move(menu->bar));
}

}  // namespace vel::tui
