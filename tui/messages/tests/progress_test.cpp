// The progress window: its layout at the start and half-way, the update step,
// the bar, the percentage and the times read from a test clock.
#include "tui/messages/progress.h"

#include "tui/messages/tests/rig.h"

namespace vel::tui::test {
namespace {

// Time the progress window reads through TestClock. Amounts added to it count as seconds: in the
// cases below, 60 shows as 00.01.00 and 3600 as 01.00.00.
int64_t g_now = 0;
int64_t TestClock() { return g_now; }

// The window of 80 x 25 is at (11, 9); fields relative to it.
struct ProgressRig : Rig {
  // Each rig resets the clock, so no case inherits time that an earlier case added. It also
  // installs the test clock before any window is opened.
  ProgressRig() {
    g_now = 5000;
    SetProgressClock(TestClock);
  }
  // The window is closed while the test clock is still installed. Rig's destructor runs after this
  // body and puts back the key hook and the other switches.
  ~ProgressRig() {
    ProgressClose();
    SetProgressClock(nullptr);
  }
  // Reads n cells starting at window-relative (x, y) and converts them from CP866 to UTF-8. For
  // example, Cells(17, 3, 7) reads screen columns 28..34 of row 12.
  std::string Cells(int x, int y, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) AppendUtf8(out, Cp866Glyph(CellChar(console.At(11 + x + i, 9 + y))));
    return out;
  }
  // Counts cells holding character 0xDB along screen row 14, columns 14..66 (window row 5, column
  // 3). A count of 500 out of 500 fills all 53.
  int FullBarCells() const {
    int n = 0;
    for (int i = 0; i < 53; ++i) n += CellChar(console.At(14 + i, 14)) == 0xDB;
    return n;
  }
};

TEST(ProgressGolden, StartAndHalfWay) {
  ProgressRig rig;
  std::string before = rig.Dump();
  ProgressOpen(500, {}, Oem("Экспорт"));
  ASSERT_TRUE(ProgressIsOpen());
  ExpectGolden("progress_start.txt", rig.Dump());
  // One hundred seconds pass before the count reaches half of 500, so the half-way golden file
  // also fixes the shown times.
  g_now += 100;
  ProgressStep(250);
  ExpectGolden("progress_half.txt", rig.Dump());
  ProgressClose();
  EXPECT_FALSE(ProgressIsOpen());
  EXPECT_EQ(rig.Dump(), before) << "closing puts back the screen and the status row";
}

// Each case gives a total, the step ProgressUpdateStep should report, a count to pass, and whether
// the screen should change. With step 10, counts 10 and 5 and 9995 show the rule: only multiples
// of the step redraw. A zero or negative total still gives step 1, and a count of 0 changes
// nothing.
TEST(Progress, UpdateStep) {
  struct Case {
    long total;
    long step;
    long done;
    bool shown;
  };
  const Case cases[] = {
      {500, 1, 1, true},     {500, 1, 7, true},        {10000, 10, 5, false}, {10000, 10, 10, true},
      {10000, 10, 9995, false}, {-500, 1, 3, true},    {2500, 2, 3, false},   {2500, 2, 2, true},
      {0, 1, 1, true},       {500, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.done);
    ProgressRig rig;
    ProgressOpen(c.total);
    EXPECT_EQ(ProgressUpdateStep(), c.step);
    std::string before = rig.Dump();
    ProgressStep(c.done);
    EXPECT_EQ(rig.Dump() != before, c.shown);
    if (c.shown) {
      std::string done = std::to_string(c.done);
      // The count is right-aligned in a 7-cell field: a count of 7 shows six blanks, then "7".
      EXPECT_EQ(rig.Cells(17, 3, 7), std::string(7 - done.size(), ' ') + done);
    }
  }
}

TEST(Progress, BarPercentAndTimes) {
  struct Case {
    long total;
    long done;
    int64_t seconds;
    int cells;
    std::string percent, elapsed, remaining;
  };
  // Elapsed and remaining times are hh.mm.ss. The remaining time carries one second more than the
  // rate gives, so even a finished count shows 00.00.01.
  const Case cases[] = {
      {500, 500, 60, 53, "100", "00.01.00", "00.00.01"},
      {300, 100, 3600, 17, " 33", "01.00.00", "02.00.01"},  // 5300 / 300 = 17.67; 200 / 100 * 3600 + 1
      {10000, 20, 0, 0, "  0", "00.00.00", "00.00.01"},
      {500, 600, 10, 0, "100", "00.00.00", "00.00.00"},  // past the total: only the count and 100 %
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.done);
    ProgressRig rig;
    // The text passed to ProgressOpen goes into row 24 for as long as the window is open.
    ProgressOpen(c.total, "busy");
    EXPECT_EQ(rig.Row(24), "busy");
    g_now += c.seconds;
    ProgressStep(c.done);
    EXPECT_EQ(rig.FullBarCells(), c.cells);
    EXPECT_EQ(rig.Cells(26, 6, 3), c.percent);
    EXPECT_EQ(rig.Cells(46, 2, 8), c.elapsed);
    EXPECT_EQ(rig.Cells(46, 3, 8), c.remaining);
  }
}

// Allocation fault hook that fails every request, whatever its size.
bool AlwaysFail(size_t) { return true; }

// The failed allocation brings up the out-of-memory status, which reads a key; hence the scripted
// Esc. After that, stepping and closing the window that never opened must leave the screen as it
// was.
TEST(Progress, WithoutMemoryDoesNothing) {
  ProgressRig rig;
  SetWindowAllocFault(AlwaysFail);
  rig.Keys({27});  // the out-of-memory status waits for Esc
  ProgressOpen(100);
  // The hook is cleared at once, so the dumps and calls that follow allocate normally.
  SetWindowAllocFault(nullptr);
  EXPECT_FALSE(ProgressIsOpen());
  std::string after = rig.Dump();
  ProgressStep(50);
  ProgressClose();
  EXPECT_EQ(rig.Dump(), after);
}

}  // namespace
}  // namespace vel::tui::test
