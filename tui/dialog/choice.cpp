// Check boxes and radio buttons: kind-2 fields whose panel-owned text shows
// the state in its first three cells, bound to an int of the owner.
#include <string>

#include "tui/dialog/panel.h"
#include "tui/keyboard.h"

namespace vel::tui {
namespace {

constexpr char kBullet = 0x07;  // • in the screen font
constexpr int kMarkWidth = 4;   // "[X] ", "(•) "

PanelChoice* ChoiceOf(Panel& panel, int field) {
  for (PanelChoice& c : panel.choices)
    if (c.field == field) return &c;
  return nullptr;
}

bool IsOn(const PanelChoice& c) { return c.choice < 0 ? *c.value != 0 : *c.value == c.choice; }

int AddChoice(Panel& panel, int x, int y, std::string_view label, int* value, int choice, int help) {
  if (!value) return -1;
  std::string text = (choice < 0 ? "[ ] " : "( ) ") + std::string(label);
  char* buffer = PanelPoolBuffer(panel, text.size() + 1, text);
  int width = static_cast<int>(text.size());
  // The buffer size is the text width plus one for the terminating zero; every navigation link is
  // passed as 0.
  int index = PanelAddField(panel, kKindSelect, 0, kFtString, buffer, width + 1, x, y, width, 1, 0, 0, 0, 0, help);
  if (index < 0) return -1;
  panel.choices.push_back({index, value, choice});
  PanelSyncChoices(panel);
  return index;
}

void Toggle(Panel& panel, PanelChoice& c) {
  if (c.choice < 0)
    *c.value = *c.value ? 0 : 1;
  else
    *c.value = c.choice;
  PanelSyncChoices(panel);
}

}  // namespace

int PanelAddCheck(Panel& panel, int x, int y, std::string_view label, int* value, int help) {
  return AddChoice(panel, x, y, label, value, -1, help);
}

int PanelAddRadio(Panel& panel, int x, int y, std::string_view label, int* value, int choice, int help) {
  // A negative choice becomes 0, so a radio button is never taken for a check box, whose choice is
  // -1.
  return AddChoice(panel, x, y, label, value, choice < 0 ? 0 : choice, help);
}

int PanelChoiceKey(Panel& panel, int code) {
  if (code == kKeySpace || code == kKeyEnter) {
    if (PanelChoice* c = ChoiceOf(panel, panel.current)) {
      Toggle(panel, *c);
      return 0;
    }
  } else if (code == kMouseLeftDown) {
    int at = FieldAt(panel);
    PanelChoice* c = at >= 0 ? ChoiceOf(panel, at) : nullptr;
    if (c) {
      // A click on another choice first tries to move focus there, and the value changes only when
      // PanelFocus returns 1; a refused focus change leaves the value alone.
      if (at == panel.current || PanelFocus(panel, at, 0) == 1) Toggle(panel, *ChoiceOf(panel, at));
      return 0;
    }
  }
  // Consumed codes come back as 0; any other code is returned unchanged for the caller to handle.
  return code;
}

void PanelSyncChoices(Panel& panel) {
  for (const PanelChoice& c : panel.choices) {
    if (c.field < 0 || c.field >= static_cast<int>(panel.fields.size())) continue;
    PanelField& f = panel.fields[c.field];
    char* text = static_cast<char*>(f.value);
    // A choice whose buffer is missing or shorter than the four-cell mark is skipped.
    if (!text || f.size < kMarkWidth) continue;
    text[1] = IsOn(c) ? (c.choice < 0 ? 'X' : kBullet) : ' ';
    if (panel.shown) PanelDrawField(panel, c.field, panel.running && c.field == panel.current);
  }
}

}  // namespace vel::tui
