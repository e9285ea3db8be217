/*
 * A panel is a dialog window built from fields, static texts and boxes, and buffers for generated
 * text are kept in the panel's pool. Building goes through PanelCreate or PanelInit, then
 * PanelAddField, PanelAddText, PanelAddBox and PanelBind. PanelOpen draws the window, boxes, texts
 * and fields and picks the first focused field; PanelExec opens the panel with saving, runs
 * PanelRun and closes it again. Focus follows the prev/next/up/down links that PanelRoute fills
 * from res::RouteFields, and PanelFocus asks the handler with kEvLeave before it moves. Codes pass
 * through the global key filters and the panel handler, which by default handles choices and maps
 * Esc.
 */
#include "tui/dialog/panel.h"

#include "tui/dialog/panel_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "base/codepage.h"
#include "res/payload.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// Fields and texts are each capped at this count, and adding past it returns -1.
constexpr size_t kMaxEntries = 255;
constexpr uint8_t kLineChar = 0xC4;    // ─: a text beginning with it is a separator
constexpr uint8_t kShadowRight = 0xDC;  // ▄
constexpr uint8_t kShadowBelow = 0xDF;  // ▀

// ApplyKeyFilters runs the slots in order; slot 0 starts out holding the F1 beep filter.
std::array<KeyFilterFn, kKeyFilterSlots> g_filters = {DefaultHelpFilter, nullptr, nullptr, nullptr};
// This global flag is swapped by SetFieldRedraw and read by FieldRedraw.
bool g_redraw = false;

int PanelColour(const Panel& panel) { return StyleColour(panel.style); }

// The value as the text shown by a field of kinds 1, 2, 3, 5 and 7 (CP866).
std::string DisplayText(const PanelField& f) {
  if (!f.value) return {};
  // Values are formatted to text first; Ansi text fields hold CP1251 and are converted to CP866
  // for the screen.
  std::string text = FormatValue(f.value, f.width, f.size, f.type, false);
  if (f.Ansi() && IsTextType(f.type)) text = Cp1251ToCp866(text);
  return text;
}

// The text of a multi-line field's value.
std::string MultiLineText(const PanelField& f) {
  if (!f.value || !IsTextType(f.type)) return {};
  const char* p = static_cast<const char*>(f.value);
  // With a positive size, the text stops at the first zero or after size bytes, whichever comes
  // first, so reading stays inside the buffer.
  std::string text = f.size > 0 ? std::string(p, strnlen(p, static_cast<size_t>(f.size))) : std::string(p);
  if (f.Ansi()) text = Cp1251ToCp866(text);
  return text;
}

void DrawButton(const Panel& panel, const PanelField& f, int x, int y, bool focused, bool pressed) {
  uint8_t face = FieldAttr(panel, f, focused ? kElemButtonFocus : kElemButton);
  uint8_t back = StyleAttr(PanelColour(panel), kElemWindow);
  // Keeping only the high nibble gives a black foreground on the window's background.
  uint8_t shadow = back & 0xF0;  // black on the window's background
  std::string text = DisplayText(f);
  ConSetAttr(face);
  // A pressed button is drawn one cell to the right with its shadow cells blanked in the window
  // colour. An unpressed button gets the half-block shadow to its right and below it.
  if (pressed) {
    PutMarkup(x + 1, y, text, f.width, HotKeyAttr(face, PanelColour(panel), f.styleOverride));
    ConFillCells(x, y, 1, MakeCell(' ', back));
    ConFillCells(x + 1, y + 1, f.width, MakeCell(' ', back));
  } else {
    PutMarkup(x, y, text, f.width, HotKeyAttr(face, PanelColour(panel), f.styleOverride));
    ConFillCells(x + f.width, y, 1, MakeCell(kShadowRight, shadow));
    ConFillCells(x + 1, y + 1, f.width, MakeCell(kShadowBelow, shadow));
  }
}

void DrawMultiLine(const Panel& panel, PanelField& f, int x, int y) {
  std::string text = MultiLineText(f);
  // The widget is made on the first draw and then kept; only the memo kind is editable. Later
  // draws move it and reload its text only when the value differs, so the cursor and scroll
  // survive while the value is unchanged.
  if (!f.widget) {
    f.widget.widget = MakeMultiLine(x, y, f.width, f.height, text, f.Kind() == kKindMemo);
    // If the widget cannot be made, the field is left undrawn.
    if (!f.widget) return;
  } else {
    f.widget.get()->Move(x, y);
    if (f.widget.get()->Text() != text) f.widget.get()->SetText(text);
  }
  uint8_t attr = FieldAttr(panel, f, kElemField);
  f.widget.get()->SetColours(attr, attr, attr);
  f.widget.get()->Draw();
}

void DrawRow(const Panel& panel, const PanelField& f, int x, int y) {
  uint8_t text = FieldAttr(panel, f, kElemText);
  uint8_t mark = FieldAttr(panel, f, kElemItem);
  ConSetAttr(text);
  PutMarkup(x, y, DisplayText(f), f.width, text);
  for (auto [start, width] : f.marks) {
    // Each mark (start, width) is clipped to the field width before it is recoloured; start -2
    // with width 5 in a 10-cell field recolours cells 0..2.
    int from = std::max<int>(start, 0), to = std::min<int>(start + width, f.width);
    if (to > from) ConFillAttr(x + from, y, to - from, mark);
  }
}

}  // namespace

const char* PanelField::Text() const {
  // Gives "" rather than null for a missing value or a non-text type.
  return value && IsTextType(type) ? static_cast<const char*>(value) : "";
}

// ---- building ----

void PanelInit(Panel& panel, uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2, int help,
               int firstField) {
  panel.style = style;
  panel.x1 = x1, panel.y1 = y1, panel.x2 = x2, panel.y2 = y2;
  panel.help = help;
  panel.firstField = firstField;
  panel.fields.clear();
  panel.texts.clear();
  // The reserve counts are clamped to 0..255, the same as the entry cap; current -1 means no field
  // has focus.
  panel.fields.reserve(static_cast<size_t>(std::clamp(fieldCount, 0, 255)));
  panel.texts.reserve(static_cast<size_t>(std::clamp(textCount, 0, 255)));
  panel.current = -1;
}

std::unique_ptr<Panel> PanelCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                   int help, int firstField, int poolSize) {
  // An allocation failure is reported through OutOfMemory and gives nullptr.
  try {
    auto panel = std::make_unique<Panel>();
    PanelInit(*panel, style, fieldCount, textCount, x1, y1, x2, y2, help, firstField);
    if (poolSize > 0) panel->pool.reserve(static_cast<size_t>(std::min(fieldCount, 255)));
    return panel;
  } catch (const std::bad_alloc&) {
    OutOfMemory();
    return nullptr;
  }
}

std::unique_ptr<Panel> PanelCreate(uint32_t style, int fieldCount, int textCount, int x1, int y1, int x2, int y2,
                                   int help, int firstField, PanelHandler handler, void* owner,
                                   std::string_view status, std::string_view title) {
  auto panel = PanelCreate(style, fieldCount, textCount, x1, y1, x2, y2, help, firstField);
  // The long form fills in the handler, owner, status and title after the plain PanelCreate, and
  // passes its nullptr through.
  if (!panel) return nullptr;
  panel->handler = std::move(handler);
  panel->owner = owner;
  panel->status = status;
  panel->title = title;
  return panel;
}

int PanelAddField(Panel& panel, int kind, uint32_t styleOverride, int type, void* value, int size, int x, int y,
                  int width, int height, int prev, int next, int up, int down, int help) {
  // Kind and type are stored in 8 bits, and positions, sizes and links in 16 bits. The returned
  // index is the number other fields use in their links.
  if (panel.fields.size() >= kMaxEntries) return -1;
  PanelField f;
  f.kind = static_cast<uint8_t>(kind);
  f.styleOverride = styleOverride;
  f.type = static_cast<uint8_t>(type);
  f.value = value;
  f.size = size;
  f.x = static_cast<int16_t>(x), f.y = static_cast<int16_t>(y);
  f.width = static_cast<int16_t>(width), f.height = static_cast<int16_t>(height);
  f.prev = static_cast<int16_t>(prev), f.next = static_cast<int16_t>(next);
  f.up = static_cast<int16_t>(up), f.down = static_cast<int16_t>(down);
  f.help = help;
  panel.fields.push_back(std::move(f));
  return static_cast<int>(panel.fields.size()) - 1;
}

int PanelAddText(Panel& panel, uint32_t styleOverride, std::string_view text, int x, int y) {
  if (panel.texts.size() >= kMaxEntries) return -1;
  PanelText t;
  t.styleOverride = styleOverride;
  t.text = text;
  t.x = static_cast<int16_t>(x), t.y = static_cast<int16_t>(y);
  panel.texts.push_back(std::move(t));
  return static_cast<int>(panel.texts.size()) - 1;
}

int PanelAddBox(Panel& panel, uint32_t styleOverride, int x, int y, int width, int height, int frame) {
  if (panel.texts.size() >= kMaxEntries) return -1;
  PanelText t;
  t.styleOverride = styleOverride;
  t.box = true;
  t.x = static_cast<int16_t>(x), t.y = static_cast<int16_t>(y);
  t.width = static_cast<int16_t>(width), t.height = static_cast<int16_t>(height);
  t.frame = static_cast<int16_t>(frame);
  panel.texts.push_back(std::move(t));
  return static_cast<int>(panel.texts.size()) - 1;
}

char* PanelPoolBuffer(Panel& panel, size_t size, std::string_view text) {
  size = std::max<size_t>(size, 1);
  auto buffer = std::make_unique<char[]>(size);  // zeroed
  // The zeroed buffer receives at most size - 1 bytes, so it always ends in a zero; size 5 with "[
  // ] Ok" keeps "[ ] ". The pool owns the buffer as long as the panel exists.
  if (!text.empty()) std::memcpy(buffer.get(), text.data(), std::min(text.size(), size - 1));
  panel.pool.push_back(std::move(buffer));
  return panel.pool.back().get();
}

void PanelBind(Panel& panel, PanelHandler handler, void* owner, const char* status, const char* title,
               std::initializer_list<void*> values) {
  PanelBind(panel, std::move(handler), owner, status, title, std::vector<void*>(values));
}

void PanelBind(Panel& panel, PanelHandler handler, void* owner, const char* status, const char* title,
               const std::vector<void*>& values) {
  panel.handler = std::move(handler);
  panel.owner = owner;
  // A null status or title keeps the one already set. Values bind by field index, and null entries
  // or entries past the last field are ignored.
  if (status) panel.status = status;
  if (title) panel.title = title;
  for (size_t i = 0; i < values.size() && i < panel.fields.size(); ++i)
    if (values[i]) panel.fields[i].value = values[i];
}

// ---- drawing ----

uint8_t FieldAttr(const Panel& panel, const PanelField& field, int element) {
  return StyleAttr(PanelColour(panel), element, field.styleOverride);
}

void PanelDrawField(Panel& panel, int index, bool focused) {
  if (index < 0 || index >= static_cast<int>(panel.fields.size())) return;
  PanelField& f = panel.fields[index];
  // Field positions are relative to the panel's top-left corner.
  int x = panel.x1 + f.x, y = panel.y1 + f.y;
  // The attribute is saved and restored so that drawing a field does not change the attribute
  // later ConPutText calls use.
  uint8_t saved = ConGetAttr();
  switch (f.Kind()) {
    case kKindEdit:
    case kKindView: {
      ConSetAttr(FieldAttr(panel, f, kElemField));
      std::string text = DisplayText(f);
      // A hidden field shows HiddenText of the same length in place of its value.
      if (f.Hidden()) text = HiddenText(text.size());
      PutScrolledText(x, y, text, f.width, 0);
      break;
    }
    case kKindSelect:
    case kKindItem: {
      uint8_t attr = FieldAttr(panel, f, focused ? kElemItemFocus : kElemItem);
      ConSetAttr(attr);
      std::string text = DisplayText(f);
      // Hot-key markup is applied only to string values that contain '~' or start with the
      // separator character; any other text is drawn wholly in the item attribute.
      bool markup = f.type == kFtString && (text.find('~') != std::string::npos ||
                                            (!text.empty() && static_cast<uint8_t>(text[0]) == kLineChar));
      PutMarkup(x, y, text, f.width, markup ? HotKeyAttr(attr, PanelColour(panel), f.styleOverride) : attr);
      break;
    }
    case kKindButton:
      DrawButton(panel, f, x, y, focused, false);
      break;
    case kKindMemo:
    case kKindNote:
    case kKindMemoView:
      DrawMultiLine(panel, f, x, y);
      break;
    case kKindRow:
      DrawRow(panel, f, x, y);
      break;
    default:
      break;
  }
  ConSetAttr(saved);
}

void PanelDrawButton(Panel& panel, int index, bool focused, bool pressed) {
  if (index < 0 || index >= static_cast<int>(panel.fields.size())) return;
  PanelField& f = panel.fields[index];
  uint8_t saved = ConGetAttr();
  DrawButton(panel, f, panel.x1 + f.x, panel.y1 + f.y, focused, pressed);
  ConSetAttr(saved);
}

void PanelDrawFields(Panel& panel) {
  // Only the current field is drawn focused, and only while the panel is running.
  for (int i = 0; i < static_cast<int>(panel.fields.size()); ++i)
    PanelDrawField(panel, i, panel.running && i == panel.current);
}

int PanelOpen(Panel& panel, int mode) {
  // If DrawWindow fails, PanelOpen returns -1 without drawing anything.
  if (DrawWindow(panel, mode) < 0) return -1;
  int colour = PanelColour(panel);
  uint8_t saved = ConGetAttr();
  // Boxes are drawn in a first pass, so texts placed on their frames are drawn over them.
  for (const PanelText& t : panel.texts) {
    if (!t.box) continue;
    int x = panel.x1 + t.x, y = panel.y1 + t.y;
    DrawBox(x, y, x + t.width - 1, y + t.height - 1, StyleAttr(colour, kElemWindow, t.styleOverride), t.frame);
  }
  for (const PanelText& t : panel.texts) {
    if (t.box) continue;
    ConSetAttr(StyleAttr(colour, kElemText, t.styleOverride));
    ConPutText(panel.x1 + t.x, panel.y1 + t.y, t.text.c_str());
  }
  ConSetAttr(saved);
  // shown is set before the fields are drawn; PanelSyncChoices redraws only while it is true.
  panel.shown = true;
  PanelDrawFields(panel);
  int count = static_cast<int>(panel.fields.size());
  // A firstField below kFirstByRoute names the field directly, and an index out of range gives -1.
  // Otherwise kPanelSimpleFirst picks the routed non-note field with the lowest index, and without
  // that flag PanelRoute picks the top-left routed field and also fills in the links.
  if (panel.firstField < kFirstByRoute) {
    panel.current = panel.firstField < count ? panel.firstField : -1;
  } else if (panel.flags & kPanelSimpleFirst) {
    panel.current = -1;
    for (int i = 0; i < count && panel.current < 0; ++i)
      if (panel.fields[i].InRoute() && panel.fields[i].Kind() != kKindNote) panel.current = i;
  } else {
    panel.current = PanelRoute(panel.fields);
  }
  return 0;
}

void PanelFreeWidgets(Panel& panel, bool notes) {
  for (PanelField& f : panel.fields) {
    int kind = f.Kind();
    // Note widgets are freed only when notes is true, as PanelClose passes it.
    if (kind == kKindMemo || kind == kKindMemoView || (notes && kind == kKindNote)) f.widget.widget.reset();
  }
}

void PanelClose(Panel& panel) {
  PanelFreeWidgets(panel, true);
  CloseWindow(panel);
  panel.shown = false;
}

void PanelFree(std::unique_ptr<Panel> panel) {
  if (panel) PanelClose(*panel);
}

int PanelExec(Panel& panel) {
  // A panel that cannot be opened returns 0 without being run.
  if (PanelOpen(panel, kDrawSave) < 0) return 0;
  int result = PanelRun(panel);
  PanelClose(panel);
  return result;
}

// ---- routing and focus ----

int PanelRoute(std::vector<PanelField>& fields) {
  // Only each field's kind and its position, clamped to 0..255, go into the records for
  // res::RouteFields.
  std::vector<res::PanelField> route(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    route[i].kind = fields[i].kind;
    route[i].x = static_cast<uint8_t>(std::clamp<int>(fields[i].x, 0, 255));
    route[i].y = static_cast<uint8_t>(std::clamp<int>(fields[i].y, 0, 255));
  }
  res::RouteFields(&route);
  int first = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    PanelField& f = fields[i];
    if (!f.InRoute()) continue;
    // Links are copied back only for fields in the route. The first field is the routed one with
    // the smallest y, and on a tie the smallest x.
    f.prev = route[i].prev, f.next = route[i].next, f.up = route[i].up, f.down = route[i].down;
    if (first < 0 || route[i].y < route[first].y || (route[i].y == route[first].y && route[i].x < route[first].x))
      first = static_cast<int>(i);
  }
  return first;
}

int PanelFocus(Panel& panel, int index, int direction) {
  int count = static_cast<int>(panel.fields.size());
  // An out-of-range index or the current field returns 0 before the handler is asked.
  if (index < 0 || index >= count || index == panel.current) return 0;
  int answer = PanelCall(panel, kEvLeave);
  // Answering kEvLeave with kEvStop or kEvRepeat keeps focus where it is.
  if (answer == kEvStop || answer == kEvRepeat) return 0;
  int target = index;
  // A target outside the route is passed over by following its link in the given direction (-2
  // prev, -1 up, 1 down, otherwise next). Direction 0, a bad link, a link back to the current
  // field or more steps than there are fields gives 0, after kEvLeave was already sent.
  for (int steps = 0; !panel.fields[target].InRoute(); ++steps) {
    if (direction == 0 || steps >= count) return 0;
    const PanelField& f = panel.fields[target];
    int link = direction == -2 ? f.prev : direction == -1 ? f.up : direction == 1 ? f.down : f.next;
    if (link < 0 || link >= count || link == panel.current) return 0;
    target = link;
  }
  panel.current = target;
  return 1;
}

bool PanelNavigate(Panel& panel, int key, bool upDown) {
  PanelField* f = panel.Current();
  if (!f) return false;
  // The result is true only when focus actually moved; Up and Down move it only when upDown is
  // set.
  switch (key) {
    case kKeyTab:
    case kKeyEnter:
    case kKeyRight:
    case kKeyCtrlRight:
      return PanelFocus(panel, f->next, 2) == 1;
    case kKeyShiftTab:
    case kKeyLeft:
    case kKeyCtrlLeft:
      return PanelFocus(panel, f->prev, -2) == 1;
    case kMouseLeftDown: {
      int at = FieldAt(panel);
      return at >= 0 && PanelFocus(panel, at, 0) == 1;
    }
    case kKeyUp:
      return upDown && PanelFocus(panel, f->up, -1) == 1;
    case kKeyDown:
      return upDown && PanelFocus(panel, f->down, 1) == 1;
    default:
      return false;
  }
}

int FieldAtPoint(const Panel& panel, int x, int y) {
  for (int i = 0; i < static_cast<int>(panel.fields.size()); ++i) {
    const PanelField& f = panel.fields[i];
    int fx = panel.x1 + f.x, fy = panel.y1 + f.y;
    // A width or height of zero or less counts as one cell; where fields overlap, the lowest index
    // wins.
    if (x >= fx && x < fx + std::max<int>(f.width, 1) && y >= fy && y < fy + std::max<int>(f.height, 1)) return i;
  }
  return -1;
}

int FieldAt(const Panel& panel) {
  const LastEvent& e = KbdLastEvent();
  return FieldAtPoint(panel, e.mouseX, e.mouseY);
}

// ---- handlers and filters ----

int PanelCall(Panel& panel, int code) {
  // A panel without a handler uses DefaultPanelHandler.
  return panel.handler ? panel.handler(panel, code) : DefaultPanelHandler(panel, code);
}

int DefaultPanelHandler(Panel& panel, int code) {
  if (!panel.choices.empty()) code = PanelChoiceKey(panel, code);
  // After choice handling, Esc becomes -kKeyEsc and every other code comes back as it is.
  return code == kKeyEsc ? -kKeyEsc : code;
}

KeyFilterFn SetKeyFilter(int slot, KeyFilterFn filter) {
  if (slot < 0 || slot >= kKeyFilterSlots) return nullptr;
  // Returns the filter that was in the slot; an invalid slot changes nothing and returns nullptr.
  return std::exchange(g_filters[slot], filter);
}

KeyFilterFn GetKeyFilter(int slot) { return slot >= 0 && slot < kKeyFilterSlots ? g_filters[slot] : nullptr; }

int ApplyKeyFilters(Panel& panel, int code) {
  // noFilters skips every slot. Each filter receives the result of the one before, so it can
  // change or replace the code that later slots see.
  if (panel.noFilters) return code;
  for (KeyFilterFn filter : g_filters)
    if (filter) code = filter(panel, code);
  return code;
}

int DefaultHelpFilter(Panel&, int code) {
  // F1 only beeps twice, and the code is passed on unchanged.
  if (code == kKeyF1) BeepN(2);
  return code;
}

bool SetFieldRedraw(bool on) { return std::exchange(g_redraw, on); }
bool FieldRedraw() { return g_redraw; }

}  // namespace vel::tui
