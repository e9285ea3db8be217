// Services table: the console (111-138), the no-operation slots (140-144)
// and the DOS extender's real-mode memory (145-148, none on this platform).
// Everything draws on the console the toolkit has attached; without one
// (velrun) the screen reads as 80 x 25 blanks and drawing does nothing.
// Input events come from the host (code 46, as `TestEvent` asks for them).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/ext_services_internal.h"
#include "host/host_records.h"
#include "lang/codes.h"
#include "tui/break.h"
#include "tui/console.h"

namespace vel::ext {
namespace {

// The console services hand VelCell buffers straight to the console layer as tui::Cell, so the two
// types must keep one size; a change to either stops the build here instead of garbling saved
// screens.
static_assert(sizeof(VelCell) == sizeof(tui::Cell));
// SvcWaitEvent copies the record field by field, but the two layouts are still pinned together,
// with wait_ms at the same offset as EventRecord's wait.
static_assert(sizeof(VelEvent) == sizeof(EventRecord) && offsetof(VelEvent, wait_ms) == offsetof(EventRecord, wait));

// The screen size reported when no console is open.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;

// A console counts only while it is open; a null current console and a closed one both read as
// none.
bool ConsoleOpen() {
  tui::Console* c = tui::CurrentConsole();
  return c && c->IsOpen();
}

// Either pointer may be null to ask for one dimension only. With no console open, columns gets 80
// and rows gets 25.
void SvcScreenSize(int* columns, int* rows) {
  bool open = ConsoleOpen();
  if (columns) *columns = open ? tui::ConWidth() : kDefaultColumns;
  if (rows) *rows = open ? tui::ConHeight() : kDefaultRows;
}

}  // namespace
}  // namespace vel::ext

// A saved whole screen.
struct VelScreen {
  // Width of the saved screen, 0 when none was open.
  int columns;
  int rows;
  // columns * rows cells, row after row; empty when no console was open.
  std::vector<vel::tui::Cell> cells;
};

namespace vel::ext {
namespace {

// Returns null only when the allocation fails. With no console open it returns a 0 x 0 screen,
// which restores as nothing. The caller owns the result and must pass it to SvcRestoreScreen or
// SvcReleaseScreen, both of which delete it.
VelScreen* SvcSaveScreen() {
  auto* s = new (std::nothrow) VelScreen{0, 0, {}};
  if (!s) return nullptr;
  if (ConsoleOpen()) {
    s->columns = tui::ConWidth();
    s->rows = tui::ConHeight();
    // The product is taken in size_t so that it cannot overflow int.
    s->cells.resize(static_cast<size_t>(s->columns) * static_cast<size_t>(s->rows));
    // The empty check keeps a zero-sized console from asking for a rectangle ending at -1.
    if (!s->cells.empty()) tui::ConSaveRect(0, 0, s->columns - 1, s->rows - 1, s->cells.data());
  }
  return s;
}

void SvcReleaseScreen(VelScreen* s) { delete s; }

// What still fits of a screen saved at another size comes back.
void SvcRestoreScreen(VelScreen* s) {
  if (!s) return;
  if (ConsoleOpen()) {
    // Example: a screen saved at 132 x 43 and restored on 80 x 25 puts back the first 80 cells of
    // each of its first 25 rows. The row step is the saved width, so each row starts where it was
    // stored.
    int w = std::min(s->columns, tui::ConWidth());
    int h = std::min(s->rows, tui::ConHeight());
    for (int y = 0; y < h; ++y) tui::ConPutCells(0, y, w, s->cells.data() + static_cast<size_t>(y) * s->columns);
  }
  // The screen is freed even with no console open, so a restore always consumes it.
  delete s;
}

// Only wait_ms goes in; the host fills the rest of the record through the service interpreter.
// Returns the event code, or 0 when event is null.
int SvcWaitEvent(VelEvent* event) {
  if (!event) return 0;
  EventRecord rec;
  rec.wait = event->wait_ms;
  Interp* st = ServiceInterp();
  if (st) HostMessage(st, kMsgTestEvent, &rec);
  event->code = rec.code;
  event->shift = rec.shift;
  event->scan = rec.scan;
  event->column = rec.column;
  event->row = rec.row;
  event->buttons = rec.buttons;
  return rec.code;
}

void SvcFlushScreen() { tui::ConFlush(); }
// Without a console it reports the 80 x 25 mode, matching SvcScreenSize.
int SvcScreenMode() { return ConsoleOpen() ? tui::ConGetMode() : tui::kMode80x25; }
int SvcBreakPending() { return tui::BreakPending() ? 1 : 0; }

// ---- the console layer ------------------------------------------------------------------

void SvcFillAttr(int x, int y, int n, uint8_t attr) { tui::ConFillAttr(x, y, n, attr); }
void SvcSetAttr(uint8_t attr) { tui::ConSetAttr(attr); }
uint8_t SvcGetAttr() { return tui::ConGetAttr(); }

void SvcPutText(int x, int y, const char* text) {
  if (text) tui::ConPutText(x, y, text);
}

void SvcFillCells(int x, int y, int n, VelCell cell) { tui::ConFillCells(x, y, n, cell); }

// Corners are inclusive, so x1 == x2 is one column wide. Every rectangle service refuses reversed
// corners.
bool ValidRect(int x1, int y1, int x2, int y2) { return x1 <= x2 && y1 <= y2; }

void SvcSaveRect(int x1, int y1, int x2, int y2, VelCell* buffer) {
  // With a null buffer or reversed corners the buffer is left untouched.
  if (!buffer || !ValidRect(x1, y1, x2, y2)) return;
  // Cells off the screen read as blanks.
  size_t n = static_cast<size_t>(x2 - x1 + 1) * static_cast<size_t>(y2 - y1 + 1);
  // The buffer is pre-filled with spaces in attribute 0x07, so cells that ConSaveRect leaves alone
  // stay defined. Example: (0,0)-(2,1) fills 3 * 2 = 6 cells.
  std::fill(buffer, buffer + n, tui::MakeCell(' ', 0x07));
  tui::ConSaveRect(x1, y1, x2, y2, buffer);
}

void SvcRestoreRect(int x1, int y1, int x2, int y2, const VelCell* buffer) {
  if (buffer && ValidRect(x1, y1, x2, y2)) tui::ConRestoreRect(x1, y1, x2, y2, buffer);
}

void SvcMoveRect(int x1, int y1, int x2, int y2, int to_x, int to_y) {
  if (ValidRect(x1, y1, x2, y2)) tui::ConMoveRect(x1, y1, x2, y2, to_x, to_y);
}

void SvcClearScreen(uint8_t ch, uint8_t attr) { tui::ConClear(ch, attr); }

void SvcFillRect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr) {
  if (ValidRect(x1, y1, x2, y2)) tui::ConFillRect(x1, y1, x2, y2, ch, attr);
}

void SvcDrawFrame(int frame, uint8_t attr, int x1, int y1, int x2, int y2) {
  if (ValidRect(x1, y1, x2, y2)) tui::ConDrawFrame(frame, attr, x1, y1, x2, y2);
}

void SvcSetCursorShape(int code) { tui::ConSetCursorShape(code); }
void SvcGotoXY(int x, int y) { tui::ConGotoXY(x, y); }

// Returns the cursor shape. The position goes through locals, so either out pointer may be null.
int SvcGetCursor(int* x, int* y) {
  int cx = 0, cy = 0;
  int shape = tui::ConGetCursor(&cx, &cy);
  if (x) *x = cx;
  if (y) *y = cy;
  return shape;
}

// Every word is zeroed and then only words[0] is set to 1.
void SvcMachineInfo(VelMachineInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->words[0] = 1;
}

// No screen row is wider than this.
constexpr int kMaxWidth = 512;

// A width of 0 or less writes nothing. The text is cut or space-padded to exactly the width,
// capped at 512, and a null text writes that many blanks. Example: "ab" at width 5 writes "ab   ".
void SvcPutTextPadded(int x, int y, const char* text, int width) {
  if (width <= 0) return;
  width = std::min(width, kMaxWidth);
  std::string line(text ? text : "");
  line.resize(static_cast<size_t>(width), ' ');
  tui::ConPutText(x, y, line.c_str());
}

// Cells of a text in attr, with the parts between '~' marks in mark_attr.
void SvcPutTextMarked(int x, int y, const char* text, uint8_t attr, uint8_t mark_attr) {
  if (!text) return;
  std::vector<tui::Cell> cells;
  bool marked = false;
  // Each '~' flips the marking and is never drawn; an unpaired mark leaves the rest of the text
  // marked. Example: "~F~ile" gives 4 cells, F in mark_attr and "ile" in attr.
  for (const char* p = text; *p; ++p) {
    if (*p == '~') {
      marked = !marked;
      continue;
    }
    // A newline becomes a blank, so the text stays on one row.
    uint8_t ch = *p == '\n' ? ' ' : static_cast<uint8_t>(*p);
    cells.push_back(tui::MakeCell(ch, marked ? mark_attr : attr));
  }
  // The cells go out as one run from (x, y); nothing here wraps them.
  if (!cells.empty()) tui::ConPutCells(x, y, static_cast<int>(cells.size()), cells.data());
}

// attrs is read in step with lines and needs count entries. A null line is skipped, but its row
// still counts. The current attribute is restored afterwards.
void SvcPutLines(int x, int y, int count, const char* const* lines, const uint8_t* attrs) {
  if (!lines || !attrs) return;
  uint8_t saved = tui::ConGetAttr();
  for (int i = 0; i < count; ++i) {
    if (!lines[i]) continue;
    tui::ConSetAttr(attrs[i]);
    tui::ConPutText(x, y + i, lines[i]);
  }
  tui::ConSetAttr(saved);
}

// The status line is the host's (code 26).
void SvcStatusLine(const char* text) {
  Interp* st = ServiceInterp();
  if (st && text) {
    // The host receives a private copy of the text, not the caller's const string.
    std::string copy(text);
    HostMessage(st, kMsgStatusText, copy.data());
  }
}

// The byte size a SvcSaveRect buffer needs, or 0 for reversed corners. Example: (0,0)-(9,1) is 10
// * 2 = 20 cells of sizeof(VelCell) bytes.
size_t SvcRectBytes(int x1, int y1, int x2, int y2) {
  if (!ValidRect(x1, y1, x2, y2)) return 0;
  return sizeof(VelCell) * static_cast<size_t>(x2 - x1 + 1) * static_cast<size_t>(y2 - y1 + 1);
}

// ---- slots that do nothing or fail -----------------------------------------------------------

void SvcNop() {}
// With no real-mode memory here, both copies report 0, allocation returns 0 and freeing returns 0.
int SvcRealCopyTo(uint32_t, const void*, size_t) { return 0; }
int SvcRealCopyFrom(void*, uint32_t, size_t) { return 0; }
uint32_t SvcRealAlloc(size_t) { return 0; }
int SvcRealFree(uint32_t) { return 0; }

}  // namespace

// Sets only the console, no-operation and real-memory slots, and all five nop slots share SvcNop;
// s must not be null.
void FillConsoleServices(VelServices* s) {
  s->screen_size = SvcScreenSize;
  s->save_screen = SvcSaveScreen;
  s->restore_screen = SvcRestoreScreen;
  s->release_screen = SvcReleaseScreen;
  s->fill_attr = SvcFillAttr;
  s->set_attr = SvcSetAttr;
  s->get_attr = SvcGetAttr;
  s->put_text = SvcPutText;
  s->fill_cells = SvcFillCells;
  s->save_rect = SvcSaveRect;
  s->restore_rect = SvcRestoreRect;
  s->move_rect = SvcMoveRect;
  s->clear_screen = SvcClearScreen;
  s->fill_rect = SvcFillRect;
  s->draw_frame = SvcDrawFrame;
  s->set_cursor_shape = SvcSetCursorShape;
  s->goto_xy = SvcGotoXY;
  s->get_cursor = SvcGetCursor;
  s->machine_info = SvcMachineInfo;
  s->put_text_padded = SvcPutTextPadded;
  s->put_text_marked = SvcPutTextMarked;
  s->put_lines = SvcPutLines;
  s->wait_event = SvcWaitEvent;
  s->flush_screen = SvcFlushScreen;
  s->status_line = SvcStatusLine;
  s->rect_bytes = SvcRectBytes;
  s->screen_mode = SvcScreenMode;
  s->break_pending = SvcBreakPending;
  s->nop_140 = SvcNop;
  s->nop_141 = SvcNop;
  s->nop_142 = SvcNop;
  s->nop_143 = SvcNop;
  s->nop_144 = SvcNop;
  s->real_copy_to = SvcRealCopyTo;
  s->real_copy_from = SvcRealCopyFrom;
  s->real_alloc = SvcRealAlloc;
  s->real_free = SvcRealFree;
}

}  // namespace vel::ext
