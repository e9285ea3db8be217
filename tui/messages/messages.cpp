/*
 * Shows the program's modal boxes: message windows, button choices, yes/no questions and one-field
 * prompts, and builds the texts for resource, help, FPU and math-library errors. ChoiceBox is the
 * shared builder. It sizes and places a framed panel from the message lines and buttons, then
 * either runs its own key loop when there are no buttons or hands the panel to PanelExec with a
 * handler that turns Enter, Esc and hot letters into closing codes. Two globals shape every call:
 * quiet mode makes ChoiceBox answer with its preset without drawing anything, and the break flag
 * lets AskBreak ask even when quiet.
 */
#include "tui/messages/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/codepage.h"
#include "res/library.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/dialog/panel.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace vel::tui {
namespace {

const char kNoButton[] = " ~\x8D~\xA5\xE2 ";  //  ~Н~ет
const char kYesButton[] = "  ~\x84~\xA0 ";    //   ~Д~а
const char kBreakQuestion[] =
    "\x82\xEB \xA4\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE \xE5\xAE\xE2\xA8\xE2\xA5 "
    "\xAF\xE0\xA5\xE0\xA2\xA0\xE2\xEC \xE0\xA0\xA1\xAE\xE2\xE3 ?";  // Вы действительно хотите прервать работу ?
// Two %s slots: the resource name, then the library's error text, both filled in by Format.
const char kResourceError[] =
    "\x8E\xE8\xA8\xA1\xAA\xA0 \xAF\xE0\xA8 \xA7\xA0\xA3\xE0\xE3\xA7\xAA\xA5 \xE0\xA5\xE1\xE3\xE0\xE1\xA0|%s|%s";  // Ошибка при загрузке ресурса|%s|%s
// %s takes the help library name and %d the page number.
const char kHelpError[] =
    "\x8E\xE8\xA8\xA1\xAA\xA0 \xA7\xA0\xA3\xE0\xE3\xA7\xAA\xA8 \xE1\xE2\xE0\xA0\xAD\xA8\xE6\xEB "
    "\xAF\xAE\xAC\xAE\xE9\xA8|%s|\xE1\xE2\xE0\xA0\xAD\xA8\xE6\xA0 #%d";  // Ошибка загрузки страницы помощи|%s|страница #%d
// Only the part before % is used; FpuFaultMessage appends the fault text itself.
const char kFpuError[] = "\x8E\xE8\xA8\xA1\xAA\xA0 FPU: %s";               // Ошибка FPU: %s
const char kMathlibError[] = "\x8E\xE8\xA8\xA1\xAA\xA0 MATHLIB %s (): %s";  // Ошибка MATHLIB %s (): %s

struct CodeText {
  int code;
  const char* text;
};

// Searched linearly by code, so the entries need not be in order.
const CodeText kFpuFaults[] = {
    {126, "\xE6\xA5\xAB\xAE\xE7\xA8\xE1\xAB\xA5\xAD\xAD\xAE\xA5 \xAF\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5"},  // целочисленное переполнение
    {127, "\xE6\xA5\xAB\xAE\xE7\xA8\xE1\xAB\xA5\xAD\xAD\xAE\xA5 \xA4\xA5\xAB\xA5\xAD\xA8\xA5 \xAD\xA0 \xAD\xE3\xAB\xEC"},  // целочисленное деление на нуль
    {135, "\xAF\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5 \xE1\xE2\xA5\xAA\xA0"},  // переполнение стека
    {129, "\xAD\xA5\xA2\xA5\xE0\xAD\xA0\xEF \xAE\xAF\xA5\xE0\xA0\xE6\xA8\xEF"},      // неверная операция
    {131, "\xA4\xA5\xAB\xA5\xAD\xA8\xA5 \xAD\xA0 \xAD\xE3\xAB\xEC"},                  // деление на нуль
    {132, "\xA0\xE0\xA8\xE4\xAC\xA5\xE2\xA8\xE7\xA5\xE1\xAA\xAE\xA5 \xAF\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5"},  // арифметическое переполнение
    {133, "\xA0\xE0\xA8\xE4\xAC\xA5\xE2\xA8\xE7\xA5\xE1\xAA\xAE\xA5 "
          "\xA0\xAD\xE2\xA8\xAF\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5"},  // арифметическое антипереполнение
    {134, "\xAF\xAE\xE2\xA5\xE0\xEF \xE2\xAE\xE7\xAD\xAE\xE1\xE2\xA8"},  // потеря точности
};

const CodeText kMathlibKinds[] = {
    {1, "\xAD\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA0\xE0\xA3\xE3\xAC\xA5\xAD\xE2"},                   // неверный аргумент
    {2, "\xE1\xA8\xAD\xA3\xE3\xAB\xEF\xE0\xAD\xEB\xA9 \xA0\xE0\xA3\xE3\xAC\xA5\xAD\xE2"},       // сингулярный аргумент
    {3, "\xAF\xA5\xE0\xA5\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5 \xA8\xAD\xE2\xA5\xE0\xA2\xA0\xAB\xA0"},  // переполнение интервала
    {6, "\xE7\xA0\xE1\xE2\xA8\xE7\xAD\xA0\xEF \xAF\xAE\xE2\xA5\xE0\xEF \xA7\xAD\xA0\xE7\xA8\xAC\xAE\xE1\xE2\xA8"},  // частичная потеря значимости
};

const char* TextOf(const CodeText* table, size_t n, int code) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].code == code) return table[i].text;
  // An unknown code gives an empty text rather than null, so callers can append or format the
  // result directly.
  return "";
}

// Process-wide state: g_quiet suppresses every box, and g_breakLoud lets AskBreak show its
// question anyway.
int g_quiet = 0;
int g_breakLoud = 0;

// Button indices travel through the panel loop as closing codes -(kChosen + index).
constexpr int kChosen = 1000;

int Length(std::string_view s) { return static_cast<int>(s.size()); }

// The hot letter of a button text in upper case, 0 when it has none.
int HotLetter(std::string_view text) {
  size_t at = text.find('~');
  // No tilde, a tilde at the end, or '~~' all give 0. The letter is upper-cased, so a typed 'n'
  // and 'N' match alike.
  if (at == std::string_view::npos || at + 1 >= text.size() || text[at + 1] == '~') return 0;
  return Cp866ToUpper(static_cast<uint8_t>(text[at + 1]));
}

// The window without buttons: shown until a key other than F1 arrives.
int RunMessageWindow(Panel& panel, std::string_view status, int defaultCode) {
  // A window that cannot be opened counts as Esc.
  if (PanelOpen(panel, kDrawSave) < 0) return kAnswerEsc;
  std::unique_ptr<SavedStatus> savedStatus;
  // The status text is shown only while the window is open; StatusPop brings back the previous
  // one.
  if (!status.empty()) savedStatus = StatusPush(status);
  BeepN(2);
  if (defaultCode != 0) ConSetCursorShape(kCursorNormal);
  int key;
  for (;;) {
    // F1 never closes the window: it calls the help key filter when one is set, otherwise beeps,
    // and the loop reads again. Any other key closes the window and is returned as it came.
    key = ReadKey();
    if (key != kKeyF1) break;
    if (KeyFilterFn help = GetKeyFilter(kFilterHelp))
      help(panel, key);
    else
      BeepN(2);
  }
  StatusPop(std::move(savedStatus));
  PanelClose(panel);
  return key;
}

}  // namespace

int SetQuietMode(int on) { return std::exchange(g_quiet, on ? 1 : 0); }
int QuietMode() { return g_quiet; }

std::vector<std::string> SplitMessage(std::string_view text) {
  // A leading '|' is dropped, so '|A|B' and 'A|B' split the same way.
  if (!text.empty() && text.front() == '|') text.remove_prefix(1);
  // Lines are cut to the screen width less 4; on a screen narrower than 4 columns every line comes
  // out empty.
  size_t limit = static_cast<size_t>(std::max(ConWidth() - 4, 0));
  std::vector<std::string> lines;
  for (;;) {
    // '|' and newline both break lines. For example, "A|B\nC" gives A, B and C, and an empty text
    // gives one empty line.
    size_t end = text.find_first_of("|\n");
    std::string_view line = text.substr(0, end);
    lines.emplace_back(line.substr(0, std::min(limit, line.size())));
    // Once kMaxMessageLines lines are collected, the rest of the text is dropped.
    if (end == std::string_view::npos || lines.size() == kMaxMessageLines) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

int ChoiceBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons, int buttonWidth,
              int defaultCode, int x, int y, bool alarm, std::string_view status, std::string_view title) {
  const int count = static_cast<int>(buttons.size());
  // A default of kAnswerEsc or more allows Esc, and the preset button is the amount above
  // kAnswerEsc; for example, kAnswerEsc + 1 presets the second button.
  const bool escAllowed = defaultCode >= kAnswerEsc;
  const int preset = escAllowed ? defaultCode - kAnswerEsc : defaultCode;
  // In quiet mode nothing is drawn: a box without buttons answers Esc, and one with buttons
  // answers its preset index as it stands.
  if (g_quiet) return count == 0 ? kAnswerEsc : preset;

  const int lineCount = static_cast<int>(lines.size());
  // Each button takes its width plus 3 columns. For AskYesNo (width 5, two buttons) the pitch is 8
  // and the button row needs 15, so the inner width is the largest of that, the status length plus
  // 4 and each line.
  const int pitch = buttonWidth + 3;
  int inner = std::max(count * pitch - 1, Length(status) + 4);
  for (const std::string& line : lines) inner = std::max(inner, Length(line));
  const int width = inner + 4;
  // Rows: a frame row above and below the text, plus 3 more when there is a button row.
  const int rows = lineCount + 2 + (count ? 3 : 0);
  if (x == -1) x = (ConWidth() - width) / 2;
  if (y == -1) y = (ConHeight() - (lineCount + 1) - 2) / 2;

  auto panel = PanelCreate(MakeStyleWord(alarm ? kRMES : kSMES, kFrameSingle), count, lineCount, x, y,
                           x + width - 1, y + rows - 1, 0, kFirstByRoute);
  if (!panel) return kAnswerEsc;
  panel->status = std::string(status);
  panel->title = std::string(title);
  for (int i = 0; i < lineCount; ++i)
    PanelAddText(*panel, 0, lines[i], (width - Length(lines[i]) + 1) / 2, i + 1);
  // Without buttons, PanelExec is not used and RunMessageWindow reads the keys itself.
  if (count == 0) return RunMessageWindow(*panel, status, defaultCode);

  std::vector<int> hot(count);
  // Buttons are centred as a group. With width 19 and two 8-column pitches, left is 1 + (19 − 16 +
  // 1) / 2 = 3, so the buttons start at columns 3 and 11.
  const int left = 1 + (width - count * pitch + 1) / 2;
  for (int i = 0; i < count; ++i) {
    const std::string& text = buttons[i];
    char* value = PanelPoolBuffer(*panel, text.size() + 1, text);
    // The next four arguments name neighbour fields: the previous and next button, each clamped to
    // the button itself at the ends, then the button itself twice.
    PanelAddField(*panel, kKindButton, 0, kFtString, value, Length(text) + 1, left + i * pitch, lineCount + 2,
                  buttonWidth, 1, i > 0 ? i - 1 : i, i + 1 < count ? i + 1 : i, i, i, 0);
    hot[i] = HotLetter(text);
  }
  // A preset beyond either end is clamped to the first or last button.
  panel->firstField = std::clamp(preset, 0, count - 1);
  panel->handler = [escAllowed, hot](Panel& p, int code) -> int {
    // Enter chooses the focused button; a current of -1 counts as the first button.
    if (code == kKeyEnter) return -(kChosen + std::max(p.current, 0));
    // When Esc is not allowed, the handler returns 0 instead of a closing code.
    if (code == kAnswerEsc) return escAllowed ? -kAnswerEsc : 0;
    // Only codes 33..254 are tried as hot letters; space and codes of 255 and above pass through
    // unchanged.
    if (code > 32 && code < 255) {
      int letter = Cp866ToUpper(static_cast<uint8_t>(code));
      for (size_t i = 0; i < hot.size(); ++i)
        if (hot[i] == letter) return -(kChosen + static_cast<int>(i));
    }
    return code;
  };
  BeepN(2);
  // Negating undoes the handler's sign: a button comes back as kChosen plus its index and Esc as
  // kAnswerEsc, while a 0 result is also reported as Esc.
  int result = -PanelExec(*panel);
  if (result >= kChosen) return result - kChosen;
  return result == 0 ? kAnswerEsc : result;
}

int MessageBox(std::string_view text, int x, int y, bool alarm) {
  std::vector<std::string> lines = SplitMessage(text);
  for (;;) {
    // Any key other than Esc or a right press shows the same window again, so only those two end a
    // message; a window that fails to open answers Esc and also ends the loop.
    int key = ChoiceBox(lines, {}, 0, 0, x, y, alarm);
    if (key == kAnswerEsc || key == kAnswerRightPress) return key;
  }
}

int Message(std::string_view text) { return MessageBox(text, -1, -1, false); }

int MessageF(bool alarm, const char* format, ...) {
  char buffer[500];
  va_list args;
  va_start(args, format);
  // Output longer than 499 bytes is cut off by vsnprintf.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return MessageBox(buffer, -1, -1, alarm);
}

int AskYesNo(std::string_view text, int defaultCode, int x, int y) {
  // kNoButton is index 0 and kYesButton index 1, so the answer is the index of the chosen button,
  // or kAnswerEsc.
  return ChoiceBox(SplitMessage(text), {kNoButton, kYesButton}, 5, defaultCode, x, y);
}

int PromptValue(std::string_view prompt, int type, void* value, int size, int width, bool hidden) {
  // The box fits the longer of the prompt and the field, plus 4 columns. Its four rows hold the
  // frame, the prompt on row 1 and the field on row 2.
  const int inner = std::max(Length(prompt), width);
  const int boxWidth = inner + 4;
  const int rows = 4;
  const int x = (ConWidth() - boxWidth) / 2;
  const int y = (ConHeight() - rows) / 2;
  auto panel = PanelCreate(MakeStyleWord(kSMES, kFrameSingle), 1, 1, x, y, x + boxWidth - 1, y + rows - 1, 0, 0);
  if (!panel) return kAnswerEsc;
  PanelAddText(*panel, 0, prompt, (boxWidth - Length(prompt) + 1) / 2, 1);
  PanelAddField(*panel, kKindEdit, 0, type, value, size, (boxWidth - width + 1) / 2, 2, width, 1, 0, 0, 0, 0, 0);
  if (hidden) panel->fields[0].attributes |= kAttrHidden;
  // Enter and Esc close the prompt with their codes negated, so the result below is the key that
  // closed it.
  panel->handler = [](Panel&, int code) -> int { return code == kKeyEnter || code == kKeyEsc ? -code : code; };
  int result = -PanelExec(*panel);
  // A 0 from PanelExec means no closing code, and it is reported as Esc.
  return result == 0 ? kAnswerEsc : result;
}

int AskBreak() {
  // With the break flag set, quiet mode is lifted for the question and restored afterwards;
  // otherwise quiet mode keeps its value. With default kAnswerEsc the preset is button 0, so a
  // quiet AskBreak answers 0.
  int quiet = g_breakLoud ? SetQuietMode(0) : g_quiet;
  int answer = AskYesNo(kBreakQuestion, kAnswerEsc);
  SetQuietMode(quiet);
  // Only button 1 counts as yes; Esc and button 0 both give 0.
  return answer == 1 ? 1 : 0;
}

int SetBreakAsksWhenQuiet(int on) { return std::exchange(g_breakLoud, on ? 1 : 0); }

namespace {
std::string Format(const char* format, std::string_view a, std::string_view b) {
  // The std::string copies give %s the NUL-terminated arguments it needs.
  std::string first(a), second(b);
  // The first call only measures the output. The second writes into a string sized to it, and size
  // + 1 leaves room for snprintf's terminator.
  int n = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, format, first.c_str(), second.c_str());
  return out;
}
}  // namespace

std::string ResourceErrorText(std::string_view name, int libError) {
  return Format(kResourceError, name, res::LibErrorText(libError));
}

void ShowResourceError(std::string_view name, int libError) {
  MessageBox(ResourceErrorText(name, libError), -1, -1, true);
}

std::string HelpErrorText(std::string_view library, int page) {
  std::string name(library);
  int n = std::snprintf(nullptr, 0, kHelpError, name.c_str(), page);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, kHelpError, name.c_str(), page);
  return out;
}

std::string FpuFaultMessage(int code) {
  const char* text = TextOf(kFpuFaults, std::size(kFpuFaults), code);
  // The prefix up to '%' is kept and the fault text appended, so an unknown code gives only the
  // prefix.
  std::string out(kFpuError, std::string_view(kFpuError).find('%'));
  return out + text;
}

std::string MathlibErrorMessage(std::string_view function, int kind) {
  // Kinds 4 and 5 produce no message at all; any other kind missing from the table gives the
  // format with an empty text.
  if (kind == 4 || kind == 5) return {};
  return Format(kMathlibError, function, TextOf(kMathlibKinds, std::size(kMathlibKinds), kind));
}

}  // namespace vel::tui
