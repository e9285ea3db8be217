/*
 * Drives dialog panels on a headless screen with a scripted key reader, then checks what they
 * draw, return and send to their handlers against golden files and expected calls. Rig swaps the
 * global ReadKey for ScriptedRead, which pops Step entries from g_script. Keys are returned as
 * they are, snapshots append the screen text to g_snaps, and mouse steps are queued on the backend
 * and read back through DefaultReadKey. Log wraps a panel handler and records each (code, current
 * field) pair for inspection after PanelRun. The script, snapshots, delays and dry-read counter
 * are globals that each Rig clears, so only one Rig should be alive at a time.
 */
#include "tui/tests/headless_screen.h"
#include "tui/dialog/panel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/lib_fs.h"
#include "res/library.h"
#include "res/payload.h"
#include "tui/break.h"
#include "tui/fields/line_editor.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// ---- the rig: a headless screen and a scripted key reader ----

// A script step: a key code, a snapshot of the screen, or a mouse event
// (translated by the keyboard so that the mouse position is known).
struct Step {
  // The code ScriptedRead returns for a keyboard step, meaning one with x below zero and snap
  // false.
  int key = 0;
  // Left at -1 for keys and snapshots; ScriptedRead takes any step with x >= 0 as a mouse event.
  int x = -1, y = -1;
  uint32_t buttons = 0;
  // Checked before anything else, so a snapshot uses up no read and ScriptedRead goes straight on
  // to the next step.
  bool snap = false;
  // Copied into the mouse InputEvent, for example kDoubleClick.
  uint32_t flags = 0;
};
// Brace initialisation leaves x and y at -1, so this step is read as a key.
Step Key(int key) { return {key}; }
// x stays -1 as well, but the snap flag is tested first, so the key 0 is never returned.
Step Snap() { return {0, -1, -1, 0, true}; }
// buttons 0 scripts a release at that position.
Step Mouse(int x, int y, uint32_t buttons) { return {0, x, y, buttons}; }
Step DoubleClick(int x, int y) { return {0, x, y, kLeftButton, false, kDoubleClick}; }
// Each character goes through uint8_t, so bytes above 127 become positive key codes rather than
// negative ones.
std::vector<Step> Keys(std::string_view text) {
  std::vector<Step> steps;
  for (char c : text) steps.push_back(Key(static_cast<uint8_t>(c)));
  return steps;
}

// Joins step lists in order. Used where a script mixes Keys(...) with single steps.
std::vector<Step> Seq(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

enum : int { kKeyHome = 327, kKeyEnd = 335 };

// Steps not yet read, consumed from the front by ScriptedRead.
std::deque<Step> g_script;
// Screen dumps in the order they were taken, from Snap steps and from every recorded delay.
std::vector<std::string> g_snaps;
// Every delay the screen asked for, in milliseconds.
std::vector<int> g_delays;
// Set by the Rig constructor and cleared by its destructor. ScriptedRead needs it to queue mouse
// events.
HeadlessBackend* g_backend = nullptr;
// Counts reads made after the script ran out. Each returns Esc until the count passes 50, then it
// throws, so a panel that ignores Esc fails the test instead of looping forever.
int g_dry = 0;

std::string Screen() { return DumpScreen(*CurrentConsole()); }

int ScriptedRead() {
  while (!g_script.empty()) {
    Step s = g_script.front();
    g_script.pop_front();
    if (s.snap) {
      g_snaps.push_back(Screen());
      continue;
    }
    // Keyboard step: the key code goes to the panel as it is.
    if (s.x < 0) return s.key;
    InputEvent e;
    e.kind = InputEvent::kMouse;
    e.x = s.x, e.y = s.y, e.buttons = s.buttons, e.flags = s.flags;
    // The mouse event is queued and then read through DefaultReadKey, so the keyboard layer
    // translates it and records the pointer position the panel asks for.
    g_backend->QueueEvent(e);
    return DefaultReadKey();
  }
  if (++g_dry > 50) throw std::runtime_error("the panel keeps reading after the script ended");
  // An exhausted script answers Esc. Most runs therefore end with PanelRun returning -kKeyEsc even
  // when the script never sends Esc.
  return kKeyEsc;
}

// Given to HeadlessScreen as its delay hook. It logs the wait and snapshots the screen, so a look
// held only during a wait (the pressed button at 150 ms) ends up in g_snaps.
void RecordDelay(int ms) {
  g_delays.push_back(ms);
  g_snaps.push_back(Screen());
}

struct Rig : HeadlessScreen {
  Rig(int columns = 30, int rows = 7)
      : HeadlessScreen(columns, rows, RecordDelay) {
    // Starts every rig from the same insert mode, so typing results do not depend on an earlier
    // test.
    SetInsertMode(0);
    g_backend = backend;
    // Every key the panel reads now comes from g_script until the destructor puts DefaultReadKey
    // back.
    ReadKey = ScriptedRead;
    g_script.clear();
    g_snaps.clear();
    g_delays.clear();
    g_dry = 0;
  }
  // Restores the real key reader and drops the backend pointer, so code after the test does not
  // read a script that is gone.
  ~Rig() {
    ReadKey = DefaultReadKey;
    g_backend = nullptr;
  }
  // Appends to whatever is already queued, so several calls run in call order.
  void Script(std::initializer_list<std::vector<Step>> parts) {
    for (const auto& part : parts) g_script.insert(g_script.end(), part.begin(), part.end());
  }
};

// Golden files live under the dialog test directory; name is the file name inside it.
void ExpectGolden(const std::string& name, const std::string& actual) {
  ExpectGoldenFile("tui/dialog/tests/golden/" + name, actual);
}

// A handler that logs every call as (code, current field) and answers
// through `answer` (default: the default handler).
struct Log {
  // One entry per handler call: the code and p.current at the moment of the call.
  std::vector<std::pair<int, int>> calls;
  // When empty, every code goes to DefaultPanelHandler, so logging does not change how the panel
  // behaves.
  std::function<int(Panel&, int)> answer;
  PanelHandler Handler() {
    return [this](Panel& p, int code) {
      calls.emplace_back(code, p.current);
      return answer ? answer(p, code) : DefaultPanelHandler(p, code);
    };
  }
  // The fields that took control, in order.
  std::vector<int> Focused() const {
    std::vector<int> out;
    for (auto [code, field] : calls)
      if (code == kEvFocus) out.push_back(field);
    return out;
  }
  // How many calls carried exactly this code, for example kKeyEnter or kEvLeave.
  int Count(int code) const {
    int n = 0;
    for (auto [c, field] : calls) n += c == code;
    return n;
  }
};

// The style every test dialog uses, also written into the library panel so the loaded one matches.
constexpr uint32_t kDialogStyle = MakeStyleWord(kRMES, kFrameSingle);

// kFirstByRoute makes the route choose the first field. x2 and y2 default to the size the scripted
// runs use, and the drawn-only cases pass 27 and 7.
std::unique_ptr<Panel> Dialog(int x2 = 25, int y2 = 4) {
  return PanelCreate(kDialogStyle, 4, 2, 0, 0, x2, y2, 0, kFirstByRoute);
}

// One row high, with every later PanelAddField argument zero. size goes through unchanged, so for
// strings it is the buffer length.
int AddEdit(Panel& p, int kind, int type, void* value, int size, int x, int y, int width) {
  return PanelAddField(p, kind, 0, type, value, size, x, y, width, 1, 0, 0, 0, 0, 0);
}

// ---- routing ----

struct RouteCase {
  const char* what;
  // Each entry is x, y and a flag that is nonzero for out of route.
  std::vector<std::array<int, 3>> fields;  // x, y, out of route
  // Expected return of PanelRoute: the first field in reading order, or -1 when no field is in
  // route.
  int first;
  // Expected links per field. 7 means the route left the field's links untouched.
  std::vector<std::array<int, 4>> links;   // prev, next, up, down
};

// Example, first case: in reading order the fields are 1 (2,1), 2 (10,1), 3 (2,3) and 0 (10,3). So
// first is 1, next runs 1→2→3→0 and wraps to 1, and field 0 gets prev 3 and next 1.
TEST(PanelRoute, LinksInReadingOrder) {
  const RouteCase cases[] = {
      {"four corners given out of order", {{10, 3, 0}, {2, 1, 0}, {10, 1, 0}, {2, 3, 0}}, 1,
       {{3, 1, 2, 2}, {0, 2, 3, 3}, {1, 3, 0, 0}, {2, 0, 1, 1}}},
      {"down takes the field at or left of the column", {{5, 1, 0}, {3, 3, 0}, {8, 3, 0}}, 0,
       {{2, 1, 1, 1}, {0, 2, 0, 0}, {1, 0, 0, 0}}},
      {"down takes the nearest right when none is left", {{5, 1, 0}, {8, 3, 0}}, 0, {{1, 1, 1, 1}, {0, 0, 0, 0}}},
      {"one row: up and down stay in it", {{1, 1, 0}, {5, 1, 0}, {9, 1, 0}}, 0,
       {{2, 1, 0, 0}, {0, 2, 1, 1}, {1, 0, 2, 2}}},
      {"out of route keeps its links", {{1, 1, 0}, {5, 1, 1}, {1, 2, 0}}, 0,
       {{2, 2, 2, 2}, {7, 7, 7, 7}, {0, 0, 0, 0}}},
      {"alone in route links to itself", {{3, 3, 0}, {1, 1, 1}}, 0, {{0, 0, 0, 0}, {7, 7, 7, 7}}},
      {"none in route", {{3, 3, 1}}, -1, {{7, 7, 7, 7}}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PanelField> fields(c.fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      fields[i].x = static_cast<int16_t>(c.fields[i][0]);
      fields[i].y = static_cast<int16_t>(c.fields[i][1]);
      if (c.fields[i][2]) fields[i].kind |= kKindOutOfRoute;
      // 7 is the sentinel. Fields the route skips keep it, which is how the out-of-route cases
      // show that their links were not rewritten.
      fields[i].prev = fields[i].next = fields[i].up = fields[i].down = 7;
    }
    EXPECT_EQ(PanelRoute(fields), c.first);
    for (size_t i = 0; i < fields.size(); ++i) {
      std::array<int, 4> got = {fields[i].prev, fields[i].next, fields[i].up, fields[i].down};
      EXPECT_EQ(got, c.links[i]) << "field " << i;
    }
  }
}

// Field 1 by direction 2 follows next to field 3 (moved 1). By direction -2 it follows prev to
// field 0, which is already current, so nothing moves. Field 2 links to itself, so the walk stops
// without a move.
TEST(PanelFocus, PassesFieldsOutOfRouteByTheDirectionsLink) {
  struct Case {
    const char* what;
    int index, direction, moved, current;
  };
  // Field 0 current; 1 and 2 out of route: 1 leads on to 3 by next and back
  // to 0 by prev, 2 leads to itself by every link.
  const Case cases[] = {
      {"next passes to the field in route", 1, 2, 1, 3},
      {"direction 0 gives up", 1, 0, 0, 0},
      {"not back to the current field", 1, -2, 0, 0},
      {"a loop of out-of-route fields gives up", 2, 1, 0, 0},
      {"a field in route is taken as it is", 3, 0, 1, 3},
      {"the current field is no move", 0, 2, 0, 0},
      {"outside the array", 4, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Panel p;
    // Each field's four links are given as its own index, so field 2 loops onto itself and fields
    // 0 and 3 are self-linked as well.
    for (int i = 0; i < 4; ++i) PanelAddField(p, kKindSelect, 0, kFtString, nullptr, 0, 1, i, 5, 1, i, i, i, i, 0);
    p.fields[1].kind |= kKindOutOfRoute;
    p.fields[2].kind |= kKindOutOfRoute;
    p.fields[1].next = 3;
    p.fields[1].prev = 0;
    p.current = 0;
    Log log;
    // The logging handler goes through DefaultPanelHandler for any focus or leave events the move
    // produces.
    p.handler = log.Handler();
    EXPECT_EQ(PanelFocus(p, c.index, c.direction), c.moved);
    EXPECT_EQ(p.current, c.current);
  }
}

// ---- each kind drawn and run ----

struct KindCase {
  const char* golden;
  std::function<void(Panel&)> build;
  // Keys and snapshots for PanelRun. When empty the panel is only opened and drawn, and the screen
  // is compared once.
  std::vector<Step> script;  // empty: drawn only
  // Runs after PanelRun and before PanelClose, to check the bound values the fields wrote.
  std::function<void(Panel&)> check;
};

TEST(PanelGolden, KindsDrawnAndRun) {
  // Static buffers keep their contents from case to case, so each build rewrites the ones it uses
  // with text() before adding fields.
  static char hello[16], secret[10], memo[32], option[16], face[8], plain[16], row[24];
  static int32_t amount;
  static uint8_t date[4];
  // snprintf stops at the buffer size and always terminates, so an over-long value is cut, not
  // overflowed.
  auto text = [](char* buffer, size_t size, const char* value) { std::snprintf(buffer, size, "%s", value); };
  const KindCase cases[] = {
      {"kinds_idle.txt",
       [&](Panel& p) {
         text(hello, sizeof hello, "Hello");
         text(secret, sizeof secret, "pass");
         text(option, sizeof option, "~O~ption");
         text(face, sizeof face, " OK ");
         text(memo, sizeof memo, "one\r\ntwo\r\nthree");
         text(row, sizeof row, "row text here");
         amount = 12345;
         AddEdit(p, kKindEdit, kFtString, hello, sizeof hello, 1, 1, 8);
         AddEdit(p, kKindView, kFtLong, &amount, 2, 10, 1, 8);
         int s = AddEdit(p, kKindEdit, kFtString, secret, sizeof secret, 19, 1, 6);
         // The hidden attribute makes the field draw masked text while its buffer keeps the real
         // characters.
         p.fields[s].attributes |= kAttrHidden;
         AddEdit(p, kKindSelect, kFtString, option, sizeof option, 1, 3, 8);
         AddEdit(p, kKindButton, kFtString, face, sizeof face, 11, 3, 4);
         PanelAddField(p, kKindMemoView, 0, kFtString, memo, sizeof memo, 19, 3, 6, 2, 0, 0, 0, 0, 0);
         int r = AddEdit(p, kKindRow, kFtString, row, sizeof row, 1, 6, 20);
         p.fields[r].marks = {{4, 4}};
         PanelAddText(p, 0, "Label", 1, 5);
         PanelAddBox(p, 0, 22, 5, 3, 2, 0);
       },
       {},
       nullptr},
      {"edit_typing.txt",
       [&](Panel& p) {
         text(hello, sizeof hello, "Hello");
         AddEdit(p, kKindEdit, kFtString, hello, sizeof hello, 2, 2, 8);
       },
       {Key(kKeyEnd), Key('!'), Snap(), Key(kKeyTab)},
       [&](Panel&) { EXPECT_STREQ(hello, "Hello!"); }},
      {"view_moving.txt",
       [&](Panel& p) {
         // The date layout is day, month, then the year as a little-endian 16-bit value: 5.3.2020.
         date[0] = 5, date[1] = 3, date[2] = 2020 & 0xFF, date[3] = 2020 >> 8;
         AddEdit(p, kKindView, kFtDate, date, 0, 2, 2, 12);
       },
       {Key(kKeyHome), Key(kKeyRight), Key('9'), Snap()},
       [&](Panel&) { EXPECT_EQ(date[0], 5); }},
      {"hidden_typing.txt",
       [&](Panel& p) {
         text(secret, sizeof secret, "");
         int s = AddEdit(p, kKindEdit, kFtString, secret, sizeof secret, 2, 2, 8);
         p.fields[s].attributes |= kAttrHidden;
       },
       Seq({Keys("pw"), {Snap()}}),
       [&](Panel&) { EXPECT_STREQ(secret, "pw"); }},
      {"select_focus.txt",
       [&](Panel& p) {
         text(option, sizeof option, "~O~ption");
         text(plain, sizeof plain, "Plain");
         AddEdit(p, kKindSelect, kFtString, option, sizeof option, 2, 1, 8);
         AddEdit(p, kKindItem, kFtString, plain, sizeof plain, 2, 2, 8);
       },
       {Snap(), Key(kKeyDown), Snap()},
       nullptr},
      {"button_press.txt",
       [&](Panel& p) {
         text(face, sizeof face, " ~O~K ");
         AddEdit(p, kKindButton, kFtString, face, sizeof face, 2, 2, 4);
       },
       {Snap(), Key(kKeyEnter), Snap()},  // the pressed look is taken at the 150 ms wait
       [&](Panel&) { EXPECT_EQ(g_delays, std::vector<int>{150}); }},
      {"memo_typing.txt",
       [&](Panel& p) {
         text(memo, sizeof memo, "ab");
         PanelAddField(p, kKindMemo, 0, kFtString, memo, sizeof memo, 2, 1, 8, 3, 0, 0, 0, 0, 0);
       },
       {Key(kKeyEnd), Key('c'), Key(10), Key('d'), Snap(), Key(kKeyTab)},
       [&](Panel&) { EXPECT_STREQ(memo, "abc\r\nd"); }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.golden);
    // Drawn-only cases get a 40 by 10 screen and a larger dialog, so that every kind fits on one
    // screen.
    Rig rig(c.script.empty() ? 40 : 30, c.script.empty() ? 10 : 7);
    auto p = c.script.empty() ? Dialog(27, 7) : Dialog();
    c.build(*p);
    rig.Script({c.script});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    std::string out;
    if (c.script.empty()) {
      out = Screen();
    } else {
      // None of these scripts sends Esc. The run ends on the Esc that ScriptedRead gives once the
      // script is used up.
      EXPECT_EQ(PanelRun(*p), -kKeyEsc);
      // The golden text is every snapshot in order followed by the screen after the run.
      for (const std::string& s : g_snaps) out += s;
      out += Screen();  // after the run
    }
    if (c.check) c.check(*p);
    PanelClose(*p);
    ExpectGolden(c.golden, out);
  }
}

// ---- the loop and the handler protocol ----

TEST(PanelRun, InvalidDateDoesNotLeaveTheField) {
  Rig rig;
  static uint8_t date[4];
  static char next[8] = "x";
  auto p = Dialog();
  AddEdit(*p, kKindEdit, kFtDate, date, 0, 2, 1, 10);
  AddEdit(*p, kKindEdit, kFtString, next, sizeof next, 2, 2, 5);
  Log log;
  p->handler = log.Handler();
  // The first Tab on the invalid date is refused. Ten Key(8) steps erase the ten typed characters,
  // and then a valid date lets the second Tab move on.
  rig.Script({Keys("32.13.2020"), {Key(kKeyTab)}, std::vector<Step>(10, Key(8)), Keys("31.12.2020"),
              {Key(kKeyTab), Key(kKeyEsc)}});
  ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
  EXPECT_EQ(PanelRun(*p), -kKeyEsc);
  // Focus reaches field 1 only once, after the valid date.
  EXPECT_EQ(log.Focused(), (std::vector<int>{0, 1}));  // the first Tab did not leave
  EXPECT_GE(rig.backend->Beeps(), 1);
  EXPECT_EQ(date[0], 31);
  EXPECT_EQ(date[1], 12);
  // The year comes back from its low and high bytes.
  EXPECT_EQ(date[2] | date[3] << 8, 2020);
  PanelClose(*p);
}

TEST(PanelRun, HandlerRefusingToLeaveKeepsTheCursor) {
  // Both refusal codes are tried, and the expected focus and leave counts are the same for each.
  for (int refusal : {kEvRepeat, kEvStop}) {
    SCOPED_TRACE(refusal);
    Rig rig;
    static char a[8], b[8];
    auto p = Dialog();
    AddEdit(*p, kKindEdit, kFtString, a, sizeof a, 2, 1, 5);
    AddEdit(*p, kKindEdit, kFtString, b, sizeof b, 2, 2, 5);
    Log log;
    log.answer = [refusal](Panel& panel, int code) {
      return code == kEvLeave ? refusal : DefaultPanelHandler(panel, code);
    };
    p->handler = log.Handler();
    rig.Script({{Key(kKeyTab), Key(kKeyDown), Key(kKeyEsc)}});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    EXPECT_EQ(PanelRun(*p), -kKeyEsc);
    // The first entry is the opening focus. The Tab and the Down are each refused and give field 0
    // focus again, which makes three.
    EXPECT_EQ(log.Focused(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(log.Count(kEvLeave), 2);
    EXPECT_EQ(p->current, 0);
    PanelClose(*p);
  }
}

TEST(PanelRun, RefusedStartDoesNotRun) {
  Rig rig;
  static char a[8];
  auto p = Dialog();
  AddEdit(*p, kKindEdit, kFtString, a, sizeof a, 2, 1, 5);
  p->status = "~Esc~ leave";
  Log log;
  // The start is refused with -kEvStop, and every other code is passed back unchanged.
  log.answer = [](Panel&, int code) { return code == kEvStart ? -kEvStop : code; };
  p->handler = log.Handler();
  ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
  std::string before = Screen();
  // A refused start returns -1 at once. g_dry staying 0 shows that no key was read.
  EXPECT_EQ(PanelRun(*p), -1);
  EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{kEvStart, 0}}));
  EXPECT_EQ(Screen(), before);  // the status row is back
  EXPECT_EQ(g_dry, 0);
  PanelClose(*p);
}

TEST(PanelRun, EnterOnTheLastFieldWrapsAndOnlyNegativeCloses) {
  Rig rig;
  static char t[3][8] = {"A", "B", "C"};
  auto p = Dialog();
  for (int i = 0; i < 3; ++i) AddEdit(*p, kKindSelect, kFtString, t[i], 8, 2, 1 + i, 5);
  // Links are built here because, per the comment, a panel with a given first field does not route
  // when it opens.
  PanelRoute(*p);  // a given first field does not route at opening
  p->firstField = 2;
  Log log;
  log.answer = [](Panel& panel, int code) {
    if (code == 'z') BreakRaise();  // cleared before the next round
    return DefaultPanelHandler(panel, code);
  };
  p->handler = log.Handler();
  BreakEnable();
  rig.Script({{Key(kKeyEnter), Key(kKeyEnter), Key('z'), Key(kKeyEsc)}});
  ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
  EXPECT_EQ(PanelRun(*p), -kKeyEsc);
  // Enter on field 2 wraps to 0 and Enter on 0 moves to 1. After the 'z' that raised the break,
  // field 1 is focused once more.
  EXPECT_EQ(log.Focused(), (std::vector<int>{2, 0, 1, 1}));
  // The run ends with a kEvStop call to the handler.
  EXPECT_EQ(log.calls.back().first, kEvStop);
  // BreakPending is false after the run, so the raised break did not outlast it.
  EXPECT_FALSE(BreakPending());
  BreakDisable();
  PanelClose(*p);
}

TEST(PanelRun, RedrawSwitchClearedByTheHandlerKeepsItsDrawing) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    Rig rig;
    static char t[2][8] = {"A", "B"};
    auto p = Dialog();
    for (int i = 0; i < 2; ++i) AddEdit(*p, kKindSelect, kFtString, t[i], 8, 2, 1 + i, 5);
    p->handler = [clear](Panel& panel, int code) {
      if (code == kKeyTab && clear) SetFieldRedraw(false);  // the owner drew the field itself
      return DefaultPanelHandler(panel, code);
    };
    rig.Script({{Key(kKeyTab), Snap()}});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    EXPECT_EQ(PanelRun(*p), -kKeyEsc);
    ASSERT_EQ(g_snaps.size(), 1u);
    // Field 0 at (2,1): still focused (element 8) when the switch was cleared.
    uint8_t expected = StyleAttr(kRMES, clear ? kElemItemFocus : kElemItem);
    EXPECT_EQ(CellAttr(rig.console.At(2, 1)), expected) << g_snaps[0];
    PanelClose(*p);
  }
}

TEST(PanelRun, MouseOnFields) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    int result;
    std::vector<int> focused;
    // The first code the handler saw while the button was current, not counting focus, leave,
    // start and stop events.
    int buttonKey;  // the first key the handler got from the button, 0: none
  };
  // Field 0 an edit field at (2,1), field 1 a button at (2,3) of width 4.
  const Case cases[] = {
      {"right press on a button is Esc", {Key(kKeyTab), Mouse(3, 3, kRightButton)}, -kKeyEsc, {0, 1}, kKeyEsc},
      {"a press focuses, the release over it is Enter",
       {Mouse(4, 3, kLeftButton), Mouse(4, 3, 0), Key(kKeyEsc)}, -kKeyEsc, {0, 1, 0}, kKeyEnter},
      {"a release off the button is no Enter",
       {Mouse(4, 3, kLeftButton), Mouse(15, 3, 0), Key(kKeyEsc)}, -kKeyEsc, {0, 1, 1}, kMouseLeftUp},
      {"a press outside every field stays", {Mouse(15, 2, kLeftButton), Mouse(15, 2, 0), Key(kKeyEsc)}, -kKeyEsc,
       {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    static char a[8], face[8] = " OK ";
    auto p = Dialog();
    AddEdit(*p, kKindEdit, kFtString, a, sizeof a, 2, 1, 5);
    AddEdit(*p, kKindButton, kFtString, face, sizeof face, 2, 3, 4);
    Log log;
    int buttonKey = 0;
    log.answer = [&](Panel& panel, int code) {
      // These four codes are the panel's own notices and are not button keys.
      bool event = code == kEvFocus || code == kEvLeave || code == kEvStart || code == kEvStop;
      if (panel.current == 1 && !event && buttonKey == 0) buttonKey = code;
      return DefaultPanelHandler(panel, code);
    };
    p->handler = log.Handler();
    rig.Script({c.script});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    EXPECT_EQ(PanelRun(*p), c.result);
    EXPECT_EQ(log.Focused(), c.focused);
    EXPECT_EQ(buttonKey, c.buttonKey);
    PanelClose(*p);
  }
}

TEST(PanelRun, DoubleClickOnASelectableTextIsEnter) {
  Rig rig;
  static char t[2][8] = {"A", "B"};
  auto p = Dialog();
  for (int i = 0; i < 2; ++i) AddEdit(*p, kKindSelect, kFtString, t[i], 8, 2, 1 + i, 5);
  Log log;
  p->handler = log.Handler();
  // On field 0 it is Enter (to field 1); on field 0 again while field 1 runs it is not.
  rig.Script({{DoubleClick(3, 1), Mouse(3, 1, 0), DoubleClick(3, 1), Mouse(3, 1, 0), Key(kKeyEsc)}});
  ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
  EXPECT_EQ(PanelRun(*p), -kKeyEsc);
  // The first double click reaches field 0 as kKeyEnter and focus moves to field 1. The second
  // reaches field 1 as kMouseDoubleClick while it stays current.
  EXPECT_EQ(log.Focused(), (std::vector<int>{0, 1, 1, 1, 1}));
  EXPECT_EQ(log.Count(kKeyEnter), 1);
  EXPECT_EQ(log.Count(kMouseDoubleClick), 1);
  PanelClose(*p);
}

TEST(PanelRun, NoFieldInRouteClosesWithTheKey) {
  Rig rig;
  static char note[16] = "a note";
  auto p = Dialog();
  PanelAddText(*p, 0, "Nothing to edit", 2, 1);
  PanelAddField(*p, kKindNote, 0, kFtString, note, sizeof note, 2, 2, 10, 2, 0, 0, 0, 0, 0);
  Log log;
  p->handler = log.Handler();
  // Key(1000) does not close the panel; the 'q' after it does, and PanelRun returns -'q'.
  rig.Script({{Key(1000), Key('q')}});
  ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
  EXPECT_EQ(p->current, 0);  // a note is in route until the panel runs
  // The run returns the closing key negated. p->current is then -1, and no field was ever focused.
  EXPECT_EQ(PanelRun(*p), -'q');
  EXPECT_EQ(p->current, -1);
  EXPECT_TRUE(p->fields[0].InRoute());  // and again afterwards
  EXPECT_EQ(log.Focused(), (std::vector<int>{}));
  PanelClose(*p);
}

TEST(PanelRun, FiltersSeeEveryFieldResult) {
  static std::vector<int> seen;
  struct Case {
    const char* what;
    uint32_t noFilters;
    int key;
    int result;
    int beeps;
    std::vector<int> seen;
  };
  const Case cases[] = {
      {"F1 beeps twice and goes on", 0, kKeyF1, -kKeyEsc, 2, {kKeyF1, -kKeyEsc}},
      {"a filter may close the panel", 0, 'x', -99, 0, {'x'}},
      {"noFilters passes every code", 1, kKeyF1, -kKeyEsc, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    seen.clear();
    // SetKeyFilter returns the filter it replaces. It is put back after each case, and the help
    // filter is checked to be the default once all cases are done.
    KeyFilterFn old = SetKeyFilter(kFilterCalculator, [](Panel&, int code) {
      seen.push_back(code);
      return code == 'x' ? -99 : code;
    });
    static char a[8];
    auto p = Dialog();
    AddEdit(*p, kKindSelect, kFtString, a, sizeof a, 2, 1, 5);
    p->noFilters = c.noFilters;
    rig.Script({{Key(c.key), Key(kKeyEsc)}});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    EXPECT_EQ(PanelRun(*p), c.result);
    EXPECT_EQ(rig.backend->Beeps(), c.beeps);
    EXPECT_EQ(seen, c.seen);
    PanelClose(*p);
    SetKeyFilter(kFilterCalculator, old);
  }
  EXPECT_EQ(GetKeyFilter(kFilterHelp), &DefaultHelpFilter);
}

TEST(PanelRun, ChecksAndRadios) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    int check, radio;
  };
  // A check box at (2,1), radio buttons 10 and 20 at (2,2) and (2,3).
  const Case cases[] = {
      {"space toggles the check box", {Key(kKeySpace)}, 1, 10},
      {"twice gives it back", {Key(kKeySpace), Key(kKeyEnter)}, 0, 10},
      {"Down then Space picks a radio button", {Key(kKeyDown), Key(kKeyDown), Key(kKeySpace)}, 0, 20},
      {"a click focuses and picks", {Mouse(3, 3, kLeftButton), Mouse(3, 3, 0)}, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    int check = 0, radio = 10;
    auto p = Dialog();
    PanelAddCheck(*p, 2, 1, "Check", &check);
    PanelAddRadio(*p, 2, 2, "Ten", &radio, 10);
    PanelAddRadio(*p, 2, 3, "Twenty", &radio, 20);
    rig.Script({c.script});
    ASSERT_EQ(PanelOpen(*p, kDrawSave), 0);
    EXPECT_EQ(PanelRun(*p), -kKeyEsc);
    EXPECT_EQ(check, c.check);
    EXPECT_EQ(radio, c.radio);
    // The second character of each field's text shows its state: 'X' for a checked box and '\x07'
    // for the radio button that is picked.
    EXPECT_EQ(p->fields[0].Text()[1], c.check ? 'X' : ' ');
    EXPECT_EQ(p->fields[1].Text()[1], c.radio == 10 ? '\x07' : ' ');
    EXPECT_EQ(p->fields[2].Text()[1], c.radio == 20 ? '\x07' : ' ');
    PanelClose(*p);
  }
}

// ---- panels from a library ----

int g_resourceErrors = 0;

TEST(PanelLoad, FromALibraryBuiltHere) {
  res::Panel src;
  src.version = 1;
  src.style = static_cast<uint16_t>(kDialogStyle);
  src.x1 = 1, src.y1 = 0, src.x2 = 26, src.y2 = 4;
  // Every string is built with its terminating zero counted in its length, so the payload carries
  // it.
  src.title = std::string("Name", 5);
  src.status = std::string("~Tab~ next", 11);
  src.boxes.push_back({0, 14, 1, 10, 3, 0});
  src.texts.push_back({0, 1, 1, 0, std::string("Code", 5)});
  // The flag of 1 marks this text to be skipped on load; the expected text count of 2 is the box
  // plus "Code".
  src.texts.push_back({0, 1, 2, 1, std::string("skipped", 8)});
  res::PanelField code;
  code.type = kFtInt;
  code.value = std::string("42", 3);
  code.x = 6, code.y = 1, code.width = 6;
  res::PanelField name;
  name.type = kFtString;
  name.size = 12;
  name.value = std::string("Ivan", 5);
  name.x = 6, name.y = 2, name.width = 8;
  name.name = std::string("NAME", 5);
  name.attributes = kAttrHidden;
  src.fields = {code, name};
  // The pool size is worked out from the finished src, after all strings and fields are in place.
  src.poolSize = res::PanelPoolSize(src);
  std::string payload;
  ASSERT_TRUE(res::WritePanel(src, &payload));

  res::MemoryFs fs;
  res::LibAccess access;
  access.fs = &fs;
  res::Library lib;
  // The library is created in a memory file system, so nothing touches the disk.
  ASSERT_EQ(res::ResLibOpen(&lib, "test.lbr", res::kLibCreate, access), 0);
  ASSERT_EQ(res::LibWrite(&lib, "CARD", res::kResPanel, payload, -1, 1), 0);

  Rig rig;
  auto p = LoadPanel(&lib, "CARD");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->fields.size(), 2u);
  EXPECT_EQ(p->texts.size(), 2u);  // the box and the text not skipped
  EXPECT_EQ(p->title, "Name");
  // A kFtInt field loads as a 16-bit value, parsed from the text "42".
  EXPECT_EQ(*static_cast<int16_t*>(p->fields[0].value), 42);
  EXPECT_STREQ(p->fields[1].Text(), "Ivan");
  EXPECT_EQ(p->fields[1].name, "NAME");
  EXPECT_TRUE(p->fields[1].Hidden());

  static char owner[12] = "Petr";
  Log log;
  // Binding replaces field 1's value with the owner's buffer, so the loaded "Ivan" is no longer
  // shown and edits go to owner.
  PanelBind(*p, log.Handler(), &log, nullptr, nullptr, {nullptr, owner});
  EXPECT_STREQ(p->fields[1].Text(), "Petr");
  EXPECT_EQ(p->owner, &log);
  EXPECT_EQ(p->status, "~Tab~ next");
  // The Tab moves to the name field, End goes past "Petr" and 'a' appends, which is where "Petra"
  // comes from.
  rig.Script({{Snap(), Key(kKeyTab), Key(kKeyEnd), Key('a'), Key(kKeyEsc)}});
  std::string before = Screen();
  EXPECT_EQ(PanelExec(*p), -kKeyEsc);
  EXPECT_EQ(Screen(), before);  // the window and the status row are gone
  EXPECT_STREQ(owner, "Petra");
  ExpectGolden("loaded.txt", g_snaps.at(0));

  g_resourceErrors = 0;
  // SetResourceErrorHook returns the hook it replaces; the test puts it back at the end.
  ResourceErrorFn old = SetResourceErrorHook([](std::string_view name, int error) {
    EXPECT_EQ(name, "MISSING");
    EXPECT_EQ(error, res::kLibNotFound);
    ++g_resourceErrors;
  });
  int error = 0;
  EXPECT_EQ(LoadPanel(&lib, "MISSING", &error), nullptr);
  EXPECT_EQ(error, res::kLibNotFound);
  EXPECT_EQ(g_resourceErrors, 1);
  SetResourceErrorHook(nullptr);
  // A null library fails with kLibDirNotOpen. With the hook cleared to nullptr, the default one
  // gives the single beep.
  EXPECT_EQ(LoadPanel(nullptr, "CARD", &error), nullptr);
  EXPECT_EQ(error, res::kLibDirNotOpen);
  EXPECT_EQ(rig.backend->Beeps(), 1);  // the default hook
  SetResourceErrorHook(old);
  res::LibClose(&lib);
}

}  // namespace
}  // namespace vel::tui
