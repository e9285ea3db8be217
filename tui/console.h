// The console screen: a grid of two-byte cells (CP866 character and DOS
// colour attribute) shown by a backend, with the cursor.
//
// All drawing of the toolkit goes through the Con* functions below, which act
// on the console attached with ConsoleAttach. Writes land in the grid at once
// and reach the backend at the next ConFlush (done before every wait for input).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tui/console_backend.h"

namespace vel::tui {

// Mode codes naming a screen size.
enum : int { kMode80x25 = 3, kMode80x28 = 0x103, kMode80x50 = 0x203 };

// Cursor shape codes (DOS start/end scan lines).
enum : int {
  kCursorNormal = 0x0607,
  kCursorHalf = 0x0307,
  kCursorLarge = 0x0106,
  kCursorHidden = 0x2000,
};

class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleBackend> backend);
  ~Console();

  // Takes over the screen (columns, rows -1 keep the size); false without a screen.
  bool Init(int columns, int rows);
  // Gives the screen back; the grid stays for a later Init.
  void Done();
  bool IsOpen() const { return open_; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Re-reads the size after a resize event; the grid keeps what fits.
  void Refresh();

  void PutCells(int x, int y, int n, const Cell* cells);
  void GetCells(int x, int y, int n, Cell* cells) const;
  void FillCells(int x, int y, int n, Cell cell);
  void FillAttr(int x, int y, int n, uint8_t attr);
  Cell At(int x, int y) const;

  uint8_t attr = 0;  // the current attribute used by ConPutText

  void GotoXY(int x, int y);
  void SetCursorShape(int code);
  int GetCursor(int* x, int* y) const;

  void Flush();
  ConsoleBackend& Backend() { return *backend_; }

 private:
  Cell* Row(int y) { return &grid_[static_cast<size_t>(y) * width_]; }
  // Clips a run at (x, y) of n cells to the screen; returns the visible count.
  int Clip(int* x, int y, int n, int* skip) const;

  std::unique_ptr<ConsoleBackend> backend_;
  std::vector<Cell> grid_;
  int width_ = 0;
  int height_ = 0;
  CursorState cursor_;
  bool open_ = false;
  bool dirty_ = true;
};

// Makes `console` the one the Con* and Kbd* functions use (nullptr detaches).
void ConsoleAttach(Console* console);
Console* CurrentConsole();

// Initialises the attached console, keeping its size when `mode` is -1, and
// returns the mode code of the resulting size.
int ConSetMode(int mode);
int ConInit(int columns, int rows);
void ConDone();
int ConGetMode();
int ConWidth();
int ConHeight();
void ConFlush();

void ConPutCells(int x, int y, int n, const Cell* cells);
void ConGetCells(int x, int y, int n, Cell* cells);
// Writes `text` (CP866) in the current attribute; a line feed shows as a blank.
void ConPutText(int x, int y, const char* text);
// Pads `text` in place with blanks to `width` and cuts it there, then writes it.
void ConPutTextPadded(int x, int y, char* text, int width);
void ConFillCells(int x, int y, int n, Cell cell);
void ConFillAttr(int x, int y, int n, uint8_t attr);
void ConFillRect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr);
// Buffers hold 2 * (x2 - x1 + 1) * (y2 - y1 + 1) bytes, row by row.
void ConSaveRect(int x1, int y1, int x2, int y2, Cell* buffer);
void ConRestoreRect(int x1, int y1, int x2, int y2, const Cell* buffer);
void ConMoveRect(int x1, int y1, int x2, int y2, int toX, int toY);
// Frame 0 draws nothing, 1..5 are the frame kinds, above 31 a character for all pieces.
void ConDrawFrame(int frame, uint8_t attr, int x1, int y1, int x2, int y2);
void ConClear(uint8_t ch, uint8_t attr);
void ConSetAttr(uint8_t attr);
uint8_t ConGetAttr();
void ConGotoXY(int x, int y);
void ConSetCursorShape(int code);
int ConGetCursor(int* x, int* y);

// The six pieces of a frame kind (top-left, top-right, bottom-left,
// bottom-right, vertical, horizontal) in CP866; kinds outside 0..5 give kind 0.
const uint8_t* FramePieces(int frame);

}  // namespace vel::tui
