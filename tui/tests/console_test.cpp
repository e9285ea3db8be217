/*
 * Tests the console's drawing primitives, cursor and mode queries, palette lookups, break
 * handling, beeps and running an external command, each on a headless backend. Screen makes that
 * backend, gives its ownership to the Console, attaches the console so the free Con* functions
 * draw on it, and detaches it again when it goes. Row reads one screen row back as UTF-8 by
 * turning each cell's CP866 character into its glyph. Results are checked only through cell
 * characters and attributes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "tui/break.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"
#include "tui/palette.h"
#include "tui/run_external.h"

namespace vel::tui {
namespace {

struct Screen {
  HeadlessBackend* backend;
  Console console;
  // backend is declared before console, so the raw pointer is set before the unique_ptr made from
  // it is handed over; it stays valid for as long as console owns the object.
  Screen(int w = 20, int h = 6) : backend(new HeadlessBackend(w, h)), console(std::unique_ptr<ConsoleBackend>(backend)) {
    ConsoleAttach(&console);
    ConInit(-1, -1);
  }
  // The destructor body runs before the members are destroyed, so the console is detached while it
  // still exists and no later test sees a dangling current console.
  ~Screen() { ConsoleAttach(nullptr); }
  std::string Row(int y) {
    std::string out;
    for (int x = 0; x < console.Width(); ++x) AppendUtf8(out, Cp866Glyph(CellChar(console.At(x, y))));
    return out;
  }
};

TEST(Console, TextFillAndClipping) {
  Screen s;
  ConClear(' ', 0x07);
  ConSetAttr(0x1F);
  ConPutText(18, 0, "abcdef");  // cut at the right edge
  ConPutText(0, 1, "a\nb");     // a line feed shows as a blank
  // 'x' and 'y' fall at columns -2 and -1 and are dropped; only 'z' lands, at column 0.
  ConPutText(-2, 2, "xyz");     // starts left of the screen
  // Row 99 is below the six-row screen: nothing is drawn and nothing else changes.
  ConPutText(0, 99, "never");
  // On the 20-column screen, 18 + 6 leaves room for only "ab" at columns 18 and 19.
  EXPECT_EQ(s.Row(0), std::string(18, ' ') + "ab");
  EXPECT_EQ(s.Row(1).substr(0, 3), "a b");
  EXPECT_EQ(s.Row(2).substr(0, 2), "z ");
  EXPECT_EQ(CellAttr(s.console.At(18, 0)), 0x1F);
  char padded[8] = "ab";
  // ConPutTextPadded also pads the caller's buffer to five characters, which is why it must have
  // room for them.
  ConPutTextPadded(0, 3, padded, 5);
  EXPECT_STREQ(padded, "ab   ");
  // Only the attributes change: cell (1,3) keeps the 'b' written above.
  ConFillAttr(0, 3, 2, 0x4E);
  EXPECT_EQ(s.console.At(1, 3), MakeCell('b', 0x4E));
}

// Codes 1 to 5 select the line styles in the table, another non-zero value such as '*' becomes the
// frame character itself, and 0 leaves the area blank.
TEST(Console, FramesOfEveryKind) {
  struct Case {
    int frame;
    const char* rows[3];
  } cases[] = {
      {1, {"╔══╗", "║  ║", "╚══╝"}},
      {2, {"┌──┐", "│  │", "└──┘"}},
      {3, {"████", "█  █", "████"}},
      {4, {"╒══╕", "│  │", "╘══╛"}},
      {5, {"╓──╖", "║  ║", "╙──╜"}},
      {'*', {"****", "*  *", "****"}},
      {0, {"    ", "    ", "    "}},
  };
  for (const auto& c : cases) {
    Screen s;
    ConClear(' ', 0x07);
    // The corners (0,0) and (3,2) are inclusive, giving a box four columns wide and three rows
    // high.
    ConDrawFrame(c.frame, 0x30, 0, 0, 3, 2);
    // Rows are compared over strlen bytes of the expected text because box glyphs take several
    // UTF-8 bytes each.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(s.Row(y).substr(0, std::strlen(c.rows[y])), c.rows[y]) << c.frame;
  }
}

// Rows 1 to 3 hold '1', '2' and '3'; moving them one row down or up makes source and destination
// overlap, and the check shows no row was copied over one not yet moved.
TEST(Console, MoveRectKeepsOverlappingBlocks) {
  for (int dir : {+1, -1}) {
    Screen s(4, 6);
    ConClear('.', 7);
    for (int y = 1; y <= 3; ++y) ConFillCells(0, y, 4, MakeCell(static_cast<uint8_t>('0' + y), 7));
    ConMoveRect(0, 1, 3, 3, 0, 1 + dir);
    if (dir > 0) {
      EXPECT_EQ(s.Row(2) + s.Row(3) + s.Row(4), "111122223333");
    } else {
      EXPECT_EQ(s.Row(0) + s.Row(1) + s.Row(2), "111122223333");
    }
  }
}

TEST(Console, SaveAndRestoreRect) {
  Screen s;
  ConClear('x', 0x12);
  std::vector<Cell> saved(2 * 3);
  // The rectangle (1,1)-(2,3) is two columns by three rows, the six cells saved holds.
  ConSaveRect(1, 1, 2, 3, saved.data());
  ConFillRect(0, 0, 19, 5, ' ', 7);
  // (5,0)-(6,2) has the same 2 by 3 size; column 7 lies outside it and stays blank.
  ConRestoreRect(5, 0, 6, 2, saved.data());
  EXPECT_EQ(s.console.At(5, 0), MakeCell('x', 0x12));
  EXPECT_EQ(s.console.At(6, 2), MakeCell('x', 0x12));
  EXPECT_EQ(s.console.At(7, 2), MakeCell(' ', 7));
}

// 0x0607, 0x0307 and 0x2000 read back as set, while 0x0106 and 0x0405 read back as 0x0607.
TEST(Console, CursorShapesReadBack) {
  Screen s;
  struct Case {
    int set, get;
  } cases[] = {{0x0607, 0x0607}, {0x0307, 0x0307}, {0x0106, 0x0607}, {0x2000, 0x2000}, {0x0405, 0x0607}};
  for (const auto& c : cases) {
    ConSetCursorShape(c.set);
    // Null pointers ask for the shape alone, without the position.
    EXPECT_EQ(ConGetCursor(nullptr, nullptr), c.get) << std::hex << c.set;
  }
  ConGotoXY(3, 4);
  int x = 0, y = 0;
  ConGetCursor(&x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
}

TEST(Console, ModeCodesFollowTheRowCount) {
  // Only the row count picks the code: 24 and 25 rows give 3, 28 and 35 give 0x103, 50 gives
  // 0x203.
  for (auto [rows, mode] : {std::pair{25, 3}, {24, 3}, {28, 0x103}, {35, 0x103}, {50, 0x203}}) {
    Screen s(80, rows);
    EXPECT_EQ(ConGetMode(), mode) << rows;
  }
}

TEST(Palette, ElementsOfTheThreePalettes) {
  // The palette mode and plain setting are global, so the test ends by putting back mode 3 with
  // plain off.
  SetPaletteMode(3);
  EXPECT_EQ(StyleAttr(kSMEN, 0), 0x70);   // the desktop
  EXPECT_EQ(StyleAttr(kSMEN, 10), 0x70);  // the status line
  EXPECT_EQ(StyleAttr(kSCOM, 11), 0x30);
  EXPECT_EQ(StyleAttr(kSCOM, 2), 0x08);
  EXPECT_EQ(StyleAttr(kSCOM, 3), 0x00);
  EXPECT_EQ(StyleAttr(kSMEN, 4), 0x04);
  EXPECT_EQ(StyleAttr(kSCOM, 0, 2 << 8), 0x4f);  // override names style 1
  SetPaletteMode(7);
  EXPECT_EQ(StyleAttr(kSMES, 0), 0x70);
  EXPECT_EQ(StyleAttr(kSCOM, 11), 0x70);
  SetPlainPalette(true);
  EXPECT_EQ(StyleAttr(kRMES, 1), 0x87);
  SetPlainPalette(false);
  SetPaletteMode(3);
}

// g_answers is what the question returns; g_asked counts how often it was called.
int g_answers = 0;
int g_asked = 0;
int AskYes() {
  ++g_asked;
  // A break raised while the question is open is dropped, not asked again.
  BreakRaise();
  EXPECT_EQ(BreakCheck(0), 0);
  EXPECT_FALSE(BreakPending());
  return g_answers;
}

// A raised break stays pending until a question is set; BreakCheck then returns the answer and
// clears the flag, and a second check finds nothing.
TEST(Break, FlagQuestionAndReentry) {
  Screen s;
  BreakInstall();
  SetBreakQuestion(nullptr);
  BreakRaise();
  EXPECT_EQ(BreakCheck(0), 0);  // nobody to ask yet: the flag stays up
  EXPECT_TRUE(BreakPending());
  SetBreakQuestion(AskYes);
  g_answers = 1;
  EXPECT_EQ(BreakCheck(0), 1);
  EXPECT_EQ(g_asked, 1);
  EXPECT_FALSE(BreakPending());
  EXPECT_EQ(BreakCheck(0), 0);
  BreakDisable();
  BreakRaise();
  EXPECT_FALSE(BreakPending());  // disabled breaks are not recorded
  BreakEnable();
  // The SIGINT reaches the handler BreakInstall set, which records it as a pending break.
  raise(SIGINT);  // from outside
  EXPECT_TRUE(BreakPending());
  SetBreakQuestion(nullptr);
  // The question is cleared and the handler taken off, so later tests run without them.
  BreakRemove();
}

TEST(Break, BeepsCanBeSwitchedOff) {
  Screen s;
  // The headless backend counts beeps instead of sounding them.
  BeepN(2);
  EXPECT_EQ(s.backend->Beeps(), 2);
  // SetBeepEnabled returns the previous setting, 1 here; while it is off BeepN adds no beeps.
  EXPECT_EQ(SetBeepEnabled(0), 1);
  BeepN(3);
  EXPECT_EQ(s.backend->Beeps(), 2);
  SetBeepEnabled(1);
}

TEST(RunExternal, StatusOutputAndScreenComeBack) {
  Screen s;
  ConClear('#', 0x1E);
  char path[] = "/tmp/vel_run_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The command's exit status comes back as the result, and both its standard output and its
  // standard error go to fd.
  EXPECT_EQ(RunExternal("", "echo hi; echo err >&2; exit 3", nullptr, nullptr, fd), 3);
  EXPECT_EQ(RunExternal("true", "x", nullptr, nullptr, -1), 0);
  // A program that cannot be run gives 127.
  EXPECT_EQ(RunExternal("/nonexistent/program", "x", nullptr, nullptr, -1), 127);
  char buf[32] = {};
  // pread reads from offset 0 whatever offset the command's writes left on the file; seven bytes
  // are "hi\n" plus "err\n".
  EXPECT_EQ(pread(fd, buf, sizeof buf - 1, 0), 7);
  EXPECT_STREQ(buf, "hi\nerr\n");
  close(fd);
  unlink(path);
  // After the commands the backend is open again and the cells drawn before them are unchanged.
  EXPECT_TRUE(s.backend->IsOpen());
  EXPECT_EQ(s.console.At(5, 5), MakeCell('#', 0x1E));
}

}  // namespace
}  // namespace vel::tui
