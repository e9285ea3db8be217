/*
 * Suspends the full-screen console and runs another program through fork and exec, then brings the
 * screen back. When a screen is open, every cell, the cursor and the keyboard's idle hooks are
 * saved, and the console is closed. The optional texts go to standard output around the run. With
 * an output descriptor, the child's standard output and error arrive through a pipe and are copied
 * there. Breaks are disabled while the child lives. Afterwards the console is reopened, waiting
 * for Esc first when an after text was shown, and the saved state is put back.
 */
#include "tui/run_external.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

// Loops over partial writes and retries on EINTR. It gives up on any other failure; a null text
// writes nothing.
void WriteText(int fd, const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Waits through EINTR. It returns the exit code, or 128 plus the signal number (signal 9 gives
// 137), and -3 when waiting fails.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -3;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -3;
}

}  // namespace

int RunExternal(const char* program, const char* argument, const char* before, const char* after, int output) {
  Console* console = CurrentConsole();
  // Without an open console, nothing is saved or restored.
  bool screen = console && console->IsOpen();
  std::vector<Cell> saved;
  int cx = 0, cy = 0, shape = kCursorHidden;
  Keyboard::IdleHook idle1 = nullptr, idle2 = nullptr;
  if (screen) {
    saved.resize(static_cast<size_t>(ConWidth()) * ConHeight());
    ConSaveRect(0, 0, ConWidth() - 1, ConHeight() - 1, saved.data());
    shape = ConGetCursor(&cx, &cy);
    if (Keyboard* k = CurrentKeyboard()) {
      k->GetIdleHooks(&idle1, &idle2);
      // The idle hooks are removed while the console is down and put back after it is reopened.
      k->SetIdleHooks(nullptr, nullptr);
    }
    console->Flush();
    console->Done();
  }
  bool showText = before || after;
  if (before) WriteText(STDOUT_FILENO, before);

  int pipeFds[2] = {-1, -1};
  // A failed pipe leaves the read end at -1, which gives status -1 without starting a child.
  if (output >= 0 && ::pipe(pipeFds) != 0) pipeFds[0] = -1;
  int status;
  if (output >= 0 && pipeFds[0] < 0) {
    status = -1;
  } else {
    BreakDisable();
    pid_t pid = ::fork();
    if (pid == 0) {
      if (output >= 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
      }
      if (program && *program) {
        ::execlp(program, program, argument, static_cast<char*>(nullptr));
      } else {
        ::execl("/bin/sh", "sh", "-c", argument ? argument : "", static_cast<char*>(nullptr));
      }
      // Reached only when exec failed. _exit leaves the child without running the parent's exit
      // handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    if (pid < 0) {
      status = -3;
    } else {
      if (output >= 0) {
        ::close(pipeFds[1]);
        // With its own write end closed, the parent's read sees end of file once the child closes
        // its copies. Marking it -1 keeps the cleanup loop from closing it twice.
        pipeFds[1] = -1;
        char buf[256];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
          if (n < 0) {
            if (errno == EINTR) continue;
            break;
          }
          [[maybe_unused]] ssize_t w = ::write(output, buf, static_cast<size_t>(n));
          if (showText) w = ::write(STDOUT_FILENO, buf, static_cast<size_t>(n));
        }
      }
      // The child is reaped only after the pipe is drained.
      status = WaitFor(pid);
    }
    BreakEnable();
  }
  for (int fd : pipeFds)
    if (fd >= 0) ::close(fd);

  if (after) WriteText(STDOUT_FILENO, after);
  if (screen) {
    // The program's output stays readable on the normal screen until Esc.
    if (after) console->Backend().WaitForEscape();
    // The console is reopened before the saved cells, cursor shape and position are written back.
    console->Init(-1, -1);
    if (Keyboard* k = CurrentKeyboard()) k->SetIdleHooks(idle1, idle2);
    ConRestoreRect(0, 0, ConWidth() - 1, ConHeight() - 1, saved.data());
    ConSetCursorShape(shape);
    ConGotoXY(cx, cy);
  }
  return status;
}

}  // namespace vel::tui
