/*
 * Runs the program on a POSIX terminal. Open saves the terminal settings into globals, switches to
 * raw input and writes the enter sequence. RestoreTerminal undoes that at most once, whether it is
 * called from Close, atexit or a fatal-signal handler. Present redraws only the cells that differ
 * from the last frame kept in shown_. Fill polls the tty and a SIGWINCH self-pipe, buffers bytes
 * in input_ and strips the break byte from them. ReadEvent feeds that buffer to TermDecoder,
 * waiting kEscWaitMs for the rest of a sequence before decoding it as final.
 */
#include "tui/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "tui/break.h"
#include "tui/term_decoder.h"

namespace vel::tui {
namespace {

// What the terminal gets when the program leaves, also from a signal handler.
constexpr char kLeaveSequence[] =
    "\x1b[0m\x1b[?1002l\x1b[?1006l\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";
// Written by Open once raw mode is set; kLeaveSequence undoes it in RestoreTerminal.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[0m\x1b[2J";
// How long an ESC waits for the rest of its sequence.
constexpr int kEscWaitMs = 30;

// DOS colour number to ANSI colour number.
const int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// These live at namespace scope because the signal handlers must reach them, so one backend is
// active per process.
int g_ttyFd = -1;
struct termios g_savedTermios;
// Cleared before the leave sequence is written, so a signal arriving during RestoreTerminal does
// not restore twice.
volatile std::sig_atomic_t g_active = 0;
// Self-pipe: OnWinch writes to the write end, and Fill polls the read end together with the tty.
int g_winchPipe[2] = {-1, -1};

// Retries short writes and EINTR; other errors end the write without a report, since this also
// runs inside signal handlers.
void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Gives the terminal back; only async-signal-safe calls.
void RestoreTerminal() {
  if (!g_active) return;
  g_active = 0;
  WriteAll(g_ttyFd, kLeaveSequence, sizeof kLeaveSequence - 1);
  ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTermios);
}

// After the terminal is restored, the default action is reinstated and the signal raised again, so
// the process ends the way the signal intended.
void OnFatalSignal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnWinch(int) {
  // The interrupted code may be checking errno, so write must not change it.
  int saved = errno;
  if (g_winchPipe[1] >= 0) {
    char c = 1;
    // The pipe is non-blocking: when it is full the byte is dropped, and the bytes already waiting
    // still report the resize.
    [[maybe_unused]] ssize_t n = ::write(g_winchPipe[1], &c, 1);
  }
  errno = saved;
}

void InstallSignalHandlers() {
  // Handlers are installed once per process; a later Open reuses them and the pipe.
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  if (::pipe(g_winchPipe) == 0) {
    ::fcntl(g_winchPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_winchPipe[1], F_SETFL, O_NONBLOCK);
    ::fcntl(g_winchPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_winchPipe[1], F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by a resize resume.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  std::atexit(RestoreTerminal);
}

int OpenTty() {
  // When stdin and stdout are both terminals, stdout's descriptor is returned and input is read
  // from stdin (see Fill). Otherwise /dev/tty is opened, giving -1 when there is none.
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  return fd;
}

class TerminalBackend : public ConsoleBackend {
 public:
  explicit TerminalBackend(int fd) : fd_(fd) {
    const char* term = std::getenv("TERM");
    // The Linux console gets bold instead of bright colours and no cursor-shape sequence.
    linuxConsole_ = term && std::strncmp(term, "linux", 5) == 0;
  }

  bool Open(int* columns, int* rows) override {
    // Fails before any change is made to the terminal.
    if (::tcgetattr(fd_, &g_savedTermios) != 0) return false;
    g_ttyFd = fd_;
    InstallSignalHandlers();
    struct termios raw = g_savedTermios;
    // No echo, no line editing, no signals from keys (Ctrl+C arrives as key 3),
    // 8-bit input.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    // read returns after one byte with no inter-byte timer; timeouts come from poll in Fill.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSAFLUSH, &raw);
    // Set before the enter sequence, so a signal during that write still restores the terminal.
    g_active = 1;
    WriteAll(fd_, kEnterSequence, sizeof kEnterSequence - 1);
    QuerySize(columns, rows);
    // An empty shown_ makes the next Present draw every cell.
    shown_.clear();
    return true;
  }

  void Close() override { RestoreTerminal(); }

  void QuerySize(int* columns, int* rows) override {
    struct winsize ws {};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      *columns = ws.ws_col;
      *rows = ws.ws_row;
    } else {
      *columns = 80;
      *rows = 25;
    }
  }

  void RequestSize(int columns, int rows) override {
    // xterm's window-size request; terminals that do not know it ignore it.
    char buf[32];
    // xterm takes rows before columns.
    int n = std::snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", rows, columns);
    WriteAll(fd_, buf, static_cast<size_t>(n));
  }

  void Present(const Cell* grid, int columns, int rows, const CursorState& cursor) override {
    size_t cells = static_cast<size_t>(columns) * rows;
    // A new size or width invalidates the copy, so every cell is drawn.
    bool full = shown_.size() != cells || columns != shownColumns_;
    if (full) {
      shown_.assign(cells, 0);
      shownColumns_ = columns;
    }
    std::string out;
    out.reserve(full ? cells * 4 : 256);
    // The cursor is hidden while cells are drawn, and shown again at the end only when visible.
    out += "\x1b[?25l";
    // -1 forces an attribute before the first cell. It then persists across runs and rows, because
    // the terminal keeps the last one set.
    int attr = -1;
    for (int y = 0; y < rows; ++y) {
      int x = 0;
      while (x < columns) {
        size_t i = static_cast<size_t>(y) * columns + x;
        if (!full && grid[i] == shown_[i]) {
          ++x;
          continue;
        }
        char buf[32];
        // A single cursor move starts each run of changed cells.
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y + 1, x + 1);
        out += buf;
        while (x < columns && (full || grid[i] != shown_[i])) {
          Cell c = grid[i];
          if (CellAttr(c) != attr) {
            attr = CellAttr(c);
            AppendAttr(out, static_cast<uint8_t>(attr));
          }
          AppendUtf8(out, Cp866Glyph(CellChar(c)));
          shown_[i] = c;
          ++x;
          ++i;
        }
      }
    }
    if (cursor.visible) {
      char buf[48];
      // Cursor size 100 gives style 1, 60 gives 2, and 25 gives 3.
      int style = cursor.size >= 90 ? 1 : cursor.size >= 50 ? 2 : 3;
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", cursor.y + 1, cursor.x + 1);
      out += buf;
      if (!linuxConsole_) {
        std::snprintf(buf, sizeof buf, "\x1b[%d q", style);
        out += buf;
      }
      out += "\x1b[?25h";
    }
    WriteAll(fd_, out.data(), out.size());
  }

  bool EventPending() override {
    Fill(0);
    // A pending resize also counts as an event.
    return !input_.empty() || WinchPending();
  }

  bool ReadEvent(InputEvent* event, int timeoutMs) override {
    uint64_t deadline = timeoutMs < 0 ? 0 : NowMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
      // A resize is reported before any buffered input.
      if (TakeWinch()) {
        *event = InputEvent{};
        event->kind = InputEvent::kResize;
        return true;
      }
      if (!input_.empty()) {
        size_t used = decoder_.Decode(input_, false, NowMs(), event);
        // Not complete yet: if no byte arrives within kEscWaitMs, decode the buffer as final (a
        // lone ESC becomes Esc). If bytes do arrive, the loop decodes again with them.
        if (used == 0 && !Fill(kEscWaitMs)) used = decoder_.Decode(input_, true, NowMs(), event);
        if (used > 0) {
          input_.erase(0, used);
          // Bytes consumed without an event, such as an unknown sequence, are dropped and decoding
          // continues.
          if (event->kind != InputEvent::kNone) return true;
          continue;
        }
        continue;
      }
      int wait = -1;
      if (timeoutMs >= 0) {
        uint64_t now = NowMs();
        if (now >= deadline) return false;
        wait = static_cast<int>(deadline - now);
      }
      // Give up only when poll timed out, the deadline is past and no resize is waiting.
      if (!Fill(wait) && timeoutMs >= 0 && NowMs() >= deadline && !WinchPending()) return false;
    }
  }

  uint64_t NowMs() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }

  void Beep() override { WriteAll(fd_, "\a", 1); }

  void WaitForEscape() override {
    struct termios saved, raw;
    // Uses the current settings with just echo and line editing turned off, and restores them
    // afterwards.
    if (::tcgetattr(fd_, &saved) != 0) return;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    ::tcsetattr(fd_, TCSANOW, &raw);
    int in = fd_ == STDOUT_FILENO ? STDIN_FILENO : fd_;
    for (;;) {
      char buf[64];
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A lone ESC is the key; ESC with more bytes is some other key's sequence.
      if (n == 1 && buf[0] == '\x1b') break;
    }
    ::tcsetattr(fd_, TCSANOW, &saved);
  }

  bool TakeBreakKey() override {
    // Reports whether the break byte arrived since the last call, then clears that state.
    Fill(0);
    bool found = breakSeen_;
    breakSeen_ = false;
    return found;
  }

 private:
  void AppendAttr(std::string& out, uint8_t attr) {
    // A DOS attribute byte holds the foreground in the low nibble and the background in the high
    // nibble, with bit 3 as intensity. For example, 0x1E gives foreground 93 and background 44.
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
    char buf[32];
    if (linuxConsole_) {
      // The Linux console shows foreground intensity as bold and drops background intensity.
      std::snprintf(buf, sizeof buf, "\x1b[0;%s3%d;4%dm", fg & 8 ? "1;" : "", kAnsiColour[fg & 7], kAnsiColour[bg & 7]);
    } else {
      std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", (fg & 8 ? 90 : 30) + kAnsiColour[fg & 7],
                    (bg & 8 ? 100 : 40) + kAnsiColour[bg & 7]);
    }
    out += buf;
  }

  // Reads what the terminal has sent, waiting up to `timeoutMs` (-1: no limit)
  // for the first byte; true when something (input or a resize) arrived.
  bool Fill(int timeoutMs) {
    struct pollfd fds[2] = {{fd_ == STDOUT_FILENO ? STDIN_FILENO : fd_, POLLIN, 0}, {g_winchPipe[0], POLLIN, 0}};
    int r = ::poll(fds, g_winchPipe[0] >= 0 ? 2 : 1, timeoutMs);
    if (r <= 0) return false;
    // The pipe byte is left in place here; TakeWinch drains it.
    if (fds[1].revents & POLLIN) winch_ = true;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[512];
      ssize_t n = ::read(fds[0].fd, buf, sizeof buf);
      // A read of 0 or less is taken as the terminal being gone.
      if (n <= 0) {
        // The terminal is gone: there is nobody left to ask, so give Esc
        // keys and let the program wind down.
        input_ += '\x1b';
        return true;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // The break byte never reaches the decoder: it raises the break at once and is recorded
        // for TakeBreakKey.
        if (static_cast<uint8_t>(buf[i]) == kBreakByte) {
          breakSeen_ = true;
          BreakRaise();
        } else {
          input_ += buf[i];
        }
      }
    }
    return true;
  }

  bool WinchPending() {
    if (winch_) return true;
    char c;
    // Reads one byte from the pipe to check it, and remembers the result in winch_.
    if (g_winchPipe[0] >= 0 && ::read(g_winchPipe[0], &c, 1) == 1) winch_ = true;
    return winch_;
  }

  bool TakeWinch() {
    if (!WinchPending()) return false;
    char c;
    // Drains every queued byte, so several signals give one resize event.
    while (::read(g_winchPipe[0], &c, 1) == 1) {
    }
    winch_ = false;
    return true;
  }

  int fd_;
  bool linuxConsole_ = false;
  std::vector<Cell> shown_;
  int shownColumns_ = 0;
  std::string input_;
  TermDecoder decoder_;
  bool winch_ = false;
  bool breakSeen_ = false;
};

}  // namespace

bool HaveTerminal() {
  int fd = OpenTty();
  if (fd < 0) return false;
  // An fd that was opened from /dev/tty only to test for a terminal is closed again.
  if (fd != STDOUT_FILENO) ::close(fd);
  return true;
}

std::unique_ptr<ConsoleBackend> MakeTerminalBackend() {
  int fd = OpenTty();
  if (fd < 0) return nullptr;
  // The backend takes the descriptor; Open must be called before it is used.
  return std::make_unique<TerminalBackend>(fd);
}

}  // namespace vel::tui
