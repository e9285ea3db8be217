// The macro host's screens over the toolkit: message windows, questions and
// the prompt (tui/messages), the progress window, the pick list and the text
// viewer (tui/scroll), the status line and the console.
#include <unistd.h>

#include <vector>

#include "app/macro_ui.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"
#include "tui/messages/messages.h"
#include "tui/messages/progress.h"
#include "tui/scroll/pick_list.h"
#include "tui/scroll/text_view.h"
#include "tui/window.h"

namespace vel::app {
namespace {

using namespace vel::tui;

// The whole screen with the cursor and the current attribute.
struct ConsoleImage : ScreenImage {
  // Holds width*height cells row by row, as ConSaveRect fills them; RestoreScreen finds each row
  // at y times the saved width.
  std::vector<Cell> cells;
  int width = 0, height = 0;
  // An image saved with no screen open keeps zero sizes and no cells, which RestoreScreen takes as
  // nothing to restore.
  int cursorX = 0, cursorY = 0, cursorShape = kCursorHidden;
  uint8_t attr = 0;
};

// Every dialog method checks this first and gives a fixed answer when there is no current console
// or it is closed.
bool ScreenOpen() {
  Console* console = CurrentConsole();
  return console && console->IsOpen();
}

// The timed question: its first key is awaited only so long; without one it
// gets Enter. Later keys come from the reader it replaced.
ReadKeyFn g_untimedReader = nullptr;
// Milliseconds TimedReadKey waits for the first key; AskYesNoTimed sets it before each question.
int g_keyWait = 0;

// Puts the untimed reader back before waiting, so only the first key of the question is timed and
// every later key goes through the old reader. The flush draws the question before the wait
// starts.
int TimedReadKey() {
  ReadKey = g_untimedReader;
  ConFlush();
  int key = KbdPollEventWait(g_keyWait);
  return key ? key : kKeyEnter;
}

class ToolkitMacroUi : public MacroUi {
 public:
  // The status line shows at once: the macro runs on without reading keys.
  void Status(const std::string& text) override {
    if (!ScreenOpen()) return;
    StatusShow(text);
    ConFlush();
  }

  void Message(const std::string& text) override {
    if (ScreenOpen()) tui::Message(text);
  }

  int AskYesNo(const std::string& question, bool yesFirst) override {
    if (!ScreenOpen()) return kAnswerEsc;
    return tui::AskYesNo(question, yesFirst ? 28 : 27);
  }

  int AskYesNoTimed(const std::string& question, int waitMs) override {
    // With no screen the timed question answers 1 without waiting.
    if (!ScreenOpen()) return 1;
    g_untimedReader = ReadKey;
    g_keyWait = waitMs;
    ReadKey = TimedReadKey;
    int answer = tui::AskYesNo(question, 28);
    // If a key came, TimedReadKey has already put the old reader back. The check also leaves alone
    // any reader installed while the question ran.
    if (ReadKey == TimedReadKey) ReadKey = g_untimedReader;
    return answer;
  }

  int Prompt(const PromptRequest& r) override {
    if (!ScreenOpen()) return kKeyEsc;
    return PromptValue(r.prompt, r.fieldType, r.value, r.size, r.width);
  }

  void ProgressOpen(int total, const std::string& status, const std::string& title) override {
    if (ScreenOpen()) tui::ProgressOpen(total, status, title);
  }
  // Progress calls check ProgressIsOpen instead of the screen, so a step or close without an open
  // window does nothing.
  void ProgressStep(int done) override {
    if (ProgressIsOpen()) tui::ProgressStep(done);
  }
  void ProgressClose() override {
    if (ProgressIsOpen()) tui::ProgressClose();
  }

  int PickList(const PickRequest& r) override {
    if (!ScreenOpen()) return kPickCancelled;
    std::vector<PickItem> items;
    // An isText shorter than items marks the missing entries as not text: three items with isText
    // {true} give true, false, false.
    for (size_t i = 0; i < r.items.size(); ++i) items.push_back({r.items[i], i < r.isText.size() && r.isText[i]});
    return tui::PickList(items.data(), static_cast<int>(items.size()), r.width, r.rows, r.title.c_str(),
                         r.footer.c_str(), r.column, r.row, r.initial);
  }

  void ViewFile(const std::string& path, const std::string& title) override {
    if (ScreenOpen()) ViewTextFile(path, title);
  }

  // Returns an image even without a screen, so a later RestoreScreen always gets one and ignores
  // it.
  std::unique_ptr<ScreenImage> SaveScreen() override {
    auto image = std::make_unique<ConsoleImage>();
    if (!ScreenOpen()) return image;
    image->width = ConWidth();
    image->height = ConHeight();
    image->cells.resize(static_cast<size_t>(image->width) * image->height);
    // The corners are inclusive: on an 80x25 screen this saves columns 0 to 79 and rows 0 to 24.
    ConSaveRect(0, 0, image->width - 1, image->height - 1, image->cells.data());
    image->cursorShape = ConGetCursor(&image->cursorX, &image->cursorY);
    image->attr = ConGetAttr();
    return image;
  }

  void RestoreScreen(std::unique_ptr<ScreenImage> saved) override {
    // Assumes the image came from this class's SaveScreen.
    auto* image = static_cast<ConsoleImage*>(saved.get());
    if (!image || image->cells.empty() || !ScreenOpen()) return;
    // A screen that changed size meanwhile gets back what still fits.
    int width = std::min(image->width, ConWidth()), height = std::min(image->height, ConHeight());
    // Each row starts at its place in the saved image but copies only the width that fits. An
    // image 100 cells wide on an 80-column screen gives the first 80 of each 100-cell row.
    for (int y = 0; y < height; ++y)
      ConPutCells(0, y, width, image->cells.data() + static_cast<size_t>(y) * image->width);
    ConSetAttr(image->attr);
    ConSetCursorShape(image->cursorShape);
    ConGotoXY(image->cursorX, image->cursorY);
    ConFlush();
  }

  // A negative wait polls once; otherwise it waits that many milliseconds. Code stays 0 when there
  // is no screen, and the other fields are then left untouched.
  void WaitEvent(EventRecord* event) override {
    event->code = 0;
    if (!ScreenOpen()) return;
    ConFlush();
    int code = event->wait < 0 ? KbdPollEvent() : KbdPollEventWait(event->wait);
    const LastEvent& last = KbdLastEvent();
    event->code = code;
    event->shift = last.shiftFlags;
    // The scan field carries the wheel delta of the last event.
    event->scan = last.wheelDelta;
    event->column = last.mouseX;
    event->row = last.mouseY;
    event->buttons = static_cast<int32_t>(last.buttons);
  }

  bool BreakRequested() override { return BreakCheck(0) != 0; }

  void OutOfMemory() override {
    if (ScreenOpen()) tui::OutOfMemory();
  }

  // The screen is saved while the console is still open. Idle hooks are taken off so nothing draws
  // while the console is down, and break handling is off while the body runs. After Init reopens
  // the console, the hooks go back and the saved image is repainted.
  int RunSuspended(const std::function<int()>& body) override {
    Console* console = CurrentConsole();
    // Without a screen the body simply runs.
    if (!ScreenOpen()) return body();
    std::unique_ptr<ScreenImage> saved = SaveScreen();
    Keyboard::IdleHook idle1 = nullptr, idle2 = nullptr;
    if (Keyboard* k = CurrentKeyboard()) {
      k->GetIdleHooks(&idle1, &idle2);
      k->SetIdleHooks(nullptr, nullptr);
    }
    console->Flush();
    console->Done();
    BreakDisable();
    int result = body();
    BreakEnable();
    console->Init(-1, -1);
    if (Keyboard* k = CurrentKeyboard()) k->SetIdleHooks(idle1, idle2);
    RestoreScreen(std::move(saved));
    return result;
  }

  // Converts milliseconds to microseconds in useconds_t.
  void Sleep(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }
};

}  // namespace

std::unique_ptr<MacroUi> MakeToolkitMacroUi() { return std::make_unique<ToolkitMacroUi>(); }

}  // namespace vel::app
