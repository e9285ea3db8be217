// Decoder of the bytes a terminal sends (xterm-compatible terminals, tmux,
// the Linux console) into input events: control characters, UTF-8 text,
// CSI/SS3 sequences for function and cursor keys with modifiers, Alt as an
// ESC prefix, and SGR mouse reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tui/console_backend.h"

namespace vel::tui {

class TermDecoder {
 public:
  // Decodes one event from the start of `bytes`. Returns the number of bytes
  // used; 0 when the bytes begin an incomplete sequence and more may follow.
  // With `final` set nothing more will come soon: a lone ESC is then the Esc
  // key and an unfinished sequence is taken as far as it goes. An event of
  // kind kNone means the bytes were used up without giving an event.
  size_t Decode(std::string_view bytes, bool final, uint64_t nowMs, InputEvent* event);

 private:
  size_t DecodeCsi(std::string_view bytes, bool final, uint64_t nowMs, InputEvent* event);
  size_t DecodeSs3(std::string_view bytes, bool final, InputEvent* event);
  size_t DecodeMouse(std::string_view params, bool release, uint64_t nowMs, InputEvent* event);

  // Double-click detection: terminals report single presses only.
  uint64_t lastPressTime_ = 0;
  int lastPressX_ = -1;
  int lastPressY_ = -1;
  uint32_t lastPressButton_ = 0;
};

// The byte of the break key (Ctrl+\), taken out of the input by the terminal backend.
constexpr uint8_t kBreakByte = 0x1C;

}  // namespace vel::tui
