// The message windows plugged into the layers below: the break question, the
// transaction's status line and questions, the record-file layer's messages,
// resource errors and the panels' key filters.
#include "tui/messages/seams.h"

#include "dict/btrv_call.h"
#include "dict/transaction.h"
#include "res/library.h"
#include "tui/dialog/panel.h"
#include "tui/messages/tests/rig.h"

namespace vel::tui::test {
namespace {

// Key codes the scripted ReadKey hands out.
constexpr int kEnter = 13, kEsc = 27;
// The byte goes through unsigned char, so a CP866 letter above 127 gives a positive key code, not
// a negative char.
const int kYa = static_cast<unsigned char>(Oem("д")[0]);

// The seams are installed after Rig has hooked ReadKey. They are removed before Rig's destructor
// puts its switches back.
struct SeamsRig : Rig {
  SeamsRig() { InstallMessageSeams(); }
  ~SeamsRig() { RemoveMessageSeams(); }
};

// BreakCheck asks nothing while no break is raised. Once a break is raised, the answer decides the
// result, and the pending break is cleared whatever the answer. The quiet mode must be left as it
// was.
TEST(Seams, BreakCheckAsksTheQuestion) {
  struct Case {
    int quiet;
    int askWhenQuiet;
    std::vector<int> keys;
    int result;
    bool shown;
  };
  const Case cases[] = {
      {0, 0, {kYa}, 1, true},
      {0, 0, {kEsc}, 0, true},
      {0, 0, {kEnter}, 0, true},  // no is preselected
      {1, 0, {}, 0, false},       // quiet: answered no unseen
      {1, 1, {kYa}, 1, true},     // asked all the same when the program wants it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << " loud " << c.askWhenQuiet);
    SeamsRig rig;
    SetQuietMode(c.quiet);
    SetBreakAsksWhenQuiet(c.askWhenQuiet);
    rig.Keys(c.keys);
    EXPECT_EQ(BreakCheck(0), 0) << "no break, no question";
    BreakRaise();
    EXPECT_EQ(BreakCheck(0), c.result);
    EXPECT_FALSE(BreakPending());
    // ASSERT rather than EXPECT, because screens[0] is read just below.
    ASSERT_EQ(rig.script.screens.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_TRUE(DumpHas(rig.script.screens[0], "Вы действительно хотите прервать работу ?"));
    }
    EXPECT_EQ(QuietMode(), c.quiet);
    // The switch outlives the rig, so it is reset before the next case.
    SetBreakAsksWhenQuiet(0);
  }
}

// Transport stub that returns 0 for every request, so transactions need no record manager.
int16_t AcceptAll(uint16_t, void*, void*, uint32_t*, void*, uint8_t, int8_t) { return 0; }
// The retry waits cost no time in the test.
void NoSleep(int) {}

// Work that always finds its record locked by another user.
struct LockedWork {
  int runs = 0;
  bool breakOnRun = false;
  // The fifth run raises a break when asked to. Every run records the locked status both as the
  // last status and as its return value.
  static int Run(void* argument) {
    auto* w = static_cast<LockedWork*>(argument);
    if (++w->runs == 5 && w->breakOnRun) BreakRaise();
    dict::SetLastStatus(dict::kStatusRecordLocked);
    return dict::kStatusRecordLocked;
  }
};

// From the table: the work runs five times before the busy question, and answering yes starts five
// more runs. A break raised on the fifth run brings the stop question first. Declining that
// question with Esc leads to the busy question. Every case ends with the cancelled notice.
TEST(Seams, TransactionRetryQuestionAndCancel) {
  const std::string kBusy = "Файл занят. Повторить?";
  const std::string kStop = "Вы действительно хотите прервать работу ?";
  const std::string kCancelled = "Транзакция отменена";
  struct Case {
    const char* what;
    bool breakOnRun;
    std::vector<int> keys;
    int runs;
    std::vector<std::string> windows;  // what each read showed
  };
  const Case cases[] = {
      {"retry once, then no", false, {kYa, kEnter, kEsc}, 10, {kBusy, kBusy, kCancelled}},
      {"Esc at the question", false, {kEsc, kEsc}, 5, {kBusy, kCancelled}},
      {"interrupted", true, {kYa, kEsc}, 5, {kStop, kCancelled}},
      {"break not confirmed", true, {kEsc, kEsc, kEsc}, 5, {kStop, kBusy, kCancelled}},
  };
  // The transport and sleep hooks return their old values, which are put back after all cases.
  auto oldTransport = dict::SetLocalTransport(AcceptAll);
  auto oldSleep = dict::SetSleepHook(NoSleep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeamsRig rig;
    std::string before = rig.Dump();
    LockedWork work;
    work.breakOnRun = c.breakOnRun;
    rig.Keys(c.keys);
    dict::RunInTransaction(LockedWork::Run, &work, "Wait...", false);
    EXPECT_EQ(work.runs, c.runs);
    ASSERT_EQ(rig.script.screens.size(), c.windows.size());
    for (size_t i = 0; i < c.windows.size(); ++i) {
      EXPECT_TRUE(DumpHas(rig.script.screens[i], c.windows[i])) << i;
      // The wait text stays in the status line while the transaction runs.
      if (i + 1 < c.windows.size()) {
        EXPECT_EQ(DumpRow(rig.script.screens[i], 24), "Wait...") << i;
      }
    }
    // No extra reads means every window closed on a scripted key, not on the Esc handed out after
    // the script ran out.
    EXPECT_EQ(rig.script.extraReads, 0);
    EXPECT_EQ(rig.Dump(), before);
  }
  dict::SetSleepHook(oldSleep);
  dict::SetLocalTransport(oldTransport);
}

// SetTransactionUi({}) hands back the installed UI, which the test calls directly and puts back at
// the end. Each restore_status drops one level of status text. A restore with nothing left must
// leave row 24 alone.
TEST(Seams, TransactionStatusLinesNest) {
  SeamsRig rig;
  std::string bottom = rig.Row(24);
  dict::TransactionUi ui = dict::SetTransactionUi({});
  ui.show_status("outer");
  ui.show_status("inner");
  EXPECT_EQ(rig.Row(24), "inner");
  ui.restore_status();
  EXPECT_EQ(rig.Row(24), "outer");
  ui.restore_status();
  EXPECT_EQ(rig.Row(24), bottom);
  ui.restore_status();  // nothing left to restore
  EXPECT_EQ(rig.Row(24), bottom);
  dict::SetTransactionUi(std::move(ui));
}

TEST(Seams, RecordFileMessagesAreWindows) {
  SeamsRig rig;
  uint8_t frame = 0;
  rig.script.onRead = [&](size_t) { frame = rig.AttrAt(0, 0); };
  // A status message is an alarm window.
  rig.Keys({kEsc});
  // The status code 4 appears in the window as "(4) ".
  dict::BtrvShowStatus(Oem("Чтение"), 4);
  ASSERT_EQ(rig.script.screens.size(), 1u);
  EXPECT_TRUE(DumpHas(rig.script.screens[0], "Чтение"));
  EXPECT_TRUE(DumpHas(rig.script.screens[0], "(4) "));

  // Out of memory on an open: the status that waits for Esc, then the message.
  rig.script.screens.clear();
  // The 'x' does not end the out-of-memory status, since the second read still shows it. The first
  // Esc ends it, and the second closes the message that names the file.
  rig.Keys({'x', kEsc, kEsc});
  dict::SetLastStatus(dict::kStatusNoMemory);
  dict::SetLastOperation(0);
  dict::SetLastFileName("ACCT.DBT");
  dict::BtrvShowError(Oem("Открытие"));
  ASSERT_EQ(rig.script.screens.size(), 3u);
  EXPECT_NE(DumpRow(rig.script.screens[0], 24).find("Не хватает памяти для работы программы"), std::string::npos);
  EXPECT_NE(DumpRow(rig.script.screens[1], 24).find("Не хватает памяти"), std::string::npos) << "only Esc ends it";
  EXPECT_TRUE(DumpHas(rig.script.screens[2], "Файл: ACCT.DBT"));
  // The last status is global, so it is reset for later tests.
  dict::SetLastStatus(0);
}

TEST(Seams, RecordFileErrorUsesTheAlarmColours) {
  SeamsRig rig;
  std::vector<uint8_t> seen;
  // At each read, every cell holding 0xDA anywhere on the screen is collected. Exactly one is
  // expected, with attribute 0x4F.
  rig.script.onRead = [&](size_t) {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x)
        if (CellChar(rig.console.At(x, y)) == 0xDA) seen.push_back(rig.AttrAt(x, y));  // ┌
  };
  rig.Keys({kEsc});
  dict::BtrvShowStatus("Read", 4);
  EXPECT_EQ(seen, std::vector<uint8_t>{0x4F});
}

TEST(Seams, ResourceErrorBox) {
  SeamsRig rig;
  rig.Keys({kEsc});
  // A missing library is reported in a box that names the resource.
  ResourceError("E_FIELD", res::kLibNotFound);
  ASSERT_EQ(rig.script.screens.size(), 1u);
  EXPECT_TRUE(DumpHas(rig.script.screens[0], "Ошибка при загрузке ресурса"));
  EXPECT_TRUE(DumpHas(rig.script.screens[0], "E_FIELD"));
}

// Read 0 of the question returns Alt+=, and the heap filter shows its box at read 1. Inside that
// read, a second call of the filter must return the key untouched without reading. Esc closes the
// box, and at read 2 the question is back and answered with Esc.
TEST(Seams, HeapBoxThroughThePanelFilters) {
  SeamsRig rig;
  size_t readsInFilter = 0;
  int nested = 0;
  rig.script.onRead = [&](size_t read) {
    if (read != 1) return;
    // A second Alt+= while the box is shown opens no second box.
    Panel panel;
    size_t reads = rig.script.screens.size();
    nested = HeapInfoFilter(panel, kKeyAltEquals);
    readsInFilter = rig.script.screens.size() - reads;
  };
  rig.Keys({kKeyAltEquals, kEsc, kEsc});
  EXPECT_EQ(AskYesNo("Go on?", 27), 27);
  ASSERT_EQ(rig.script.screens.size(), 3u);
  const std::string& box = rig.script.screens[1];
  EXPECT_TRUE(DumpHas(box, "Start heap size 4194304"));
  EXPECT_TRUE(DumpHas(box, "Current         "));
  EXPECT_TRUE(DumpHas(box, "Heapcheck 1 (+  OK)"));
  EXPECT_TRUE(DumpHas(rig.script.screens[2], "Go on?")) << "the question again";
  EXPECT_FALSE(DumpHas(rig.script.screens[2], "Heapcheck"));
  EXPECT_EQ(nested, kKeyAltEquals);
  EXPECT_EQ(readsInFilter, 0u);
  EXPECT_GT(ReadHeapFigures().current, 0);
}

// Beeps are counted as the difference from before each call. A panel with noFilters set gets the
// key back with no beep.
TEST(Seams, KeyFilters) {
  SeamsRig rig;
  Panel panel;
  Panel unfiltered;
  unfiltered.noFilters = 1;
  struct Case {
    Panel* panel;
    int code;
    int result;
    int beeps;
  };
  const Case cases[] = {
      {&panel, 315, 315, 2},  // F1: no help library, two beeps, passed on
      {&panel, 1003, 1003, 0},  // no server messages here: passed on
      {&panel, 'a', 'a', 0},
      {&unfiltered, 315, 315, 0},
  };
  for (const Case& c : cases) {
    int beeps = rig.backend->Beeps();
    EXPECT_EQ(ApplyKeyFilters(*c.panel, c.code), c.result) << c.code;
    EXPECT_EQ(rig.backend->Beeps() - beeps, c.beeps) << c.code;
  }
  // None of the filters opened a window.
  EXPECT_EQ(rig.script.screens.size(), 0u);
}

TEST(Seams, RemovePutsBackWhatWasThere) {
  // A plain Rig is used here, so the test itself installs and removes the seams and compares the
  // filters with those found before.
  Rig rig;
  KeyFilterFn heap = GetKeyFilter(kFilterHeap);
  KeyFilterFn server = GetKeyFilter(kFilterServer);
  InstallMessageSeams();
  EXPECT_EQ(GetKeyFilter(kFilterHeap), &HeapInfoFilter);
  EXPECT_EQ(GetKeyFilter(kFilterServer), &ServerMessageFilter);
  RemoveMessageSeams();
  EXPECT_EQ(GetKeyFilter(kFilterHeap), heap);
  EXPECT_EQ(GetKeyFilter(kFilterServer), server);
  // The break question is gone: BreakCheck has nobody to ask.
  BreakRaise();
  EXPECT_EQ(BreakCheck(0), 0);
  EXPECT_EQ(rig.script.screens.size(), 0u);
}

}  // namespace
}  // namespace vel::tui::test
