/*
 * Tests the pick list and the text viewer on a Rig console. Each test queues keys or mouse events,
 * runs the call, and checks three things: the returned code, the screens captured at each kSnap,
 * and that the console reads the same once the window has closed. The geometry cases call
 * PickListRect directly, and the viewer cases write a temporary file and check which line shows
 * first after the keys.
 */
#include "tui/scroll/pick_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tui/scroll/tests/ui_rig.h"
#include "tui/scroll/text_view.h"

namespace vel::tui {
namespace {

using uitest::Burst;
using uitest::Rig;
using namespace uitest::keys;

// Builds n items "Item 0", "Item 1", and so on; the item at index notText gets an empty text and a
// false second member, and choosing it returns kPickNotText. The default -1 matches no index.
std::vector<PickItem> Items(int n, int notText = -1) {
  std::vector<PickItem> items;
  for (int i = 0; i < n; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "Item %d", i);
    items.push_back({i == notText ? std::string() : std::string(text), i != notText});
  }
  return items;
}

TEST(PickListGeometry, CentredOrPlaced) {
  // Each expected rectangle is width + 2 columns by rows + 2 rows on the 40 by 12 screen: width 8
  // and 5 rows give 15..24 and 3..9. Rows 40 are cut to 15 (rows 0..16), and any column or row
  // other than -1, 0 included, becomes x1 or y1.
  struct Case {
    const char* name;
    int width, rows, column, row;
    int x1, y1, x2, y2;
  } cases[] = {
      {"centred", 8, 5, -1, -1, 15, 3, 24, 9},
      {"odd sizes truncate", 9, 4, -1, -1, 15, 3, 25, 8},
      {"column and row replace the edges", 8, 5, 2, 1, 2, 1, 11, 7},
      {"column 0 is a column", 8, 5, 0, -1, 0, 3, 9, 9},
      {"rows are at most 15", 8, 40, -1, 0, 15, 0, 24, 16},
  };
  Rig rig(40, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int x1, y1, x2, y2;
    PickListRect(c.width, c.rows, c.column, c.row, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
    EXPECT_EQ(x2, c.x2);
    EXPECT_EQ(y2, c.y2);
  }
}

TEST(PickListRun, Results) {
  // Initial 9 with five items is pulled to the last item, 4. The double click at screen row 6
  // picks item 2 because five rows put the top edge at row 3, as in the geometry cases, and item 0
  // at row 4.
  struct Case {
    const char* name;
    int count, notText, rows, initial;
    std::vector<Burst> keys;
    int result;
  } cases[] = {
      {"enter on the first item", 5, -1, 5, 0, {kEnter}, 0},
      {"down twice", 5, -1, 5, 0, {kDown, kDown, kEnter}, 2},
      {"an item that is no text", 5, 1, 5, 0, {kDown, kEnter}, kPickNotText},
      {"esc", 5, -1, 5, 0, {kEsc}, kPickCancelled},
      {"right press is esc", 5, -1, 5, 0, {uitest::Mouse(2, 18, 5, 'M')}, kPickCancelled},
      {"initial item", 5, -1, 5, 3, {kEnter}, 3},
      {"initial past the end takes the last", 5, -1, 5, 9, {kEnter}, 4},
      {"initial beyond the first page", 20, -1, 5, 12, {kEnter}, 12},
      {"initial beyond the first page then down", 20, -1, 5, 12, {kDown, kEnter}, 13},
      {"page down", 20, -1, 5, 0, {kPgDn, kEnter}, 5},
      {"double click chooses", 5, -1, 5, 0, {uitest::DoubleClick(18, 6)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(40, 12);
    // The screen before the run; it must match after PickList returns, so the window restores what
    // it covered.
    std::string before = DumpScreen(rig.console);
    std::vector<PickItem> items = Items(c.count, c.notText);
    rig.Input(c.keys);
    EXPECT_EQ(PickList(items.data(), c.count, 7, c.rows, nullptr, nullptr, -1, -1, c.initial), c.result);
    EXPECT_EQ(rig.backend->exhaustedReads, 0);
    EXPECT_EQ(DumpScreen(rig.console), before);
  }
}

TEST(PickListRun, NoItemsIsCancelledWithoutAWindow) {
  Rig rig(40, 12);
  std::string before = DumpScreen(rig.console);
  EXPECT_EQ(PickList(nullptr, 0, 7, 5), kPickCancelled);
  std::vector<PickItem> none;
  EXPECT_EQ(PickList(none.data(), 0, 7, 5), kPickCancelled);
  EXPECT_EQ(DumpScreen(rig.console), before);
}

TEST(PickListScreens, InitialItemOnTheLastRow) {
  Rig rig(40, 12);
  std::vector<PickItem> items = Items(20, 13);
  rig.Input({kSnap, kDown, kSnap, kEsc});
  // With five rows and initial item 12, the first snap shows items 8..12 with item 12 on the last
  // row.
  EXPECT_EQ(PickList(items.data(), 20, 7, 5, nullptr, nullptr, -1, -1, 12), kPickCancelled);
  ASSERT_EQ(uitest::Snaps().size(), 2u);
  uitest::ExpectGolden("tui/scroll/tests/golden/pick_list.txt", uitest::Snaps()[0]);
  // Down on the last row scrolls: the item that is no text shows as an empty line.
  std::string after = uitest::Snaps()[1];
  EXPECT_NE(after.find("Item 12"), std::string::npos);
  EXPECT_EQ(after.find("Item 8"), std::string::npos);
}

TEST(PickListScreens, OwnTitleAndFooter) {
  Rig rig(40, 12);
  std::vector<PickItem> items = Items(3);
  rig.Input({kSnap, kEsc});
  // The footer's tildes do not appear in the snapshot, which contains " F1 Help".
  PickList(items.data(), 3, 10, 3, "Files", " ~F1~ Help", 1, 1);
  ASSERT_EQ(uitest::Snaps().size(), 1u);
  EXPECT_NE(uitest::Snaps()[0].find("Files"), std::string::npos);
  EXPECT_NE(uitest::Snaps()[0].find(" F1 Help"), std::string::npos);
}

// ---- the text viewer ----

std::string TempFile(const std::string& name, const std::string& bytes) {
  // Binary mode keeps the CRLF and the missing final line end as written; the stream closes at the
  // end of the statement.
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(TextViewer, PagesThroughTheLines) {
  std::string text = "first\tline ~not a hot key~\r\n";
  for (int i = 1; i < 30; ++i) text += "line " + std::to_string(i) + " of the file\n";
  text += "no line end at the last";
  std::string path = TempFile("vel_view_test.txt", text);
  struct Case {
    const char* name;
    std::vector<Burst> keys;
    const char* firstShown;  // the first row after the keys
  } cases[] = {
      {"start", {}, "first   line ~not a hot key~"},
      {"down", {kDown}, "line 1 of the file"},
      {"up at the top", {kUp}, "first   line ~not a hot key~"},
      {"page down", {kPgDn}, "line 9 of the file"},
      {"end", {kEnd}, "line 22 of the file"},
      {"end then page up", {kEnd, kPgUp}, "line 13 of the file"},
      {"end then home", {kEnd, kHome}, "first   line ~not a hot key~"},
      {"page down at the end", {kEnd, kPgDn}, "line 22 of the file"},
      {"right shifts the text", {kDown, kRight, kRight}, "\xE2\x97\x84" "e 1 of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(40, 12);  // nine rows of text
    std::string before = DumpScreen(rig.console);
    std::vector<Burst> keys = c.keys;
    keys.push_back(kSnap);
    keys.push_back(kEsc);
    rig.Input(keys);
    EXPECT_EQ(ViewTextFile(path, "Output"), 0);
    ASSERT_EQ(uitest::Snaps().size(), 1u);
    std::string shown = uitest::Snaps()[0];
    // Keeps the snapshot's second screen line, where the first text row is expected; the
    // comparison starts just after the three-byte sequence searched for on it.
    std::string first = shown.substr(shown.find('\n') + 1);
    first = first.substr(0, first.find('\n'));
    EXPECT_EQ(first.substr(first.find("\xE2\x95\x91") + 3, std::string(c.firstShown).size()), c.firstShown);
    EXPECT_EQ(DumpScreen(rig.console), before);
  }
  {
    Rig rig(40, 12);
    rig.Input({kEnd, kSnap, kEsc});
    EXPECT_EQ(ViewTextFile(path, "Output"), 0);
    uitest::ExpectGolden("tui/scroll/tests/golden/text_view_end.txt", uitest::Snaps()[0]);
  }
  std::filesystem::remove(path);
}

TEST(TextViewer, MissingFileAndEmptyFile) {
  Rig rig(40, 12);
  // A file that cannot be opened gives -1; an empty file ignores the movement keys and closes on
  // Esc with 0.
  EXPECT_EQ(ViewTextFile("/nonexistent/vel/none.txt", ""), -1);
  std::string path = TempFile("vel_view_empty.txt", "");
  rig.Input({kDown, kEnd, kPgDn, kEsc});
  EXPECT_EQ(ViewTextFile(path, ""), 0);
  EXPECT_EQ(rig.backend->exhaustedReads, 0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vel::tui
