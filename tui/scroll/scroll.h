// Scrolling lists: a panel whose fields describe one row; the row is
// repeated down a row area of the window and the owner supplies the data of
// any record through a fill callback. The list keeps the record under the
// cursor, the first record shown and the cursor's row, and handles the
// movement keys and the mouse; the owner's handler sees every key first and
// the keys the list does not take (Esc, Enter on the last field of a row,
// function keys).
//
// The fill callback is asked only for the records shown: drawing asks it
// once per visible row, running once for the cursor's record before each
// key. Paging costs the same whatever the number of records.
//
// Invariant: 0 <= rowInWindow < rows, record = top + rowInWindow, and
// record < count when count > 0. An owner that changes count (after a
// deletion, say) keeps it and calls ScrollDrawRows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/dialog/panel.h"

namespace vel::res {
struct Library;
struct Panel;
}  // namespace vel::res

namespace vel::tui {

struct Scroll;

// Puts the data of record `scroll.record` into the row fields' values.
using ScrollFill = std::function<void(Scroll& scroll)>;

// The scroll record: the panel (whose fields are the fields of one row, at
// positions relative to the row) and the list's state. The panel's
// `current` is the field of the row under the cursor.
struct Scroll : Panel {
  int rows = 0;                  // rows shown
  int areaX = 0, areaY = 0;      // the row area inside the window
  int rowWidth = 0, rowHeight = 1;
  ScrollFill fill;
  void* data = nullptr;          // the owner's data (the text helpers: std::vector<std::string>)
  long count = 0;                // records
  long record = 0;               // the record under the cursor (0-based)
  long top = 0;                  // the record in the first row
  long rowInWindow = 0;          // the cursor's row: record - top
  int mouseColumn = 0;           // the column of the last mouse selection
  bool drawing = false;          // set while the rows are drawn
  std::unique_ptr<Panel> rowPanel;  // draws and runs one row: the row fields at the row's rectangle
  bool rowRunning = false;       // a field of the row panel is running
};

// ---- building ----

// Sets up `scroll` as PanelInit does, with the row area.
void ScrollInit(Scroll& scroll, uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                int help, int firstField, int rows, int areaX, int areaY, int rowWidth, int rowHeight);
// A new scroll (PanelCreate with the extension).
std::unique_ptr<Scroll> ScrollCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                     int help, int firstField, int rows, int areaX, int areaY, int rowWidth,
                                     int rowHeight);
// The same, also setting handler, owner, status, title, fill, data and count.
std::unique_ptr<Scroll> ScrollCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                     int help, int firstField, int rows, int areaX, int areaY, int rowWidth,
                                     int rowHeight, PanelHandler handler, void* owner, std::string_view status,
                                     std::string_view title, ScrollFill fill, void* data, long count);

// Sets what is given: the handler and the fill when not empty, owner and
// data when not null, status and title when not null, count when >= 0
// (the cursor is then pulled back into the records).
void ScrollSetup(Scroll& scroll, PanelHandler handler, void* owner, const char* status, const char* title,
                 ScrollFill fill, void* data, long count);

// A scroll built from a SCROL (or LSCROL) resource.
std::unique_ptr<Scroll> LoadScroll(const res::Panel& source);
// Reads the resource `name` of `kind` (SCROL by default, LSCROL alike) from
// `lib`. On failure the resource error hook of the panel layer is called,
// `error` (may be null) gets the library's code and the result is null.
std::unique_ptr<Scroll> LoadScroll(res::Library* lib, std::string_view name, int* error = nullptr, int kind = 9);

// ---- drawing and running ----

// Draws the window like PanelOpen (boxes and texts; the row fields go to the
// rows), puts the cursor on record 0 in the first row and draws the rows.
// Returns 0, or -1 when the window cannot be drawn.
int ScrollOpen(Scroll& scroll, int mode);
// Draws every row: fill and the row's fields for records, blanks (element 9)
// below the last record.
void ScrollDrawRows(Scroll& scroll);
// The list's loop; returns the negative closing code like PanelRun (-1 when
// the handler refused the run).
int ScrollRun(Scroll& scroll);
// ScrollOpen with saving, ScrollRun, PanelClose; the loop's result, 0 when
// the window cannot be opened.
int ScrollExec(Scroll& scroll);

// One record down or up (scrolling at the last or first row).
void ScrollDown(Scroll& scroll);
void ScrollUp(Scroll& scroll);
// A page up or down, the first page, the last page (PgUp, PgDn, Ctrl+PgUp,
// Ctrl+PgDn): the cursor goes to the first row.
void ScrollPageUp(Scroll& scroll);
void ScrollPageDown(Scroll& scroll);
void ScrollFirstPage(Scroll& scroll);
void ScrollLastPage(Scroll& scroll);
// Moves the cursor to the row under the mouse; `areaTop` is the screen row
// of the row area. Nothing for a mouse above or below the rows; a row below
// the last record selects the last record.
void ScrollSelectAt(Scroll& scroll, int areaTop);
// Puts the cursor on `record` in row `row` (both pulled into range) and
// redraws the rows.
void ScrollMoveTo(Scroll& scroll, long record, long row);

// ---- lists of texts ----
//
// The data is a std::vector<std::string> of CP866 texts.

// Copies the text of record `scroll.record` into `buffer`, at most `width`
// bytes, and ends it with a NUL (the buffer holds width + 1 bytes).
void ScrollTextToField(const Scroll& scroll, char* buffer, int width);
// Stores `buffer` as the text of record `scroll.record`.
void ScrollTextFromField(Scroll& scroll, const char* buffer);
// A fill for lists whose row is one text field: the record's text into
// field 0's buffer.
void ScrollTextFill(Scroll& scroll);

}  // namespace vel::tui
