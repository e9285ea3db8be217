/*
 * Turns platform input events into integer key codes for the toolkit. Key events go through one of
 * three layout tables chosen by table_, an optional layout switch key read from settings, and an
 * Alt+keypad decimal entry. Mouse events go through a small state machine on the held button,
 * which also drives timed auto-repeat. WaitEvent loops over flushing the console, waiting with a
 * timeout derived from repeatDelay_ and maxWait_, translating, and calling the idle hooks until a
 * code results. ReadKey serves the single pending key first, then the 64-entry type-ahead ring,
 * then WaitEvent. The free Kbd* functions forward to the keyboard set by KeyboardAttach.
 */
#include "tui/keyboard.h"

#include <cstdlib>
#include <cstring>

#include "base/settings.h"

namespace vel::tui {
namespace {

// Set by KeyboardAttach; every wrapper below falls back to Esc or 0 while it is null.
Keyboard* g_keyboard = nullptr;

// Shorthand for kNoCode inside the table rows.
constexpr uint16_t X = kNoCode;

// Virtual-key codes of the keys the tables name.
enum : uint16_t {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_MENU = 18, VK_ESCAPE = 27, VK_SPACE = 32,
  VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38,
  VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_NUMPAD0 = 96,
  VK_MULTIPLY = 106, VK_ADD = 107, VK_SUBTRACT = 109, VK_DECIMAL = 110, VK_DIVIDE = 111,
  VK_F1 = 112, VK_OEM_1 = 186, VK_OEM_PLUS = 187, VK_OEM_COMMA = 188, VK_OEM_MINUS = 189,
  VK_OEM_PERIOD = 190, VK_OEM_2 = 191, VK_OEM_3 = 192, VK_OEM_4 = 219, VK_OEM_5 = 220,
  VK_OEM_6 = 221, VK_OEM_7 = 222,
};

// BIOS scan codes of the letters A..Z.
const uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Rows are added in a fixed order, and the first 43 must be the digits, the letters and the seven
// punctuation keys, because SetColumn and the reverse lookup in TranslateKey touch only the first
// kRedefinableRows rows. The adds fill all 90 rows exactly, and t[r++] does no bounds check, so a
// new row needs kLayoutRows raised.
LayoutTable BuildLatin() {
  LayoutTable t{};
  int r = 0;
  auto add = [&](uint16_t vk, uint16_t a, uint16_t b, uint16_t c, uint16_t d) { t[r++] = {vk, {a, b, c, d}}; };
  const char* shiftedDigits = ")!@#$%^&*(";
  // Example: d = 3 gives the row '3', '#', no Ctrl code, Alt 378.
  for (int d = 0; d <= 9; ++d)
    add(static_cast<uint16_t>('0' + d), static_cast<uint16_t>('0' + d), static_cast<uint16_t>(shiftedDigits[d]),
        d == 2 ? 259 : d == 6 ? 30 : X, static_cast<uint16_t>(d == 0 ? 385 : 375 + d));
  // Example: l = 0 gives 'a', 'A', Ctrl code 1 and Alt code 256 + 30 = 286.
  for (int l = 0; l < 26; ++l)
    add(static_cast<uint16_t>('A' + l), static_cast<uint16_t>('a' + l), static_cast<uint16_t>('A' + l),
        static_cast<uint16_t>(l + 1), static_cast<uint16_t>(256 + kLetterScan[l]));
  add(VK_OEM_4, '[', '{', 27, 282);
  add(VK_OEM_6, ']', '}', 29, 283);
  add(VK_OEM_1, ';', ':', X, 295);
  add(VK_OEM_7, '\'', '"', X, 296);
  add(VK_OEM_COMMA, ',', '<', X, 307);
  add(VK_OEM_PERIOD, '.', '>', X, 308);
  add(VK_OEM_2, '/', '?', X, 309);
  add(VK_BACK, 8, 8, 127, 270);
  add(VK_TAB, 9, 271, 404, 421);
  add(VK_RETURN, 13, 13, 10, 422);
  add(VK_ESCAPE, 27, 27, 27, 257);
  add(VK_SPACE, 32, 32, 259, 32);
  add(VK_PRIOR, 329, 329, 388, 409);
  add(VK_NEXT, 337, 337, 374, 417);
  add(VK_END, 335, 335, 373, 415);
  add(VK_HOME, 327, 327, 375, 407);
  add(VK_LEFT, 331, 331, 371, 411);
  add(VK_UP, 328, 328, 397, 408);
  add(VK_RIGHT, 333, 333, 372, 413);
  add(VK_DOWN, 336, 336, 401, 416);
  add(VK_INSERT, 338, 338, 402, 418);
  add(VK_DELETE, 339, 339, 403, 419);
  const uint16_t padShift[10] = {338, 335, 336, 337, 331, 332, 333, 327, 328, 329};
  const uint16_t padCtrl[10] = {402, 373, 401, 374, 371, 399, 372, 375, 397, 388};
  // Keypad digits have no Alt code.
  for (int d = 0; d <= 9; ++d)
    add(static_cast<uint16_t>(VK_NUMPAD0 + d), static_cast<uint16_t>('0' + d), padShift[d], padCtrl[d], X);
  add(VK_MULTIPLY, '*', '*', 406, 311);
  add(VK_ADD, '+', '+', 400, 334);
  add(VK_SUBTRACT, '-', '-', 398, 330);
  add(VK_DECIMAL, '.', '.', 339, 403);
  add(VK_DIVIDE, '/', '/', 405, 420);
  // Example: f = 2 (F3) gives 317, 342, 352 and 362; F1 plain is 315, which matches kKeyF1.
  for (int f = 0; f < 10; ++f)
    add(static_cast<uint16_t>(VK_F1 + f), static_cast<uint16_t>(315 + f), static_cast<uint16_t>(340 + f),
        static_cast<uint16_t>(350 + f), static_cast<uint16_t>(360 + f));
  add(VK_F1 + 10, 389, 391, 393, 395);
  add(VK_F1 + 11, 390, 392, 394, 396);
  add(VK_OEM_5, '\\', '|', 28, 299);
  add(VK_OEM_2, '/', '?', X, 309);
  add(VK_OEM_MINUS, '-', '_', 31, 386);
  add(VK_OEM_PLUS, '=', '+', X, 387);
  add(VK_OEM_3, '`', '~', X, 297);
  return t;
}

// The Russian layout of the 43 redefinable keys, CP866: plain and Shift.
const char kRussianPlain[] =
    "0123456789\xE4\xA8\xE1\xA2\xE3\xA0\xAF\xE0\xE8\xAE\xAB\xA4\xEC\xE2\xE9\xA7\xA9\xAA\xEB\xA5\xA3\xAC\xE6"
    "\xE7\xAD\xEF\xE5\xEA\xA6\xED\xA1\xEE/";
const char kRussianShift[] =
    ")!\"/$:,.;(\x94\x88\x91\x82\x93\x80\x8F\x90\x98\x8E\x8B\x84\x9C\x92\x99\x87\x89\x8A\x9B\x85\x83\x8C\x96"
    "\x97\x8D\x9F\x95\x9A\x86\x9D\x81\x9E?";
// These asserts make each string cover exactly the redefinable rows, in row order.
static_assert(sizeof kRussianPlain - 1 == kRedefinableRows);
static_assert(sizeof kRussianShift - 1 == kRedefinableRows);

// Stops at row 43 or at the string's terminator, so a shorter settings value replaces only the
// leading rows. The uint8_t cast keeps bytes above 127 from turning negative before they are
// widened.
void SetColumn(LayoutTable& t, int column, const char* chars) {
  for (int i = 0; i < kRedefinableRows && chars[i]; ++i) t[i].code[column] = static_cast<uint8_t>(chars[i]);
}

// Only the plain and Shift columns of the redefinable rows differ from the Latin table; the Ctrl,
// Alt and other rows stay Latin.
LayoutTable BuildRussian() {
  LayoutTable t = BuildLatin();
  SetColumn(t, 0, kRussianPlain);
  SetColumn(t, 1, kRussianShift);
  return t;
}

// Linear search that returns the first row with this key, or nullptr when the key has no row.
const LayoutRow* FindRow(const LayoutTable& t, uint16_t vk) {
  for (const auto& row : t)
    if (row.vk == vk) return &row;
  return nullptr;
}

// The bit values are the ones documented for LastEvent::shiftFlags.
int ShiftFlags(uint32_t control) {
  int flags = 0;
  if (control & kShift) flags |= 1;
  if (control & kAnyCtrl) flags |= 4;
  if (control & kAnyAlt) flags |= 8;
  if (control & kScrollLock) flags |= 16;
  if (control & kNumLock) flags |= 32;
  if (control & kCapsLock) flags |= 64;
  return flags;
}

// Exactly the virtual keys of the 43 redefinable rows.
bool IsCharacterKey(uint16_t vk) {
  return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == VK_OEM_4 || vk == VK_OEM_6 ||
         vk == VK_OEM_1 || vk == VK_OEM_7 || vk == VK_OEM_COMMA || vk == VK_OEM_PERIOD || vk == VK_OEM_2;
}

// Keypad digit of a scan code, or -1.
int KeypadDigit(uint16_t scan) {
  // Only these scan codes take part in Alt+keypad entry; any other code ends it.
  switch (scan) {
    case 71: return 7;
    case 72: return 8;
    case 73: return 9;
    case 75: return 4;
    case 76: return 5;
    case 77: return 6;
    case 79: return 1;
    case 80: return 2;
    case 81: return 3;
    case 82: return 0;
    default: return -1;
  }
}

// Settings-reader callback; context is the Keyboard passed by LoadMap.
int LoadMapSetting(const char* key, const char* value, void* context) {
  static_cast<Keyboard*>(context)->ApplySetting(key, value);
  return 0;
}

}  // namespace

// Built once on first use and then shared.
const LayoutTable& BuiltinLatinTable() {
  static const LayoutTable t = BuildLatin();
  return t;
}

const LayoutTable& BuiltinRussianTable() {
  static const LayoutTable t = BuildRussian();
  return t;
}

// Table 2 starts as a second copy of the Russian table, and the ALTRNORM and ALTRSHIFT settings
// change it.
Keyboard::Keyboard(Console& console) : console_(console) {
  tables_[0] = BuiltinLatinTable();
  tables_[1] = BuiltinRussianTable();
  tables_[2] = BuiltinRussianTable();
}

// ---- layout settings ----

void Keyboard::ApplySetting(const std::string& key, const std::string& value) {
  // atoi gives 0 for text that is not numeric, and unknown keys are ignored. USEALTTAB can only
  // turn the alternate table on.
  int number = std::atoi(value.c_str());
  if (key == "MASK") iniMask_ = number;
  else if (key == "VIRTKEY") iniVirtKey_ = number;
  else if (key == "SHIFT") iniShift_ = number;
  else if (key == "DEFLANG") iniDefLang_ = number;
  else if (key == "RNORM") SetColumn(tables_[1], 0, value.c_str());
  else if (key == "RSHIFT") SetColumn(tables_[1], 1, value.c_str());
  else if (key == "ALTRNORM") SetColumn(tables_[2], 0, value.c_str());
  else if (key == "ALTRSHIFT") SetColumn(tables_[2], 1, value.c_str());
  else if (key == "USEALTTAB" && (value == "Y" || value == "y")) useAltTable_ = true;
}

// The ini fields are reset to the defaults before reading, but column edits made to tables_ by
// earlier loads stay. Example: MASK=6 on platform 4 gives 6 & 4 = 4, so the switch is active;
// MASK=3 disables it and sets switchKey_ to 0.
int Keyboard::LoadMap(int defaultKey, int defaultModifiers, int defaultMask, int platform) {
  iniMask_ = defaultMask;
  iniVirtKey_ = defaultKey;
  iniShift_ = defaultModifiers;
  iniDefLang_ = 0;
  SettingsRead("fs32.ini", LoadMapSetting, this);
  if (iniMask_ != 0 && (iniMask_ & platform)) {
    switchKey_ = iniVirtKey_;
    switchMods_ = iniShift_;
  } else {
    switchKey_ = 0;
    switchMods_ = 0;
  }
  // A DEFLANG value outside 0..2 selects table 0.
  table_ = (iniDefLang_ >= 0 && iniDefLang_ <= 2) ? iniDefLang_ : 0;
  return switchKey_;
}

int Keyboard::Layout(int* switchKey) const {
  if (switchKey) *switchKey = switchKey_;
  return table_;
}

// Out-of-range table numbers are ignored.
void Keyboard::SetLayout(int table) {
  if (table >= 0 && table <= 2) table_ = table;
}

void Keyboard::SetIdleHooks(IdleHook first, IdleHook second) {
  idle1_ = first;
  idle2_ = second;
}

void Keyboard::GetIdleHooks(IdleHook* first, IdleHook* second) const {
  *first = idle1_;
  *second = idle2_;
}

// ms <= 0 removes the limit. The old value is returned with "no limit" reported as 0; for example,
// SetMaxWait(200) followed by SetMaxWait(0) returns 200.
int Keyboard::SetMaxWait(int ms) {
  int old = maxWait_ < 0 ? 0 : maxWait_;
  maxWait_ = ms <= 0 ? -1 : ms;
  return old;
}

// ---- translation ----

int Keyboard::IdleRepeatDelay() const { return idle1_ ? 1000 : -1; }

void Keyboard::StoreKeyState(const InputEvent& ev) {
  last_.shiftFlags = ShiftFlags(ev.control);
  last_.wheelDelta = ev.scan;
}

// Clamps to the screen, so x = -3 becomes 0 and x = 200 on an 80-column screen becomes 79. The
// stamp taken here is what RepeatTick measures from.
void Keyboard::NoteMouse(const InputEvent& ev) {
  lastMouseTime_ = console_.Backend().NowMs();
  last_.mouseX = std::max(0, std::min(ev.x, console_.Width() - 1));
  last_.mouseY = std::max(0, std::min(ev.y, console_.Height() - 1));
  last_.buttons = ev.buttons;
  last_.shiftFlags = ShiftFlags(ev.control);
}

int Keyboard::TranslateMouse(const InputEvent& ev) {
  uint32_t b = ev.buttons;
  int code = 0;
  if (ev.flags & kMouseWheeled) {
    // The wheel delta is the signed high 16 bits; for example, buttons 0xFF880000 give -120, which
    // means backward.
    int delta = static_cast<int16_t>(b >> 16);
    last_.wheelDelta = delta;
    code = delta >= 0 ? kMouseWheelForward : kMouseWheelBackward;
    NoteMouse(ev);
    last_.buttons = 0;
    return code;
  }
  bool oneButton = b == kLeftButton || b == kRightButton;
  // A press counts only with exactly one button and none held. A double-click flag yields
  // kMouseDoubleClick whichever button it was. The press position is kept for MouseToArrow, and
  // the first repeat tick waits 500 ms.
  if (oneButton && held_ == 0) {
    code = (ev.flags & kDoubleClick) ? kMouseDoubleClick : b == kLeftButton ? kMouseLeftDown : kMouseRightDown;
    NoteMouse(ev);
    last_.pressX = last_.mouseX;
    last_.pressY = last_.mouseY;
    repeatDelay_ = 500;
    held_ = b;
    return code;
  }
  // The drag code follows the button held since the press.
  if (oneButton && held_ != 0) {
    code = held_ == kLeftButton ? kMouseLeftDrag : kMouseRightDrag;
    InputEvent latest = ev;
    // Coalesce a drag: only the newest position of the queued moves counts.
    InputEvent next;
    // Reads queued events with a zero timeout and skips any that are not mouse events.
    while (console_.Backend().EventPending() && console_.Backend().ReadEvent(&next, 0)) {
      if (next.kind != InputEvent::kMouse) continue;
      // A mouse event with other buttons, or a wheel event, ends the coalescing and is kept so
      // that NextEvent returns it first.
      if (next.buttons != b || (next.flags & kMouseWheeled)) {
        pushedBack_ = next;
        hasPushedBack_ = true;
        break;
      }
      latest = next;
    }
    NoteMouse(latest);
    repeatDelay_ = 50;
    return code;
  }
  // On release, auto-repeat falls back to the idle delay: 1000 ms with an idle hook, otherwise
  // none.
  if (b == 0 && held_ != 0) {
    code = held_ == kLeftButton ? kMouseLeftUp : kMouseRightUp;
    NoteMouse(ev);
    repeatDelay_ = IdleRepeatDelay();
    held_ = 0;
    return code;
  }
  // Moves with no button held, several buttons at once, and other combinations only update the
  // position.
  NoteMouse(ev);
  return 0;
}

// Called when no event arrived. Example: left button held, delay 500, last mouse time 1000: at
// 1400 it returns 0, and at 1500 it returns a tick and shortens the delay to 50 ms.
int Keyboard::RepeatTick() {
  if (held_ == 0 || repeatDelay_ < 0) return 0;
  if (console_.Backend().NowMs() - lastMouseTime_ < static_cast<uint64_t>(repeatDelay_)) return 0;
  lastMouseTime_ = console_.Backend().NowMs();
  // held_ stays set, so keys are still ignored until the right button is released.
  if (held_ != kLeftButton) {
    // The right button gives no ticks.
    repeatDelay_ = IdleRepeatDelay();
    return 0;
  }
  repeatDelay_ = 50;
  return kMouseLeftRepeat;
}

int Keyboard::TranslateKey(const InputEvent& ev) {
  uint32_t s = ev.control;
  uint16_t vk = ev.vk;

  // Alt down arms the accumulator and Alt up returns the collected digits. Example: Alt held with
  // keypad scans 79, 81, 82 gives "130", and the release returns 130.
  if (vk == VK_MENU) {
    if (ev.keyDown) {
      altDigits_ = 0;
      return 0;
    }
    if (altDigits_ > 0) {
      altBuffer_[altDigits_] = '\0';
      altDigits_ = -1;
      return std::atoi(altBuffer_);
    }
    altDigits_ = -1;
    return 0;
  }
  if (!ev.keyDown) return 0;
  if (altDigits_ >= 0) {
    int digit = (s & kEnhancedKey) ? -1 : KeypadDigit(ev.scan);
    if (digit >= 0) {
      // Only four digits are kept; further digits are swallowed.
      if (altDigits_ < 4) altBuffer_[altDigits_++] = static_cast<char>('0' + digit);
      return 0;
    }
    altDigits_ = -1;
  }
  // The keypad Delete key with Num Lock on acts as the decimal key.
  if (vk == VK_DELETE && !(s & kEnhancedKey) && (s & kNumLock)) vk = VK_DECIMAL;

  const LayoutTable& table = tables_[table_];
  bool shift = s & kShift, ctrl = s & kAnyCtrl, alt = s & kAnyAlt;

  // A terminal may only know the character typed: find the key that types it,
  // first in the Latin table, then in the Russian ones.
  uint8_t delivered = ev.ch;
  // Searches the plain and then the Shift column of the redefinable rows, table 0 first. A
  // Shift-column match also sets shift; for example, '!' finds row '1' with Shift.
  if (vk == 0) {
    if (delivered == 0) return 0;
    for (int t : {0, 1, 2}) {
      for (int i = 0; i < kRedefinableRows && vk == 0; ++i) {
        if (tables_[t][i].code[0] == delivered) vk = tables_[t][i].vk;
        if (tables_[t][i].code[1] == delivered) vk = tables_[t][i].vk, shift = true;
      }
      if (vk) break;
    }
    if (vk == 0) {
      // A character outside every layout (say, Ё): pass it as it came.
      StoreKeyState(ev);
      // Ctrl or Alt with such a character gives no code.
      return (ctrl || alt) ? 0 : delivered;
    }
  }

  if (switchKey_ != 0 && vk == switchKey_) {
    // Shift adds 3, Ctrl 4 and Alt 8, and the sum must equal the configured modifiers exactly.
    int mods = (shift ? 3 : 0) + (ctrl ? 4 : 0) + (alt ? 8 : 0);
    if (mods == switchMods_) {
      // Cycles 0 → 1 → 2 → 0 when the alternate table is enabled, otherwise 0 → 1 → 0. The switch
      // key itself gives no code.
      table_ = table_ == 0 ? 1 : (table_ == 1 && useAltTable_) ? 2 : 0;
      if (layoutHook_) layoutHook_(table_);
      return 0;
    }
  }

  const LayoutRow* row = FindRow(table, vk);
  if (!row) return 0;
  // Shift takes priority over Alt, and Alt over Ctrl, so Shift+Ctrl+A uses the Shift column and
  // gives 'A'.
  int column = shift ? 1 : alt ? 3 : ctrl ? 2 : 0;
  int code = row->code[column];
  // With the program's own switch active, plain character keys come from the table, and Caps Lock
  // inverts Shift for all character keys except digits. Without the switch, the character the
  // platform delivered is used instead.
  if (IsCharacterKey(vk) && !ctrl && !alt) {
    if (switchKey_ != 0) {
      bool upper;
      if (vk >= '0' && vk <= '9') upper = shift;
      else upper = shift != static_cast<bool>(s & kCapsLock);
      code = row->code[upper ? 1 : 0];
    } else if (delivered != 0) {
      code = delivered;
    }
  }
  StoreKeyState(ev);
  return code == kNoCode ? 0 : code;
}

bool Keyboard::NextEvent(InputEvent* event, int timeoutMs) {
  // A pushed-back mouse event is returned without asking the backend.
  if (hasPushedBack_) {
    *event = pushedBack_;
    hasPushedBack_ = false;
    return true;
  }
  return console_.Backend().ReadEvent(event, timeoutMs);
}

// With no event, only a repeat tick can result, and only when mouse input is wanted. Keys are
// ignored while a mouse button is held.
int Keyboard::Translate(const InputEvent* ev, int kinds) {
  if (!ev) return (kinds & kWantMouse) ? RepeatTick() : 0;
  switch (ev->kind) {
    case InputEvent::kResize:
      console_.Refresh();
      return kKeyResize;
    case InputEvent::kMouse:
      return (kinds & kWantMouse) ? TranslateMouse(*ev) : 0;
    case InputEvent::kKey:
      if (!(kinds & kWantKeys) || held_ != 0) return 0;
      return TranslateKey(*ev);
    default:
      return 0;
  }
}

int Keyboard::WaitEvent(int kinds) {
  // With an idle hook and no repeat timer, the wait is capped at 1000 ms so that the hook runs at
  // least once a second.
  if (idle1_ && repeatDelay_ < 0) repeatDelay_ = 1000;
  int code = 0;
  do {
    console_.Flush();
    int wait = repeatDelay_;
    // The wait is the smaller of repeatDelay_ and maxWait_, with -1 meaning none. Example: repeat
    // 50 and max 200 give 50; repeat -1 and max 200 give 200.
    if (maxWait_ >= 0 && (wait < 0 || maxWait_ < wait)) wait = maxWait_;
    InputEvent ev;
    code = NextEvent(&ev, wait) ? Translate(&ev, kinds) : Translate(nullptr, kinds);
    if (code == 0) {
      // The first hook may supply a code; the second hook's result is ignored.
      if (idle1_) code = idle1_();
      if (idle2_) idle2_();
    }
  } while (code == 0);
  lastEventTime_ = console_.Backend().NowMs();
  return code;
}

int Keyboard::PollEvent(int waitMs) {
  console_.Flush();
  InputEvent ev;
  if (NextEvent(&ev, waitMs)) return Translate(&ev, kWantBoth);
  return Translate(nullptr, kWantBoth);
}

int Keyboard::ReadKey() {
  // A pending code of 0 means none, so 0 cannot be ungotten.
  if (pending_ != 0) {
    int code = pending_;
    pending_ = 0;
    return code;
  }
  if (count_ == 0) return WaitEvent(kWantBoth);
  int code = ring_[head_];
  // The head wraps from 63 to 0.
  head_ = (head_ + 1) % static_cast<int>(ring_.size());
  --count_;
  return code;
}

// Only one slot exists, so a second UngetKey overwrites the first. The modifiers and wheel state
// are cleared so that the reread key carries none.
void Keyboard::UngetKey(int code) {
  pending_ = code;
  last_.shiftFlags = 0;
  last_.wheelDelta = 0;
}

void Keyboard::PushKey(int code) {
  last_.shiftFlags = 0;
  last_.wheelDelta = 0;
  // When the ring holds 64 codes, a further code is dropped.
  if (count_ == static_cast<int>(ring_.size())) return;
  ring_[(head_ + count_) % ring_.size()] = code;
  ++count_;
}

// ---- the attached keyboard ----

void KeyboardAttach(Keyboard* keyboard) { g_keyboard = keyboard; }
Keyboard* CurrentKeyboard() { return g_keyboard; }

// With no keyboard attached, Esc is returned so that loops waiting for a key end.
int DefaultReadKey() { return g_keyboard ? g_keyboard->ReadKey() : kKeyEsc; }
ReadKeyFn ReadKey = DefaultReadKey;

void UngetKey(int code) {
  if (g_keyboard) g_keyboard->UngetKey(code);
}

// Both lists end at 0, so 0 itself cannot be pushed; characters are cast to uint8_t to give
// 1..255.
void PushKeys(const int* codes) {
  if (!g_keyboard) return;
  for (; *codes; ++codes) g_keyboard->PushKey(*codes);
}

void PushKeys(const char* characters) {
  if (!g_keyboard) return;
  for (; *characters; ++characters) g_keyboard->PushKey(static_cast<uint8_t>(*characters));
}

int KbdWaitEvent(int kinds) { return g_keyboard ? g_keyboard->WaitEvent(kinds) : kKeyEsc; }
int KbdPollEvent() { return g_keyboard ? g_keyboard->PollEvent(0) : 0; }
int KbdPollEventWait(int ms) { return g_keyboard ? g_keyboard->PollEvent(ms) : 0; }

// Uses the running platform's bit for the MASK check.
int KbdLoadMap(int defaultKey, int defaultModifiers, int defaultMask) {
  return g_keyboard ? g_keyboard->LoadMap(defaultKey, defaultModifiers, defaultMask) : 0;
}

int KbdGetLayout(int* switchKey) {
  if (g_keyboard) return g_keyboard->Layout(switchKey);
  if (switchKey) *switchKey = 0;
  return 0;
}

void KbdSetLayout(int table) {
  if (g_keyboard) g_keyboard->SetLayout(table);
}

void KbdSetLayoutHook(Keyboard::LayoutHook hook) {
  if (g_keyboard) g_keyboard->SetLayoutHook(hook);
}

void KbdSetIdleHook(Keyboard::IdleHook first, Keyboard::IdleHook second) {
  if (g_keyboard) g_keyboard->SetIdleHooks(first, second);
}

int KbdSetMaxWait(int ms) { return g_keyboard ? g_keyboard->SetMaxWait(ms) : 0; }

const LastEvent& KbdLastEvent() {
  // Default values returned while no keyboard is attached.
  static const LastEvent none;
  return g_keyboard ? g_keyboard->Last() : none;
}

// Example: with a rectangle x=10, y=5, 20×8, a press at (15,7) and the mouse now at (15,3) give
// kKeyUp. Vertical checks come first, so diagonal positions give Up or Down.
int MouseToArrow(int x, int y, int width, int height, int code) {
  if (code != kMouseLeftRepeat && code != kMouseLeftDrag) return code;
  const LastEvent& e = KbdLastEvent();
  bool pressInside = e.pressX >= x && e.pressX < x + width && e.pressY >= y && e.pressY < y + height;
  if (!pressInside) return code;
  if (e.mouseY < y) return kKeyUp;
  if (e.mouseY >= y + height) return kKeyDown;
  if (e.mouseX < x) return kKeyLeft;
  if (e.mouseX >= x + width) return kKeyRight;
  return code;
}

}  // namespace vel::tui
