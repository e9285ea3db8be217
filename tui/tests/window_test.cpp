/*
 * Tests windows, boxes, the status line and markup text on a headless screen, comparing the cells
 * with snapshots taken before drawing, with rows written out in the test, or with golden files.
 * Rig extends HeadlessScreen with RecordDelay as the animation wait, so each wait records its
 * length and a copy of the screen and returns; ExplodeBox's passes can then be counted and looked
 * at frame by frame. Tests install an insert-cursor source and an allocation fault as global
 * hooks, and Rig's destructor takes both off again.
 */
#include "tui/tests/headless_screen.h"
#include "tui/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

using Grid = std::vector<Cell>;

// Both vectors are cleared by each Rig constructor, so they hold only the waits of the current
// test.
std::vector<Grid> g_frames;  // the screen at every animation wait
std::vector<int> g_delays;

// The wait gets only its length, so the screen is read through CurrentConsole, row by row into a
// grid indexed y * width + x.
void RecordDelay(int ms) {
  g_delays.push_back(ms);
  Console* c = CurrentConsole();
  Grid grid(static_cast<size_t>(c->Width()) * c->Height());
  for (int y = 0; y < c->Height(); ++y) c->GetCells(0, y, c->Width(), &grid[static_cast<size_t>(y) * c->Width()]);
  g_frames.push_back(std::move(grid));
}

// Returns true for every size; installed with SetWindowAllocFault it makes each window allocation
// fail.
bool FailAlloc(size_t) { return true; }
// The insert cursor source; closing a window sets this shape, as CloseRestoresTheScreenExactly
// checks.
int HalfCursor() { return kCursorHalf; }

// A headless screen and keyboard, the colour palette and a delay that only records.
struct Rig : HeadlessScreen {
  Rig(int columns = 40, int rows = 12)
      : HeadlessScreen(columns, rows, RecordDelay) {
    g_delays.clear();
    g_frames.clear();
  }
  ~Rig() {
    SetInsertCursorSource(nullptr);
    SetWindowAllocFault(nullptr);
  }
  // The same row-major layout as the recorded frames, so snapshots and frames compare directly.
  Grid Snapshot() const {
    Grid grid(static_cast<size_t>(console.Width()) * console.Height());
    for (int y = 0; y < console.Height(); ++y)
      console.GetCells(0, y, console.Width(), &grid[static_cast<size_t>(y) * console.Width()]);
    return grid;
  }
  // A negative n means up to the end of the row.
  std::string Row(int y, int x = 0, int n = -1) const {
    std::string out;
    if (n < 0) n = console.Width() - x;
    for (int i = 0; i < n; ++i) AppendUtf8(out, Cp866Glyph(CellChar(console.At(x + i, y))));
    return out;
  }
  uint8_t AttrAt(int x, int y) const { return CellAttr(console.At(x, y)); }
};

// Every row a different text in a different attribute, so that a wrong
// restore or a changed character shows.
void FillWithText() {
  // The character depends on x + 3y modulo 26 and the attribute is 0x20 + y, so each row has its
  // own attribute.
  for (int y = 0; y < ConHeight(); ++y)
    for (int x = 0; x < ConWidth(); ++x)
      ConFillCells(x, y, 1, MakeCell(static_cast<uint8_t>('a' + (x + 3 * y) % 26), static_cast<uint8_t>(0x20 + y)));
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  ExpectGoldenFile("tui/tests/golden/" + name, actual);
}

// The corners are inclusive.
Window MakeWindow(uint32_t style, int x1, int y1, int x2, int y2, std::string title = {}, uint32_t flags = 0) {
  Window w;
  w.style = style;
  w.x1 = x1, w.y1 = y1, w.x2 = x2, w.y2 = y2;
  w.title = std::move(title);
  w.flags = flags;
  return w;
}

// Seven windows, one per colour style, whose frames go through all six kinds
// (and a character frame), each showing its style's name with a hot key, a
// swatch of the control elements and a one-digit title; the status line below.
struct PaletteCase {
  // The golden file name, the palette mode and whether the plain palette is on.
  const char* golden;
  int mode;
  bool plain;
};

TEST(WindowGolden, StylesAndFramesInEachPalette) {
  const PaletteCase cases[] = {
      {"styles_colour.txt", 3, false},
      {"styles_mono.txt", 7, false},
      {"styles_plain.txt", 3, true},
  };
  const char* names[] = {"~S~MES", "~R~MES", "S~H~LP", "SM~E~N", "S~C~OM", "S~B~CM", "SC~R~L"};
  // Windows sit nine columns and five rows apart in two rows of four on the 40 by 12 screen, and
  // all stay open, so each palette's dump holds all eight with their shadows.
  for (const auto& c : cases) {
    Rig rig;
    SetPaletteMode(c.mode);
    SetPlainPalette(c.plain);
    ConClear(0xB0, StyleAttr(kSMEN, kElemWindow));
    std::vector<Window> windows;
    for (int i = 0; i < 8; ++i) {
      int x = 1 + (i % 4) * 9, y = 1 + (i / 4) * 5;
      int style = i < 7 ? i : kSCOM;
      // Windows 0 to 6 get frames 1, 2, 3, 4, 5, 0 and 1; window 7 is kSCOM with 0xB1 as a
      // character frame.
      int frame = i < 7 ? (i + 1) % 6 : 0xB1;
      windows.push_back(MakeWindow(MakeStyleWord(style, frame), x, y, x + 6, y + 3, std::string(1, '0' + i)));
      Window& w = windows.back();
      ASSERT_EQ(DrawWindow(w, kDrawSave), 0);
      uint8_t text = StyleAttr(style, kElemText);
      ConSetAttr(text);
      PutMarkup(x + 1, y + 1, i < 7 ? names[i] : "~*~", 5, HotKeyAttr(text, style));
      const int elements[] = {kElemButton, kElemItem, kElemItemFocus, kElemField, kElemFieldEdit};
      for (int e = 0; e < 5; ++e)
        ConFillCells(x + 1 + e, y + 2, 1, MakeCell(static_cast<uint8_t>("biIfF"[e]), StyleAttr(style, elements[e])));
    }
    // The status line gets CP866 text, so the UTF-8 literal is converted first.
    StatusShow(Utf8ToCp866("~F1~ Помощь  ~Esc~ Выход"));
    ExpectGolden(c.golden, DumpScreen(rig.console));
  }
}

// Shadows near the screen edges over text: the characters under a shadow stay.
TEST(WindowGolden, ShadowsAtTheEdges) {
  Rig rig;
  FillWithText();
  struct Case {
    Window w;
    bool shadow;
  } cases[] = {
      {MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 1, 1, 10, 4, "A"), true},     // shadow over text
      {MakeWindow(MakeStyleWord(kSMES, kFrameDouble), 14, 1, 23, 1, "B"), false},   // one row
      {MakeWindow(MakeStyleWord(kSMES, kFrameDouble), 14, 3, 23, 4), true},         // two rows: no frame
      {MakeWindow(MakeStyleWord(kSHLP, kFrameSingle), 27, 1, 37, 4), true},         // shadow ends at the last column
      {MakeWindow(MakeStyleWord(kSHLP, kFrameSingle), 28, 6, 39, 8), false},        // touches the right edge
      {MakeWindow(MakeStyleWord(kSCRL, kFrameSingle), 1, 6, 10, 9), true},          // shadow ends on the last row but one
      {MakeWindow(MakeStyleWord(kRMES, kFrameSolid), 14, 7, 23, 10), false},        // shadow would reach the last row
      {MakeWindow(MakeStyleWord(kSBCM, kFrameSingle), 31, 10, 36, 11, "", 0), false},  // bottom edge
  };
  // The windows are not closed, so each one draws over what the earlier ones left, and the golden
  // file holds the result.
  for (auto& c : cases) {
    EXPECT_EQ(WindowHasShadow(c.w), c.shadow) << c.w.x1 << "," << c.w.y1;
    ASSERT_EQ(DrawWindow(c.w, kDrawSave), 0);
    const SavedScreen& s = *c.w.saved;
    // A shadow widens the saved area by two columns and one row: x2 = 37 still fits the 40-column
    // screen, x2 = 39 does not, and y2 = 10 would put the shadow on row 11, the last.
    EXPECT_EQ(s.x2, c.w.x2 + (c.shadow ? 2 : 0));
    EXPECT_EQ(s.y2, c.w.y2 + (c.shadow ? 1 : 0));
  }
  ExpectGolden("shadow_edges.txt", DumpScreen(rig.console));
}

TEST(Window, CloseRestoresTheScreenExactly) {
  struct Case {
    const char* name;
    Window w;
    int mode;
  } cases[] = {
      {"shadow", MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 3, 2, 20, 7, "Title"), kDrawSave},
      {"animated", MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 3, 2, 30, 9, "Title"), kDrawExplode},
      {"right edge", MakeWindow(MakeStyleWord(kSMES, kFrameSingle), 30, 0, 39, 5), kDrawSave},
      {"bottom edge", MakeWindow(MakeStyleWord(kSMES, kFrameSingle), 0, 8, 10, 11), kDrawExplode},
      {"no shadow", MakeWindow(MakeStyleWord(kSMEN, kFrameSingle), 5, 5, 15, 8, "", kWindowNoShadow), kDrawSave},
      {"one row", MakeWindow(MakeStyleWord(kSMEN, kFrameSingle), 5, 5, 15, 5), kDrawSave},
      {"whole screen", MakeWindow(MakeStyleWord(kSCRL, kFrameDouble), 0, 0, 39, 11), kDrawExplode},
  };
  // The cursor at (5,6) with the normal shape and attribute 0x1E are set so their return after
  // closing can be checked.
  for (auto& c : cases) {
    Rig rig;
    SetInsertCursorSource(HalfCursor);
    FillWithText();
    ConSetAttr(0x1E);
    ConGotoXY(5, 6);
    ConSetCursorShape(kCursorNormal);
    Grid before = rig.Snapshot();
    ASSERT_EQ(DrawWindow(c.w, c.mode), 0) << c.name;
    EXPECT_TRUE(c.w.IsOpen());
    // While the window is open the cursor is hidden.
    EXPECT_EQ(ConGetCursor(nullptr, nullptr), kCursorHidden) << c.name;
    EXPECT_NE(rig.Snapshot(), before) << c.name;
    CloseWindow(c.w);
    EXPECT_FALSE(c.w.IsOpen());
    EXPECT_EQ(rig.Snapshot(), before) << c.name;
    EXPECT_EQ(ConGetAttr(), 0x1E) << c.name;
    int x = 0, y = 0;
    EXPECT_EQ(ConGetCursor(&x, &y), kCursorHalf) << c.name;  // the insert mode's shape
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    // A window already closed is closed again without touching the screen.
    CloseWindow(c.w);  // a second close does nothing
    EXPECT_EQ(rig.Snapshot(), before) << c.name;
  }
}

// Column 13 is the first column right of x2 = 12, where the shadow falls one row below the top.
TEST(Window, HiddenCursorStaysHiddenAndDrawOnlySavesNothing) {
  Rig rig;
  SetInsertCursorSource(HalfCursor);
  FillWithText();
  ConSetCursorShape(kCursorHidden);
  Window w = MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 2, 2, 12, 6);
  Cell right = rig.console.At(13, 3);
  ASSERT_EQ(DrawWindow(w, kDrawOnly), 0);
  // kDrawOnly draws but keeps nothing, so the window does not count as open and no shadow is
  // drawn.
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(rig.console.At(13, 3), right);  // no shadow without saving
  ASSERT_EQ(DrawWindow(w, kDrawSave), 0);
  // Shadow cells keep their character and take attribute 0x08.
  EXPECT_EQ(rig.AttrAt(13, 3), 0x08);
  // Drawing again with saving keeps the first save: closing brings back the text.
  Grid drawn = rig.Snapshot();
  ASSERT_EQ(DrawWindow(w, kDrawSave), 0);
  EXPECT_EQ(rig.Snapshot(), drawn);
  CloseWindow(w);
  EXPECT_EQ(rig.console.At(13, 3), right);
  // A cursor hidden before drawing is hidden again after closing, even with an insert cursor
  // source set.
  EXPECT_EQ(ConGetCursor(nullptr, nullptr), kCursorHidden);
}

// Each window saves what lies under it, so closing in reverse order brings back first the screen
// with the outer window, then the original.
TEST(Window, NestedWindowsCloseInReverseOrder) {
  Rig rig;
  FillWithText();
  Grid original = rig.Snapshot();
  Window outer = MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 2, 1, 25, 8, "Outer");
  Window inner = MakeWindow(MakeStyleWord(kRMES, kFrameSingle), 5, 3, 15, 6, "Inner");
  ASSERT_EQ(DrawWindow(outer, kDrawSave), 0);
  Grid withOuter = rig.Snapshot();
  ASSERT_EQ(DrawWindow(inner, kDrawExplode), 0);
  // The inner shadow darkens the outer window's cells, keeping their characters.
  for (auto [x, y] : {std::pair{16, 5}, {17, 4}, {7, 7}, {17, 7}})
    EXPECT_EQ(rig.console.At(x, y), MakeCell(CellChar(withOuter[y * 40 + x]), 0x08)) << x << "," << y;
  // (16,3) is level with inner's top row, where no shadow falls.
  EXPECT_EQ(rig.console.At(16, 3), withOuter[3 * 40 + 16]);
  CloseWindow(inner);
  EXPECT_EQ(rig.Snapshot(), withOuter);
  CloseWindow(outer);
  EXPECT_EQ(rig.Snapshot(), original);
}

// The title needs a space on each side and at least one frame cell left on each side: width 10
// leaves 8 inner cells, "abcd" plus two spaces leaves 2, while "abcde" would leave only 1, so it
// is left out.
TEST(Window, TitlesAreCentredOrLeftOut) {
  struct Case {
    int x2, y2;
    const char* title;
    const char* top;  // the top row from column 0 to x2
  } cases[] = {
      {9, 3, "abcd", "╔═ abcd ═╗"},   // width 10: four characters leave two border cells
      {9, 3, "abcde", "╔════════╗"},  // no room
      {9, 3, "abcdefghijk", "╔════════╗"},
      {10, 3, "abc", "╔══ abc ══╗"},
      {11, 3, "abc", "╔══ abc ═══╗"},  // the odd cell goes right
      {9, 1, "ab", "    ab    "},     // two rows: no frame, the title all the same
      {9, 3, "", "╔════════╗"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ConClear(' ', 0x07);
    Window w = MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 0, 0, c.x2, c.y2, c.title);
    ASSERT_EQ(DrawWindow(w, kDrawOnly), 0);
    EXPECT_EQ(rig.Row(0, 0, c.x2 + 1), c.top) << c.title;
    // The whole top row, title included, takes attribute 0x1F.
    for (int x = 0; x <= c.x2; ++x) EXPECT_EQ(rig.AttrAt(x, 0), 0x1F) << c.title << " " << x;
  }
}

// g_delays holds one wait per pass: the steps in each case's comment plus one for the finished
// box; a box with nothing to grow is drawn with no wait at all.
TEST(Window, ExplodeGrowsFromTheCentre) {
  struct Case {
    int x2, y2;
    int passes;
    int wait;
  } cases[] = {
      {9, 3, 4, 9},    // hw 3, hh 0: 3 steps of one column
      {39, 23, 11, 5},  // hw 18, hh 10: 10 steps of one column and one row
      {79, 24, 12, 5},  // hw 38, hh 11: 11 steps of three columns and one row
      {2, 2, 0, 0},     // nothing to grow: drawn at once
      {5, 1, 2, 9},     // hw 1, hh 0: one step
  };
  for (const auto& c : cases) {
    Rig rig(80, 25);
    ConClear(' ', 0x07);
    ExplodeBox(0, 0, c.x2, c.y2, 0x1F, kFrameDouble);
    Grid exploded = rig.Snapshot();
    ASSERT_EQ(static_cast<int>(g_delays.size()), c.passes) << c.x2;
    for (int ms : g_delays) EXPECT_EQ(ms, c.wait);
    ConClear(' ', 0x07);
    DrawBox(0, 0, c.x2, c.y2, 0x1F, kFrameDouble);
    // The box exploded is cell for cell the box DrawBox draws at once.
    EXPECT_EQ(exploded, rig.Snapshot()) << c.x2;
  }
}

// The box (0, 0, 9, 3): four boxes of 4, 6, 8 and 10 columns, all four rows
// high, only the last with its frame.
TEST(Window, ExplodeSequenceOfTheSmallBox) {
  // Four waits plus the final snapshot make five frames; the first wait's frame is not checked,
  // and frames 1 to 4 show the boxes of 4, 6, 8 and 10 columns.
  Rig rig;
  ConClear('.', 0x07);
  ExplodeBox(0, 0, 9, 3, 0x1F, kFrameDouble);
  g_frames.push_back(rig.Snapshot());
  ASSERT_EQ(g_frames.size(), 5u);
  const char* expected[] = {"...    ...", "..      ..", ".        .", "╔════════╗"};
  for (int pass = 0; pass < 4; ++pass) {
    const Grid& g = g_frames[pass + 1];
    for (int y = 0; y < 4; ++y) {
      std::string row;
      for (int x = 0; x < 10; ++x) AppendUtf8(row, Cp866Glyph(CellChar(g[static_cast<size_t>(y) * 40 + x])));
      // Rows 1 and 2 are compared for the first three passes only, when they show only the gap in
      // the dots; in the last pass they have the frame's sides.
      if (y == 0 || y == 3 || pass < 3) {
        std::string want = expected[pass];
        if (pass == 3 && y == 3) want = "╚════════╝";
        EXPECT_EQ(row, want) << "pass " << pass << " row " << y;
      }
    }
    EXPECT_EQ(CellAttr(g[4 * 40]), 0x07) << "the fifth row is never touched";
  }
}

// With every allocation failing, DrawWindow shows kOutOfMemoryStatus on the last row and reads
// keys up to Esc: 'a' and 'b' are dropped with it and 'c' stays queued.
TEST(Window, OutOfMemoryShowsTheStatusAndWaitsForEsc) {
  Rig rig;
  FillWithText();
  Grid before = rig.Snapshot();
  SetWindowAllocFault(FailAlloc);
  PushKeys("ab\x1b" "c");
  Window w = MakeWindow(MakeStyleWord(kSCOM, kFrameDouble), 2, 2, 12, 6);
  EXPECT_EQ(DrawWindow(w, kDrawSave), -1);
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(ReadKey(), 'c');  // the keys up to Esc were read
  Grid after = rig.Snapshot();
  // End minus 40 leaves out the last row's 40 cells.
  EXPECT_TRUE(std::equal(before.begin(), before.end() - 40, after.begin())) << "only the status row changes";
  std::string shown = kOutOfMemoryStatus;
  std::erase(shown, '~');
  // Shown text is the status with its '~' markers removed, cut to the 40 columns; its first cell
  // has the hot attribute 0x74.
  EXPECT_EQ(rig.Row(11), Cp866ToUtf8(shown.substr(0, 40)));
  EXPECT_EQ(rig.AttrAt(0, 11), 0x74);

  // StatusPush also fails under the fault and gets an Esc to read; it returns null, which
  // StatusPop is given.
  PushKeys("\x1b");
  EXPECT_EQ(StatusPush("x"), nullptr);
  StatusPop(nullptr);
}

// Text between '~' pairs gets the hot attribute; in the mono and plain palettes hot and normal are
// the same attribute, and the console's own attribute is left as it was.
TEST(StatusLine, HotKeysInEachPalette) {
  struct Case {
    int mode;
    bool plain;
    uint8_t normal, hot;
  } cases[] = {{3, false, 0x70, 0x74}, {7, false, 0x70, 0x70}, {3, true, 0x70, 0x70}};
  for (const auto& c : cases) {
    Rig rig;
    SetPaletteMode(c.mode);
    SetPlainPalette(c.plain);
    ConSetAttr(0x1E);
    StatusShow("~F2~ Save ~Esc~");
    // "~F2~ Save ~Esc~" shows as 11 characters, padded with spaces to the full 40 columns.
    EXPECT_EQ(rig.Row(11), "F2 Save Esc" + std::string(29, ' '));
    std::string attrs;
    for (int x = 0; x < 40; ++x) attrs += rig.AttrAt(x, 11) == c.hot ? (c.hot == c.normal ? '=' : 'H') : 'N';
    if (c.hot == c.normal)
      EXPECT_EQ(attrs, std::string(40, '=')) << c.mode;
    else
      EXPECT_EQ(attrs, "HHNNNNNNHHH" + std::string(29, 'N'));
    EXPECT_EQ(rig.AttrAt(5, 11), c.normal);
    EXPECT_EQ(ConGetAttr(), 0x1E);
  }
}

// Each push returns a handle holding what it covered; popping in reverse order restores the exact
// cells.
TEST(StatusLine, PushShowsAndPopRestores) {
  Rig rig;
  FillWithText();
  Grid before = rig.Snapshot();
  auto outer = StatusPush("~1~ outer");
  ASSERT_NE(outer, nullptr);
  Grid withOuter = rig.Snapshot();
  EXPECT_EQ(rig.Row(11, 0, 7), "1 outer");
  auto inner = StatusPush("");
  EXPECT_EQ(rig.Row(11), std::string(40, ' '));  // an empty text shows an empty line
  StatusPop(std::move(inner));
  EXPECT_EQ(rig.Snapshot(), withOuter);
  StatusPop(std::move(outer));
  EXPECT_EQ(rig.Snapshot(), before);
}

// PutMarkup writes exactly width cells; a '~' toggles the hot attribute, so an unclosed one
// colours the rest and the padding. PutMarkupItem adds the margin on both sides and puts the right
// text against the right margin, cutting it when the main text leaves no room.
TEST(Markup, Rendering) {
  struct Case {
    const char* text;
    const char* right;  // null: PutMarkup, else PutMarkupItem with margin 1
    int width;
    const char* cells;
    const char* attrs;  // N normal, H hot
  } cases[] = {
      {"~F~ile", nullptr, 6, "File  ", "HNNNNN"},
      {"a~bc~d", nullptr, 3, "abc", "NHH"},
      {"~abc", nullptr, 5, "abc  ", "HHHHH"},  // an open marker colours the padding
      {"ab~c~def", nullptr, 4, "abcd", "NNHN"},
      {"", nullptr, 3, "   ", "NNN"},
      {"~~x", nullptr, 2, "x ", "NN"},
      {"abcdef~", nullptr, 3, "abc", "NNN"},
      {"~O~pen", "F3", 12, " Open    F3 ", "NHNNNNNNNNNN"},
      {"~O~pen", "", 8, " Open   ", "NHNNNNNN"},
      {"Longtext", "F3", 10, " LongtextF", "NNNNNNNNNN"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ConClear('.', 0x07);
    ConSetAttr(0x17);
    if (c.right)
      PutMarkupItem(1, 1, c.text, c.right, c.width, 1, 0x1E);
    else
      PutMarkup(1, 1, c.text, c.width, 0x1E);
    EXPECT_EQ(rig.Row(1, 1, c.width), c.cells) << c.text;
    std::string attrs;
    // Any attribute other than the two passed in shows as '?', so a stray attribute fails the
    // comparison.
    for (int x = 1; x <= c.width; ++x) attrs += rig.AttrAt(x, 1) == 0x1E ? 'H' : rig.AttrAt(x, 1) == 0x17 ? 'N' : '?';
    EXPECT_EQ(attrs, c.attrs) << c.text;
    // The cells just left and right of the width stay '.', so nothing is drawn outside it.
    EXPECT_EQ(rig.Row(1, 0, 1), ".");
    EXPECT_EQ(rig.Row(1, 1 + c.width, 1), ".") << c.text;
  }
}

TEST(Markup, LengthIgnoresMarkers) {
  struct Case {
    const char* text;
    int length;
  } cases[] = {{"~F~ile", 4}, {"", 0}, {"~~", 0}, {"a~", 1}, {" ~\x8E~\xE2\xAA\xE0\xEB\xE2\xEC ", 9}};
  // The '~' markers are not counted.
  for (const auto& c : cases) EXPECT_EQ(MarkupLength(c.text), c.length) << c.text;
}

// The visible part is text[offset .. offset + width - 1]; when offset is above 0 its first cell
// shows ◄, and when text goes on past it the last cell shows ►: "abcdef" at offset 1 covers "bcde"
// and shows "◄cd►".
TEST(Markup, ScrolledText) {
  struct Case {
    const char* text;
    int width, offset;
    const char* cells;
  } cases[] = {
      {"abcdef", 4, 0, "abc►"}, {"abcdef", 4, 1, "◄cd►"}, {"abcdef", 4, 2, "◄def"},
      {"abc", 4, 3, "◄   "},   {"abc", 4, 7, "◄   "},   {"ab", 4, 0, "ab  "},
      {"abcd", 4, 0, "abcd"},   {"", 3, 0, "   "},
  };
  for (const auto& c : cases) {
    Rig rig;
    ConSetAttr(0x30);
    PutScrolledText(2, 3, c.text, c.width, c.offset);
    EXPECT_EQ(rig.Row(3, 2, c.width), c.cells) << c.text << " " << c.offset;
    // Every cell, arrows and padding included, takes the console attribute 0x30.
    for (int x = 2; x < 2 + c.width; ++x) EXPECT_EQ(rig.AttrAt(x, 3), 0x30);
  }
}

}  // namespace
}  // namespace vel::tui
