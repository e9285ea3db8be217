// The built-in multi-line widget of kinds 4, 6 and 8: lines of text in a
// rectangle with a cursor, scrolling to keep the cursor visible, and for
// editable fields typing, Backspace, Del and line breaks.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tui/console.h"
#include "tui/dialog/panel.h"
#include "tui/dialog/panel_internal.h"
#include "tui/fields/line_editor.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// The simple widget keeps its text as a vector of lines, the cursor at row_/col_ and the top-left
// visible cell at top_/left_. Key either moves the cursor or, for editable widgets, hands the key
// to Edit; it then clamps the column, scrolls and redraws the whole rectangle. Text joins the
// lines with CR LF, and SetText splits on CR, LF, CR LF or LF CR and resets the cursor and scroll.
// MakeMultiLine builds widgets through the factory set with SetMultiLineFactory, or builds this
// simple widget when no factory is set.
enum : int {
  kKeyBackspace = 8,
  kKeyHome = 327,
  kKeyPgUp = 329,
  kKeyEnd = 335,
  kKeyPgDn = 337,
  kKeyIns = 338,
  kKeyDel = 339,
};

// While this is null, MakeMultiLine uses MakeSimpleMultiLine.
MultiLineFactory g_factory = nullptr;

class SimpleMultiLine : public MultiLineWidget {
 public:
  SimpleMultiLine(int x, int y, int width, int height, std::string_view text, bool editable)
      : x_(x), y_(y), width_(std::max(width, 1)), height_(std::max(height, 1)), editable_(editable) {
    SetText(text);
  }

  // No blocks here, and the cursor is the screen's: only the text colour counts.
  void SetColours(uint8_t text, uint8_t, uint8_t) override { text_ = text; }

  void Draw() override {
    std::vector<Cell> cells(static_cast<size_t>(width_));
    for (int i = 0; i < height_; ++i) {
      // Each row is blanked first, so short lines and rows past the last line leave no old
      // characters on screen.
      std::fill(cells.begin(), cells.end(), MakeCell(' ', text_));
      size_t line = static_cast<size_t>(top_ + i);
      if (line < lines_.size()) {
        const std::string& s = lines_[line];
        for (int c = 0; c < width_ && static_cast<size_t>(left_ + c) < s.size(); ++c)
          cells[static_cast<size_t>(c)] = MakeCell(static_cast<uint8_t>(s[static_cast<size_t>(left_ + c)]), text_);
      }
      ConPutCells(x_, y_ + i, width_, cells.data());
    }
  }

  void ShowCursor() override {
    ConGotoXY(x_ + col_ - left_, y_ + row_ - top_);
    // The cursor shape follows the shared insert mode that Ins toggles.
    ConSetCursorShape(InsertModeCursor(InsertMode()));
  }

  bool Key(int key) override {
    // lines_ always holds at least one line: SetText starts from one empty line, and Backspace and
    // Del remove a line only when another one remains. That keeps row_ a valid index.
    std::string& line = lines_[static_cast<size_t>(row_)];
    int len = static_cast<int>(line.size());
    int last = static_cast<int>(lines_.size()) - 1;
    switch (key) {
      case kKeyLeft:
        if (col_ > 0) --col_;
        else if (row_ > 0) col_ = static_cast<int>(lines_[static_cast<size_t>(--row_)].size());
        break;
      case kKeyRight:
        if (col_ < len) ++col_;
        else if (row_ < last) ++row_, col_ = 0;
        break;
      case kKeyUp:
        if (row_ > 0) --row_;
        break;
      case kKeyDown:
        if (row_ < last) ++row_;
        break;
      case kKeyPgUp:
        // PgUp and PgDn move by one window height, clamped to the first and last line; with height
        // 5, PgUp from row 3 goes to row 0.
        row_ = std::max(row_ - height_, 0);
        break;
      case kKeyPgDn:
        row_ = std::min(row_ + height_, last);
        break;
      case kKeyHome:
        col_ = 0;
        break;
      case kKeyEnd:
        col_ = len;
        break;
      case kKeyIns:
        SetInsertMode(!InsertMode());
        break;
      default:
        // A key that neither moves the cursor nor edits returns false, so the caller can handle
        // it; read-only widgets reject all typing.
        if (!editable_ || !Edit(key)) return false;
        break;
    }
    // Vertical moves can land on a shorter line, so the column is clamped; column 10 moving onto a
    // 4-character line becomes column 4.
    col_ = std::min(col_, static_cast<int>(lines_[static_cast<size_t>(row_)].size()));
    Scroll();
    Draw();
    return true;
  }

  std::string Text() const override {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i) text += "\r\n";
      text += lines_[i];
    }
    return text;
  }

  void SetText(std::string_view text) override {
    lines_.assign(1, std::string());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        // A CR LF or LF CR pair counts as one break, so "a\r\nb" gives two lines, while "a\n\nb"
        // gives three.
        char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == pair) ++i;
        lines_.emplace_back();
      } else {
        lines_.back() += c;
      }
    }
    row_ = col_ = top_ = left_ = 0;
  }

  void Move(int x, int y) override {
    x_ = x;
    y_ = y;
  }

 private:
  bool Edit(int key) {
    std::string& line = lines_[static_cast<size_t>(row_)];
    // Codes 32..255 are typed characters. In overwrite mode, a character typed at or past the end
    // of the line is appended rather than replacing one.
    if (key >= 32 && key <= 255) {
      char c = static_cast<char>(key);
      if (InsertMode() || col_ >= static_cast<int>(line.size()))
        line.insert(line.begin() + col_, c);
      else
        line[static_cast<size_t>(col_)] = c;
      ++col_;
      return true;
    }
    switch (key) {
      case kKeyEnter: {
        // Enter splits the line at the cursor and moves the text after it onto a new line below.
        std::string rest = line.substr(static_cast<size_t>(col_));
        line.erase(static_cast<size_t>(col_));
        lines_.insert(lines_.begin() + row_ + 1, rest);
        ++row_;
        col_ = 0;
        return true;
      }
      case kKeyBackspace:
        if (col_ > 0) {
          line.erase(static_cast<size_t>(--col_), 1);
        } else if (row_ > 0) {
          // Backspace at column 0 appends the current line to the previous one and leaves the
          // cursor at the join.
          std::string joined = lines_[static_cast<size_t>(row_)];
          lines_.erase(lines_.begin() + row_);
          --row_;
          col_ = static_cast<int>(lines_[static_cast<size_t>(row_)].size());
          lines_[static_cast<size_t>(row_)] += joined;
        }
        return true;
      case kKeyDel:
        if (col_ < static_cast<int>(line.size())) {
          line.erase(static_cast<size_t>(col_), 1);
        } else if (row_ + 1 < static_cast<int>(lines_.size())) {
          line += lines_[static_cast<size_t>(row_ + 1)];
          lines_.erase(lines_.begin() + row_ + 1);
        }
        return true;
      default:
        return false;
    }
  }

  void Scroll() {
    if (row_ < top_) top_ = row_;
    // The view moves by the least amount that brings the cursor into sight; with height 5, top 0
    // and row 7, top becomes 3.
    if (row_ >= top_ + height_) top_ = row_ - height_ + 1;
    if (col_ < left_) left_ = col_;
    if (col_ >= left_ + width_) left_ = col_ - width_ + 1;
  }

  int x_, y_, width_, height_;
  bool editable_;
  std::vector<std::string> lines_;
  int row_ = 0, col_ = 0, top_ = 0, left_ = 0;
  uint8_t text_ = 0x07;
};

}  // namespace

// Returns the previous factory so that the caller can put it back later.
MultiLineFactory SetMultiLineFactory(MultiLineFactory factory) { return std::exchange(g_factory, factory); }

std::unique_ptr<MultiLineWidget> MakeSimpleMultiLine(int x, int y, int width, int height, std::string_view text,
                                                     bool editable) {
  return std::make_unique<SimpleMultiLine>(x, y, width, height, text, editable);
}

std::unique_ptr<MultiLineWidget> MakeMultiLine(int x, int y, int width, int height, std::string_view text,
                                               bool editable) {
  return (g_factory ? g_factory : MakeSimpleMultiLine)(x, y, width, height, text, editable);
}

}  // namespace vel::tui
