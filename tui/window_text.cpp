// Texts in windows: hot-key markup and horizontally scrolled text.
#include <algorithm>
#include <vector>

#include "tui/window.h"

namespace vel::tui {
namespace {

constexpr uint8_t kMarkLeft = 0x11;   // ◄
constexpr uint8_t kMarkRight = 0x10;  // ►

// A row of cells filled left to right; `~` in a text switches between the
// normal and the hot attribute, and what is written past the end is dropped.
class MarkupRow {
 public:
  MarkupRow(int width, uint8_t normal, uint8_t hot)
      : cells_(static_cast<size_t>(width), MakeCell(' ', normal)), normal_(normal), hot_(hot) {}

  void Put(std::string_view text) {
    for (char c : text) {
      if (c == '~') {
        hotOn_ = !hotOn_;
        continue;
      }
      if (pos_ >= Width()) continue;  // keep following the markers for the padding's attribute
      cells_[pos_++] = MakeCell(static_cast<uint8_t>(c), Attr());
    }
  }
  // Blanks in the attribute in force up to column `to`.
  void PadTo(int to) {
    for (to = std::min(to, Width()); pos_ < to;) cells_[pos_++] = MakeCell(' ', Attr());
  }
  int Pos() const { return pos_; }
  int Width() const { return static_cast<int>(cells_.size()); }
  void Show(int x, int y) {
    PadTo(Width());
    ConPutCells(x, y, Width(), cells_.data());
  }

 private:
  uint8_t Attr() const { return hotOn_ ? hot_ : normal_; }

  std::vector<Cell> cells_;
  uint8_t normal_, hot_;
  bool hotOn_ = false;
  int pos_ = 0;
};

}  // namespace

void PutMarkup(int x, int y, std::string_view text, int width, uint8_t hot) {
  if (width <= 0) return;
  MarkupRow row(width, ConGetAttr(), hot);
  row.Put(text);
  row.Show(x, y);
}

void PutMarkupItem(int x, int y, std::string_view text, std::string_view right, int width, int margin, uint8_t hot) {
  if (width <= 0) return;
  MarkupRow row(width, ConGetAttr(), hot);
  row.PadTo(margin);
  row.Put(text);
  if (!right.empty()) {
    row.PadTo(width - margin - MarkupLength(right));
    row.Put(right);
  }
  row.Show(x, y);
}

int MarkupLength(std::string_view text) {
  int n = 0;
  for (char c : text) n += c != '~';
  return n;
}

void PutScrolledText(int x, int y, std::string_view text, int width, int offset) {
  if (width <= 0) return;
  uint8_t attr = ConGetAttr();
  std::vector<Cell> cells(static_cast<size_t>(width), MakeCell(' ', attr));
  size_t start = offset > 0 ? static_cast<size_t>(offset) : 0;
  for (size_t i = 0; start + i < text.size() && i < cells.size(); ++i)
    cells[i] = MakeCell(static_cast<uint8_t>(text[start + i]), attr);
  if (start > 0) cells[0] = MakeCell(kMarkLeft, attr);
  if (start < text.size() && text.size() - start > cells.size()) cells.back() = MakeCell(kMarkRight, attr);
  ConPutCells(x, y, width, cells.data());
}

}  // namespace vel::tui
