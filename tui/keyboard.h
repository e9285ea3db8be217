// Keyboard and mouse input: translation of input events into key codes
// through three layout tables, the program's own layout switch, the pending
// key and the type-ahead ring, mouse auto-repeat, idle hooks.
//
// Key codes: 1..255 CP866 characters (Ctrl+letters 1..26), 256 + BIOS scan
// code for extended keys (F1 = 315), 500 screen resized, 513..522 mouse.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tui/console.h"

namespace vel::tui {

enum KeyCode : int {
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyF1 = 315,
  kKeyUp = 328,
  kKeyDown = 336,
  kKeyLeft = 331,
  kKeyRight = 333,
  kKeyResize = 500,
  kMouseLeftDown = 513,
  kMouseLeftRepeat = 514,
  kMouseLeftUp = 515,
  kMouseLeftDrag = 516,
  kMouseRightDown = 517,
  kMouseRightUp = 518,
  kMouseRightDrag = 519,
  kMouseDoubleClick = 520,
  kMouseWheelForward = 521,
  kMouseWheelBackward = 522,
};

// Event kinds wanted by KbdWaitEvent.
enum : int { kWantKeys = 1, kWantMouse = 2, kWantBoth = 3 };

// One row of a layout table: virtual key, then the codes for plain, Shift,
// Ctrl and Alt; kNoCode marks a combination without a code.
struct LayoutRow {
  uint16_t vk;
  uint16_t code[4];
};
constexpr uint16_t kNoCode = 0xFFFF;
constexpr int kLayoutRows = 90;
constexpr int kRedefinableRows = 43;
using LayoutTable = std::array<LayoutRow, kLayoutRows>;

// The built-in table 0 (Latin) and table 1 (Russian, CP866).
const LayoutTable& BuiltinLatinTable();
const LayoutTable& BuiltinRussianTable();

// What the last event left for the layers above (mouse position clamped to the screen).
struct LastEvent {
  int mouseX = 0;
  int mouseY = 0;
  uint32_t buttons = 0;
  int pressX = 0;
  int pressY = 0;
  int wheelDelta = 0;  // also the last key's scan code
  int shiftFlags = 0;  // 1 Shift, 4 Ctrl, 8 Alt, 16 Scroll, 32 Num, 64 Caps Lock
};

// Platform bits of the `MASK` setting: the program's own layout switch works
// on the platforms whose bit is set. Linux counts as the NT family.
enum : int { kPlatformDosExtender = 1, kPlatformWin95 = 2, kPlatformNT = 4 };
constexpr int kRunningPlatform = kPlatformNT;

class Keyboard {
 public:
  using IdleHook = int (*)();
  using LayoutHook = void (*)(int table);

  explicit Keyboard(Console& console);

  // Translates one platform event (nullptr: none at hand) into a key code, 0 for none.
  int Translate(const InputEvent* event, int kinds);
  int WaitEvent(int kinds);
  int PollEvent(int waitMs = 0);
  int ReadKey();
  void UngetKey(int code);
  // Appends codes to the type-ahead ring until it is full (64 codes).
  void PushKey(int code);
  bool HasQueuedKey() const { return pending_ != 0 || count_ > 0; }

  // Reads fs32.ini (through the settings reader) and returns the switch key in force.
  int LoadMap(int defaultKey, int defaultModifiers, int defaultMask, int platform = kRunningPlatform);
  // Applies one fs32.ini setting; used by LoadMap and by tests.
  void ApplySetting(const std::string& key, const std::string& value);

  int Layout(int* switchKey) const;
  void SetLayout(int table);
  void SetLayoutHook(LayoutHook hook) { layoutHook_ = hook; }
  void SetIdleHooks(IdleHook first, IdleHook second);
  void GetIdleHooks(IdleHook* first, IdleHook* second) const;
  int SetMaxWait(int ms);
  const LastEvent& Last() const { return last_; }
  const LayoutTable& Table(int n) const { return tables_[n]; }

 private:
  int TranslateKey(const InputEvent& ev);
  int TranslateMouse(const InputEvent& ev);
  int RepeatTick();
  void StoreKeyState(const InputEvent& ev);
  void NoteMouse(const InputEvent& ev);
  int IdleRepeatDelay() const;
  bool NextEvent(InputEvent* event, int timeoutMs);

  Console& console_;
  std::array<LayoutTable, 3> tables_;
  int table_ = 0;
  int switchKey_ = 0;
  int switchMods_ = 0;
  bool useAltTable_ = false;
  LayoutHook layoutHook_ = nullptr;
  // fs32.ini values while loading
  int iniMask_ = 0, iniVirtKey_ = 0, iniShift_ = 0, iniDefLang_ = 0;

  int pending_ = 0;
  std::array<int, 64> ring_{};
  int head_ = 0;
  int count_ = 0;

  int altDigits_ = -1;  // Alt-keypad accumulator: digit count, -1 when idle
  char altBuffer_[5] = {};

  InputEvent pushedBack_;  // a mouse event that ended a drag, read again next
  bool hasPushedBack_ = false;

  uint32_t held_ = 0;           // button held since the last press
  int repeatDelay_ = -1;        // -1: infinite
  uint64_t lastMouseTime_ = 0;  // time of the last mouse event
  uint64_t lastEventTime_ = 0;
  int maxWait_ = -1;
  IdleHook idle1_ = nullptr;
  IdleHook idle2_ = nullptr;
  LastEvent last_;
};

// Makes `keyboard` the one the Kbd* functions and ReadKey use.
void KeyboardAttach(Keyboard* keyboard);
Keyboard* CurrentKeyboard();

// The toolkit's one way to the next key; a replaceable hook (dialogs and the
// macro host install their own). The default reads the attached keyboard.
using ReadKeyFn = int (*)();
extern ReadKeyFn ReadKey;
int DefaultReadKey();

void UngetKey(int code);
// Appends the codes of a zero-ended list to the type-ahead ring.
void PushKeys(const int* codes);
void PushKeys(const char* characters);
int KbdWaitEvent(int kinds);
int KbdPollEvent();
int KbdPollEventWait(int ms);
int KbdLoadMap(int defaultKey, int defaultModifiers, int defaultMask);
int KbdGetLayout(int* switchKey);
void KbdSetLayout(int table);
void KbdSetLayoutHook(Keyboard::LayoutHook hook);
void KbdSetIdleHook(Keyboard::IdleHook first, Keyboard::IdleHook second);
int KbdSetMaxWait(int ms);
const LastEvent& KbdLastEvent();
// Turns a left-button tick or drag that started inside the rectangle and is
// now outside it into the arrow key towards the mouse; other codes pass.
int MouseToArrow(int x, int y, int width, int height, int code);

}  // namespace vel::tui
