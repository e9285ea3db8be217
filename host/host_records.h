// Arguments of the host messages the system builtins send (lang/codes.h
// names the codes): what `run`, `Menu`, the progress indicator, `System`
// and `TestEvent` hand to the host, and what the host fills in.
#pragma once

#include <cstdint>

#include "lang/value.h"

namespace vel {

// Code 20 (`run`): the program's full path and the three texts after it
// ("" when absent). The answer is the program's exit status.
struct RunProgramRecord {
  const char* program = "";
  const char* argument = "";
  const char* third = "";
  const char* fourth = "";
};

// Code 28 (`Menu`): the items (count Values, those that are not Strings
// show as empty lines), the longest text's length, the visible rows (at
// most 15), the result the host stores (preset -2: cancelled; the item's
// index from 0; -1 for an item that is not a text), title and footer (null:
// the host's own), column and row of the window (-1: centred) and the item
// selected first.
struct MenuRecord {
  const Value* items = nullptr;
  int32_t count = 0;
  int32_t width = 0;
  int32_t rows = 0;
  int32_t result = -2;
  const char* title = nullptr;
  const char* footer = nullptr;
  int32_t column = -1;
  int32_t row = -1;
  int32_t initial = 0;
};

// At most this many menu items are visible at once.
constexpr int32_t kMenuMaxRows = 15;

// Code 29 (`InitProgress`): the count that means done, and two texts.
struct ProgressRecord {
  int32_t total = 1;
  const char* title = "";
  const char* text = "";
};

// Code 42 (`System`): a main-menu command of the shell, its parameter and a text.
struct SystemRecord {
  int32_t command = 0;
  int32_t parameter = 0;
  const char* text = "";
};

// Code 46 (`TestEvent`): the host waits up to `wait` milliseconds (-1: not
// at all) for one input event and fills in the rest; code 0: none.
struct EventRecord {
  int32_t code = 0;
  int32_t shift = 0;
  int32_t scan = 0;  // scan code, or the wheel's delta
  int32_t column = 0;
  int32_t row = 0;
  int32_t buttons = 0;
  int32_t wait = 0;
};

}  // namespace vel
