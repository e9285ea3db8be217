// The pick list a macro's `Menu` shows: a framed list of texts to choose one from.
#pragma once

#include <string>

namespace vel::tui {

// One entry of a pick list: a CP866 text, or a place holder for a value
// that is no text (shown as an empty line; choosing it gives -1).
struct PickItem {
  std::string text;
  bool isText = true;
};

// Results of PickList besides an item's index.
enum : int { kPickNotText = -1, kPickCancelled = -2 };
inline constexpr int kPickMaxRows = 15;

// The pick list's title and footer (status line) when none are given (CP866).
extern const char* const kPickTitle;
extern const char* const kPickFooter;

// Shows `count` items in a framed list `width` columns wide inside with
// `visibleRows` rows (1..15), centred on the screen: left (screen width -
// width - 1) / 2, top (screen height - rows - 1) / 2; a column or row of 0
// or more replaces that edge. A non-zero `initial` selects item
// min(initial, count - 1), on the last row when it lies beyond the first
// page. Returns the index of the item chosen with Enter (or a double
// click), kPickNotText when that item is no text, kPickCancelled for Esc,
// for no items, or when the window cannot be opened. Title and footer
// null: kPickTitle and kPickFooter.
int PickList(const PickItem* items, int count, int width, int visibleRows, const char* title = nullptr,
             const char* footer = nullptr, int column = -1, int row = -1, int initial = 0);

// The rectangle PickList uses.
void PickListRect(int width, int visibleRows, int column, int row, int* x1, int* y1, int* x2, int* y2);

}  // namespace vel::tui
