/*
 * Turns raw terminal bytes into one InputEvent at a time. Decode routes by the first byte: control
 * bytes, ASCII and UTF-8 are handled here, ESC [ goes to DecodeCsi, ESC O to DecodeSs3, and SGR
 * mouse reports go from DecodeCsi to DecodeMouse. Printable and coded characters are mapped back
 * to a US-layout virtual key plus Shift by KeyOfAscii. The only state kept between calls is the
 * last mouse press, which DecodeMouse uses to detect double clicks. Every path returns the number
 * of bytes used, or 0 to ask the caller for more bytes.
 */
#include "tui/term_decoder.h"

#include <cstdlib>
#include <cstring>

#include "base/codepage.h"

namespace vel::tui {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kDoubleClickMs = 500;

InputEvent KeyEvent(uint16_t vk, uint8_t ch, uint32_t control) {
  InputEvent e;
  e.kind = InputEvent::kKey;
  e.vk = vk;
  e.ch = ch;
  e.control = control;
  return e;
}

// The US-layout key that types a printable ASCII character, with Shift if needed.
InputEvent KeyOfAscii(uint8_t c) {
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  struct Punct {
    char plain, shifted;
    uint16_t vk;
  };
  static const Punct kPunct[] = {{'[', '{', 219}, {']', '}', 221}, {';', ':', 186}, {'\'', '"', 222},
                                 {',', '<', 188}, {'.', '>', 190}, {'/', '?', 191}, {'\\', '|', 220},
                                 {'-', '_', 189}, {'=', '+', 187}, {'`', '~', 192}};
  // Lower-case letters report the upper-case letter as their key: 'a' (97) gives vk 65 with no
  // Shift.
  if (c >= 'a' && c <= 'z') return KeyEvent(static_cast<uint16_t>(c - 32), c, 0);
  if (c >= 'A' && c <= 'Z') return KeyEvent(c, c, kShift);
  if (c >= '0' && c <= '9') return KeyEvent(c, c, 0);
  if (c == ' ') return KeyEvent(32, c, 0);
  // strchr also matches the terminating NUL when c is 0, so the test on c keeps 0 out. A shifted
  // digit maps back to its digit: '@' is index 2, so vk '2' with Shift.
  if (const char* p = std::strchr(kShiftedDigits, c); p && c) return KeyEvent(static_cast<uint16_t>('0' + (p - kShiftedDigits)), c, kShift);
  for (const auto& p : kPunct) {
    if (c == p.plain) return KeyEvent(p.vk, c, 0);
    if (c == p.shifted) return KeyEvent(p.vk, c, kShift);
  }
  // Characters in neither table keep their byte but get no key code.
  return KeyEvent(0, c, 0);
}

// The key that sends a control byte (0x00..0x1F, 0x7F).
InputEvent KeyOfControl(uint8_t c) {
  switch (c) {
    case 0x00: return KeyEvent(32, 0, kLeftCtrl);   // Ctrl+Space
    case 0x09: return KeyEvent(9, 9, 0);            // Tab
    case 0x0D: return KeyEvent(13, 13, 0);          // Enter
    case 0x0A: return KeyEvent(13, 10, kLeftCtrl);  // Ctrl+Enter (Ctrl+J)
    case 0x1B: return KeyEvent(27, 27, 0);
    case 0x1C: return KeyEvent(220, c, kLeftCtrl);
    case 0x1D: return KeyEvent(221, c, kLeftCtrl);
    case 0x1E: return KeyEvent('6', c, kLeftCtrl);
    case 0x1F: return KeyEvent(189, c, kLeftCtrl);
    case 0x7F: return KeyEvent(8, 8, 0);  // the Backspace key sends DEL
    // Control bytes 0x01..0x1A are Ctrl+letter: 0x03 gives 'A' + 2 = 'C' with Ctrl.
    default: return KeyEvent(static_cast<uint16_t>('A' + c - 1), c, kLeftCtrl);  // Ctrl+letter
  }
}

// Modifier parameter of xterm sequences: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
uint32_t ModifierState(int param) {
  // A parameter of 0 (absent) or 1 means no modifiers: "1;5" gives bits 4, so Ctrl, and "1;3"
  // gives Alt. Meta is folded into Alt.
  if (param < 2) return 0;
  int bits = param - 1;
  uint32_t s = 0;
  if (bits & 1) s |= kShift;
  if (bits & (2 | 8)) s |= kLeftAlt;
  if (bits & 4) s |= kLeftCtrl;
  return s;
}

// Virtual key of a CSI/SS3 final letter (A..D, H, F, E, P..S).
uint16_t VkOfFinal(char f) {
  switch (f) {
    case 'A': return 38;
    case 'B': return 40;
    case 'C': return 39;
    case 'D': return 37;
    case 'H': return 36;
    case 'F': return 35;
    case 'E': return 12;  // keypad 5 without Num Lock
    case 'P': return 112;
    case 'Q': return 113;
    case 'R': return 114;
    case 'S': return 115;
    default: return 0;
  }
}

// Virtual key of "CSI n ~".
uint16_t VkOfTilde(int n) {
  switch (n) {
    case 1: case 7: return 36;  // Home
    case 2: return 45;          // Ins
    case 3: return 46;          // Del
    case 4: case 8: return 35;  // End
    case 5: return 33;          // PgUp
    case 6: return 34;          // PgDn
    case 11: return 112;
    case 12: return 113;
    case 13: return 114;
    case 14: return 115;
    case 15: return 116;
    case 17: return 117;
    case 18: return 118;
    case 19: return 119;
    case 20: return 120;
    case 21: return 121;
    case 23: return 122;
    case 24: return 123;
    default: return 0;
  }
}

// Marks the cursor-block keys produced by the tables above (vk 33..40, Ins and Del) as enhanced
// keys.
bool IsExtendedVk(uint16_t vk) { return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46; }

InputEvent SpecialKey(uint16_t vk, uint32_t control) {
  InputEvent e = KeyEvent(vk, 0, control | (IsExtendedVk(vk) ? static_cast<uint32_t>(kEnhancedKey) : 0u));
  return e;
}

// A key sent as a character code with modifiers ("CSI 27;m;c~" or "CSI c;m u").
InputEvent KeyOfCodepoint(int cp, uint32_t control) {
  InputEvent e;
  // Tab, Enter, Esc, Backspace, DEL and Space keep their code as the key and carry no character;
  // 127 becomes 8.
  if (cp == 13 || cp == 9 || cp == 27 || cp == 8 || cp == 127 || cp == 32) {
    e = KeyEvent(cp == 127 ? 8 : static_cast<uint16_t>(cp), 0, 0);
  } else if (cp > 32 && cp < 127) {
    e = KeyOfAscii(static_cast<uint8_t>(cp));
  } else {
    // Other code points carry their CP866 byte with no key; one with no CP866 byte gives character
    // 0.
    int b = UnicodeToCp866(static_cast<char32_t>(cp));
    e = KeyEvent(0, b < 0 ? 0 : static_cast<uint8_t>(b), 0);
  }
  e.control |= control;
  return e;
}

}  // namespace

size_t TermDecoder::Decode(std::string_view bytes, bool final, uint64_t nowMs, InputEvent* event) {
  *event = InputEvent{};
  // Nothing to decode: 0 with kNone.
  if (bytes.empty()) return 0;
  uint8_t c = static_cast<uint8_t>(bytes[0]);
  if (c == kEsc) {
    if (bytes.size() == 1) {
      // A lone ESC may start a sequence still on its way, so wait unless told that nothing more is
      // coming.
      if (!final) return 0;
      *event = KeyEvent(27, 27, 0);
      return 1;
    }
    uint8_t next = static_cast<uint8_t>(bytes[1]);
    if (next == '[') return DecodeCsi(bytes, final, nowMs, event);
    if (next == 'O') return DecodeSs3(bytes, final, event);
    // ESC before anything else is Alt with that key (ESC ESC [A is Alt+Up).
    size_t used = Decode(bytes.substr(1), final, nowMs, event);
    // The key after the ESC is incomplete, so the ESC waits with it.
    if (used == 0) return 0;
    // Only key events get Alt; a mouse or focus event after an ESC keeps its own modifiers.
    if (event->kind == InputEvent::kKey) event->control |= kLeftAlt;
    return used + 1;
  }
  if (c < 0x20 || c == 0x7F) {
    *event = KeyOfControl(c);
    return 1;
  }
  if (c < 0x80) {
    *event = KeyOfAscii(c);
    return 1;
  }
  char32_t cp = 0;
  int n = DecodeUtf8(bytes, &cp);
  if (n == 0) {
    if (!final) return 0;
    // The incomplete tail is consumed with no event.
    return bytes.size();  // an unfinished character is dropped
  }
  if (n < 0) return 1;  // not UTF-8: skip the byte
  int b = UnicodeToCp866(cp);
  // A code point outside CP866 still consumes its bytes but yields kNone.
  if (b >= 0) *event = KeyEvent(0, static_cast<uint8_t>(b), 0);
  return static_cast<size_t>(n);
}

size_t TermDecoder::DecodeCsi(std::string_view bytes, bool final, uint64_t nowMs, InputEvent* event) {
  // Linux console function keys: ESC [ [ A .. ESC [ [ E are F1..F5.
  if (bytes.size() >= 3 && bytes[2] == '[') {
    // ESC [ [ with no fourth byte is consumed silently once final; a fourth byte outside A..E is
    // consumed with no event.
    if (bytes.size() < 4) return final ? bytes.size() : 0;
    char f = bytes[3];
    if (f >= 'A' && f <= 'E') *event = SpecialKey(static_cast<uint16_t>(112 + (f - 'A')), 0);
    return 4;
  }
  size_t i = 2;
  while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= 0x20 && static_cast<uint8_t>(bytes[i]) <= 0x3F) ++i;
  // No final byte yet: wait, or once final take just ESC [ as Alt+[ and leave the rest to later
  // calls.
  if (i >= bytes.size()) {
    if (!final) return 0;
    *event = KeyEvent(219, '[', kLeftAlt);  // ESC [ alone: Alt+[
    return 2;
  }
  char f = bytes[i];
  std::string_view params = bytes.substr(2, i - 2);
  size_t used = i + 1;
  // SGR mouse reports begin their parameters with '<'; DecodeMouse's return value is not needed
  // because the whole sequence is consumed either way.
  if (!params.empty() && params[0] == '<') {
    DecodeMouse(params.substr(1), f == 'm', nowMs, event);
    return used;
  }
  int p[4] = {0, 0, 0, 0};
  int count = 0;
  for (size_t k = 0; k < params.size() && count < 4;) {
    // atoi stops at the ';', so "1;5" gives p[0] = 1 and p[1] = 5; parameters past the fourth are
    // ignored.
    p[count++] = std::atoi(params.data() + k);
    size_t semi = params.find(';', k);
    if (semi == std::string_view::npos) break;
    k = semi + 1;
  }
  if (f == '~') {
    // "CSI 27;5;9~" is a key given by character code: 9 with Ctrl, that is Ctrl+Tab.
    if (p[0] == 27) {
      *event = KeyOfCodepoint(p[2], ModifierState(p[1]));
    } else if (uint16_t vk = VkOfTilde(p[0])) {
      *event = SpecialKey(vk, ModifierState(p[1]));
    }
    // Unknown tilde numbers are consumed with no event.
    return used;
  }
  if (f == 'u') {
    *event = KeyOfCodepoint(p[0], ModifierState(p[1]));
    return used;
  }
  if (f == 'Z') {
    *event = SpecialKey(9, kShift);
    return used;
  }
  if (f == 'I' || f == 'O') {
    event->kind = InputEvent::kFocus;
    return used;
  }
  // A modifier is only taken from a second parameter: "CSI 1;2A" is Shift+Up, while "CSI A" has
  // none. Unknown final bytes give kNone.
  if (uint16_t vk = VkOfFinal(f)) *event = SpecialKey(vk, ModifierState(count >= 2 ? p[1] : 0));
  return used;
}

size_t TermDecoder::DecodeSs3(std::string_view bytes, bool final, InputEvent* event) {
  size_t i = 2;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
  if (i >= bytes.size()) {
    if (!final) return 0;
    *event = KeyOfAscii('O');
    event->control |= kLeftAlt;
    return 2;
  }
  // Digits between O and the final byte are the modifier, as in ESC O 5 A.
  int modifier = i > 2 ? std::atoi(bytes.data() + 2) : 0;
  char f = bytes[i];
  if (f == 'M') *event = KeyEvent(13, 13, 0);  // keypad Enter in application mode
  else if (uint16_t vk = VkOfFinal(f)) *event = SpecialKey(vk, ModifierState(modifier));
  return i + 1;
}

size_t TermDecoder::DecodeMouse(std::string_view params, bool release, uint64_t nowMs, InputEvent* event) {
  int b = std::atoi(params.data());
  size_t s1 = params.find(';');
  size_t s2 = s1 == std::string_view::npos ? s1 : params.find(';', s1 + 1);
  // Fewer than three fields: the event stays kNone.
  if (s2 == std::string_view::npos) return 0;
  // Terminal coordinates are 1-based: "0;10;5" is column 9, row 4.
  int x = std::atoi(params.data() + s1 + 1) - 1;
  int y = std::atoi(params.data() + s2 + 1) - 1;
  event->kind = InputEvent::kMouse;
  event->x = x;
  event->y = y;
  if (b & 4) event->control |= kShift;
  if (b & 8) event->control |= kLeftAlt;
  if (b & 16) event->control |= kLeftCtrl;
  if (b & 64) {
    // Wheel: the delta sits in the high half of the button word as on Windows.
    int16_t delta = (b & 1) ? -120 : 120;
    event->flags = kMouseWheeled;
    event->buttons = static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16;
    return 1;
  }
  int button = b & 3;
  // Button number 3 matches no button bit.
  uint32_t bit = button == 0 ? static_cast<uint32_t>(kLeftButton) : button == 1 ? static_cast<uint32_t>(kMiddleButton) : button == 2 ? static_cast<uint32_t>(kRightButton) : 0u;
  event->buttons = release ? 0 : bit;
  if (release) return 1;  // buttons 0: every button is up now
  // Motion reports (bit 32) carry the held button but never count toward a double click.
  if (b & 32) {
    event->flags = kMouseMoved;
  } else if (bit != 0) {
    bool twice = bit == lastPressButton_ && x == lastPressX_ && y == lastPressY_ &&
                 nowMs - lastPressTime_ <= kDoubleClickMs;
    if (twice) event->flags = kDoubleClick;
    // After a double click the time is reset to 0, so the next press starts a new pair unless
    // nowMs is itself within 500.
    lastPressTime_ = twice ? 0 : nowMs;
    lastPressButton_ = bit;
    lastPressX_ = x;
    lastPressY_ = y;
  }
  return 1;
}

}  // namespace vel::tui
