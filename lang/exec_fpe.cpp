// Floating-point faults. While a run executes, invalid operations and
// divisions by zero trap (the other exceptions stay masked). The SIGFPE
// handler cannot unwind through the C++ frames of the executor, so it only
// notes the fault, masks the exceptions in the interrupted context so that
// the faulting instruction completes with its default result when it is
// resumed, and returns; the executor checks the note after each operation
// and raises error 42 "Floating point error : %s".
#include <fenv.h>
#include <signal.h>
#include <ucontext.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "lang/exec.h"
#include "lang/exec_internal.h"

namespace vel::lang {

volatile int g_fp_fault = 0;

namespace {

struct sigaction g_previous;
bool g_installed = false;
fenv_t g_saved_env;
int g_depth = 0;

constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO;

// Sub-codes of the fault texts.
int SubCode(int si_code) {
  switch (si_code) {
    case FPE_INTOVF: return 126;
    case FPE_INTDIV: return 127;
    case FPE_FLTINV: return 129;
    case FPE_FLTDIV: return 131;
    case FPE_FLTOVF: return 132;
    case FPE_FLTUND: return 133;
    case FPE_FLTRES: return 134;
    default: return 0;
  }
}

void OnFpe(int sig, siginfo_t* info, void* context) {
  int code = info ? info->si_code : 0;
  if (code == FPE_INTDIV || code == FPE_INTOVF || !context) {
    // An integer fault cannot be resumed; leave it to the previous handler.
    sigaction(SIGFPE, &g_previous, nullptr);
    raise(sig);
    return;
  }
  auto* uc = static_cast<ucontext_t*>(context);
  if (uc->uc_mcontext.fpregs) {
    uc->uc_mcontext.fpregs->mxcsr = (uc->uc_mcontext.fpregs->mxcsr | 0x1F80u) & ~0x3Fu;
    uc->uc_mcontext.fpregs->cwd |= 0x3F;
    uc->uc_mcontext.fpregs->swd &= static_cast<uint16_t>(~0x80FFu);
  }
  g_fp_fault = SubCode(code) ? SubCode(code) : -1;
}

}  // namespace

void BeginFloatTraps() {
  if (g_depth++ > 0) return;
  fegetenv(&g_saved_env);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  g_installed = sigaction(SIGFPE, &sa, &g_previous) == 0;
  g_fp_fault = 0;
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrapped);
}

void EndFloatTraps() {
  if (g_depth == 0 || --g_depth > 0) return;
  fesetenv(&g_saved_env);
  if (g_installed) sigaction(SIGFPE, &g_previous, nullptr);
  g_installed = false;
  g_fp_fault = 0;
}

void RaiseFloatFault(InterpState* st) {
  int sub = g_fp_fault;
  g_fp_fault = 0;
  // The handler masked the traps in the interrupted context; arm them again.
  feclearexcept(FE_ALL_EXCEPT);
  if (g_depth > 0) feenableexcept(kTrapped);
  char text[80];
  std::snprintf(text, sizeof text, "Floating point error : %s", FloatErrorText(sub));
  vel::RaiseError(st, kErrRuntime, text);
}

}  // namespace vel::lang
