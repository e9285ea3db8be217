// The progress window of long operations: totals, the count done, a bar of
// 53 cells, the percentage, the time elapsed and the time still needed. It
// stays open while the caller works; only one exists at a time. It does not
// look at the break flag: callers call BreakCheck themselves.
#pragma once

#include <cstdint>
#include <string_view>

namespace vel::tui {

// Opens the window (59 x 9, SMEN with a double frame) for `total` items (a
// negative total counts as its absolute value); the status line shows
// `status`, or " ~CtrlBrk~ для прекращения обработки" when it is empty; the
// title is `title`. A window still open is closed first. When the window
// cannot be made the out-of-memory status is shown and the other progress
// functions do nothing.
void ProgressOpen(long total, std::string_view status = {}, std::string_view title = {});
// Shows `done` when it is non-zero and a multiple of the step (total / 1000,
// at least 1): the count, the bar, the percentage and, up to the total, the
// elapsed and the remaining time as hh.mm.ss.
void ProgressStep(long done);
// Restores the status row and closes the window.
void ProgressClose();
bool ProgressIsOpen();
// The update step of the open window (0 when none is open).
long ProgressUpdateStep();

// The clock the window reads its times from, in seconds (default: a steady
// clock). Tests install their own. Returns the old one; null puts the default back.
using ProgressClockFn = int64_t (*)();
ProgressClockFn SetProgressClock(ProgressClockFn clock);

}  // namespace vel::tui
