/*
 * Keeps an in-memory grid of cells, width times height in row-major order, plus a cursor and a
 * dirty flag. Every drawing call writes only the grid and marks it dirty. Flush hands the whole
 * grid to the backend, and only when something changed. Init must come before drawing, and Refresh
 * resizes the grid to the backend's current size. The Con* functions forward to the console
 * attached with ConsoleAttach and do nothing without one.
 */
#include "tui/console.h"

#include <algorithm>
#include <cstring>

namespace vel::tui {
namespace {

// Not owned here; the console's destructor clears it when it is the one attached.
Console* g_console = nullptr;

// Frame pieces: top-left, top-right, bottom-left, bottom-right, vertical, horizontal.
const uint8_t kFrames[6][6] = {
    {' ', ' ', ' ', ' ', ' ', ' '},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},  // double
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4},  // single
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // solid
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD},  // double horizontal, single vertical
    {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4},  // single horizontal, double vertical
};

int CursorSizeOfShape(int code) {
  switch (code) {
    case kCursorLarge: return 90;
    case kCursorHalf: return 50;
    default: return 25;
  }
}

}  // namespace

// Frames outside 0 to 5 fall back to the all-space set.
const uint8_t* FramePieces(int frame) { return kFrames[frame >= 0 && frame <= 5 ? frame : 0]; }

Console::Console(std::unique_ptr<ConsoleBackend> backend) : backend_(std::move(backend)) {}

Console::~Console() {
  if (open_) Done();
  if (g_console == this) g_console = nullptr;
}

bool Console::Init(int columns, int rows) {
  int w = 0, h = 0;
  if (!backend_->Open(&w, &h)) return false;
  // A size is requested only when both values are positive and differ; the size is then queried
  // again, and the grid follows whatever the backend reports.
  if (columns > 0 && rows > 0 && (columns != w || rows != h)) {
    backend_->RequestSize(columns, rows);
    backend_->QuerySize(&w, &h);
  }
  open_ = true;
  // At least 1x1, so the grid is never empty.
  width_ = std::max(w, 1);
  height_ = std::max(h, 1);
  grid_.assign(static_cast<size_t>(width_) * height_, MakeCell(' ', 0x07));
  cursor_.visible = false;
  dirty_ = true;
  return true;
}

void Console::Done() {
  if (!open_) return;
  open_ = false;
  backend_->Close();
}

void Console::Refresh() {
  int w = 0, h = 0;
  backend_->QuerySize(&w, &h);
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (w == width_ && h == height_) return;
  // The overlapping top-left part is kept and new cells are blank; growing from 80x25 to 100x30
  // copies 25 rows of 80 cells.
  std::vector<Cell> grid(static_cast<size_t>(w) * h, MakeCell(' ', 0x07));
  for (int y = 0; y < std::min(h, height_); ++y)
    std::memcpy(&grid[static_cast<size_t>(y) * w], Row(y), sizeof(Cell) * std::min(w, width_));
  grid_.swap(grid);
  width_ = w;
  height_ = h;
  dirty_ = true;
}

// Answers how many cells of a run fit on row y, moving a negative x to 0 and reporting in *skip
// how many source cells to drop. For example, x=-3, n=10 on an 80-column screen gives skip 3, x 0
// and 7 cells; a row off screen gives 0.
int Console::Clip(int* x, int y, int n, int* skip) const {
  *skip = 0;
  if (y < 0 || y >= height_ || n <= 0) return 0;
  if (*x < 0) {
    *skip = -*x;
    n += *x;
    *x = 0;
  }
  if (*x >= width_) return 0;
  return std::max(0, std::min(n, width_ - *x));
}

void Console::PutCells(int x, int y, int n, const Cell* cells) {
  int skip;
  n = Clip(&x, y, n, &skip);
  if (n <= 0) return;
  std::memcpy(Row(y) + x, cells + skip, sizeof(Cell) * n);
  dirty_ = true;
}

void Console::GetCells(int x, int y, int n, Cell* cells) const {
  // Reads through At, so cells off screen come back as the default blank cell.
  for (int i = 0; i < n; ++i) cells[i] = At(x + i, y);
}

Cell Console::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return MakeCell(' ', 0x07);
  return grid_[static_cast<size_t>(y) * width_ + x];
}

void Console::FillCells(int x, int y, int n, Cell cell) {
  int skip;
  n = Clip(&x, y, n, &skip);
  if (n <= 0) return;
  std::fill_n(Row(y) + x, n, cell);
  dirty_ = true;
}

void Console::FillAttr(int x, int y, int n, uint8_t a) {
  int skip;
  n = Clip(&x, y, n, &skip);
  // When nothing is visible the row pointer stays null and the loop does not run; only the
  // attribute of each cell changes, the character is kept.
  Cell* row = n > 0 ? Row(y) + x : nullptr;
  for (int i = 0; i < n; ++i) row[i] = MakeCell(CellChar(row[i]), a);
  if (n > 0) dirty_ = true;
}

void Console::GotoXY(int x, int y) {
  cursor_.x = x;
  cursor_.y = y;
  dirty_ = true;
}

void Console::SetCursorShape(int code) {
  cursor_.visible = code != kCursorHidden;
  // Hiding keeps the previous size for when the cursor is shown again.
  if (cursor_.visible) cursor_.size = CursorSizeOfShape(code);
  dirty_ = true;
}

int Console::GetCursor(int* x, int* y) const {
  if (x) *x = cursor_.x;
  if (y) *y = cursor_.y;
  if (!cursor_.visible) return kCursorHidden;
  switch (cursor_.size) {
    case 50: return kCursorHalf;
    case 100: return kCursorLarge;
    default: return kCursorNormal;
  }
}

void Console::Flush() {
  if (!open_ || !dirty_) return;
  backend_->Present(grid_.data(), width_, height_, cursor_);
  dirty_ = false;
}

// ---- the attached console ----

void ConsoleAttach(Console* console) { g_console = console; }
Console* CurrentConsole() { return g_console; }

int ConInit(int columns, int rows) {
  if (!g_console || !g_console->Init(columns, rows)) return -1;
  // A freshly initialised console starts with the cursor hidden. -1 means no console is attached
  // or the backend did not open.
  g_console->SetCursorShape(kCursorHidden);
  return 0;
}

int ConSetMode(int mode) {
  int columns = -1, rows = -1;
  // An unknown mode leaves columns and rows at -1, which keeps the current size; the answer is the
  // mode derived from the resulting height.
  if (mode == kMode80x25) columns = 80, rows = 25;
  if (mode == kMode80x28) columns = 80, rows = 28;
  if (mode == kMode80x50) columns = 80, rows = 50;
  ConInit(columns, rows);
  return ConGetMode();
}

void ConDone() {
  if (g_console) g_console->Done();
}

int ConGetMode() {
  int rows = ConHeight();
  // Rows up to 25 count as 80x25, up to 35 as 80x28, and more as 80x50.
  if (rows <= 25) return kMode80x25;
  if (rows <= 35) return kMode80x28;
  return kMode80x50;
}

int ConWidth() { return g_console ? g_console->Width() : 0; }
int ConHeight() { return g_console ? g_console->Height() : 0; }
void ConFlush() {
  if (g_console) g_console->Flush();
}

void ConPutCells(int x, int y, int n, const Cell* cells) {
  if (g_console) g_console->PutCells(x, y, n, cells);
}

void ConGetCells(int x, int y, int n, Cell* cells) {
  if (g_console) g_console->GetCells(x, y, n, cells);
}

void ConPutText(int x, int y, const char* text) {
  if (!g_console || !text) return;
  Cell row[512];
  int n = 0;
  // At most 512 characters are drawn, each with the console's current attribute; a newline shows
  // as a space.
  for (; text[n] && n < 512; ++n) {
    uint8_t ch = static_cast<uint8_t>(text[n]);
    row[n] = MakeCell(ch == '\n' ? ' ' : ch, g_console->attr);
  }
  g_console->PutCells(x, y, n, row);
}

void ConPutTextPadded(int x, int y, char* text, int width) {
  size_t len = std::strlen(text);
  // Pads the caller's buffer in place and writes a terminator at `width`, which also cuts longer
  // text; the buffer needs room for width+1 bytes.
  for (size_t i = len; i < static_cast<size_t>(width); ++i) text[i] = ' ';
  text[width] = '\0';
  ConPutText(x, y, text);
}

void ConFillCells(int x, int y, int n, Cell cell) {
  if (g_console) g_console->FillCells(x, y, n, cell);
}

void ConFillAttr(int x, int y, int n, uint8_t attr) {
  if (g_console) g_console->FillAttr(x, y, n, attr);
}

void ConFillRect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr) {
  // Corners are inclusive: (0,0)-(79,24) fills 80 cells on each of 25 rows.
  for (int y = y1; y <= y2; ++y) ConFillCells(x1, y, x2 - x1 + 1, MakeCell(ch, attr));
}

void ConSaveRect(int x1, int y1, int x2, int y2, Cell* buffer) {
  int w = x2 - x1 + 1;
  // The buffer holds the rectangle row by row, (x2-x1+1)*(y2-y1+1) cells; ConRestoreRect reads it
  // back in the same order.
  for (int y = y1; y <= y2; ++y, buffer += w) ConGetCells(x1, y, w, buffer);
}

void ConRestoreRect(int x1, int y1, int x2, int y2, const Cell* buffer) {
  int w = x2 - x1 + 1;
  for (int y = y1; y <= y2; ++y, buffer += w) ConPutCells(x1, y, w, buffer);
}

void ConMoveRect(int x1, int y1, int x2, int y2, int toX, int toY) {
  int w = x2 - x1 + 1;
  if (w <= 0 || y2 < y1) return;
  // Each row is read whole before it is written, so a horizontal overlap within one row is kept as
  // well.
  std::vector<Cell> row(static_cast<size_t>(w));
  // Moving down copies from the last row upwards so that overlapping blocks survive.
  if (toY > y1) {
    for (int y = y2; y >= y1; --y) {
      ConGetCells(x1, y, w, row.data());
      ConPutCells(toX, toY + (y - y1), w, row.data());
    }
  } else {
    for (int y = y1; y <= y2; ++y) {
      ConGetCells(x1, y, w, row.data());
      ConPutCells(toX, toY + (y - y1), w, row.data());
    }
  }
}

void ConDrawFrame(int frame, uint8_t attr, int x1, int y1, int x2, int y2) {
  if (frame == 0) return;
  uint8_t custom[6];
  const uint8_t* p;
  // A frame number above 31 is taken as a character drawn for every piece.
  if (frame > 31) {
    std::fill_n(custom, 6, static_cast<uint8_t>(frame));
    p = custom;
  } else {
    p = FramePieces(frame);
  }
  ConFillCells(x1, y1, 1, MakeCell(p[0], attr));
  ConFillCells(x2, y1, 1, MakeCell(p[1], attr));
  ConFillCells(x1, y2, 1, MakeCell(p[2], attr));
  ConFillCells(x2, y2, 1, MakeCell(p[3], attr));
  // The horizontal edges cover the cells between the corners; a frame less than 3 columns wide
  // gets no edge, because the count is 0 or negative.
  ConFillCells(x1 + 1, y1, x2 - x1 - 1, MakeCell(p[5], attr));
  ConFillCells(x1 + 1, y2, x2 - x1 - 1, MakeCell(p[5], attr));
  for (int y = y1 + 1; y < y2; ++y) {
    ConFillCells(x1, y, 1, MakeCell(p[4], attr));
    ConFillCells(x2, y, 1, MakeCell(p[4], attr));
  }
}

// Fills the whole screen; with no console the width and height are 0 and nothing is drawn.
void ConClear(uint8_t ch, uint8_t attr) { ConFillRect(0, 0, ConWidth() - 1, ConHeight() - 1, ch, attr); }

void ConSetAttr(uint8_t attr) {
  if (g_console) g_console->attr = attr;
}

uint8_t ConGetAttr() { return g_console ? g_console->attr : 0; }

void ConGotoXY(int x, int y) {
  if (g_console) g_console->GotoXY(x, y);
}

void ConSetCursorShape(int code) {
  if (g_console) g_console->SetCursorShape(code);
}

int ConGetCursor(int* x, int* y) { return g_console ? g_console->GetCursor(x, y) : kCursorHidden; }

}  // namespace vel::tui
