// The macro host's screens over the toolkit.
#include <unistd.h>

#include <vector>

#include "app/macro_ui.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace vel::app {
namespace {

using namespace vel::tui;

// The whole screen with the cursor.
struct ConsoleImage : ScreenImage {
  std::vector<Cell> cells;
  int width = 0, height = 0;
  int cursorX = 0, cursorY = 0, cursorShape = kCursorHidden;
  uint8_t attr = 0;
};

bool ScreenOpen() {
  Console* console = CurrentConsole();
  return console && console->IsOpen();
}

class ToolkitMacroUi : public MacroUi {
 public:
  void Status(const std::string& text) override {
    if (ScreenOpen()) StatusShow(text);
  }

  void Message(const std::string& text) override {
    if (!ScreenOpen()) return;
    StatusShow(text);
    while (ReadKey() != kKeyEsc) {
    }
  }

  int AskYesNo(const std::string&, bool yesFirst) override { return yesFirst ? 1 : 0; }
  int AskYesNoTimed(const std::string&, int) override { return 1; }
  int Prompt(const PromptRequest&) override { return kKeyEsc; }
  void ProgressOpen(int, const std::string&, const std::string&) override {}
  void ProgressStep(int) override {}
  void ProgressClose() override {}
  int PickList(const PickRequest&) override { return -2; }
  void ViewFile(const std::string&, const std::string&) override {}

  std::unique_ptr<ScreenImage> SaveScreen() override {
    auto image = std::make_unique<ConsoleImage>();
    if (!ScreenOpen()) return image;
    image->width = ConWidth();
    image->height = ConHeight();
    image->cells.resize(static_cast<size_t>(image->width) * image->height);
    ConSaveRect(0, 0, image->width - 1, image->height - 1, image->cells.data());
    image->cursorShape = ConGetCursor(&image->cursorX, &image->cursorY);
    image->attr = ConGetAttr();
    return image;
  }

  void RestoreScreen(std::unique_ptr<ScreenImage> saved) override {
    auto* image = static_cast<ConsoleImage*>(saved.get());
    if (!image || image->cells.empty() || !ScreenOpen()) return;
    // A screen that changed size meanwhile gets back what still fits.
    int width = std::min(image->width, ConWidth()), height = std::min(image->height, ConHeight());
    for (int y = 0; y < height; ++y) ConPutCells(0, y, width, image->cells.data() + static_cast<size_t>(y) * image->width);
    ConSetAttr(image->attr);
    ConSetCursorShape(image->cursorShape);
    ConGotoXY(image->cursorX, image->cursorY);
    ConFlush();
  }

  void WaitEvent(EventRecord* event) override {
    event->code = 0;
    if (!ScreenOpen()) return;
    int code = event->wait < 0 ? KbdPollEvent() : KbdPollEventWait(event->wait);
    const LastEvent& last = KbdLastEvent();
    event->code = code;
    event->shift = last.shiftFlags;
    event->scan = last.wheelDelta;
    event->column = last.mouseX;
    event->row = last.mouseY;
    event->buttons = static_cast<int32_t>(last.buttons);
  }

  bool BreakRequested() override { return BreakCheck(0) != 0; }

  void OutOfMemory() override {
    if (ScreenOpen()) tui::OutOfMemory();
  }

  int RunSuspended(const std::function<int()>& body) override {
    Console* console = CurrentConsole();
    if (!ScreenOpen()) return body();
    std::unique_ptr<ScreenImage> saved = SaveScreen();
    console->Flush();
    console->Done();
    BreakDisable();
    int result = body();
    BreakEnable();
    console->Init(-1, -1);
    RestoreScreen(std::move(saved));
    return result;
  }

  void Sleep(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }
};

}  // namespace

std::unique_ptr<MacroUi> MakeToolkitMacroUi() { return std::make_unique<ToolkitMacroUi>(); }

}  // namespace vel::app
