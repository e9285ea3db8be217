/*
 * Keeps the one progress window in a file-scoped Progress record whose counters, time texts and
 * bar text are bound to the panel's display fields by address. ProgressOpen fills the record,
 * builds and opens the panel and pushes the status row, and only then publishes the record in
 * g_progress. ProgressStep rewrites the record and redraws the fields. ProgressClose pops the
 * status and closes the panel. Times come from a replaceable seconds clock, so tests can fix the
 * elapsed and remaining figures.
 */
#include "tui/messages/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tui/console.h"
#include "tui/dialog/panel.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace vel::tui {
namespace {

const char kTotal[] = "\x82\xE1\xA5\xA3\xAE";                             // Всего
const char kDone[] = "\x8E\xA1\xE0\xA0\xA1\xAE\xE2\xA0\xAD\xAE";          // Обработано
const char kElapsed[] = "\x82\xE0\xA5\xAC\xEF \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF";  // Время выполнения
const char kRemaining[] = "   \xA4\xAE \xA7\xA0\xA2\xA5\xE0\xE8\xA5\xAD\xA8\xEF";          //    до завершения
const char kDefaultStatus[] =
    " ~CtrlBrk~ \xA4\xAB\xEF \xAF\xE0\xA5\xAA\xE0\xA0\xE9\xA5\xAD\xA8\xEF "
    "\xAE\xA1\xE0\xA0\xA1\xAE\xE2\xAA\xA8";  //  ~CtrlBrk~ для прекращения обработки
const char kZeroTime[] = "00.00.00";
constexpr uint8_t kBarEmpty = 0xB0;  // ░
constexpr uint8_t kBarFull = 0xDB;   // █
// The bar field starts at column 3 and is 53 cells wide, which fits inside the 59-cell window.
constexpr int kBarCells = 53;
constexpr int kWidth = 59, kHeight = 9;
// snprintf is bounded at 16 bytes and hours are not wrapped, so 360000 seconds still fits as
// "100.00.00".
constexpr int kTimeSize = 16;  // hh.mm.ss, room for many hours

// Uses a steady clock so that a change of the wall clock cannot make the elapsed time jump or go
// negative.
int64_t SteadySeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The clock is swapped by SetProgressClock; a null clock puts this default back.
ProgressClockFn g_clock = SteadySeconds;

// The one progress window and the values its fields show.
struct Progress {
  // Both are owned by the record; ProgressClose hands the saved status back to StatusPop before it
  // closes the panel.
  std::unique_ptr<Panel> panel;
  std::unique_ptr<SavedStatus> status;
  long total = 0;
  // Only counts that are multiples of step are drawn; the step is set once in ProgressOpen.
  long step = 1;
  int64_t start = 0;
  int64_t lastDrawn = 0;
  // These are 32-bit copies shown by the kFtLong fields; percent is shown by the kFtInt field.
  int32_t totalValue = 0;
  int32_t doneValue = 0;
  int16_t percent = 0;
  char elapsed[kTimeSize] = {};
  char remaining[kTimeSize] = {};
  // The extra byte stays zero from value-initialisation, so the bar text is terminated after its
  // 53 cells.
  char bar[kBarCells + 1] = {};
};

std::unique_ptr<Progress> g_progress;

// Negative durations show as 00.00.00; for example, 3725 seconds gives "01.02.05".
void FormatTime(char* out, int64_t seconds) {
  if (seconds < 0) seconds = 0;
  std::snprintf(out, kTimeSize, "%02d.%02d.%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

}  // namespace

ProgressClockFn SetProgressClock(ProgressClockFn clock) {
  ProgressClockFn old = g_clock;
  g_clock = clock ? clock : SteadySeconds;
  return old;
}

void ProgressOpen(long total, std::string_view status, std::string_view title) {
  // Closing first keeps at most one window, and a failure below leaves none open.
  ProgressClose();
  auto p = std::make_unique<Progress>();
  p->total = std::labs(total);
  // With 250000 items the window redraws every 250; with 500 items, 500/1000 is 0 and the step is
  // raised to 1.
  p->step = std::max(p->total / 1000, 1L);
  p->totalValue = static_cast<int32_t>(p->total);
  // sizeof includes the terminator, so each time text is a complete string.
  std::memcpy(p->elapsed, kZeroTime, sizeof kZeroTime);
  std::memcpy(p->remaining, kZeroTime, sizeof kZeroTime);
  std::memset(p->bar, kBarEmpty, kBarCells);

  // On an 80x25 console this gives x = 11 and y = 9.
  const int x = (ConWidth() - 58) / 2;
  const int y = (ConHeight() - 6) / 2;
  p->panel = PanelCreate(MakeStyleWord(kSMEN, kFrameDouble), 6, 5, x, y, x + kWidth - 1, y + kHeight - 1, 0,
                         kFirstByRoute);
  if (!p->panel) return;
  Panel& panel = *p->panel;
  panel.title = std::string(title);
  PanelAddText(panel, 0, kTotal, 10, 2);
  PanelAddText(panel, 0, kDone, 5, 3);
  PanelAddText(panel, 0, "%", 30, 6);
  PanelAddText(panel, 0, kElapsed, 28, 2);
  PanelAddText(panel, 0, kRemaining, 28, 3);
  PanelAddField(panel, kKindSelect, 0, kFtLong, &p->totalValue, 0, 17, 2, 7, 1, 0, 0, 0, 0, 0);
  PanelAddField(panel, kKindSelect, 0, kFtLong, &p->doneValue, 0, 17, 3, 7, 1, 0, 0, 0, 0, 0);
  PanelAddField(panel, kKindSelect, 0, kFtInt, &p->percent, 0, 26, 6, 3, 1, 0, 0, 0, 0, 0);
  PanelAddField(panel, kKindSelect, 0, kFtString, p->elapsed, kTimeSize, 46, 2, 8, 1, 0, 0, 0, 0, 0);
  PanelAddField(panel, kKindSelect, 0, kFtString, p->remaining, kTimeSize, 46, 3, 8, 1, 0, 0, 0, 0, 0);
  PanelAddField(panel, kKindSelect, 0, kFtString, p->bar, kBarCells + 1, 3, 5, kBarCells, 1, 0, 0, 0, 0, 0);
  // When opening fails, p is destroyed here and g_progress stays empty, so ProgressStep and
  // ProgressClose return at once.
  if (PanelOpen(panel, kDrawSave) < 0) return;
  p->status = StatusPush(status.empty() ? std::string_view(kDefaultStatus) : status);
  KbdPollEvent();
  // Both readings come from the same clock value, so the elapsed time counts from the moment the
  // window is ready.
  p->start = p->lastDrawn = g_clock();
  g_progress = std::move(p);
  ConFlush();  // the caller works on without reading keys, which would show the screen
}

void ProgressStep(long done) {
  Progress* p = g_progress.get();
  // With step 250, done = 500 is drawn and done = 501 is skipped; a count of 0 is never drawn.
  if (!p || done == 0 || done % p->step != 0) return;
  p->doneValue = static_cast<int32_t>(done);
  // Past the total, only the count and 100% change; the bar and the times keep their last values.
  if (done <= p->total) {
    // Whole cells and percents of done / total, rounded down (done > 0 implies total > 0).
    int64_t part = std::max<int64_t>(done, 0);
    // With total 1000 and done 333, 333*53/1000 = 17 full cells and 36 empty ones.
    int64_t cells = part ? part * kBarCells / p->total : 0;
    std::memset(p->bar, kBarFull, static_cast<size_t>(cells));
    std::memset(p->bar + cells, kBarEmpty, static_cast<size_t>(kBarCells - cells));
    p->percent = static_cast<int16_t>(part ? part * 100 / p->total : 0);
    int64_t now = g_clock();
    int64_t elapsed = now - p->start;
    FormatTime(p->elapsed, elapsed);
    // Extrapolates from the rate so far, plus one second; with elapsed 60, done 333 and total
    // 1000, 667*60/333 = 120, so 121 shows as 00.02.01.
    FormatTime(p->remaining, part ? (p->total - part) * elapsed / part + 1 : 0);
    p->lastDrawn = now;
  } else {
    p->percent = 100;
  }
  // Only the fields are redrawn, and the screen is flushed because the caller reads no keys.
  PanelDrawFields(*p->panel);
  ConFlush();
}

void ProgressClose() {
  // The record is taken out of g_progress first, so ProgressIsOpen answers false at once and a
  // second close returns immediately.
  std::unique_ptr<Progress> p = std::move(g_progress);
  if (!p) return;
  StatusPop(std::move(p->status));
  PanelClose(*p->panel);
  ConFlush();
}

bool ProgressIsOpen() { return g_progress != nullptr; }
long ProgressUpdateStep() { return g_progress ? g_progress->step : 0; }

}  // namespace vel::tui
