/*
 * Draws framed windows and keeps the screen cells under them so that closing puts them back, and
 * writes the bottom status row. DrawWindow builds one SavedScreen block holding room for a status
 * row plus the covered cells. It records the attribute and cursor and hides the cursor, then draws
 * the box, title and shadow. CloseWindow restores and frees that block, so each saving DrawWindow
 * pairs with one CloseWindow. Three hooks live in file-local globals and are swapped through
 * setters. A failed allocation shows the out-of-memory status and waits for Esc.
 */
#include "tui/window.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "tui/keyboard.h"

namespace vel::tui {
namespace {

void SleepDelay(int ms) {
  ConFlush();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int NormalCursorShape() { return kCursorNormal; }

DelayFn g_delay = SleepDelay;
CursorShapeFn g_insertCursor = NormalCursorShape;
AllocFaultFn g_allocFault = nullptr;

uint8_t WindowAttr(const Window& window) { return StyleAttr(StyleColour(window.style), kElemWindow); }

// Cells for a save block; null when memory runs out (or a test says so).
std::unique_ptr<Cell[]> AllocCells(size_t count) {
  // The hook gets the byte count; returning true fails this allocation as if memory ran out, and
  // nothrow new yields null instead of throwing.
  if (g_allocFault && g_allocFault(count * sizeof(Cell))) return nullptr;
  return std::unique_ptr<Cell[]>(new (std::nothrow) Cell[count]);
}

}  // namespace

// ---- hooks ----

DelayFn SetUiDelay(DelayFn delay) {
  DelayFn old = g_delay;
  // A null hook restores the default rather than being stored, so UiDelay can call g_delay
  // unchecked.
  g_delay = delay ? delay : SleepDelay;
  return old;
}

void UiDelay(int ms) { g_delay(ms); }

CursorShapeFn SetInsertCursorSource(CursorShapeFn source) {
  CursorShapeFn old = g_insertCursor;
  g_insertCursor = source ? source : NormalCursorShape;
  return old;
}

int InsertCursorShape() { return g_insertCursor(); }

AllocFaultFn SetWindowAllocFault(AllocFaultFn fault) {
  AllocFaultFn old = g_allocFault;
  // Unlike the other hooks, null is stored here and means no faults are injected.
  g_allocFault = fault;
  return old;
}

// ---- boxes and windows ----

bool WindowHasShadow(const Window& window) {
  return !(window.flags & kWindowNoShadow) && window.x2 + 2 < ConWidth() && window.y2 + 2 < ConHeight() &&
         window.y2 > window.y1;
}

void DrawBox(int x1, int y1, int x2, int y2, uint8_t attr, int frame) {
  ConFillRect(x1, y1, x2, y2, ' ', attr);
  if (y2 - y1 + 1 >= 3) ConDrawFrame(frame, attr, x1, y1, x2, y2);
}

void ExplodeBox(int x1, int y1, int x2, int y2, uint8_t attr, int frame) {
  // Example for (0,0)-(40,10): hw is 19 and hh is 4, so min gives 4. That is under 6, so steps
  // becomes 19, dx 1 and dy 0. Only the width grows, from columns 19..21 over 20 passes.
  int hw = std::max(0, (x2 - x1) / 2 - 1);
  int hh = std::max(0, (y2 - y1) / 2 - 1);
  int steps = std::min(hw, hh);
  if (steps < 6) steps = std::max(hw, hh);
  // Both half-sizes are 0: there is nothing to grow.
  if (steps == 0) {
    DrawBox(x1, y1, x2, y2, attr, frame);
    return;
  }
  int dx = hw / steps;
  int dy = hh / steps;
  // Starting steps*dx inside the edges makes the last pass land exactly on x1..x2 and y1..y2.
  int bx1 = x1 + steps * dx, bx2 = x2 - steps * dx;
  int by1 = y1 + steps * dy, by2 = y2 - steps * dy;
  // Larger animations wait less per pass: 19 steps give 6/5+3 = 4 ms, 3 steps give 9 ms.
  int wait = 6 / (steps / 4 + 1) + 3;
  for (int pass = 0; pass <= steps; ++pass) {
    UiDelay(wait);
    DrawBox(bx1, by1, bx2, by2, attr, pass == steps ? frame : kFrameNone);
    bx1 -= dx, bx2 += dx;
    by1 -= dy, by2 += dy;
  }
}

int DrawWindow(Window& window, int mode) {
  bool shadow = WindowHasShadow(window);
  // An already saved window keeps its first save, so redrawing never captures the window itself as
  // background.
  if (mode != kDrawOnly && !window.saved) {
    auto saved = std::make_unique<SavedScreen>();
    saved->x1 = window.x1;
    saved->y1 = window.y1;
    // The shadow reaches two columns right and one row below, so those cells are saved too.
    saved->x2 = shadow ? window.x2 + 2 : window.x2;
    saved->y2 = shadow ? window.y2 + 1 : window.y2;
    saved->rowWidth = ConWidth();
    size_t covered = static_cast<size_t>(std::max(0, saved->x2 - saved->x1 + 1)) *
                     static_cast<size_t>(std::max(0, saved->y2 - saved->y1 + 1));
    // The status row comes first in the block and the covered cells follow, matching StatusRow and
    // Cells.
    saved->block = AllocCells(static_cast<size_t>(saved->rowWidth) + covered);
    if (!saved->block) {
      OutOfMemory();
      return -1;
    }
    std::fill_n(saved->StatusRow(), saved->rowWidth, MakeCell(' ', 0x07));
    if (covered) ConSaveRect(saved->x1, saved->y1, saved->x2, saved->y2, saved->Cells());
    saved->attr = ConGetAttr();
    saved->cursorShape = ConGetCursor(&saved->cursorX, &saved->cursorY);
    // The cursor is hidden only after its shape and position were recorded for CloseWindow.
    ConSetCursorShape(kCursorHidden);
    window.saved = std::move(saved);
  }
  uint8_t attr = WindowAttr(window);
  int frame = StyleFrame(window.style);
  if (mode < 0)
    ExplodeBox(window.x1, window.y1, window.x2, window.y2, attr, frame);
  else
    DrawBox(window.x1, window.y1, window.x2, window.y2, attr, frame);
  DrawTitle(window, window.title);
  if (window.saved && shadow) DrawShadow(window);
  return 0;
}

void DrawTitle(const Window& window, std::string_view title) {
  uint8_t attr = WindowAttr(window);
  if (window.y2 - window.y1 + 1 > 2)
    ConDrawFrame(StyleFrame(window.style), attr, window.x1, window.y1, window.x2, window.y2);
  int width = window.x2 - window.x1 + 1;
  if (title.empty() || title.size() > static_cast<size_t>(std::max(width, 0))) return;
  int length = static_cast<int>(title.size()) + 2;
  // Example: width 20 and title "Open" give length 6 and offset 7. Width 8 with a 5-character
  // title gives offset 0, so nothing is written.
  int offset = (width - length) / 2;
  if (offset <= 1) return;
  std::vector<Cell> cells(static_cast<size_t>(length), MakeCell(' ', attr));
  for (int i = 0; i < length - 2; ++i) cells[i + 1] = MakeCell(static_cast<uint8_t>(title[i]), attr);
  ConPutCells(window.x1 + offset, window.y1, length, cells.data());
}

void DrawShadow(const Window& window) {
  if (!WindowHasShadow(window)) return;
  uint8_t attr = StyleAttr(StyleColour(window.style), kElemShadow);
  for (int y = window.y1 + 1; y <= window.y2; ++y) ConFillAttr(window.x2 + 1, y, 2, attr);
  // The bottom shadow starts two columns in and spans the window width, ending under the right
  // shadow columns.
  ConFillAttr(window.x1 + 2, window.y2 + 1, window.x2 - window.x1 + 1, attr);
}

void CloseWindow(Window& window) {
  if (!window.saved) return;
  // Moving the save out clears window.saved, so the window no longer counts as open, and the block
  // is freed on return even when no rectangle is restored.
  std::unique_ptr<SavedScreen> saved = std::move(window.saved);
  if (saved->x2 >= saved->x1 && saved->y2 >= saved->y1)
    ConRestoreRect(saved->x1, saved->y1, saved->x2, saved->y2, saved->Cells());
  ConSetAttr(saved->attr);
  ConGotoXY(saved->cursorX, saved->cursorY);
  // A cursor hidden before the window stays hidden; any other shape becomes the current insert
  // shape.
  ConSetCursorShape(saved->cursorShape == kCursorHidden ? kCursorHidden : InsertCursorShape());
}

// ---- status line ----

// ~Не хватает памяти для работы программы~ нажмите ~ESC~
const char* const kOutOfMemoryStatus =
    "~\x8D\xA5 \xE5\xA2\xA0\xE2\xA0\xA5\xE2 \xAF\xA0\xAC\xEF\xE2\xA8 \xA4\xAB\xEF \xE0\xA0\xA1\xAE\xE2\xEB "
    "\xAF\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xEB~ \xAD\xA0\xA6\xAC\xA8\xE2\xA5 ~ESC~";

void StatusShow(std::string_view text) {
  uint8_t saved = ConGetAttr();
  uint8_t normal = StyleAttr(kSMEN, kElemField);
  ConSetAttr(normal);
  PutMarkup(0, ConHeight() - 1, text, ConWidth(), HotKeyAttr(normal, kSMEN));
  ConSetAttr(saved);
}

std::unique_ptr<SavedStatus> StatusPush(std::string_view text) {
  auto saved = std::make_unique<SavedStatus>();
  saved->y = ConHeight() - 1;
  saved->width = ConWidth();
  saved->cells = AllocCells(static_cast<size_t>(saved->width));
  if (!saved->cells) {
    OutOfMemory();
    return nullptr;
  }
  // The row is read before StatusShow overwrites it.
  ConGetCells(0, saved->y, saved->width, saved->cells.get());
  StatusShow(text);
  return saved;
}

void StatusPop(std::unique_ptr<SavedStatus> saved) {
  if (saved && saved->cells) ConPutCells(0, saved->y, saved->width, saved->cells.get());
}

void OutOfMemory() {
  StatusShow(kOutOfMemoryStatus);
  // Every key other than Esc is ignored.
  while (ReadKey() != kKeyEsc) {
  }
}

}  // namespace vel::tui
