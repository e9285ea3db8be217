// The one-line editor that edit fields run: a text edited in place in a
// window of `width` cells on one screen row, with horizontal scrolling, the
// global insert mode, and the check of the field's type after every change.
#pragma once

#include "tui/fields/field_value.h"

namespace vel::tui {

// The global insert mode of edit fields and multi-line widgets: 0 overwrite
// (the start), 1 insert. The setter returns the old mode. Once the mode has
// been set, closing windows give a visible cursor its shape
// (SetInsertCursorSource of tui/window.h).
int InsertMode();
int SetInsertMode(int mode);
// The cursor shape of a mode: normal (0x0607) in overwrite, large (0x0106) in insert.
int InsertModeCursor(int mode);

// What a field has been through in the editor.
enum : int { kEditUntouched = 0, kEditMoved = 1, kEditChanged = 2 };

// A hook called after every key the editor took (not the key that ends the
// edit) with the text as it was before the key, the text now and the key. A
// positive result goes on; otherwise the text before the key comes back, and
// a negative result ends the edit (the key is returned) while 0 makes the
// field read-only for the rest of the call. Returns the old hook.
using LineEditHook = int (*)(const char* before, char* text, int key);
LineEditHook SetLineEditHook(LineEditHook hook);

// Edits `text` (a buffer of `size` bytes, at most size - 1 characters) in
// `width` cells at (x, y) in the current attribute and returns the key that
// ended the edit. `offset` is the first character shown, `cursor` the
// cursor's character; both, `state` (kEdit*) and `insertMode` (null: the
// global mode) are read and handed back. `field` (may be null: plain text)
// gives the check after each change and hidden input. `modified` (may be
// null) is set when the text changed; a changed text whose check is not
// kCheckValid cannot be left.
//
// Keys: Left, Right, Home, End; Ins toggles the insert mode; Del and
// Backspace delete (Backspace at the start ends the edit); Ctrl+A takes the
// next key as a character; characters 32..255 are typed (the first one into
// an untouched field replaces the whole text; a full buffer beeps; a change
// the check refuses is undone with a beep); with field->wordMoves Ctrl+Left
// and Ctrl+Right move by words. Every other key ends the edit. A read-only
// field (`editable` false) takes the moves only. The cursor is hidden on return.
int LineEdit(int x, int y, char* text, int* offset, int* cursor, int width, int size, int* state, int* insertMode,
             const EditSpec* field, bool editable, bool* modified);

}  // namespace vel::tui
