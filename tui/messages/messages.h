// The small standard windows through which the program talks to the user:
// the message window (closed with Esc), the choice window with a row of
// buttons, the yes/no question, the one-value prompt; the quiet mode in which
// message and choice windows are not shown; the texts of resource errors and
// of arithmetic faults.
//
// Texts are CP866. Message texts separate lines with `|` (a line feed also
// separates; a leading `|` is ignored); at most kMaxMessageLines lines are
// shown and a line is cut at the screen width - 4. Button texts mark their
// hot letter with `~`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel::tui {

inline constexpr int kMaxMessageLines = 25;
// ChoiceBox answers: Esc, and the right mouse press that closes a message.
inline constexpr int kAnswerEsc = 27;
inline constexpr int kAnswerRightPress = 517;

// ---- quiet mode ----

// While on, message and choice windows are not shown (ChoiceBox answers for
// them). Returns the old setting.
int SetQuietMode(int on);
int QuietMode();

// ---- windows ----

// Splits a message text into its lines: `|` and line feeds separate, a
// leading `|` is dropped, at most kMaxMessageLines lines, each cut at the
// screen width - 4.
std::vector<std::string> SplitMessage(std::string_view text);

// The general window: `lines` centred one under the other and, when there are
// `buttons`, a row of buttons `buttonWidth` cells wide under them. Colours:
// SMES with a single frame, or RMES (`alarm`). x or y -1 centres the window.
// `defaultCode` below 27 is the button focused first and Esc does nothing;
// 27 or more focuses button defaultCode - 27 and lets Esc close the window.
// Answers the index of the chosen button (Enter on the focused one, or its
// hot letter in either case), 27 for Esc; without buttons the key that
// closed the window (F1 shows help and is read again; a non-zero
// defaultCode shows the normal cursor meanwhile). Two beeps sound when it
// opens. In quiet mode nothing is shown and the answer is 27 without
// buttons, else defaultCode below 27, else defaultCode - 27.
int ChoiceBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons, int buttonWidth,
              int defaultCode, int x = -1, int y = -1, bool alarm = false, std::string_view status = {},
              std::string_view title = {});

// The lines of `text` without buttons, shown again (with its beeps) after
// every closing key until Esc or a right mouse press; answers 27 or 517.
int MessageBox(std::string_view text, int x = -1, int y = -1, bool alarm = false);
// MessageBox centred, not alarm.
int Message(std::string_view text);
// Formats into 500 bytes (longer texts are cut) and shows the result centred.
int MessageF(bool alarm, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The question with the buttons " ~Н~ет " (0) and "  ~Д~а " (1): answers 1
// for yes, 0 for no, 27 for Esc. Callers pass 27 (no preselected, Esc
// allowed), 28 (yes preselected, Esc allowed), or 0 / 1 (that button
// preselected, Esc does nothing).
int AskYesNo(std::string_view text, int defaultCode, int x = -1, int y = -1);

// A window with `prompt` over one edit field of value type `type`
// (field_value.h) on the value at `value`: `size` is the buffer size for
// the text types and the number of decimals otherwise; the field is `width`
// cells wide; `hidden` masks the input. Centred; Enter and Esc close it.
// Answers 13 when the value was accepted with Enter (the value then holds
// it), else the closing key (27). What was typed before Esc stays in the
// value; callers that need the old value keep a copy.
int PromptValue(std::string_view prompt, int type, void* value, int size, int width, bool hidden = false);

// ---- the break question ----

// Asks "Вы действительно хотите прервать работу ?" (no preselected, Esc
// answers no); 1 for yes. BreakCheck asks it (InstallMessageSeams).
int AskBreak();
// When on, the break question is shown even in quiet mode (quiet mode is
// switched off while it is open). Off at start; returns the old setting.
int SetBreakAsksWhenQuiet(int on);

// ---- texts of errors ----

// "Ошибка при загрузке ресурса|%s|%s" with the resource name and the
// message of the library error code.
std::string ResourceErrorText(std::string_view name, int libError);
// Shows it as an alarm message; the panel layer's resource error hook.
void ShowResourceError(std::string_view name, int libError);
// "Ошибка загрузки страницы помощи|%s|страница #%d".
std::string HelpErrorText(std::string_view library, int page);

// "Ошибка FPU: %s" with the text of an arithmetic fault code (126, 127,
// 129, 131..135; other codes give an empty text).
std::string FpuFaultMessage(int code);
// "Ошибка MATHLIB %s (): %s" with the function's name and the text of the
// error kind (1 argument, 2 singularity, 3 overflow, 6 partial loss of
// significance; other kinds an empty text). Kinds 4 (underflow) and 5 (total
// loss of significance) show no message: the answer is empty.
std::string MathlibErrorMessage(std::string_view function, int kind);

}  // namespace vel::tui
