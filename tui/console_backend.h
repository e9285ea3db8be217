// The platform side of the console: something that shows a grid of cells and
// delivers input events. Two implementations exist: a real terminal
// (terminal_backend.h) and an in-memory screen for tests (headless_backend.h).
#pragma once

#include <cstdint>

namespace vel::tui {

// A screen cell as a 16-bit word: attribute * 256 + CP866 character.
using Cell = uint16_t;

inline uint8_t CellChar(Cell c) { return static_cast<uint8_t>(c & 0xFF); }
inline uint8_t CellAttr(Cell c) { return static_cast<uint8_t>(c >> 8); }
inline Cell MakeCell(uint8_t ch, uint8_t attr) { return static_cast<Cell>(attr << 8 | ch); }

// Modifier and lock state of an input event.
enum ControlState : uint32_t {
  kRightAlt = 0x01,
  kLeftAlt = 0x02,
  kRightCtrl = 0x04,
  kLeftCtrl = 0x08,
  kShift = 0x10,
  kNumLock = 0x20,
  kScrollLock = 0x40,
  kCapsLock = 0x80,
  kEnhancedKey = 0x100,  // a grey key (arrows, Ins, Del ... not on the keypad)
  kAnyAlt = kRightAlt | kLeftAlt,
  kAnyCtrl = kRightCtrl | kLeftCtrl,
};

// Mouse button bits and event flags.
enum MouseBits : uint32_t {
  kLeftButton = 0x1,
  kRightButton = 0x2,
  kMiddleButton = 0x4,
  kMouseMoved = 0x1,
  kDoubleClick = 0x2,
  kMouseWheeled = 0x4,
};

// One input event as the platform reports it, before translation into a key code.
struct InputEvent {
  enum Kind : uint8_t { kNone, kKey, kMouse, kResize, kFocus };
  Kind kind = kNone;
  // Key events. `vk` 0 means the platform only knows the character `ch`
  // (CP866); the keyboard layer then finds the key that types it.
  bool keyDown = true;
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint8_t ch = 0;
  uint32_t control = 0;
  // Mouse events: 0-based cell position, buttons held (for a wheel turn the
  // high 16 bits hold the signed delta), flags.
  int x = 0;
  int y = 0;
  uint32_t buttons = 0;
  uint32_t flags = 0;
};

// Cursor as the platform shows it: size in percent of the cell (25, 50, 90, 100).
struct CursorState {
  int x = 0;
  int y = 0;
  bool visible = false;
  int size = 25;
};

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Takes over the screen and reports its size; false when there is no screen.
  virtual bool Open(int* columns, int* rows) = 0;
  // Gives the screen back in the state it was found.
  virtual void Close() = 0;
  // Current size of the screen (after a resize event).
  virtual void QuerySize(int* columns, int* rows) = 0;
  // Asks for another size; the backend may refuse silently.
  virtual void RequestSize(int /*columns*/, int /*rows*/) {}
  // Shows the cells of the grid (row by row) and the cursor.
  virtual void Present(const Cell* grid, int columns, int rows, const CursorState& cursor) = 0;
  // Waits up to `timeoutMs` (-1: no limit, 0: just look) for one event.
  virtual bool ReadEvent(InputEvent* event, int timeoutMs) = 0;
  // True when an event is waiting.
  virtual bool EventPending() = 0;
  // Milliseconds of a monotonic clock.
  virtual uint64_t NowMs() = 0;
  virtual void Beep() = 0;
  // Looks at waiting input for the break key and takes it out; true when found.
  virtual bool TakeBreakKey() { return false; }
  virtual int MouseButtons() { return 2; }
  // While the screen is given back (between Close and Open): waits until the
  // user presses Esc.
  virtual void WaitForEscape() {}
};

}  // namespace vel::tui
