// Panels: the toolkit's dialogs. A panel is a window (window.h) holding
// static texts, filled boxes and fields, run by an event loop that talks to
// an event handler supplied by the panel's owner.
//
// Panels are built in code (PanelCreate, PanelAdd*) or loaded from a PANEL
// resource (LoadPanel); owners attach their value buffers with PanelBind.
// Life of a panel: built or loaded -> opened (drawn, screen saved) -> run
// any number of times -> closed (screen restored) -> freed.
//
// The handler protocol. The loop calls handler(panel, code) with key codes
// (keyboard.h) and with the events below; a result >= 0 is a key for the
// loop (navigation keys move the cursor, anything else is ignored), a
// negative result closes the panel with its absolute value. The default
// handler closes with 27 on Esc and returns every other code unchanged.
//
// Every result of a field's handler passes the four global key filters
// (help, calculator, heap box, server message) unless the panel's noFilters
// is set.
//
// Scrolling lists derive from Panel; menus are panels whose handler is the
// menu's and whose owner is the item list.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/fields/field_value.h"
#include "tui/window.h"

namespace vel::res {
struct Panel;
class Library;
}  // namespace vel::res

namespace vel::tui {

struct Panel;

// ---- event codes (besides the key codes of keyboard.h) ----

enum PanelEvent : int {
  kEvRepeat = 256,         // from a handler on a field: edit the same field again; refuses 525
  kEvFocus = 512,          // a field takes control (panel.current is that field)
  kEvStart = 522,          // the panel is about to run; -523 refuses the run
  kEvStop = 523,           // the panel has stopped; as a result of 525: refuse the move
  kEvLeave = 525,          // may the cursor leave the current field? 523 or 256: no
  kEvServerMessage = 1003  // a server message is waiting
};

// Keys the loop navigates with (codes of keyboard.h and a few more).
enum PanelKey : int {
  kKeyTab = 9,
  kKeySpace = 32,
  kKeyShiftTab = 271,
  kKeyCtrlLeft = 371,
  kKeyCtrlRight = 372,
  kKeyShiftF1 = 340,
  kKeyCtrlF1 = 350,
  kKeyAltEquals = 387,
};

// ---- field kinds ----

enum PanelFieldKind : int {
  kKindEdit = 1,       // one-line edit field (line editor)
  kKindSelect = 2,     // selectable text; keys go to the handler
  kKindButton = 3,     // button with a shadow
  kKindMemo = 4,       // multi-line edit field
  kKindView = 5,       // one-line field with a cursor, read-only
  kKindNote = 6,       // multi-line text, out of route while the panel runs
  kKindItem = 7,       // as kind 2
  kKindMemoView = 8,   // multi-line field with a cursor, read-only
  kKindRow = 15,       // a row of a scrolling panel with marked columns
  kKindMask = 0x0F,
  kKindOutOfRoute = 0x10,  // the cursor never stops on the field
};

// Field attributes.
inline constexpr uint32_t kAttrHidden = 1u << 19;  // hidden input (shown through the mask)
inline constexpr uint32_t kAttrAnsi = 1u << 31;    // the value text is in the ANSI code page (1251)

// Panel flags (Window::flags): bit 15 no shadow (kWindowNoShadow), bit 13
// the first field is the first in route that is not of kind 6 (instead of
// the routing's first). Other bits are kept unchanged.
inline constexpr uint32_t kPanelSimpleFirst = 1u << 13;

// firstField value: the first field is chosen by the rules above.
inline constexpr int kFirstByRoute = 255;

// ---- multi-line widget ----

// What kinds 4, 6 and 8 need of a multi-line text view: a text shown in a
// rectangle, a cursor moved by keys, editing for kind 4. The panel creates
// one on first drawing through the factory (SetMultiLineFactory), feeds it
// keys while the field runs and takes the text back. Texts use CR LF line
// ends (CR LF, LF CR, a lone CR or LF are each read as one line end).
class MultiLineWidget {
 public:
  virtual ~MultiLineWidget() = default;
  // Colours: the text, the block (marked text) and the cursor line/cell.
  virtual void SetColours(uint8_t text, uint8_t block, uint8_t cursor) = 0;
  // Draws the visible part of the text.
  virtual void Draw() = 0;
  // Places the visible cursor (shape of the global insert mode) at the cursor.
  virtual void ShowCursor() = 0;
  // Handles one key; false when the widget does not handle it. Read-only
  // widgets take the moves only.
  virtual bool Key(int key) = 0;
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
  virtual void Move(int x, int y) = 0;  // new top-left corner on the screen
};

// Makes a widget over the screen rectangle (x, y, width, height) holding
// `text`; `editable` false gives a read-only one.
using MultiLineFactory = std::unique_ptr<MultiLineWidget> (*)(int x, int y, int width, int height,
                                                               std::string_view text, bool editable);
// Installs a factory (null: the built-in small widget); returns the old one.
MultiLineFactory SetMultiLineFactory(MultiLineFactory factory);
// The built-in widget.
std::unique_ptr<MultiLineWidget> MakeSimpleMultiLine(int x, int y, int width, int height, std::string_view text,
                                                     bool editable);

// Holds a field's widget while the panel runs. Copies are empty (a copied
// field gets its own widget on its first drawing).
class WidgetSlot {
 public:
  WidgetSlot() = default;
  WidgetSlot(const WidgetSlot&) {}
  WidgetSlot& operator=(const WidgetSlot&) {
    widget.reset();
    return *this;
  }
  WidgetSlot(WidgetSlot&&) = default;
  WidgetSlot& operator=(WidgetSlot&&) = default;
  MultiLineWidget* get() const { return widget.get(); }
  explicit operator bool() const { return widget != nullptr; }
  std::unique_ptr<MultiLineWidget> widget;
};

// ---- records ----

// One field. Coordinates are relative to the window's top-left corner (to
// the row for scrolling panels). `value` points at the owner's buffer (or
// the panel's pool for loaded panels): a NUL-ended text of `size` bytes for
// the text types, else the value in its machine form with `size` decimals
// (field_value.h). Links are field indices (PanelRoute computes them).
struct PanelField {
  uint8_t kind = kKindEdit;  // bits 0-3 kind, bit 4 out of route
  uint32_t styleOverride = 0;
  uint8_t type = kFtString;
  void* value = nullptr;
  int32_t size = 0;
  int16_t x = 0, y = 0, width = 1, height = 1;
  int16_t prev = 0, next = 0, up = 0, down = 0;
  int32_t help = 0;
  uint32_t attributes = 0;
  std::string name;   // extended resources
  std::string textB;  // extended resources
  uint16_t extra = 0;
  WidgetSlot widget;  // kinds 4, 6, 8 while drawn
  // Kind 15: column ranges (start, width; relative to the field) drawn in
  // element 7 over the row text; the scrolling list sets them.
  std::vector<std::pair<int16_t, int16_t>> marks;

  int Kind() const { return kind & kKindMask; }
  bool InRoute() const { return !(kind & kKindOutOfRoute); }
  bool Hidden() const { return (attributes & kAttrHidden) != 0; }
  bool Ansi() const { return (attributes & kAttrAnsi) != 0; }
  // The value as a text (type 7 and the other text types); "" without one.
  const char* Text() const;
};

// A static text or a filled box; coordinates relative to the window.
struct PanelText {
  uint32_t styleOverride = 0;
  bool box = false;
  std::string text;  // texts: CP866, `~` is no marker here
  int16_t x = 0, y = 0;
  int16_t width = 0, height = 0;  // boxes
  int16_t frame = 0;              // boxes: frame kind, 0 = only filled
};

using PanelHandler = std::function<int(Panel&, int code)>;

// Check boxes and radio buttons bound to kind-2 fields (see PanelAddCheck).
struct PanelChoice {
  int field = -1;
  int* value = nullptr;
  int choice = -1;  // radio: the value this button stands for; -1: a check box
};

// The panel record. The window part (style, rectangle, title, status text,
// flags, saved screen) is the Window base. Scrolling lists derive from it.
struct Panel : Window {
  Panel() = default;
  Panel(Panel&&) = default;
  Panel& operator=(Panel&&) = default;
  virtual ~Panel() = default;

  std::vector<PanelField> fields;  // at most 255
  std::vector<PanelText> texts;    // texts and boxes in drawing order (at most 255)
  PanelHandler handler;            // empty: the default handler
  int32_t help = 0;                // help topic of the panel
  void* owner = nullptr;           // owner's data (menus: the item list)
  int firstField = kFirstByRoute;  // field focused at start
  int current = -1;                // the focused field, -1 when none can take the cursor
  uint32_t noFilters = 0;          // non-zero: the global key filters are not applied
  std::string status2;             // second status text (extended resources)

  // Values of loaded panels and choice texts live here; fields point into it.
  std::vector<std::unique_ptr<char[]>> pool;
  std::vector<PanelChoice> choices;
  bool shown = false;    // drawn by PanelOpen and not closed since
  bool running = false;  // inside PanelRun

  PanelField* Current() { return current >= 0 && current < static_cast<int>(fields.size()) ? &fields[current] : nullptr; }
};

// ---- building ----

// Sets up `panel` (a Panel or a derived record) as PanelCreate does:
// fields and texts emptied with room for the counts.
void PanelInit(Panel& panel, uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2, int help,
               int firstField);

// A new panel; null after showing the out-of-memory status when it cannot
// be allocated. `poolSize` is a hint for the value pool.
std::unique_ptr<Panel> PanelCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                   int help, int firstField, int poolSize = 0);
// The same, also setting handler, owner, status text and title.
std::unique_ptr<Panel> PanelCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                   int help, int firstField, PanelHandler handler, void* owner,
                                   std::string_view status, std::string_view title);

// Append a field, a text or a box; each returns its index, or -1 when the
// panel has 255 of them already.
int PanelAddField(Panel& panel, int kind, uint32_t styleOverride, int type, void* value, int size, int x, int y,
                  int width, int height, int prev, int next, int up, int down, int help);
int PanelAddText(Panel& panel, uint32_t styleOverride, std::string_view text, int x, int y);
int PanelAddBox(Panel& panel, uint32_t styleOverride, int x, int y, int width, int height, int frame);

// A zeroed buffer of `size` bytes (at least 1) owned by the panel, holding
// `text` (cut to size - 1 bytes) when given.
char* PanelPoolBuffer(Panel& panel, size_t size, std::string_view text = {});

// Sets the handler and the owner, the status text and the title when they
// are not null, then the value pointers of the fields in field order from
// `values` (a null entry leaves that field's value; extra entries are ignored).
void PanelBind(Panel& panel, PanelHandler handler, void* owner, const char* status, const char* title,
               std::initializer_list<void*> values = {});
void PanelBind(Panel& panel, PanelHandler handler, void* owner, const char* status, const char* title,
               const std::vector<void*>& values);

// ---- check boxes and radio buttons ----
//
// They are kind-2 fields of type 7 whose value is a panel-owned text: "[X] "
// or "[ ] " (check box), "(*) " or "( ) " (radio button; the star is the
// CP866 bullet 0x07), then the label. The owner's int holds the state: a check box 0 or 1, a radio
// group (the buttons sharing one int) the `choice` of the button that is on.
// Space, Enter or a left press on the field toggles it; PanelChoiceKey does
// that and is called by the default handler, and owners with a handler of
// their own call it first: `code = PanelChoiceKey(panel, code);` (it returns
// 0 for a key it consumed).
int PanelAddCheck(Panel& panel, int x, int y, std::string_view label, int* value, int help = 0);
int PanelAddRadio(Panel& panel, int x, int y, std::string_view label, int* value, int choice, int help = 0);
int PanelChoiceKey(Panel& panel, int code);
// Rewrites the choice texts from the owners' ints and redraws them when the
// panel is open.
void PanelSyncChoices(Panel& panel);

// ---- resources ----

// A panel built from a PANEL resource (texts whose skip flag is set are not
// loaded; each field gets a pool buffer holding its value text: `size` bytes
// for the text types, the value parsed from the text otherwise).
std::unique_ptr<Panel> LoadPanel(const res::Panel& source);
// Reads the PANEL resource `name` from `lib` (null: not open). On failure the resource error
// hook is called with the name and the library's error code, `error` (may
// be null) gets the code, and the result is null.
std::unique_ptr<Panel> LoadPanel(res::Library* lib, std::string_view name, int* error = nullptr);

// Called when a resource cannot be loaded; the message layer installs the
// error box. The default beeps. Returns the old hook.
using ResourceErrorFn = void (*)(std::string_view name, int error);
ResourceErrorFn SetResourceErrorHook(ResourceErrorFn hook);
void ResourceError(std::string_view name, int error);

// ---- drawing ----

// Draws the window with `mode` (DrawWindow), the boxes, the texts and all
// fields, and chooses the current field: firstField when below 255; else
// with kPanelSimpleFirst the first field in route not of kind 6; else the
// first of PanelRoute, which then also recomputes the links of the fields in
// route. Returns 0, or -1 when the window cannot be drawn.
int PanelOpen(Panel& panel, int mode);
// Redraws every field (the current one focused while the panel runs).
void PanelDrawFields(Panel& panel);
// Draws one field, focused or not.
void PanelDrawField(Panel& panel, int index, bool focused = false);
// Attribute of `element` in the field's style (its override, else the panel's).
uint8_t FieldAttr(const Panel& panel, const PanelField& field, int element);

// ---- running ----

// The event loop; returns the negative closing code.
int PanelRun(Panel& panel);
// PanelOpen with saving, PanelRun, PanelClose; the loop's result, or 0 when
// the window cannot be opened.
int PanelExec(Panel& panel);
// Frees the widgets of multi-line fields and closes the window.
void PanelClose(Panel& panel);
// Closes and frees.
void PanelFree(std::unique_ptr<Panel> panel);

// Runs the current field once and returns what its handler chain (handler,
// then the key filters) returned; a key read when there is no current field.
int PanelRunField(Panel& panel);
// One navigation step of the loop with `key`: Tab, Enter, Right, Ctrl+Right
// to next; Shift+Tab, Left, Ctrl+Left to prev; a left press to the field
// under the mouse; otherwise (when `upDown`) Up and Down. True when the
// cursor moved.
bool PanelNavigate(Panel& panel, int key, bool upDown = true);

// Computes the links of every field in route (reading order: by row, then
// column; wrapping) and returns the index of the first field in reading
// order, or -1 when none is in route. Links of fields out of route stay.
int PanelRoute(std::vector<PanelField>& fields);
inline int PanelRoute(Panel& panel) { return PanelRoute(panel.fields); }

// Moves the cursor to `index` after asking the handler with 525 (523 or
// 256 refuse); out-of-route targets are passed by following the link of
// `direction` (-2 prev, -1 up, 1 down, 2 next, 0 none). Returns 1 when the
// cursor moved. Nothing is drawn: the field runners redraw the field they
// ran (see the redraw switch) and draw the new one when they run it.
int PanelFocus(Panel& panel, int index, int direction);

// The field under the mouse (KbdLastEvent) or under (x, y); -1 for none.
int FieldAt(const Panel& panel);
int FieldAtPoint(const Panel& panel, int x, int y);

// Calls the panel's handler (or the default one) with `code`.
int PanelCall(Panel& panel, int code);
// Closes with 27 on Esc, toggles check boxes and radio buttons, returns
// any other code unchanged.
int DefaultPanelHandler(Panel& panel, int code);

// ---- global key filters ----

enum KeyFilterSlot : int { kFilterHelp = 0, kFilterCalculator = 1, kFilterHeap = 2, kFilterServer = 3 };
inline constexpr int kKeyFilterSlots = 4;
using KeyFilterFn = int (*)(Panel& panel, int code);
// Installs a filter into a slot (null empties it); returns the old one.
KeyFilterFn SetKeyFilter(int slot, KeyFilterFn filter);
KeyFilterFn GetKeyFilter(int slot);
// Applies the filled slots in order unless the panel's noFilters is set.
int ApplyKeyFilters(Panel& panel, int code);
// The filter the help slot starts with: beeps twice on F1 (no help viewer
// yet) and passes F1 on.
int DefaultHelpFilter(Panel& panel, int code);

// ---- redraw switch ----
//
// Set by the field runners while a field runs; the macro dialog layer clears
// it when its code redraws the field itself. When set, a field is redrawn in
// its normal colours after its handler returned.
bool SetFieldRedraw(bool on);  // returns the old state
bool FieldRedraw();

}  // namespace vel::tui
