// The break flag: the user's request to stop a long operation. A terminal has
// no Ctrl-Break key, so the flag is raised by Ctrl+\ (taken out of the input
// by the terminal) and by SIGINT sent from outside; Ctrl+C stays key 3.
#pragma once

#include <csignal>

namespace vel::tui {

// Installs the SIGINT handler and enables breaks.
void BreakInstall();
void BreakRemove();
// Both clear the flag.
void BreakEnable();
void BreakDisable();
// Raises the flag when breaks are enabled (safe inside a signal handler).
void BreakRaise();
bool BreakPending();
// The flag itself, for an executor that tests it between statements.
const volatile std::sig_atomic_t* BreakFlag();

// The question whether to stop, asked by BreakCheck. Message windows come
// with a later layer; until one installs its question here, BreakCheck has
// nobody to ask and answers 0, leaving the flag raised for the caller to see.
using BreakQuestionFn = int (*)();
void SetBreakQuestion(BreakQuestionFn ask);
// Callback polled by BreakCheck after the question (the idle callback of the break layer).
void SetBreakIdle(int (*idle)());

// Returns 1 when the user asked to stop. `discard` is kept for callers that
// pass it; it has no effect here.
int BreakCheck(int discard);

// n beeps unless beeps are off; SetBeepEnabled returns the old setting.
void BeepN(int n);
int SetBeepEnabled(int on);

}  // namespace vel::tui
