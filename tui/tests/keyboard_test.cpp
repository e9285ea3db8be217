/*
 * Tests turning terminal input into key codes: escape sequences, UTF-8 letters, SGR mouse reports,
 * Alt with keypad digits, the type-ahead ring, resize notices and the fs32.ini file that sets up
 * layout switching. Rig owns a headless backend through its Console and a Keyboard bound to that
 * console; tests queue bytes, raw key events or pauses on the backend, then read codes from the
 * keyboard, directly or through the free functions once it is attached. Repeat timing is checked
 * against the backend's NowMs clock, and each case starts from a fresh Rig so decoder state cannot
 * carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <random>
#include <vector>

#include "base/path.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// A headless console and keyboard, attached for the Kbd* functions.
struct Rig {
  HeadlessBackend* backend;
  Console console;
  Keyboard keyboard;
  Rig(int columns = 80, int rows = 25)
      : backend(new HeadlessBackend(columns, rows)),
        console(std::unique_ptr<ConsoleBackend>(backend)),
        keyboard(console) {
    // Init is called on the console before it is attached, with the same arguments the free
    // ConInit gets elsewhere.
    console.Init(-1, -1);
    ConsoleAttach(&console);
    KeyboardAttach(&keyboard);
  }
  ~Rig() {
    KeyboardAttach(nullptr);
    ConsoleAttach(nullptr);
  }
  // Reads n codes in order, as many as the test expects the queued input to produce.
  std::vector<int> Codes(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(keyboard.ReadKey());
    return out;
  }
};

// One decoding case: the name reported on failure, the exact bytes a terminal sends and the code
// they must give.
struct ByteCase {
  const char* name;
  std::string bytes;
  int code;
};

// Bytes as xterm, tmux and the Linux console send them, and the key code each must give.
const ByteCase kByteCases[] = {
    {"F1 ss3", "\x1bOP", 315},
    {"F4 ss3", "\x1bOS", 318},
    {"F1 linux", "\x1b[[A", 315},
    {"F5 linux", "\x1b[[E", 319},
    {"F1 tilde", "\x1b[11~", 315},
    {"F5", "\x1b[15~", 319},
    {"F10", "\x1b[21~", 324},
    {"F11", "\x1b[23~", 389},
    {"F12", "\x1b[24~", 390},
    {"Shift+F1", "\x1b[1;2P", 340},
    {"Shift+F10", "\x1b[21;2~", 349},
    {"Ctrl+F1", "\x1b[1;5P", 350},
    {"Ctrl+F5", "\x1b[15;5~", 354},
    {"Alt+F1", "\x1b[1;3P", 360},
    {"Alt+F10", "\x1b[21;3~", 369},
    {"Shift+F11", "\x1b[23;2~", 391},
    {"Ctrl+F12", "\x1b[24;5~", 394},
    {"Alt+F12", "\x1b[24;3~", 396},
    {"Up", "\x1b[A", 328},
    {"Up app mode", "\x1bOA", 328},
    {"Down", "\x1b[B", 336},
    {"Right", "\x1b[C", 333},
    {"Left", "\x1b[D", 331},
    {"Shift+Up", "\x1b[1;2A", 328},
    {"Ctrl+Up", "\x1b[1;5A", 397},
    {"Ctrl+Down", "\x1b[1;5B", 401},
    {"Ctrl+Left", "\x1b[1;5D", 371},
    {"Ctrl+Right", "\x1b[1;5C", 372},
    {"Alt+Up", "\x1b[1;3A", 408},
    {"Alt+Up rxvt", "\x1b\x1b[A", 408},
    {"Home", "\x1b[H", 327},
    {"Home tilde", "\x1b[1~", 327},
    {"End", "\x1b[F", 335},
    {"End tilde", "\x1b[4~", 335},
    {"Ctrl+Home", "\x1b[1;5H", 375},
    {"Ctrl+End", "\x1b[1;5F", 373},
    {"Alt+Home", "\x1b[1;3H", 407},
    {"PgUp", "\x1b[5~", 329},
    {"PgDn", "\x1b[6~", 337},
    {"Ctrl+PgUp", "\x1b[5;5~", 388},
    {"Ctrl+PgDn", "\x1b[6;5~", 374},
    {"Alt+PgDn", "\x1b[6;3~", 417},
    {"Ins", "\x1b[2~", 338},
    {"Del", "\x1b[3~", 339},
    {"Ctrl+Ins", "\x1b[2;5~", 402},
    {"Ctrl+Del", "\x1b[3;5~", 403},
    {"Alt+Del", "\x1b[3;3~", 419},
    {"Shift+Tab", "\x1b[Z", 271},
    {"Tab", "\t", 9},
    {"Enter", "\r", 13},
    {"Ctrl+Enter", "\n", 10},
    {"Ctrl+Enter csi-u", "\x1b[13;5u", 10},
    {"Alt+Enter", "\x1b\r", 422},
    {"Ctrl+Tab modifyOtherKeys", "\x1b[27;5;9~", 404},
    {"Backspace", "\x7f", 8},
    {"Alt+Backspace", "\x1b\x7f", 270},
    {"Esc alone", "\x1b", 27},
    {"Alt+Esc", "\x1b\x1b", 257},
    {"Space", " ", 32},
    {"Ctrl+Space", std::string("\0", 1), 259},
    {"Ctrl+A", "\x01", 1},
    {"Ctrl+C", "\x03", 3},
    {"Ctrl+Z", "\x1a", 26},
    {"Ctrl+]", "\x1d", 29},
    {"Ctrl+6", "\x1e", 30},
    {"Ctrl+minus", "\x1f", 31},
    {"a", "a", 'a'},
    {"A", "A", 'A'},
    {"digit", "7", '7'},
    {"at sign", "@", '@'},
    {"brace", "{", '{'},
    {"Alt+a", "\x1b" "a", 286},
    {"Alt+q", "\x1bq", 272},
    {"Alt+z", "\x1bz", 300},
    {"Alt+0", "\x1b" "0", 385},
    {"Alt+1", "\x1b" "1", 376},
    {"Alt+9", "\x1b" "9", 384},
    {"Alt+minus", "\x1b-", 386},
    {"Alt+equals", "\x1b=", 387},
    {"Alt+[", "\x1b[", 282},
    {"Alt+comma", "\x1b,", 307},
    {"Alt+backslash", "\x1b\\", 299},
    {"Cyrillic a", "\xD0\xB0", 0xA0},      // а
    {"Cyrillic YA", "\xD0\xAF", 0x9F},     // Я
    {"Cyrillic yo", "\xD1\x91", 0xF1},     // ё, outside the layout tables
    {"Cyrillic ef", "\xD1\x84", 0xE4},     // ф
    {"Alt+Cyrillic ef", "\x1b\xD1\x84", 286},  // the key of ф is A
    {"box drawing passes", "\xE2\x95\x90", 0xCD},
};

// A fresh Rig for each case keeps an unfinished sequence or a held modifier from one case out of
// the next.
TEST(KeyDecoding, TerminalBytesGiveKeyCodes) {
  for (const auto& c : kByteCases) {
    Rig rig;
    rig.backend->QueueBytes(c.bytes);
    // Ctrl+A gives 1, so any byte of the sequence left undecoded would come out before that 1 and
    // fail the second check.
    rig.backend->QueueBytes("\x01");  // a marker: nothing may be left of the sequence
    EXPECT_EQ(rig.keyboard.ReadKey(), c.code) << c.name;
    EXPECT_EQ(rig.keyboard.ReadKey(), 1) << c.name << ": bytes left over";
  }
}

// Ctrl+Up, a letter, the two bytes of а and F12 come out as four codes in order from one queued
// burst.
TEST(KeyDecoding, SequencesSplitAcrossReadsJoinUp) {
  Rig rig;
  // A burst that ends inside a UTF-8 letter and one that ends after a full sequence.
  rig.backend->QueueBytes("\x1b[1;5Ax\xD0\xB0\x1b[24~");
  EXPECT_EQ(rig.Codes(4), (std::vector<int>{397, 'x', 0xA0, 390}));
}

// Modifier 6 in the report leaves the code that of plain Up, 328 as for Shift+Up in the table,
// while both bits of mask 5 are set in the reported shift flags.
TEST(KeyDecoding, ModifierStateIsReported) {
  Rig rig;
  rig.backend->QueueBytes("\x1b[1;6A");  // Ctrl+Shift+Up
  EXPECT_EQ(rig.keyboard.ReadKey(), 328);
  EXPECT_EQ(rig.keyboard.Last().shiftFlags & 5, 5);
}

// One mouse case: the SGR report bytes and the whole list of codes they must give.
struct MouseCase {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

// An M report is a press and an m report a release; drag reports (32 plus the button) give 516 for
// the left button and 519 for the right, the wheel gives 521 or 522, and a second left press at
// the same place gives 520 in place of 513.
TEST(MouseDecoding, SgrReportsGiveMouseCodes) {
  const MouseCase cases[] = {
      {"left click", "\x1b[<0;10;5M\x1b[<0;10;5m", {513, 515}},
      {"right click", "\x1b[<2;3;4M\x1b[<2;3;4m", {517, 518}},
      {"left drag", "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;2;1m", {513, 516, 515}},
      {"right drag", "\x1b[<2;1;1M\x1b[<34;5;1M\x1b[<2;5;1m", {517, 519, 518}},
      {"wheel forward", "\x1b[<64;1;1M", {521}},
      {"wheel backward", "\x1b[<65;1;1M", {522}},
      {"double click", "\x1b[<0;7;7M\x1b[<0;7;7m\x1b[<0;7;7M\x1b[<0;7;7m", {513, 515, 520, 515}},
      {"middle button is not counted", "\x1b[<1;7;7M\x1b[<1;7;7m\x01", {1}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.backend->QueueBytes(c.bytes);
    EXPECT_EQ(rig.Codes(static_cast<int>(c.codes.size())), c.codes) << c.name;
  }
}

// Three drag reports in one burst give a single 516, and its position is the last report's,
// clamped: column 200 and row 90 become 79 and 24 on the 80 by 25 rig, so positions are
// zero-based.
TEST(MouseDecoding, DragsAreCoalescedAndPositionsClamped) {
  Rig rig;
  rig.backend->QueueBytes("\x1b[<0;1;1M");
  rig.backend->QueueBytes("\x1b[<32;2;1M\x1b[<32;3;1M\x1b[<32;200;90M");
  rig.backend->QueueBytes("\x1b[<0;4;1m");
  EXPECT_EQ(rig.keyboard.ReadKey(), 513);
  EXPECT_EQ(rig.keyboard.ReadKey(), 516);
  EXPECT_EQ(rig.keyboard.Last().mouseX, 79);
  EXPECT_EQ(rig.keyboard.Last().mouseY, 24);
  EXPECT_EQ(rig.keyboard.ReadKey(), 515);
}

// The queued 620 ms pause keeps the left button down: the first repeat 514 comes 500 ms after the
// press, the next 50 ms later, one more before the release gives 515.
TEST(MouseDecoding, HeldLeftButtonRepeatsRightDoesNot) {
  Rig rig;
  rig.backend->QueueBytes("\x1b[<0;5;5M");
  rig.backend->QueuePause(620);
  rig.backend->QueueBytes("\x1b[<0;5;5m");
  EXPECT_EQ(rig.keyboard.ReadKey(), 513);
  uint64_t pressed = rig.backend->NowMs();
  EXPECT_EQ(rig.keyboard.ReadKey(), 514);
  EXPECT_EQ(rig.backend->NowMs() - pressed, 500u);
  EXPECT_EQ(rig.keyboard.ReadKey(), 514);
  EXPECT_EQ(rig.backend->NowMs() - pressed, 550u);
  EXPECT_EQ(rig.keyboard.ReadKey(), 514);
  EXPECT_EQ(rig.keyboard.ReadKey(), 515);

  // The right button held for 700 ms gives only its press and release, with no repeats.
  Rig right;
  right.backend->QueueBytes("\x1b[<2;5;5M");
  right.backend->QueuePause(700);
  right.backend->QueueBytes("\x1b[<2;5;5m");
  EXPECT_EQ(right.Codes(2), (std::vector<int>{517, 518}));
}

// The press at report position (11,11) is (10,10), and the drag moves to (10,4).
TEST(MouseDecoding, MouseToArrowScrollsTowardsTheMouse) {
  Rig rig;
  rig.backend->QueueBytes("\x1b[<0;11;11M\x1b[<32;11;5M");  // press at (10,10), drag above
  rig.keyboard.ReadKey();
  int code = rig.keyboard.ReadKey();
  // The drag point lies above the rectangle given by the first four arguments, so the drag code
  // turns into kKeyUp.
  EXPECT_EQ(MouseToArrow(5, 8, 20, 5, code), kKeyUp);
  EXPECT_EQ(MouseToArrow(5, 2, 20, 5, code), 516);  // press was outside that rectangle
  // Codes that are not mouse codes are returned unchanged.
  EXPECT_EQ(MouseToArrow(5, 8, 20, 5, 'x'), 'x');
}

// Builds a raw key event for the backend's queue; the defaults give a key-down with no modifiers
// and no scan code.
InputEvent Key(uint16_t vk, uint8_t ch, uint32_t control = 0, bool down = true, uint16_t scan = 0) {
  InputEvent e;
  e.kind = InputEvent::kKey;
  e.vk = vk;
  e.ch = ch;
  e.control = control;
  e.keyDown = down;
  e.scan = scan;
  return e;
}

// Alt goes down, keypad keys given by scan code are pressed with NumLock on, and Alt's release
// produces one code: the decimal number the digits spell, not limited to one byte, as 315 shows.
TEST(AltKeypad, DigitsTypedWithAltGiveTheirNumber) {
  struct Case {
    std::vector<uint16_t> scans;
    int code;
  } cases[] = {
      {{79, 81, 82}, 130},           // keypad 1 3 0
      {{82, 81, 79, 76}, 315},       // 0 3 1 5: the code of F1
      {{79, 80, 81, 75, 76}, 1234},  // a fifth digit is ignored
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.backend->QueueEvent(Key(18, 0, kLeftAlt, true));
    for (uint16_t s : c.scans) rig.backend->QueueEvent(Key(96, 0, kLeftAlt | kNumLock, true, s));
    rig.backend->QueueEvent(Key(18, 0, 0, false));
    EXPECT_EQ(rig.keyboard.ReadKey(), c.code);
  }
}

// Of 70 keys pushed the ring keeps the first 64; UngetKey puts its key ahead of all of them.
TEST(TypeAhead, RingHoldsSixtyFourAndUngetComesFirst) {
  Rig rig;
  for (int i = 1; i <= 70; ++i) rig.keyboard.PushKey(i);
  rig.keyboard.UngetKey(999);
  EXPECT_EQ(rig.keyboard.ReadKey(), 999);
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(rig.keyboard.ReadKey(), i);
  rig.backend->QueueBytes("z");
  // Once the ring is empty the next code comes from the backend, so keys 65 to 70 were dropped,
  // not kept.
  EXPECT_EQ(rig.keyboard.ReadKey(), 'z');  // keys 65..70 were dropped

  // The free functions act on the attached keyboard the same way.
  PushKeys("ab");
  UngetKey(7);
  EXPECT_EQ(ReadKey(), 7);
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 'b');
}

// A resize of the backend is reported as code 500, and by the time it is read the console already
// has the new size.
TEST(TypeAhead, ResizeGivesKey500AndNewSize) {
  Rig rig;
  rig.backend->Resize(100, 30);
  EXPECT_EQ(rig.keyboard.ReadKey(), 500);
  EXPECT_EQ(rig.console.Width(), 100);
  EXPECT_EQ(rig.console.Height(), 30);
}

// LoadMap reads fs32.ini from the current directory, so each test works in its own temporary
// directory named after the process id; TearDown goes back to the old directory before removing
// the new one.
class LayoutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vel_kbd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Writes a whole new fs32.ini, replacing any earlier text.
  void Write(const std::string& text) { std::ofstream(dir_ / "fs32.ini") << text; }
  std::filesystem::path dir_, old_;
};

// With no file and mask 3 LoadMap returns 0: switching stays off, Ctrl+Space comes out as code 259
// and ф passes through as 0xE4.
TEST_F(LayoutFile, DefaultMaskLeavesSwitchingOffOnLinux) {
  Rig rig;
  EXPECT_EQ(rig.keyboard.LoadMap(32, 4, 3), 0);
  rig.backend->QueueEvent(Key(32, 0, kLeftCtrl));
  rig.backend->QueueEvent(Key('A', 0xE4, 0));  // the terminal's own layout typed ф
  EXPECT_EQ(rig.keyboard.ReadKey(), 259);      // Ctrl+Space is a plain key then
  EXPECT_EQ(rig.keyboard.ReadKey(), 0xE4);
}

// MASK = 4 in the file turns switching on, and LoadMap returns the switch key, 32; the hook is
// told the new table on each switch.
TEST_F(LayoutFile, MaskWithLinuxBitTurnsTheOwnSwitchOn) {
  Write("MASK = 4\n");
  Rig rig;
  std::vector<int> switched;
  // The lambda captures nothing and reaches the vector through this static pointer, set just
  // before.
  static std::vector<int>* seen;
  seen = &switched;
  rig.keyboard.SetLayoutHook([](int t) { seen->push_back(t); });
  EXPECT_EQ(rig.keyboard.LoadMap(32, 4, 3), 32);
  rig.backend->QueueBytes("a");
  rig.backend->QueueEvent(Key(32, 0, kLeftCtrl));  // Ctrl+Space switches, gives no key
  rig.backend->QueueBytes("aA1");
  rig.backend->QueueEvent(Key('A', 'a', kCapsLock));
  rig.backend->QueueEvent(Key('A', 'A', kCapsLock | kShift));
  rig.backend->QueueEvent(Key(32, 0, kLeftCtrl));
  rig.backend->QueueBytes("\xD1\x84");  // ф from a Russian terminal layout, table 0 in force
  // Trace: 'a' under table 0; after Ctrl+Space "aA1" gives 0xE4, 0x94 and '1'; CapsLock alone
  // gives 0x94 like Shift, CapsLock with Shift gives 0xE4; after the second Ctrl+Space, ф from the
  // terminal comes back as 'a'.
  EXPECT_EQ(rig.Codes(7), (std::vector<int>{'a', 0xE4, 0x94, '1', 0x94, 0xE4, 'a'}));
  EXPECT_EQ(switched, (std::vector<int>{1, 0}));
}

// Keys in the file match in any case and with or without spaces around the equals sign.
TEST_F(LayoutFile, AltTableJoinsTheCycleAndStringsRedefineRows) {
  Write("mask=7\nUSEALTTAB = y\nALTRNORM = QWE\nRNORM=x\nDEFLANG = 1\nVIRTKEY = 9\nSHIFT = 8\n");
  Rig rig;
  // VIRTKEY = 9 makes 9 the switch key LoadMap returns, and DEFLANG = 1 starts in table 1.
  EXPECT_EQ(rig.keyboard.LoadMap(32, 4, 3), 9);
  int switchKey = 0;
  EXPECT_EQ(rig.keyboard.Layout(&switchKey), 1);
  EXPECT_EQ(switchKey, 9);
  // RNORM=x replaces only the first character of table 1's row; the next entry still holds '1'.
  EXPECT_EQ(rig.keyboard.Table(1)[0].code[0], 'x');
  EXPECT_EQ(rig.keyboard.Table(1)[1].code[0], '1');  // the rest keeps its characters
  rig.backend->QueueEvent(Key(9, 0, kLeftAlt));     // Alt+Tab: 1 -> 2
  rig.backend->QueueEvent(Key('0', '0'));
  rig.backend->QueueEvent(Key(9, 0, kLeftAlt));  // 2 -> 0
  rig.backend->QueueEvent(Key('0', '0'));
  // USEALTTAB adds table 2 to the Alt+Tab cycle: under table 2, filled from ALTRNORM, the key '0'
  // gives 'Q'; back in table 0 it gives '0'.
  EXPECT_EQ(rig.Codes(2), (std::vector<int>{'Q', '0'}));
}

// Without a file the caller's arguments decide: mask 4 gives switch key 32 and table 0.
TEST_F(LayoutFile, MissingFileKeepsDefaults) {
  Rig rig;
  EXPECT_EQ(rig.keyboard.LoadMap(32, 4, 4), 32);  // the caller's default mask includes Linux
  EXPECT_EQ(rig.keyboard.Layout(nullptr), 0);
}

}  // namespace
}  // namespace vel::tui

namespace vel::tui {
namespace {

// Whatever bytes a terminal sends, the decoder consumes them and the keys
// after them still arrive.
TEST(KeyDecoding, RandomBytesAreAlwaysConsumed) {
  // A fixed seed makes the 300 rounds the same on every run.
  std::mt19937 rng(5);
  const std::string pieces[] = {"\x1b", "[", "O", "<", ";", "~", "1", "99999999999", "M", "m", "\xD0", "\xE2\x95",
                                "\x1b[<", "\x1b[1;", "A", "\x7f", "\x00", "u", "Z", "\xFF"};
  for (int round = 0; round < 300; ++round) {
    Rig rig;
    std::string bytes;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // About one pick in three is an arbitrary byte; the rest are fragments of sequences, an
      // overlong number and cut-off UTF-8 letters.
      if (rng() % 3 == 0) bytes.push_back(static_cast<char>(rng()));
      else bytes += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    rig.backend->QueueBytes(bytes);
    rig.backend->QueueBytes("\x1b[<0;1;1m");  // releases any button the noise left held
    rig.backend->QueueEvent(Key(0, 0xF0));    // Ё, a marker no noise can produce
    int code = 0;
    // Reading stops at the marker; at most 200 reads are allowed for the codes the noise produces.
    for (int i = 0; i < 200 && code != 0xF0; ++i) code = rig.keyboard.ReadKey();
    EXPECT_EQ(code, 0xF0) << "round " << round;
  }
}

}  // namespace
}  // namespace vel::tui
