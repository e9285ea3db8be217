// What the macro host shows and asks on the screen while a macro runs: the
// status line, message windows, questions, the one-value prompt, the
// progress window, the pick list of `Menu`, the text viewer, whole-screen
// saves, input events and the break question. The host's logic talks only
// to this interface; the workbench installs the toolkit's windows
// (MakeToolkitMacroUi), tests a fake that records and answers.
//
// Texts are CP866.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_records.h"

namespace vel::app {

// One value asked for in the input prompt: an edit field of a toolkit field
// type (tui/fields/field_value.h) over the value in that type's machine form.
struct PromptRequest {
  std::string prompt;
  int fieldType = 0;
  void* value = nullptr;
  int size = 0;   // the field's size word: decimals, or the buffer size of a text
  int width = 0;  // cells of the field
};

// The pick list of `Menu`: the window is width + 1 columns by rows + 1;
// column and row -1 centre it; `initial` is the item selected first.
struct PickRequest {
  std::vector<std::string> items;
  std::vector<bool> isText;  // items that are not texts show as empty lines
  int width = 0;
  int rows = 0;
  std::string title;
  std::string footer;
  int column = -1;
  int row = -1;
  int initial = 0;
};

// A saved copy of the whole screen.
struct ScreenImage {
  virtual ~ScreenImage() = default;
};

class MacroUi {
 public:
  virtual ~MacroUi() = default;

  // The status line (bottom row), `~` marking hot keys.
  virtual void Status(const std::string& text) = 0;
  // A message window centred on the screen, lines separated by '|'; waits for Esc.
  virtual void Message(const std::string& text) = 0;
  // The yes/no question: 1 yes, 0 no, 27 Esc. `yesFirst` preselects yes.
  virtual int AskYesNo(const std::string& question, bool yesFirst) = 0;
  // The same question answering yes (Enter) by itself when no key arrives
  // within `waitMs` milliseconds: 1 yes, 0 no, 27 Esc.
  virtual int AskYesNoTimed(const std::string& question, int waitMs) = 0;
  // The one-value prompt: 13 when the value was accepted with Enter (and
  // stored into request.value), otherwise the key that closed it.
  virtual int Prompt(const PromptRequest& request) = 0;
  // The progress window: opened with the count that means done, a status
  // text ("" for the default) and a title; stepped with the count done.
  virtual void ProgressOpen(int total, const std::string& status, const std::string& title) = 0;
  virtual void ProgressStep(int done) = 0;
  virtual void ProgressClose() = 0;
  // The pick list: the index of the item chosen with Enter, -1 for an item
  // that is not a text, -2 for Esc.
  virtual int PickList(const PickRequest& request) = 0;
  // A text file in the read-only viewer until Esc.
  virtual void ViewFile(const std::string& path, const std::string& title) = 0;
  // Saves the whole screen; the image puts it back with RestoreScreen.
  virtual std::unique_ptr<ScreenImage> SaveScreen() = 0;
  virtual void RestoreScreen(std::unique_ptr<ScreenImage> image) = 0;
  // Waits up to event->wait milliseconds (-1: not at all) for one input
  // event and fills the record (code 0 when none came).
  virtual void WaitEvent(EventRecord* event) = 0;
  // Polls the break key and, when the user pressed it, asks whether to stop:
  // true when the answer is yes.
  virtual bool BreakRequested() = 0;
  // The out-of-memory status line, waiting for Esc.
  virtual void OutOfMemory() = 0;
  // Runs `body` with the screen given back to the terminal (an external
  // program writes there) and answers its result.
  virtual int RunSuspended(const std::function<int()>& body) = 0;
  // Sleeps `ms` milliseconds (the pause before a retry).
  virtual void Sleep(int ms) = 0;
};

// The toolkit's windows over the attached console.
std::unique_ptr<MacroUi> MakeToolkitMacroUi();

}  // namespace vel::app
