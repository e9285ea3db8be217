/*
 * Tests the scrolling list on a Rig console. TextList builds a ten-row list of texts whose fill
 * logs each record it is asked for. Each case queues keys or mouse events and runs ScrollRun until
 * Esc, then checks top, record and cursor row against record = top + rowInWindow. Other tests
 * compare snapshots with golden screens and count fill calls while paging a million records.
 * Others drive the owner's handler through a deletion and a refused start, copy texts to and from
 * a field buffer, and load a list from a SCROL resource held in an in-memory library.
 */
#include "tui/scroll/scroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "res/library.h"
#include "res/payload.h"
#include "tui/keyboard.h"
#include "tui/scroll/tests/ui_rig.h"

namespace vel::tui {
namespace {

using uitest::Burst;
using uitest::Rig;

// A list of texts "Record 00" ... in a window (2,1)-(21,12) of ten rows;
// the fill records every record it is asked for.
struct TextList {
  std::vector<std::string> texts;
  std::vector<long> asked;
  // Field 0's buffer: the row width of 18 plus the NUL that ScrollTextFill adds.
  char buffer[19] = {};
  std::unique_ptr<Scroll> list;

  explicit TextList(long count, int rows = 10) {
    // Texts are stored only for counts up to 1000; a larger list stores none and its fill formats
    // each record on demand, which is how the paging test holds a million records.
    for (long i = 0; i < count && count <= 1000; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "Record %02ld", i);
      texts.push_back(text);
    }
    // Window (2,1)-(21,rows+2) with the row area at (1,1) inside it, so ten rows fall on screen
    // rows 2..11, columns 3..20.
    list = ScrollCreate(MakeStyleWord(kSCRL, kFrameSingle), 1, 0, 2, 1, 21, rows + 2, 0, kFirstByRoute, rows, 1, 1,
                        18, 1, nullptr, nullptr, "", "List", nullptr, &texts, count);
    // Logs the record, then copies its stored text or, past the stored texts, formats the record
    // number.
    list->fill = [this](Scroll& s) {
      asked.push_back(s.record);
      if (s.record < static_cast<long>(texts.size())) {
        ScrollTextFill(s);
      } else {
        std::snprintf(buffer, sizeof buffer, "Record %ld", s.record);
      }
    };
    // The only row field: a select field over the 19-byte buffer, 18 columns wide at the row's
    // origin.
    PanelAddField(*list, kKindSelect, 0, kFtString, buffer, sizeof buffer, 0, 0, 18, 1, 0, 0, 0, 0, 0);
  }
};

struct Position {
  long top, record, row;
};

void ExpectPosition(const Scroll& s, Position p) {
  EXPECT_EQ(s.top, p.top);
  EXPECT_EQ(s.record, p.record);
  EXPECT_EQ(s.rowInWindow, p.row);
  if (s.count > 0) {
    EXPECT_EQ(s.record, s.top + s.rowInWindow);
  }
}

struct KeyCase {
  const char* name;
  long count;
  std::vector<Burst> keys;
  Position end;
};

TEST(ScrollKeys, MovesAndPages) {
  using namespace uitest::keys;
  const std::vector<Burst> twelveDowns(12, kDown);
  std::vector<Burst> pgUpAtTop3 = twelveDowns;
  pgUpAtTop3.push_back(kPgUp);
  std::vector<Burst> ctrlPgUpAtTop3 = twelveDowns;
  ctrlPgUpAtTop3.push_back(kCtrlPgUp);
  // For 25 records and ten rows: eleven Downs leave record 11 on row 9 with top 2, and Ctrl+PgDn
  // puts top at 25 - 10 = 15. Two PgDn reach top 20; a third would start past record 24 and is
  // ignored. Twelve Downs give top 3, and PgUp from there clamps to record 0.
  const KeyCase cases[] = {
      {"empty list: down and page down do nothing", 0, {kDown, kPgDn, kCtrlPgDn}, {0, 0, 0}},
      {"down within the window", 25, {kDown, kDown}, {0, 2, 2}},
      {"down on the last row scrolls", 25, std::vector<Burst>(11, kDown), {2, 11, 9}},
      {"down stops at the last record", 3, {kDown, kDown, kDown, kDown}, {0, 2, 2}},
      {"up on the first row scrolls", 25, {kPgDn, kUp}, {9, 9, 0}},
      {"up stops at record 0", 25, {kUp}, {0, 0, 0}},
      {"page down shows 10-19", 25, {kPgDn}, {10, 10, 0}},
      {"page down again shows 20-24", 25, {kPgDn, kPgDn}, {20, 20, 0}},
      {"page down past the end does nothing", 25, {kPgDn, kPgDn, kPgDn}, {20, 20, 0}},
      {"ctrl+page down shows 15-24", 25, {kCtrlPgDn}, {15, 15, 0}},
      {"ctrl+page down on a short list does nothing", 8, {kDown, kCtrlPgDn}, {0, 1, 1}},
      {"page up at top 3 goes to record 0", 25, pgUpAtTop3, {0, 0, 0}},
      {"ctrl+page up at top 3 goes to record 0", 25, ctrlPgUpAtTop3, {0, 0, 0}},
      {"page up from 20 goes to 10", 25, {kPgDn, kPgDn, kPgUp}, {10, 10, 0}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(40, 14);
    TextList t(c.count);
    ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
    std::vector<Burst> keys = c.keys;
    keys.push_back(kEsc);
    rig.Input(keys);
    // Esc ends the loop and ScrollRun returns its negated code.
    EXPECT_EQ(ScrollRun(*t.list), -kKeyEsc);
    EXPECT_EQ(rig.backend->exhaustedReads, 0);
    ExpectPosition(*t.list, c.end);
    PanelClose(*t.list);
  }
}

TEST(ScrollScreens, SecondPageEndsInBlankRows) {
  using namespace uitest::keys;
  Rig rig(40, 14);
  TextList t(25);
  ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
  // Two PgDn show records 20..24 with five blank rows below them; Down puts the cursor on record
  // 21 before the snapshot.
  rig.Input({kPgDn, kPgDn, kDown, kSnap, kEsc});
  EXPECT_EQ(ScrollRun(*t.list), -kKeyEsc);
  ASSERT_EQ(uitest::Snaps().size(), 1u);
  uitest::ExpectGolden("tui/scroll/tests/golden/second_page.txt", uitest::Snaps()[0]);
  PanelClose(*t.list);
}

TEST(ScrollScreens, EmptyListShowsBlankRows) {
  Rig rig(40, 14);
  TextList t(0);
  ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
  // With no records every row is spaces in the empty-row attribute, and the fill is never called.
  uint8_t blank = StyleAttr(kSCRL, kElemEmptyRow);
  for (int y = 2; y < 12; ++y)
    for (int x = 3; x < 21; ++x) {
      EXPECT_EQ(CellChar(rig.console.At(x, y)), ' ');
      EXPECT_EQ(CellAttr(rig.console.At(x, y)), blank);
    }
  EXPECT_TRUE(t.asked.empty());
  PanelClose(*t.list);
}

struct MouseCase {
  const char* name;
  long count;
  std::vector<Burst> input;
  Position end;
};

TEST(ScrollMouse, SelectAndDrag) {
  using namespace uitest;
  using namespace uitest::keys;
  // Rows are screen rows 2..11, columns 3..20.
  const MouseCase cases[] = {
      {"press selects the row", 25, {Press(5, 6), Release(5, 6)}, {0, 4, 4}},
      {"press below the last record selects the last record", 5, {Press(5, 10), Release(5, 10)}, {0, 4, 4}},
      {"press beside the rows changes nothing", 25, {Press(30, 6), Release(30, 6)}, {0, 0, 0}},
      {"press on the frame above the rows changes nothing", 25, {Press(5, 1), Release(5, 1)}, {0, 0, 0}},
      {"drag below scrolls one record per event",
       25,
       {Press(5, 11), Drag(5, 13), Pause(10), Drag(6, 13), Pause(10), Drag(7, 13), Release(7, 13)},
       {3, 12, 9}},
      {"holding below keeps scrolling with the repeat ticks",
       25,
       {Press(5, 11), Drag(5, 13), Pause(120), Release(5, 13)},
       {3, 12, 9}},
      {"drag above scrolls up",
       25,
       {kPgDn, Press(5, 2), Drag(5, 0), Pause(10), Drag(5, 0), Release(5, 0)},
       {8, 8, 0}},
      {"drag back into the rows selects the row under the mouse",
       25,
       {Press(5, 11), Drag(5, 13), Pause(10), Drag(5, 5), Release(5, 5)},
       {1, 4, 3}},
      {"drag stops at the last record", 12, {Press(5, 11), Drag(5, 13), Pause(10), Drag(5, 13), Pause(10), Drag(5, 13),
                                             Release(5, 13)},
       {2, 11, 9}},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(40, 14);
    TextList t(c.count);
    ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
    rig.Input(c.input);
    // Esc is queued after the case's input, so the loop ends once the events are used.
    rig.Input({kEsc});
    EXPECT_EQ(ScrollRun(*t.list), -kKeyEsc);
    EXPECT_EQ(rig.backend->exhaustedReads, 0);
    ExpectPosition(*t.list, c.end);
    PanelClose(*t.list);
  }
}

// Paging a million records asks the fill for the records shown only: the
// same number of calls as paging a list of a hundred.
TEST(ScrollPaging, FillAskedOnlyForVisibleRows) {
  using namespace uitest::keys;
  // Ctrl+PgDn sets top 999990, three PgUp bring it to 999960, Down moves to record 999961 and
  // Ctrl+PgUp returns to top 0. Fill calls follow the rows drawn, so a million records and a
  // hundred give equal counts.
  auto run = [](long count, std::vector<long>* asked) {
    Rig rig(40, 14);
    TextList t(count);
    EXPECT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
    rig.Input({kCtrlPgDn, kPgUp, kPgUp, kPgUp, kDown, kCtrlPgUp, kEsc});
    EXPECT_EQ(ScrollRun(*t.list), -kKeyEsc);
    EXPECT_EQ(t.list->top, 0);
    PanelClose(*t.list);
    *asked = t.asked;
  };
  std::vector<long> big, small;
  run(1000000, &big);
  run(100, &small);
  EXPECT_EQ(big.size(), small.size());
  // At most eleven calls, ten shown rows plus the cursor's record, for the opening draw and for
  // each of the seven keys.
  EXPECT_LE(big.size(), 8u * 11u);
  // Every record asked lies on a page the list showed.
  for (long r : big) {
    // Records asked for must lie on a page the list drew: top 0 or tops 999960..999990.
    bool shown = r < 10 || (r >= 999960 && r < 1000000);
    EXPECT_TRUE(shown) << r;
  }
  EXPECT_NE(std::find(big.begin(), big.end(), 999999L), big.end());
}

TEST(ScrollHandler, SeesKeysFirstAndKeepsTheInvariant) {
  using namespace uitest::keys;
  Rig rig(40, 14);
  TextList t(25);
  std::vector<int> seen;
  // Del deletes the record under the cursor; Enter closes with 1000 + record.
  t.list->handler = [&](Panel& p, int code) {
    Scroll& s = static_cast<Scroll&>(p);
    if (code < 512) seen.push_back(code);
    if (code == kKeyEnter) return -(1000 + static_cast<int>(s.record));
    // Erases the text, then ScrollSetup with only the count given (the nulls leave everything
    // else) pulls the cursor back into the records before the redraw.
    if (code == 339) {
      t.texts.erase(t.texts.begin() + s.record);
      ScrollSetup(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<long>(t.texts.size()));
      ScrollDrawRows(s);
      return 0;
    }
    return DefaultPanelHandler(p, code);
  };
  ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
  // Ctrl+PgDn sets top 15, and nine Downs reach record 24 on row 9. Deleting it leaves 24 records,
  // so the cursor drops to 23 on row 9 and top becomes 14.
  rig.Input({kCtrlPgDn, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDel, kEnter});
  EXPECT_EQ(ScrollRun(*t.list), -(1000 + 23));  // record 24 deleted: the cursor is pulled back to 23
  EXPECT_EQ(t.list->count, 24);
  ExpectPosition(*t.list, {14, 23, 9});
  EXPECT_EQ(seen.front(), 374);
  EXPECT_EQ(seen.back(), kKeyEnter);
  PanelClose(*t.list);
}

TEST(ScrollHandler, RefusedRunAndStopEvent) {
  Rig rig(40, 14);
  TextList t(5);
  std::vector<int> events;
  t.list->handler = [&](Panel&, int code) {
    events.push_back(code);
    // Refuses the start event and echoes every other code; ScrollRun then returns -1, and only
    // kEvStart is logged.
    return code == kEvStart ? -kEvStop : code;
  };
  ASSERT_EQ(ScrollOpen(*t.list, kDrawSave), 0);
  EXPECT_EQ(ScrollRun(*t.list), -1);
  EXPECT_EQ(events, std::vector<int>{kEvStart});
  PanelClose(*t.list);
}

TEST(ScrollTexts, CopyToAndFromFields) {
  Rig rig;
  std::vector<std::string> texts = {"alpha", "a much longer text"};
  Scroll s;
  s.data = &texts;
  s.count = 2;
  char buffer[8];
  s.record = 1;
  // Width 7 copies the first seven bytes "a much " and a NUL into the 8-byte buffer; a shorter
  // text is copied whole.
  ScrollTextToField(s, buffer, 7);
  EXPECT_STREQ(buffer, "a much ");
  s.record = 0;
  ScrollTextToField(s, buffer, 7);
  EXPECT_STREQ(buffer, "alpha");
  ScrollTextFromField(s, "beta");
  EXPECT_EQ(texts[0], "beta");
  s.record = 5;  // no such record: nothing copied
  ScrollTextToField(s, buffer, 7);
  EXPECT_STREQ(buffer, "");
}

TEST(ScrollLoad, FromScrolResource) {
  using namespace uitest::keys;
  res::Panel source;
  source.style = MakeStyleWord(kSCRL, kFrameDouble);
  source.x1 = 1, source.y1 = 1, source.x2 = 20, source.y2 = 8;
  source.rows = 5;
  source.areaX = 1, source.areaY = 2, source.rowWidth = 18, source.rowHeight = 1;
  // The title and head text keep their NUL inside the string (lengths 6 and 5).
  source.title = std::string("Codes", 6);
  res::PanelText head;
  head.x = 1, head.y = 1;
  head.text = std::string("Code", 5);
  source.texts = {head};
  res::PanelField field;
  field.kind = kKindSelect;
  field.type = kFtString;
  field.size = 11;
  field.width = 10;
  source.fields = {field};
  // The pool size is computed from the finished source, after its texts and fields are set.
  source.poolSize = res::PanelPoolSize(source);
  std::string payload;
  ASSERT_TRUE(res::WritePanel(source, &payload));

  res::MemoryFs fs;
  res::LibAccess access;
  access.fs = &fs;
  res::Library lib;
  ASSERT_EQ(res::ResLibOpen(&lib, "test.lbr", res::kLibCreate, access), 0);
  ASSERT_EQ(res::LibWrite(&lib, "L_CODES", res::kResScrol, payload, -1), 0);

  Rig rig(40, 12);
  int error = -1;
  // Written as L_CODES and read as l_codes; the test expects the lookup to find it and to set
  // error to 0.
  auto list = LoadScroll(&lib, "l_codes", &error);
  ASSERT_TRUE(list);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(list->rows, 5);
  EXPECT_EQ(list->areaY, 2);
  EXPECT_EQ(list->rowWidth, 18);
  ASSERT_EQ(list->fields.size(), 1u);
  std::vector<std::string> codes = {"A1", "B2", "C3", "D4", "E5", "F6", "G7"};
  // Seven codes in five rows: PgDn moves top to 5, so the golden screen shows F6 and G7 above
  // three blank rows.
  ScrollSetup(*list, nullptr, nullptr, nullptr, nullptr, ScrollTextFill, &codes, 7);
  ASSERT_EQ(ScrollOpen(*list, kDrawSave), 0);
  rig.Input({kPgDn, kSnap, kEsc});
  EXPECT_EQ(ScrollRun(*list), -kKeyEsc);
  ASSERT_EQ(uitest::Snaps().size(), 1u);
  uitest::ExpectGolden("tui/scroll/tests/golden/loaded_list.txt", uitest::Snaps()[0]);
  PanelClose(*list);

  // A missing name gives null and leaves the library's not-found code in error.
  EXPECT_FALSE(LoadScroll(&lib, "L_NONE", &error));
  EXPECT_EQ(error, res::kLibNotFound);
  res::LibClose(&lib);
}

}  // namespace
}  // namespace vel::tui
