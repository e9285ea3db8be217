// An in-memory screen for tests: the grid is whatever the console drew, input
// comes from a scripted queue of events or terminal bytes, and time is
// virtual (it moves on only when the program waits with nothing queued).
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "tui/console.h"
#include "tui/term_decoder.h"

namespace vel::tui {

class HeadlessBackend : public ConsoleBackend {
 public:
  HeadlessBackend(int columns, int rows) : columns_(columns), rows_(rows) {}

  bool Open(int* columns, int* rows) override;
  void Close() override { open_ = false; }
  void QuerySize(int* columns, int* rows) override {
    *columns = columns_;
    *rows = rows_;
  }
  void Present(const Cell*, int, int, const CursorState& cursor) override { cursor_ = cursor; }
  bool ReadEvent(InputEvent* event, int timeoutMs) override;
  bool EventPending() override;
  uint64_t NowMs() override { return now_; }
  void Beep() override { ++beeps_; }

  // Script: events, terminal bytes (decoded as the terminal backend does), pauses.
  void QueueEvent(const InputEvent& event);
  void QueueBytes(std::string_view bytes);
  void QueuePause(int ms);
  // Changes the size and queues the resize event.
  void Resize(int columns, int rows);

  bool IsOpen() const { return open_; }
  int Beeps() const { return beeps_; }
  const CursorState& ShownCursor() const { return cursor_; }
  // How often the script ran dry and the program got Esc instead.
  int exhaustedReads = 0;

 private:
  struct Item {
    enum Kind { kEvent, kBytes, kPause } kind;
    InputEvent event;
    std::string bytes;
    int pauseMs = 0;
  };
  bool DecodeFront(InputEvent* event);

  int columns_, rows_;
  bool open_ = false;
  std::deque<Item> script_;
  TermDecoder decoder_;
  uint64_t now_ = 1000;
  int beeps_ = 0;
  int idleWaits_ = 0;
  static constexpr int kMaxIdleWaits = 10000;
  CursorState cursor_;
};

// Text dump of the screen for golden files: the rows as UTF-8 text, then the
// attributes as runs ("1F*80" is 80 cells of attribute 1F), then the cursor.
std::string DumpScreen(const Console& console);

}  // namespace vel::tui
