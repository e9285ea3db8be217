/*
 * Shows items in a framed one-field scroll list and returns the chosen index. A fill callback
 * copies the current record's text into a buffer that the list's single field displays. The
 * handler turns Enter and Esc into negative codes, which end ScrollRun; the negated result then
 * tells a choice from a cancel. The record under the cursor is read before the window is closed.
 */
#include "tui/scroll/pick_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tui/keyboard.h"
#include "tui/scroll/scroll.h"

namespace vel::tui {

const char* const kPickTitle = "\x8C\xA5\xAD\xEE";  // Меню
const char* const kPickFooter = " ~Enter~ \x82\xEB\xA1\xAE\xE0  ~ESC~ \x82\xEB\xE5\xAE\xA4 ";  // Выбор, Выход

namespace {

constexpr uint32_t kPickStyle = MakeStyleWord(kSCRL, kFrameSingle);

// For example, 0 rows become 1 and 20 become kPickMaxRows.
int ClampRows(int visibleRows) { return std::clamp(visibleRows, 1, kPickMaxRows); }

}  // namespace

// The frame adds one cell on each side. For example, width 20 on an 80-column screen gives x1 (80
// - 20 - 1) / 2 = 29 and x2 50.
void PickListRect(int width, int visibleRows, int column, int row, int* x1, int* y1, int* x2, int* y2) {
  width = std::max(width, 1);
  int rows = ClampRows(visibleRows);
  *x1 = column >= 0 ? column : (ConWidth() - width - 1) / 2;
  *y1 = row >= 0 ? row : (ConHeight() - rows - 1) / 2;
  *x2 = *x1 + width + 1;
  *y2 = *y1 + rows + 1;
}

int PickList(const PickItem* items, int count, int width, int visibleRows, const char* title, const char* footer,
             int column, int row, int initial) {
  if (!items || count <= 0) return kPickCancelled;
  width = std::max(width, 1);
  int rows = ClampRows(visibleRows);
  int x1, y1, x2, y2;
  PickListRect(width, rows, column, row, &x1, &y1, &x2, &y2);

  // One byte more than the width, for the terminator the field reads.
  std::vector<char> buffer(static_cast<size_t>(width) + 1, '\0');
  auto fill = [items, &buffer, width](Scroll& s) {
    const PickItem& item = items[s.record];
    // A non-text item shows as an empty line, and a longer text is cut to the width.
    size_t n = item.isText ? std::min(item.text.size(), static_cast<size_t>(width)) : 0;
    std::memcpy(buffer.data(), item.text.data(), n);
    buffer[n] = '\0';
  };
  auto handler = [](Panel&, int code) {
    // A negative code ends ScrollRun's loop and comes back as its result.
    if (code == kKeyEnter || code == kKeyEsc) return -code;
    return code;
  };
  auto list = ScrollCreate(kPickStyle, 1, 0, x1, y1, x2, y2, 0, 0, rows, 1, 1, width, 1, handler, nullptr,
                           footer ? footer : kPickFooter, title ? title : kPickTitle, fill, nullptr, count);
  PanelAddField(*list, kKindSelect, 0, kFtString, buffer.data(), width + 1, 0, 0, width, 1, 0, 0, 0, 0, 0);
  if (ScrollOpen(*list, kDrawSave) < 0) return kPickCancelled;
  // The chosen item lands on its own row when it fits the first page, else on the last row. For
  // example, initial 20 with 30 items and 10 rows puts record 20 on row 9.
  if (initial > 0) {
    long chosen = std::min(initial, count - 1);
    ScrollMoveTo(*list, chosen, std::min<long>(chosen, rows - 1));
  }
  int result = -ScrollRun(*list);
  // Read before PanelClose.
  long chosen = list->record;
  PanelClose(*list);
  if (result != kKeyEnter) return kPickCancelled;
  return items[chosen].isText ? static_cast<int>(chosen) : kPickNotText;
}

}  // namespace vel::tui
