// The panel loop and the runners of the field kinds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/codepage.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/dialog/panel.h"
#include "tui/dialog/panel_internal.h"
#include "tui/fields/line_editor.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// Keys this file needs beyond PanelKey; the F-keys and Ctrl codes end a multi-line edit.
enum : int {
  kKeyCtrlA = 1,
  kKeyCtrlF = 6,
  kKeyCtrlEnter = 10,
  kKeyF2 = 316,
  kKeyF3 = 317,
  kKeyF4 = 318,
  kKeyF6 = 320,
};

constexpr int kButtonPressMs = 150;
constexpr int kNumberBuffer = 64;  // edit buffer of the types that are no text

// Passes a key read by a field to the handler and the filters.
int HandlerChain(Panel& panel, int key) { return ApplyKeyFilters(panel, PanelCall(panel, key)); }

void RedrawAfter(Panel& panel, int index) {
  // The switch is on while the runner is active unless the macro layer cleared it after drawing
  // the field itself.
  if (FieldRedraw()) PanelDrawField(panel, index, false);
}

int RunSelect(Panel& panel, int index) {
  ConSetCursorShape(kCursorHidden);
  PanelCall(panel, kEvFocus);
  PanelDrawField(panel, index, true);
  int key = ReadKey();
  // A double click counts as Enter only when it lands on this field; a right press anywhere
  // becomes Esc.
  if (key == kMouseDoubleClick && FieldAt(panel) == index) key = kKeyEnter;
  if (key == kMouseRightDown) key = kKeyEsc;
  int result = HandlerChain(panel, key);
  RedrawAfter(panel, index);
  return result;
}

int RunButton(Panel& panel, int index) {
  ConSetCursorShape(kCursorHidden);
  PanelCall(panel, kEvFocus);
  const LastEvent& mouse = KbdLastEvent();
  // If the left button is already down over this button when it gets focus, it is drawn pressed at
  // once.
  bool held = (mouse.buttons & kLeftButton) && FieldAtPoint(panel, mouse.mouseX, mouse.mouseY) == index;
  PanelDrawButton(panel, index, true, held);
  int key = ReadKey();
  // Keyboard presses show the button down for 150 ms, then up; Enter and Space both reach the
  // handler as Enter.
  if (key == kKeyEnter || key == kKeySpace) {
    PanelDrawButton(panel, index, true, true);
    UiDelay(kButtonPressMs);
    PanelDrawButton(panel, index, true, false);
    key = kKeyEnter;
  } else if (key == kMouseLeftUp && FieldAt(panel) == index) {
    key = kKeyEnter;
  } else if (key == kMouseRightDown) {
    key = kKeyEsc;
  }
  int result = HandlerChain(panel, key);
  RedrawAfter(panel, index);
  return result;
}

// Edits the value of a one-line field until the text is one the type can
// hold; returns the key that ended the edit.
int EditOnce(Panel& panel, int index, int* offset, int* cursor, int* state) {
  PanelField& f = panel.fields[index];
  bool text = IsTextType(f.type);
  std::string start = f.value ? FormatValue(f.value, f.width, f.size, f.type, true) : std::string();
  if (f.Ansi() && text) start = Cp1251ToCp866(start);
  // Text types get at least their own size, grown to fit the start text and NUL. Other types edit
  // in a 64-byte buffer and are parsed back into the value.
  int size = text ? std::max<int>(f.size, static_cast<int>(start.size()) + 1) : kNumberBuffer;
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  // The buffer is one byte longer than size and zero-filled, so the copy, cut to size - 1, stays
  // NUL-ended.
  std::memcpy(buffer.data(), start.data(), std::min(start.size(), static_cast<size_t>(size - 1)));
  EditSpec spec{f.type, f.size, f.Hidden(), false};
  ConSetAttr(FieldAttr(panel, f, kElemFieldEdit));
  bool modified = false;
  for (;;) {
    // The flag is true only for kind 1, so kind 5 runs through the same editor with it false.
    int key = LineEdit(panel.x1 + f.x, panel.y1 + f.y, buffer.data(), offset, cursor, std::max<int>(f.width, 1), size,
                       state, nullptr, &spec, f.Kind() == kKindEdit, &modified);
    // An unchanged text or a field without a buffer ends the edit with no parse, leaving the value
    // as it was.
    if (!modified || !f.value) return key;
    std::string typed(buffer.data());
    if (f.Ansi() && text) typed = Cp866ToCp1251(typed);
    // On failure the loop re-enters LineEdit with the same buffer, offset, cursor and state, so
    // the typed text stays for correction.
    if (ParseValue(typed, f.value, f.size, f.type, f.size) == kParseOk) return key;
    BeepN(1);  // a text the type cannot hold does not leave the field
  }
}

int RunEdit(Panel& panel, int index) {
  PanelCall(panel, kEvFocus);
  // Kept across repeats, so a handler's kEvRepeat resumes editing where the cursor was.
  int offset = 0, cursor = 0, state = kEditUntouched;
  int result;
  do {
    uint8_t attr = ConGetAttr();
    int key = EditOnce(panel, index, &offset, &cursor, &state);
    ConSetAttr(attr);
    if (key == kMouseRightDown) key = kKeyEsc;
    result = HandlerChain(panel, key);
  } while (result == kEvRepeat && index < static_cast<int>(panel.fields.size()));
  RedrawAfter(panel, index);
  return result;
}

// Keys that end the edit before the widget sees them; Enter is among them, so Ctrl+Enter is how a
// line end gets into the text.
bool EndsMultiLine(int key) {
  switch (key) {
    case kKeyTab:
    case kKeyShiftTab:
    case kKeyEsc:
    case kKeyCtrlRight:
    case kKeyCtrlLeft:
    case kMouseRightDown:
    case kKeyF2:
    case kKeyF3:
    case kKeyF4:
    case kKeyCtrlA:
    case kKeyCtrlF:
    case kKeyF6:
    case kKeyEnter:
      return true;
    default:
      return false;
  }
}

int RunMultiLine(Panel& panel, int index) {
  PanelCall(panel, kEvFocus);
  PanelField& f = panel.fields[index];
  // The widget is created by the first drawing of the field, through the factory.
  if (!f.widget) PanelDrawField(panel, index, false);
  MultiLineWidget* widget = f.widget.get();
  int key = kKeyEsc;
  if (widget) {
    widget->SetColours(FieldAttr(panel, f, kElemField), FieldAttr(panel, f, kElemText),
                       FieldAttr(panel, f, kElemFieldEdit));
    widget->Draw();
    for (;;) {
      widget->ShowCursor();
      key = ReadKey();
      if (key == 0) continue;
      if (key == kKeyCtrlEnter) {
        // A widget that refuses Enter (read-only) ends the run, and the handler gets Ctrl+Enter.
        if (!widget->Key(kKeyEnter)) break;
        continue;
      }
      if (EndsMultiLine(key) || !widget->Key(key)) break;
    }
    ConSetCursorShape(kCursorHidden);
    // Only kind 4 with a text buffer writes back; kind 8 never changes the value.
    if (f.Kind() == kKindMemo && f.value && IsTextType(f.type) && f.size > 0) {
      std::string text = widget->Text();
      if (f.Ansi()) text = Cp866ToCp1251(text);
      // With size 10 the buffer holds 9 characters; a 12-character text beeps and keeps the first
      // 9.
      if (text.size() > static_cast<size_t>(f.size - 1)) BeepN(1);  // cut to the buffer
      size_t n = std::min(text.size(), static_cast<size_t>(f.size - 1));
      std::memcpy(f.value, text.data(), n);
      static_cast<char*>(f.value)[n] = '\0';
    }
  } else {
    key = ReadKey();
  }
  if (key == kMouseRightDown) key = kKeyEsc;
  int result = HandlerChain(panel, key);
  RedrawAfter(panel, index);
  return result;
}

// Clears the break flag without changing whether breaks are enabled (the
// flag can only be up while they are).
void ClearBreak() {
  // BreakEnable clears the pending flag; calling it only when pending leaves a disabled break
  // alone.
  if (BreakPending()) BreakEnable();
}

}  // namespace

int PanelRunField(Panel& panel) {
  // With no current field the key skips the handler and filters.
  if (!panel.Current()) return ReadKey();
  int index = panel.current;
  int cx, cy;
  int shape = ConGetCursor(&cx, &cy);
  // The old switch state is restored afterwards, so a run nested inside a handler does not change
  // the outer one.
  bool redraw = SetFieldRedraw(true);
  int result;
  switch (panel.fields[index].Kind()) {
    case kKindSelect:
    case kKindItem:
      result = RunSelect(panel, index);
      break;
    case kKindButton:
      result = RunButton(panel, index);
      break;
    case kKindEdit:
    case kKindView:
      result = RunEdit(panel, index);
      break;
    case kKindMemo:
    case kKindMemoView:
      result = RunMultiLine(panel, index);
      break;
    // Kind 6, kind 15 and unknown kinds read one key with no handler call.
    default:
      result = ReadKey();
      break;
  }
  SetFieldRedraw(redraw);
  ConSetCursorShape(shape);
  return result;
}

int PanelRun(Panel& panel) {
  std::vector<int> notes;  // kind 6 fields taken out of the route for this run
  for (int i = 0; i < static_cast<int>(panel.fields.size()); ++i) {
    PanelField& f = panel.fields[i];
    if (f.Kind() == kKindNote && f.InRoute()) {
      f.kind |= kKindOutOfRoute;
      notes.push_back(i);
    }
  }
  // The status row is kept here rather than in the window's save block: a
  // handler may close the window before the loop ends.
  int width = ConWidth(), row = ConHeight() - 1;
  // Saved before StatusShow so finish can put the row back as it was.
  std::vector<Cell> statusRow(static_cast<size_t>(std::max(width, 0)));
  if (width > 0) ConGetCells(0, row, width, statusRow.data());
  if (!panel.status.empty()) StatusShow(panel.status);
  // Run on every exit. Notes go back into route only if their index still exists, as a handler may
  // shrink the field list.
  auto finish = [&] {
    if (width > 0) ConPutCells(0, row, width, statusRow.data());
    PanelFreeWidgets(panel, false);
    for (int i : notes)
      if (i < static_cast<int>(panel.fields.size())) panel.fields[i].kind &= static_cast<uint8_t>(~kKindOutOfRoute);
    panel.running = false;
  };

  // A note chosen before the run cannot keep the cursor: the first field in
  // route takes it, or none.
  if (panel.Current() && !panel.Current()->InRoute()) {
    panel.current = -1;
    for (int i = 0; i < static_cast<int>(panel.fields.size()); ++i) {
      const PanelField& f = panel.fields[i];
      const PanelField* best = panel.Current();
      // Keeps the topmost, then leftmost field in route: with in-route fields at (x 5, y 3) and (x
      // 2, y 3), the second wins.
      if (f.InRoute() && (!best || f.y < best->y || (f.y == best->y && f.x < best->x))) panel.current = i;
    }
  }

  panel.running = true;
  // A refusal returns -1 without running the loop and without kEvStop.
  if (PanelCall(panel, kEvStart) == -kEvStop) {
    finish();
    return -1;
  }
  int result = 0;
  while (result >= 0) {
    if (!panel.Current()) {
      int key;
      // Event codes of 1000 and up are skipped; any other key closes with its negative, Esc giving
      // -27, while key 0 gives 0 and the loop goes on.
      do key = ReadKey();
      while (key >= 1000);
      result = -key;
    } else {
      result = PanelRunField(panel);
      if (result >= 0) PanelNavigate(panel, result);
    }
    // Cleared every pass so a break pressed during one field does not carry into the next.
    ClearBreak();
  }
  PanelCall(panel, kEvStop);
  finish();
  return result;
}

}  // namespace vel::tui
