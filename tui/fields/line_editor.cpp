/*
 * Edits a one-line text field in place on the console. LineEdit builds an Editor over the caller's
 * buffer, whose Run loop shows the visible slice, reads a key, applies it through Take and writes
 * the text back after every key. Cursor, scroll offset, edit state and insert mode come in and go
 * out through pointers, so a later call goes on where the last one stopped. Each change must pass
 * the field's CheckText or is undone with a beep, and an optional global hook may veto keys.
 */
#include "tui/fields/line_editor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace vel::tui {
namespace {

// Typed characters are 32..255, so any command key returning a code above 255 can never be
// mistaken for text.
enum : int {
  kKeyCtrlA = 1,
  kKeyBackspace = 8,
  kKeyHome = 327,
  kKeyEnd = 335,
  kKeyIns = 338,
  kKeyDel = 339,
  kKeyCtrlLeft = 371,
  kKeyCtrlRight = 372,
};

// Process-wide insert mode (1 insert, 0 overwrite), used by every LineEdit call that passes no
// insertMode pointer.
int g_insertMode = 0;
LineEditHook g_hook = nullptr;

int GlobalInsertCursor() { return InsertModeCursor(g_insertMode); }

// Windows give the cursor back in the shape of the global mode once it has changed.
void SetGlobalMode(int mode) {
  static bool installed = false;
  if (!installed) {
    SetInsertCursorSource(GlobalInsertCursor);
    installed = true;
  }
  g_insertMode = mode ? 1 : 0;
}

bool IsBlank(char c) { return c == ' '; }

// The editing of one call: the text as a std::string between keys, written
// back into the caller's buffer after every key.
class Editor {
 public:
  Editor(char* buffer, int size, int width, const EditSpec* field)
      : buffer_(buffer), size_(size), width_(width), field_(field) {
    // The text is read up to its NUL but at most size - 1 bytes, so an unterminated buffer is
    // never read past its end.
    text_.assign(buffer, strnlen(buffer, size - 1));
  }

  int Run(int x, int y, int* offset, int* cursor, int* state, int* mode, bool editable, bool* modified) {
    offset_ = *offset;
    cursor_ = *cursor;
    state_ = *state;
    mode_ = *mode ? 1 : 0;
    readOnly_ = !editable;
    changed_ = modified && *modified;
    int len = Len();
    // On a first call, or when the kept cursor lies outside the text or the visible window, the
    // cursor goes to the last character and the view scrolls to the end; len 12, width 8 gives
    // cursor 11, offset 4.
    if (state_ == kEditUntouched || cursor_ < 0 || cursor_ > len || cursor_ < offset_ || cursor_ >= offset_ + width_) {
      cursor_ = len > 0 ? len - 1 : 0;
      offset_ = std::max(len - width_, 0);
    }
    // start is what Esc falls back to; the per-key snapshot before is what a refusing hook falls
    // back to.
    const Snapshot start = Save();
    int key = 0;
    for (;;) {
      Show(x, y);
      Snapshot before = Save();
      key = ReadKey();
      if (key == 0) continue;
      bool literal = false;
      if (key == kKeyCtrlA) {
        // Ctrl+A makes the next key literal: a code 1..255 is typed into the text instead of
        // acting as a command.
        key = ReadKey();
        literal = key >= 1 && key <= 255;
      }
      if (!Take(key, literal)) {
        // A changed text that is invalid or incomplete cannot be left with a beep-free key; an
        // unchanged text may leave even when it fails the check.
        if (changed_ && field_ && CheckText(text_, *field_) != kCheckValid) {
          // Esc (and the right button, which dialogs take as Esc) must
          // always get the user out: the half-typed text is dropped for the
          // one the field had when this call began.
          if (key == kKeyEsc || key == kMouseRightDown) {
            Restore(start);
            break;
          }
          BeepN(1);
          continue;
        }
        break;
      }
      KeepVisible();
      Store();
      if (g_hook) {
        // The hook gets the text before the key, the buffer after it and the key: 0 undoes the key
        // and makes the rest of this call read-only, negative undoes it and ends the edit,
        // positive keeps what the hook left in the buffer.
        int verdict = g_hook(before.text.c_str(), buffer_, key);
        if (verdict <= 0) {
          Restore(before);
          if (verdict < 0) break;
          readOnly_ = true;
        } else {
          text_.assign(buffer_, strnlen(buffer_, size_ - 1));  // the hook may have changed it
          cursor_ = std::min(cursor_, Len());
          KeepVisible();
        }
      }
    }
    Store();
    ConSetCursorShape(kCursorHidden);
    *offset = offset_;
    *cursor = cursor_;
    *state = state_;
    *mode = mode_;
    if (modified) *modified = changed_;
    return key;
  }

 private:
  struct Snapshot {
    std::string text;
    int cursor, offset, state;
    bool changed;
  };

  int Len() const { return static_cast<int>(text_.size()); }
  // The cursor stops at size - 2, the last byte before the NUL; for size 1 it stays at 0.
  int MaxCursor() const { return std::max(size_ - 2, 0); }

  Snapshot Save() const { return {text_, cursor_, offset_, state_, changed_}; }
  void Restore(const Snapshot& s) {
    text_ = s.text;
    cursor_ = s.cursor;
    offset_ = s.offset;
    state_ = s.state;
    changed_ = s.changed;
    Store();
  }
  void Store() {
    // The text never grows past size - 1 bytes, so the NUL always fits.
    std::memcpy(buffer_, text_.data(), text_.size());
    buffer_[text_.size()] = 0;
  }

  void Show(int x, int y) {
    bool hidden = field_ && field_->hidden;
    PutScrolledText(x, y, hidden ? HiddenText(text_.size()) : text_, width_, offset_);
    ConGotoXY(x + cursor_ - offset_, y);
    ConSetCursorShape(InsertModeCursor(mode_));
  }

  void KeepVisible() {
    if (cursor_ < offset_) offset_ = cursor_;
    // Width 8, cursor 10, offset 0 gives offset 3, putting the cursor in the last visible cell.
    if (cursor_ >= offset_ + width_) offset_ = cursor_ - width_ + 1;
  }

  // A move raises the state to at least kEditMoved and never lowers it.
  void Moved() { state_ = std::max(state_, static_cast<int>(kEditMoved)); }

  // Handles one key; false when the key ends the edit.
  bool Take(int key, bool literal) {
    if (literal || (key >= 32 && key <= 255)) {
      if (!readOnly_) Type(static_cast<char>(key));
      return true;
    }
    switch (key) {
      case kKeyRight:
        if (cursor_ < MaxCursor() && cursor_ < Len()) ++cursor_;
        Moved();
        return true;
      case kKeyLeft:
        if (cursor_ > 0) --cursor_;
        Moved();
        return true;
      case kKeyHome:
        cursor_ = offset_ = 0;
        Moved();
        return true;
      case kKeyEnd:
        // End lands after the last character when the text is shorter than the width, else on it:
        // width 8, length 5 gives 5; length 12 gives 11.
        cursor_ = Len() >= width_ ? Len() - 1 : Len();
        cursor_ = std::clamp(cursor_, 0, MaxCursor());
        Moved();
        return true;
      case kKeyIns:
        mode_ ^= 1;
        return true;
      case kKeyDel:
        // On a read-only field Del ends the edit and is returned to the caller; Backspace also
        // does at the first position.
        if (readOnly_) return false;
        if (cursor_ < Len()) Change([&] { text_.erase(cursor_, 1); return true; });
        return true;
      case kKeyBackspace:
        if (readOnly_ || cursor_ == 0) return false;
        Change([&] { text_.erase(--cursor_, 1); return true; });
        return true;
      case kKeyCtrlLeft:
      case kKeyCtrlRight:
        // Without wordMoves these keys end the edit.
        if (!field_ || !field_->wordMoves) return false;
        if (key == kKeyCtrlLeft) {
          while (cursor_ > 0 && IsBlank(text_[cursor_ - 1])) --cursor_;
          while (cursor_ > 0 && !IsBlank(text_[cursor_ - 1])) --cursor_;
        } else {
          while (cursor_ < Len() && !IsBlank(text_[cursor_])) ++cursor_;
          while (cursor_ < Len() && IsBlank(text_[cursor_])) ++cursor_;
          cursor_ = std::min(cursor_, MaxCursor());
        }
        Moved();
        return true;
      default:
        return false;
    }
  }

  void Type(char c) {
    int room = size_ - 1;
    bool typed = Change([&] {
      // The first character typed into an untouched field replaces the whole text.
      if (state_ == kEditUntouched && room >= 1) {
        text_.assign(1, c);
        cursor_ = 1;
      } else if (mode_ == 1 && Len() < room) {
        text_.insert(text_.begin() + cursor_, c);
        ++cursor_;
      } else if (mode_ == 0 && cursor_ < Len()) {
        text_[cursor_++] = c;
      } else if (mode_ == 0 && Len() < room) {
        text_ += c;
        ++cursor_;
      } else {
        return false;  // the buffer is full
      }
      cursor_ = std::min(cursor_, MaxCursor());
      return true;
    });
    if (!typed) BeepN(1);
  }

  // Applies a change (`apply` returns false when it could make none); a
  // change the field's check refuses is undone with a beep.
  template <class F>
  bool Change(F&& apply) {
    Snapshot before = Save();
    if (!apply()) return false;
    // Only an invalid text is refused; an incomplete one is kept while typing. True is returned so
    // Type does not beep a second time.
    if (field_ && CheckText(text_, *field_) > 0) {
      Restore(before);
      BeepN(1);
      return true;
    }
    state_ = kEditChanged;
    changed_ = true;
    return true;
  }

  char* buffer_;
  int size_;
  int width_;
  const EditSpec* field_;
  std::string text_;
  int offset_ = 0, cursor_ = 0, state_ = 0, mode_ = 0;
  bool readOnly_ = false;
  bool changed_ = false;
};

}  // namespace

int InsertMode() { return g_insertMode; }

int SetInsertMode(int mode) {
  int old = g_insertMode;
  SetGlobalMode(mode);
  return old;
}

int InsertModeCursor(int mode) { return mode ? kCursorLarge : kCursorNormal; }

LineEditHook SetLineEditHook(LineEditHook hook) {
  LineEditHook old = g_hook;
  g_hook = hook;
  return old;
}

int LineEdit(int x, int y, char* text, int* offset, int* cursor, int width, int size, int* state, int* insertMode,
             const EditSpec* field, bool editable, bool* modified) {
  // Missing pointers or an empty buffer return 0 without editing.
  if (!text || !offset || !cursor || !state || size < 1) return 0;
  text[size - 1] = '\0';
  int mode = insertMode ? *insertMode : g_insertMode;
  Editor editor(text, size, std::max(width, 1), field);
  int key = editor.Run(x, y, offset, cursor, state, &mode, editable, modified);
  if (insertMode) {
    *insertMode = mode;
  } else {
    // Without a pointer an Ins toggle changes the global mode for later calls as well.
    SetGlobalMode(mode);
  }
  return key;
}

}  // namespace vel::tui
