// Windows: framed rectangles in a colour style, with a title on the top
// border, a shadow and a saved copy of the screen underneath so that closing
// the window puts the screen back; the status line on the bottom row; texts
// with `~` hot-key markers.
//
// Everything draws through the Con* functions of console.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tui/console.h"
#include "tui/palette.h"

namespace vel::tui {

// ---- style word ----
//
// Bits 0-7 colour style (ColourStyle), bits 8 and up frame kind (FrameKind,
// or a character above 31 drawn for every frame piece).

enum FrameKind : int {
  kFrameNone = 0,
  kFrameDouble = 1,
  kFrameSingle = 2,
  kFrameSolid = 3,
  kFrameDoubleTop = 4,   // double horizontal, single vertical
  kFrameDoubleSide = 5,  // single horizontal, double vertical
};

constexpr uint32_t MakeStyleWord(int colour, int frame) {
  return static_cast<uint32_t>(frame) << 8 | static_cast<uint32_t>(colour & 0xFF);
}
constexpr int StyleColour(uint32_t style) { return static_cast<int>(style & 0xFF); }
constexpr int StyleFrame(uint32_t style) { return static_cast<int>(style >> 8); }

// The style word of menus: SMEN with a single frame (515).
inline constexpr uint32_t kMenuStyle = MakeStyleWord(kSMEN, kFrameSingle);

// Window flags: bit 15 forbids the shadow. Other bits belong to the dialogs.
inline constexpr uint32_t kWindowNoShadow = 1u << 15;

// ---- window record ----

// What DrawWindow saves under a window: the current attribute, the cursor,
// room for one screen row (where the dialog layer keeps the status row while
// the window runs) and the cells of the covered rectangle (the window with
// its shadow), all in one block.
struct SavedScreen {
  uint8_t attr = 0;
  int cursorShape = kCursorHidden;
  int cursorX = 0;
  int cursorY = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the covered rectangle, inclusive
  int rowWidth = 0;                    // cells of the status row
  std::unique_ptr<Cell[]> block;       // rowWidth cells, then the covered cells row by row

  Cell* StatusRow() { return block.get(); }
  Cell* Cells() { return block.get() + rowWidth; }
};

// The window part of a dialog's panel record; dialogs embed or extend it.
// Coordinates are absolute and inclusive. Texts are CP866.
struct Window {
  uint32_t style = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string title;   // on the top border; empty: none
  std::string status;  // status-line text while the window runs
  uint32_t flags = 0;
  std::unique_ptr<SavedScreen> saved;  // set from DrawWindow with saving to CloseWindow

  bool IsOpen() const { return saved != nullptr; }
};

// Drawing modes of DrawWindow.
enum : int { kDrawOnly = 0, kDrawSave = 1, kDrawExplode = -1 };

// True when the window casts a shadow: the flags allow it, it is more than
// one row high and the shadow (two columns right, one row below) ends inside
// the screen short of its last column and row.
bool WindowHasShadow(const Window& window);

// Fills the rectangle with blanks in `attr` and, when it is at least three
// rows high, draws the frame over it.
void DrawBox(int x1, int y1, int x2, int y2, uint8_t attr, int frame);

// The growing-box animation: boxes without a frame growing from the centre,
// each after a short delay (UiDelay), ending with DrawBox of the full
// rectangle with its frame. A box too small to grow is drawn at once.
void ExplodeBox(int x1, int y1, int x2, int y2, uint8_t attr, int frame);

// Draws the window: kDrawOnly without saving the screen, kDrawSave saving it
// first, kDrawExplode (any negative mode) saving it and growing the box.
// The frame and background take element 0 of the colour style; the title
// follows; a saved window with a shadow gets it. Saving hides the cursor.
// A window that is already saved keeps its first save (the screen under it).
// Returns 0, or -1 when the save block cannot be allocated: the
// out-of-memory status is shown (waiting for Esc) and nothing is drawn.
int DrawWindow(Window& window, int mode);

// Redraws the frame (windows of more than two rows) and writes `title`
// centred on the top border between blanks; a title that leaves less than
// two cells of border on its left is not shown.
void DrawTitle(const Window& window, std::string_view title);

// Darkens the attributes (element 2) of the two columns right of the window
// and of the row under it, shifted two columns right; the characters stay.
// Does nothing for a window without a shadow.
void DrawShadow(const Window& window);

// Puts back the saved cells, the attribute and the cursor, and frees the save
// block. A cursor that was visible takes the shape of the insert mode
// (InsertCursorShape). Nothing happens for a window that was not saved.
void CloseWindow(Window& window);

// ---- hooks ----

// The wait of the animations; the default shows the screen (ConFlush) and
// sleeps. Tests install one that only records. Returns the old hook.
using DelayFn = void (*)(int ms);
DelayFn SetUiDelay(DelayFn delay);
void UiDelay(int ms);

// The cursor shape of the global insert mode, kept by the field layer, which
// installs its source here; without one the normal shape. Returns the old source.
using CursorShapeFn = int (*)();
CursorShapeFn SetInsertCursorSource(CursorShapeFn source);
int InsertCursorShape();

// Allocation faults for tests: while set, a save block or a saved status row
// of `bytes` bytes fails when the hook returns true. Returns the old hook.
using AllocFaultFn = bool (*)(size_t bytes);
AllocFaultFn SetWindowAllocFault(AllocFaultFn fault);

// ---- texts with hot-key markers ----

// Writes `text` at (x, y) in exactly `width` cells: the attribute switches
// between the current attribute and `hot` at every `~` (which takes no
// cell); the cells after the text are blanks in the attribute then in force.
void PutMarkup(int x, int y, std::string_view text, int width, uint8_t hot);

// The menu form: `margin` blanks, the text, then `right` (a key name)
// placed to end `margin` cells before the right edge when room remains
// (else it follows the text), the rest blanks; all within `width` cells.
void PutMarkupItem(int x, int y, std::string_view text, std::string_view right, int width, int margin, uint8_t hot);

// Number of characters of `text` not counting `~`.
int MarkupLength(std::string_view text);

// Shows `text` from character `offset` in `width` cells in the current
// attribute: a shown start other than the text's own gets ◄ in the first
// cell (only ◄ when the offset is at or past the end), more text after the
// visible part gets ► in the last cell; blanks fill the rest.
void PutScrolledText(int x, int y, std::string_view text, int width, int offset);

// ---- status line ----

// The saved bottom row from StatusPush.
struct SavedStatus {
  int y = 0;
  int width = 0;
  std::unique_ptr<Cell[]> cells;
};

// Writes `text` over the whole bottom row with PutMarkup: element 10 of SMEN,
// hot keys in the SMEN hot-key colour (like the rest of the line in
// monochrome and plain mode). The current attribute is left as it was.
void StatusShow(std::string_view text);

// Saves the bottom row and shows `text`; null after showing the
// out-of-memory status when the row cannot be saved.
std::unique_ptr<SavedStatus> StatusPush(std::string_view text);

// Puts the row of StatusPush back (null: nothing to do).
void StatusPop(std::unique_ptr<SavedStatus> saved);

// Shows "~Не хватает памяти для работы программы~ нажмите ~ESC~" on the
// status line and waits until Esc is pressed.
void OutOfMemory();

// The out-of-memory status text (CP866).
extern const char* const kOutOfMemoryStatus;

}  // namespace vel::tui
