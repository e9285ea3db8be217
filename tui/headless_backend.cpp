/*
 * Implements a console backend kept entirely in memory for tests. Open and QuerySize report the
 * size set by the constructor or Resize, and Present only keeps the cursor. ReadEvent takes input
 * from a script queue of events, terminal byte bursts and pauses, and decodes the bytes with the
 * virtual clock now_. That clock advances only over pauses and over timed waits on an empty
 * script. DumpScreen renders a Console's grid, attributes and cursor as text.
 */
#include "tui/headless_backend.h"

#include <cstdio>

#include "base/codepage.h"

namespace vel::tui {

bool HeadlessBackend::Open(int* columns, int* rows) {
  open_ = true;
  *columns = columns_;
  *rows = rows_;
  return true;
}

void HeadlessBackend::QueueEvent(const InputEvent& event) { script_.push_back({Item::kEvent, event, {}, 0}); }

void HeadlessBackend::QueueBytes(std::string_view bytes) {
  script_.push_back({Item::kBytes, {}, std::string(bytes), 0});
}

void HeadlessBackend::QueuePause(int ms) { script_.push_back({Item::kPause, {}, {}, ms}); }

// The new size is visible to QuerySize at once, before the queued resize event has been read.
void HeadlessBackend::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  InputEvent e;
  e.kind = InputEvent::kResize;
  QueueEvent(e);
}

// A pause at the front reports nothing pending, even when items follow it.
bool HeadlessBackend::EventPending() { return !script_.empty() && script_.front().kind != Item::kPause; }

bool HeadlessBackend::DecodeFront(InputEvent* event) {
  Item& item = script_.front();
  // A byte item is one burst of input: what it holds is complete.
  size_t used = decoder_.Decode(item.bytes, /*final=*/true, now_, event);
  // If the decoder consumed nothing, the whole item is dropped so that the loop cannot spin on
  // bytes it cannot decode.
  item.bytes.erase(0, used == 0 ? item.bytes.size() : used);
  if (item.bytes.empty()) script_.pop_front();
  return event->kind != InputEvent::kNone;
}

bool HeadlessBackend::ReadEvent(InputEvent* event, int timeoutMs) {
  while (!script_.empty()) {
    Item& item = script_.front();
    if (item.kind == Item::kPause) {
      // Example: a 300 ms pause read with a 100 ms timeout leaves 200 ms and returns false, while
      // a timeout of -1 consumes the whole pause.
      if (timeoutMs >= 0 && timeoutMs < item.pauseMs) {
        item.pauseMs -= timeoutMs;
        now_ += static_cast<uint64_t>(timeoutMs);
        return false;
      }
      now_ += static_cast<uint64_t>(item.pauseMs);
      script_.pop_front();
      continue;
    }
    if (item.kind == Item::kEvent) {
      *event = item.event;
      script_.pop_front();
      return true;
    }
    if (DecodeFront(event)) return true;
  }
  // Nothing scripted is left. Timed waits time out; a wait without limit (or
  // a program that keeps waiting) gets Esc so that a test cannot hang.
  if (timeoutMs >= 0 && ++idleWaits_ < kMaxIdleWaits) {
    // idleWaits_ counts timed waits on an empty script since the last Esc, so the 10000th such
    // wait also yields Esc.
    now_ += static_cast<uint64_t>(timeoutMs);
    return false;
  }
  idleWaits_ = 0;
  ++exhaustedReads;
  *event = InputEvent{};
  event->kind = InputEvent::kKey;
  event->vk = 27;
  event->ch = 27;
  return true;
}

std::string DumpScreen(const Console& console) {
  std::string out;
  for (int y = 0; y < console.Height(); ++y) {
    std::string line;
    for (int x = 0; x < console.Width(); ++x) AppendUtf8(line, Cp866Glyph(CellChar(console.At(x, y))));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  out += "--\n";
  for (int y = 0; y < console.Height(); ++y) {
    int x = 0;
    bool first = true;
    while (x < console.Width()) {
      uint8_t a = CellAttr(console.At(x, y));
      int run = 1;
      while (x + run < console.Width() && CellAttr(console.At(x + run, y)) == a) ++run;
      char buf[16];
      // Each run prints as hex attribute, '*' and count; for example, 10 cells of 1F then 70 cells
      // of 70 give "1F*10 70*70".
      std::snprintf(buf, sizeof buf, "%s%02X*%d", first ? "" : " ", a, run);
      out += buf;
      first = false;
      x += run;
    }
    out += '\n';
  }
  int cx = 0, cy = 0;
  int shape = console.GetCursor(&cx, &cy);
  char buf[64];
  std::snprintf(buf, sizeof buf, "-- cursor %d,%d shape %04X\n", cx, cy, shape);
  out += buf;
  return out;
}

}  // namespace vel::tui
