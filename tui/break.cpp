/*
 * Keeps a single process-wide break flag. The SIGINT handler and the terminal's break key raise it
 * through BreakRaise, which does so only while breaks are enabled. BreakCheck turns a raised flag
 * into the answer of the installed question callback, then polls the idle callback.
 */
#include "tui/break.h"

#include <csignal>

#include "tui/console.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

volatile std::sig_atomic_t g_flag = 0;
volatile std::sig_atomic_t g_enabled = 0;
// True while the question is showing; a break raised during it is cleared and ignored rather than
// asking again.
bool g_questionOpen = false;
bool g_installed = false;
BreakQuestionFn g_ask = nullptr;
int (*g_idle)() = nullptr;
int g_beeps = 1;
struct sigaction g_oldInt;

void OnInterrupt(int) { BreakRaise(); }

}  // namespace

void BreakRaise() {
  if (g_enabled) g_flag = 1;
}

bool BreakPending() { return g_flag != 0; }
const volatile std::sig_atomic_t* BreakFlag() { return &g_flag; }

void BreakEnable() {
  g_flag = 0;
  g_enabled = 1;
}

void BreakDisable() {
  g_flag = 0;
  g_enabled = 0;
}

void BreakInstall() {
  if (!g_installed) {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by Ctrl+C resume instead of failing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_oldInt);
    g_installed = true;
  }
  BreakEnable();
}

void BreakRemove() {
  if (g_installed) sigaction(SIGINT, &g_oldInt, nullptr);
  g_installed = false;
  BreakDisable();
}

void SetBreakQuestion(BreakQuestionFn ask) { g_ask = ask; }
void SetBreakIdle(int (*idle)()) { g_idle = idle; }

int BreakCheck(int /*discard*/) {
  if (Console* c = CurrentConsole(); c && c->IsOpen() && c->Backend().TakeBreakKey()) BreakRaise();
  int result = 0;
  if (g_flag) {
    if (g_questionOpen) {
      g_flag = 0;
      return 0;
    }
    // With no question installed the flag stays raised and 0 is returned.
    if (!g_ask) return 0;
    g_flag = 0;
    g_questionOpen = true;
    result = g_ask() ? 1 : 0;
    g_questionOpen = false;
    KbdPollEvent();  // the key that answered may leave an echo behind
  }
  if (g_idle) {
    int idle = g_idle();
    // A non-zero idle result replaces the question's answer.
    if (idle) result = idle;
  }
  return result;
}

void BeepN(int n) {
  Console* c = CurrentConsole();
  if (!g_beeps || !c || !c->IsOpen()) return;
  for (int i = 0; i < n; ++i) c->Backend().Beep();
}

int SetBeepEnabled(int on) {
  int old = g_beeps;
  g_beeps = on ? 1 : 0;
  return old;
}

}  // namespace vel::tui
