/*
 * A Scroll is a Panel whose fields describe one row of a list of count records. record is the
 * cursor, top the first record shown, and rowInWindow the cursor's row, with record = top +
 * rowInWindow. A lazily made row panel holds a copy of the fields and is moved onto each row to
 * draw it. Drawing points record at each shown record, calls the fill callback, and draws the
 * row's fields. The run loop runs the current row's field and hands keys it gives back to ListKey,
 * which moves the cursor. Lists are built, optionally set up, opened, run and closed; ScrollExec
 * does the last three.
 */
#include "tui/scroll/scroll.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "res/library.h"
#include "res/payload.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

enum : int { kKeyPgUp = 329, kKeyPgDn = 337, kKeyCtrlPgUp = 388, kKeyCtrlPgDn = 374 };

int AreaTop(const Scroll& s) { return s.y1 + s.areaY; }

// Brings the row panel in line with the scroll: its fields are a copy of the
// scroll's (not while one of them runs: the owner's handler may redraw the
// rows from inside it), its style, help and filters the scroll's; its
// handler hands every call on to the scroll's handler.
Panel& RowPanel(Scroll& s) {
  if (!s.rowPanel) s.rowPanel = std::make_unique<Panel>();
  Panel& row = *s.rowPanel;
  if (!s.rowRunning) {
    Scroll* owner = &s;  // set anew each time: the scroll may have moved since
    // The row's current field is copied to the scroll first, so the owner's handler sees which
    // field is active.
    row.handler = [owner](Panel& r, int code) {
      owner->current = r.current;
      return PanelCall(*owner, code);
    };
    int current = s.current;
    row.fields = s.fields;
    // A current field out of range becomes -1, which makes ScrollRun read keys through
    // KeyWithoutField.
    row.current = current >= 0 && current < static_cast<int>(row.fields.size()) ? current : -1;
  }
  row.style = s.style;
  row.flags = s.flags | kWindowNoShadow;
  row.help = s.help;
  row.noFilters = s.noFilters;
  row.owner = s.owner;
  return row;
}

// Sets the row panel's rectangle to row `i` of the window.
void PlaceRow(Scroll& s, Panel& row, long i) {
  row.x1 = s.x1 + s.areaX;
  // For example, y1 3, areaY 2 and row height 1 put row 4 at screen row 9.
  row.y1 = AreaTop(s) + static_cast<int>(i) * s.rowHeight;
  row.x2 = row.x1 + s.rowWidth - 1;
  row.y2 = row.y1 + s.rowHeight - 1;
}

void Fill(Scroll& s) {
  // With no records, the callback is never called, so it never reads a record that does not exist.
  if (s.fill && s.count > 0) s.fill(s);
}

// The first field of the row: the scroll's firstField, else the routing's.
int FirstRowField(Scroll& s) {
  if (s.firstField >= 0 && s.firstField < static_cast<int>(s.fields.size()) && s.firstField != kFirstByRoute)
    return s.firstField;
  return PanelRoute(s.fields);
}

// Keeps the cursor inside the records after count or the position changed.
void Clamp(Scroll& s) {
  // For example, count 5, record 7, rowInWindow 3 and 10 rows give record 4, rowInWindow 3 and top
  // 1.
  if (s.rows < 1) s.rows = 1;
  if (s.count <= 0) {
    s.record = s.top = s.rowInWindow = 0;
    return;
  }
  s.record = std::clamp(s.record, 0L, s.count - 1);
  s.rowInWindow = std::clamp(s.rowInWindow, 0L, std::min<long>(s.rows - 1, s.record));
  s.top = s.record - s.rowInWindow;
}

// While the left button is held with the mouse below or above the rows, one
// record per mouse event; then the row under the mouse is selected.
void DragScroll(Scroll& s) {
  int areaTop = AreaTop(s);
  int areaBottom = areaTop + s.rows * s.rowHeight;
  for (;;) {
    const LastEvent& mouse = KbdLastEvent();
    if (!(mouse.buttons & kLeftButton)) break;
    if (mouse.mouseY >= areaBottom)
      ScrollDown(s);
    else if (mouse.mouseY < areaTop)
      ScrollUp(s);
    else
      break;
    int code = ReadKey();
    // Other keys are pushed back so they are not lost, while a button release is consumed.
    if (code == kMouseLeftDrag || code == kMouseLeftRepeat) continue;
    if (code != kMouseLeftUp) UngetKey(code);
    break;
  }
  ScrollSelectAt(s, areaTop);
}

// What the list does with a key its row and the owner's handler gave back.
void ListKey(Scroll& s, int key) {
  // A key of 0 was handled already.
  if (key == 0) return;
  const LastEvent& mouse = KbdLastEvent();
  int areaLeft = s.x1 + s.areaX;
  if (key == kMouseLeftDown && mouse.mouseX >= areaLeft && mouse.mouseX < areaLeft + s.rowWidth) {
    ScrollSelectAt(s, AreaTop(s));
    return;
  }
  // Up and Down always move between records. Other keys go to the row's fields first, and any that
  // PanelNavigate accepts only change the current field.
  if (s.rowPanel && s.count > 0 && key != kKeyUp && key != kKeyDown && PanelNavigate(*s.rowPanel, key, false)) {
    s.current = s.rowPanel->current;
    return;
  }
  switch (key) {
    case kKeyUp:
      ScrollUp(s);
      return;
    case kKeyDown:
      ScrollDown(s);
      return;
    case kKeyPgUp:
      ScrollPageUp(s);
      return;
    case kKeyPgDn:
      ScrollPageDown(s);
      return;
    case kKeyCtrlPgUp:
      ScrollFirstPage(s);
      return;
    case kKeyCtrlPgDn:
      ScrollLastPage(s);
      return;
    case kMouseLeftUp:
      if (s.rowPanel) {
        int index = FieldAt(*s.rowPanel);
        if (index >= 0 && PanelFocus(*s.rowPanel, index, 0)) s.current = s.rowPanel->current;
      }
      return;
    case kMouseLeftDrag:
      DragScroll(s);
      return;
    default:
      // Any other key redraws the rows, so changes the handler made to the records show.
      ScrollDrawRows(s);
      return;
  }
}

// A key for a list without records or without fields in its row: the
// owner's handler and the key filters see it.
int KeyWithoutField(Scroll& s) {
  int key = ReadKey();
  if (key == kMouseRightDown) key = kKeyEsc;
  // The owner's handler sees the key first, then the filters.
  return ApplyKeyFilters(s, PanelCall(s, key));
}

}  // namespace

// ---- building ----

void ScrollInit(Scroll& scroll, uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                int help, int firstField, int rows, int areaX, int areaY, int rowWidth, int rowHeight) {
  PanelInit(scroll, style, fieldCount, textCount, x1, y1, x2, y2, help, firstField);
  // rows and rowHeight are kept at least 1, since the loops and ScrollSelectAt divide or count by
  // them.
  scroll.rows = std::max(rows, 1);
  scroll.areaX = areaX;
  scroll.areaY = areaY;
  scroll.rowWidth = rowWidth;
  scroll.rowHeight = std::max(rowHeight, 1);
  scroll.count = scroll.record = scroll.top = scroll.rowInWindow = 0;
  scroll.rowPanel.reset();
}

std::unique_ptr<Scroll> ScrollCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                     int help, int firstField, int rows, int areaX, int areaY, int rowWidth,
                                     int rowHeight) {
  auto scroll = std::make_unique<Scroll>();
  ScrollInit(*scroll, style, fieldCount, textCount, x1, y1, x2, y2, help, firstField, rows, areaX, areaY, rowWidth,
             rowHeight);
  return scroll;
}

std::unique_ptr<Scroll> ScrollCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                     int help, int firstField, int rows, int areaX, int areaY, int rowWidth,
                                     int rowHeight, PanelHandler handler, void* owner, std::string_view status,
                                     std::string_view title, ScrollFill fill, void* data, long count) {
  auto scroll = ScrollCreate(style, fieldCount, textCount, x1, y1, x2, y2, help, firstField, rows, areaX, areaY,
                             rowWidth, rowHeight);
  scroll->handler = std::move(handler);
  scroll->owner = owner;
  scroll->status = std::string(status);
  scroll->title = std::string(title);
  scroll->fill = std::move(fill);
  scroll->data = data;
  // A negative count becomes 0.
  scroll->count = std::max(count, 0L);
  return scroll;
}

void ScrollSetup(Scroll& scroll, PanelHandler handler, void* owner, const char* status, const char* title,
                 ScrollFill fill, void* data, long count) {
  // Only given values replace the old ones: null pointers and a negative count keep them. A new
  // count is clamped at once.
  if (handler) scroll.handler = std::move(handler);
  if (owner) scroll.owner = owner;
  if (status) scroll.status = status;
  if (title) scroll.title = title;
  if (fill) scroll.fill = std::move(fill);
  if (data) scroll.data = data;
  if (count >= 0) {
    scroll.count = count;
    Clamp(scroll);
  }
}

std::unique_ptr<Scroll> LoadScroll(const res::Panel& source) {
  std::unique_ptr<Panel> panel = LoadPanel(source);
  if (!panel) return nullptr;
  auto scroll = std::make_unique<Scroll>();
  // Only the Panel part is assigned; the row geometry comes from the source after it.
  static_cast<Panel&>(*scroll) = std::move(*panel);
  scroll->rows = std::max<int>(source.rows, 1);
  scroll->areaX = source.areaX;
  scroll->areaY = source.areaY;
  scroll->rowWidth = source.rowWidth;
  scroll->rowHeight = std::max<int>(source.rowHeight, 1);
  return scroll;
}

std::unique_ptr<Scroll> LoadScroll(res::Library* lib, std::string_view name, int* error, int kind) {
  res::RecordHeader header;
  std::string payload;
  res::Panel source;
  // Each step runs only when the one before gave 0. A missing library counts as kLibDirNotOpen,
  // and a panel that fails to load as kLibRead. Any error is both stored and shown with
  // ResourceError.
  int code = lib ? res::LibRead(lib, name, kind, &header, &payload) : res::kLibDirNotOpen;
  if (code == 0) code = res::ReadPanel(payload, header.version, &source);
  std::unique_ptr<Scroll> scroll;
  if (code == 0) {
    scroll = LoadScroll(source);
    if (!scroll) code = res::kLibRead;
  }
  if (error) *error = code;
  if (code != 0) {
    ResourceError(name, code);
    return nullptr;
  }
  return scroll;
}

// ---- drawing ----

int ScrollOpen(Scroll& scroll, int mode) {
  // The fields belong to the rows, not to the window: PanelOpen draws the
  // window, its boxes and texts without them.
  std::vector<PanelField> fields = std::move(scroll.fields);
  // The moved-from vector is only valid with unspecified contents, so it is cleared to be sure
  // PanelOpen sees no fields.
  scroll.fields.clear();
  int result = PanelOpen(scroll, mode);
  // Put back even when opening failed.
  scroll.fields = std::move(fields);
  if (result < 0) return -1;
  scroll.record = scroll.top = scroll.rowInWindow = 0;
  scroll.current = FirstRowField(scroll);
  // A fresh row panel copies the fields again on the next draw.
  scroll.rowPanel.reset();
  ScrollDrawRows(scroll);
  return 0;
}

void ScrollDrawRows(Scroll& scroll) {
  Panel& row = RowPanel(scroll);
  scroll.drawing = true;
  long saved = scroll.record;
  // Rows past the last record are blanked in the style's empty-row colour.
  uint8_t blank = StyleAttr(StyleColour(scroll.style), kElemEmptyRow);
  for (long i = 0; i < scroll.rows; ++i) {
    PlaceRow(scroll, row, i);
    if (scroll.top + i < scroll.count) {
      scroll.record = scroll.top + i;
      Fill(scroll);
      for (int f = 0; f < static_cast<int>(row.fields.size()); ++f) PanelDrawField(row, f, false);
    } else {
      ConFillRect(row.x1, row.y1, row.x2, row.y2, ' ', blank);
    }
  }
  scroll.record = saved;
  // The row panel is left on the cursor row for ScrollRun.
  PlaceRow(scroll, row, scroll.rowInWindow);
  scroll.drawing = false;
}

// ---- moving ----

void ScrollDown(Scroll& scroll) {
  if (scroll.record >= scroll.count - 1) return;
  ++scroll.record;
  // Only leaving the last row scrolls and redraws; otherwise just the cursor row changes.
  if (scroll.rowInWindow >= scroll.rows - 1) {
    ++scroll.top;
    ScrollDrawRows(scroll);
  } else {
    ++scroll.rowInWindow;
  }
}

void ScrollUp(Scroll& scroll) {
  if (scroll.record <= 0) return;
  --scroll.record;
  if (scroll.rowInWindow <= 0) {
    --scroll.top;
    ScrollDrawRows(scroll);
  } else {
    --scroll.rowInWindow;
  }
}

void ScrollPageUp(Scroll& scroll) {
  if (scroll.top <= 0) return;
  // For example, top 7 with 5 rows goes to 2, and top 3 to 0. The cursor goes to the first row.
  scroll.top = std::max(scroll.top - scroll.rows, 0L);
  scroll.record = scroll.top;
  scroll.rowInWindow = 0;
  ScrollDrawRows(scroll);
}

void ScrollPageDown(Scroll& scroll) {
  // Only when a record lies beyond the page. For example, 12 records, 5 rows and top 5 give top
  // 10, showing records 10 and 11 above blank rows.
  if (scroll.top + scroll.rows >= scroll.count) return;
  scroll.top += scroll.rows;
  scroll.record = scroll.top;
  scroll.rowInWindow = 0;
  ScrollDrawRows(scroll);
}

void ScrollFirstPage(Scroll& scroll) {
  if (scroll.top <= 0) return;
  scroll.top = scroll.record = scroll.rowInWindow = 0;
  ScrollDrawRows(scroll);
}

void ScrollLastPage(Scroll& scroll) {
  if (scroll.top + scroll.rows >= scroll.count) return;
  // For example, 12 records and 5 rows give top 7.
  scroll.top = std::max(scroll.count - scroll.rows, 0L);
  scroll.record = scroll.top;
  scroll.rowInWindow = 0;
  ScrollDrawRows(scroll);
}

void ScrollSelectAt(Scroll& scroll, int areaTop) {
  const LastEvent& mouse = KbdLastEvent();
  int offset = mouse.mouseY - areaTop;
  if (offset < 0 || scroll.count <= 0) return;
  long r = offset / scroll.rowHeight;
  if (r >= scroll.rows) return;
  // A click below the last record selects the last record. For example, top 10, 12 records and a
  // click on row 4 give r = min(4, 1) = 1, so record 11. record moves by the change in row,
  // keeping record = top + rowInWindow.
  r = std::min(r, scroll.count - 1 - scroll.top);
  scroll.record += r - scroll.rowInWindow;
  scroll.rowInWindow = r;
  scroll.mouseColumn = mouse.mouseX;
  ScrollDrawRows(scroll);
}

void ScrollMoveTo(Scroll& scroll, long record, long row) {
  scroll.record = record;
  scroll.rowInWindow = row;
  Clamp(scroll);
  ScrollDrawRows(scroll);
}

// ---- running ----

int ScrollRun(Scroll& scroll) {
  // The status pushed here is popped on both ways out. A start event answered with -kEvStop
  // returns -1 without running.
  std::unique_ptr<SavedStatus> status = StatusPush(scroll.status);
  if (PanelCall(scroll, kEvStart) == -kEvStop) {
    StatusPop(std::move(status));
    return -1;
  }
  // Saved and put back, so a list run from inside another keeps the outer state.
  bool wasRunning = scroll.running;
  scroll.running = true;
  int result = 0;
  while (result >= 0) {
    Panel& row = RowPanel(scroll);
    if (scroll.count <= 0 || row.current < 0) {
      result = KeyWithoutField(scroll);
    } else {
      PlaceRow(scroll, row, scroll.rowInWindow);
      // The record is filled before its field runs, so the field's buffer holds the cursor's
      // record.
      Fill(scroll);
      scroll.current = row.current;
      // While the field runs, RowPanel keeps the row's own fields, even when the handler redraws
      // the rows.
      scroll.rowRunning = true;
      result = PanelRunField(row);
      scroll.rowRunning = false;
      scroll.current = row.current;
    }
    // A non-negative result is a key for the list; a negative one ends the loop and is returned.
    if (result >= 0) ListKey(scroll, result);
  }
  scroll.running = wasRunning;
  PanelCall(scroll, kEvStop);
  StatusPop(std::move(status));
  return result;
}

int ScrollExec(Scroll& scroll) {
  // A window that cannot be opened gives 0.
  if (ScrollOpen(scroll, kDrawSave) < 0) return 0;
  int result = ScrollRun(scroll);
  PanelClose(scroll);
  return result;
}

// ---- lists of texts ----

void ScrollTextToField(const Scroll& scroll, char* buffer, int width) {
  // data must be a vector of strings. width is the most characters copied, so the buffer needs
  // width + 1 bytes. A record out of range leaves an empty text.
  if (!buffer || width < 0) return;
  buffer[0] = '\0';
  auto* texts = static_cast<const std::vector<std::string>*>(scroll.data);
  if (!texts || scroll.record < 0 || scroll.record >= static_cast<long>(texts->size())) return;
  const std::string& text = (*texts)[static_cast<size_t>(scroll.record)];
  size_t n = std::min(text.size(), static_cast<size_t>(width));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void ScrollTextFromField(Scroll& scroll, const char* buffer) {
  auto* texts = static_cast<std::vector<std::string>*>(scroll.data);
  if (!texts || !buffer || scroll.record < 0 || scroll.record >= static_cast<long>(texts->size())) return;
  (*texts)[static_cast<size_t>(scroll.record)] = buffer;
}

void ScrollTextFill(Scroll& scroll) {
  // Fits the fill callback: it copies into field 0, keeping one byte of its size for the
  // terminator.
  if (scroll.fields.empty() || !scroll.fields[0].value || scroll.fields[0].size < 1) return;
  PanelField& field = scroll.fields[0];
  ScrollTextToField(scroll, static_cast<char*>(field.value), field.size - 1);
}

}  // namespace vel::tui
