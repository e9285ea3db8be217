/*
 * Answers the interpreter's numbered messages for a macro run, writing its output to a file and
 * showing screens through MacroUi. RunMacro either starts an outermost run or nests the new one in
 * the run under way. Both paths go through StartInterpreter, which drives the single shared
 * interpreter and hands each run's RunContext over as user data. HostCallback routes each message
 * code to a helper. Run-wide state is shared by these helpers: the progress-window flag, the flag
 * for a failed output open, and the break-poll counter. RunMacro reads the failed-output flag
 * after the outermost run and then destroys the interpreter.
 */
#include "app/macro_run.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "app/later_steps.h"
#include "app/project.h"
#include "app/startup.h"
#include "base/codepage.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "host/run_common.h"
#include "lang/exec.h"
#include "lang/value.h"
#include "macrodb/btrieve_module.h"
#include "res/library.h"
#include "tui/break.h"
#include "tui/fields/field_value.h"
#include "tui/keyboard.h"

namespace vel::app {
namespace {

// Made on first use, only when no other MacroUi is installed, and kept from then on.
std::unique_ptr<MacroUi> g_toolkitUi;
MacroUi* g_ui = nullptr;
Interp* g_interp = nullptr;  // the interpreter of the outermost run
RunDirs g_runDirs;
bool g_progressOpen = false;
bool g_outputFailed = false;  // the outermost run's output did not open

// The break key is looked for at every statement only through the flag; the
// terminal is polled for it every so many statements.
constexpr unsigned kBreakPollEvery = 1024;
unsigned g_breakPoll = 0;

// An installed MacroUi wins; after SetMacroUi(nullptr) the toolkit one is used again.
MacroUi& Ui() {
  if (g_ui) return *g_ui;
  if (!g_toolkitUi) g_toolkitUi = MakeToolkitMacroUi();
  return *g_toolkitUi;
}

// A CP866 text of the host (the source is UTF-8).
std::string Text(const char* utf8) { return Utf8ToCp866(utf8); }

// Output longer than the 1099 characters the buffer holds is cut short by vsnprintf.
std::string Format(const std::string& format, ...) {
  char buffer[1100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
  va_end(args);
  return buffer;
}

// Does nothing when no progress window is open, so error, end-of-run and break paths can all call
// it.
void CloseProgress() {
  if (!g_progressOpen) return;
  g_progressOpen = false;
  Ui().ProgressClose();
}

// True when the user asked to stop (code 3, every source line): the flag is
// tested at every call, the terminal polled every kBreakPollEvery calls.
inline bool BreakAsked() {
  // The counter grows only while no break is pending. Calls 1 to 1023 answer false without
  // polling, and the 1024th resets the counter and polls. A pending break polls at once.
  if (!tui::BreakPending() && ++g_breakPoll < kBreakPollEvery) return false;
  g_breakPoll = 0;
  return Ui().BreakRequested();
}

// Code 16. The interpreter tests the break flag itself and sends this only
// while the flag is up or every kBreakPollEvery statements, when the
// terminal is polled for Ctrl+\ (InterpSetBreakFlag before the run).
inline int Statement(RunContext* c) {
  // Answers 1 to stop the run after marking it as broken and closing any progress window.
  if (!Ui().BreakRequested()) return 0;
  c->runStatus = kRunBreak;
  CloseProgress();
  return 1;
}

void Write(RunContext* c, const std::string& text) {
  if (c->output) std::fputs(text.c_str(), c->output);
}

// The output channel of code 8: "%s" into the current output of the run.
int WriteOutput(void* handle, const char* text) {
  // Answers -1 when no context or no open output exists, or when the write fails; otherwise it
  // answers 0.
  auto* c = static_cast<RunContext*>(handle);
  if (!c || !c->output) return -1;
  return std::fputs(text, c->output) == EOF ? -1 : 0;
}

// Codes 4 and 14: the error line, and for a run-time error the call-stack report.
int ReportError(RunContext* c, const HostErrorRecord* record, bool runtime) {
  ErrorLine line = FormatErrorLine(*record);
  Write(c, line.head + NameCp866(line.file) + line.tail);
  // The call stack is printed only for a run-time error, and only while the interpreter is still
  // running. Compile errors get the line alone.
  if (runtime && g_interp && InterpIsRunning(g_interp)) PrintStack(g_interp);
  CloseProgress();
  return 1;
}

int OpenOutput(RunContext* c) {
  // "wb" truncates, so a new run starts its output file empty.
  c->output = std::fopen(ResolvePath(c->outputName).c_str(), "wb");
  if (c->output) return 0;
  // Remembered so that RunMacro does not try to show an output file that never opened.
  g_outputFailed = true;
  Ui().Message(Format(Text("Файл %s не открыт"), NameCp866(c->outputName).c_str()));
  return 1;
}

// Code 36. Going back to the run's default output appends to it: the run
// created it, and what it wrote there before stays.
int SetOutput(RunContext* c, OutputSwitch* record) {
  // Any name equal to the default output is opened for appending, even when the switch did not ask
  // to append.
  auto open = [c](const std::string& name, bool append) {
    bool again = name == c->defaultOutputName;
    return std::fopen(ResolvePath(name).c_str(), append || again ? "ab" : "wb");
  };
  auto release = [](std::FILE* stream, const std::string&) { std::fclose(stream); };
  int answer = AnswerSetOutput(record, c->defaultOutputName, &c->outputName, &c->output, open, release);
  // On answer 1 the switch record gets this context as its handle, the same handle that
  // WriteOutput expects.
  if (answer == 1) record->handle = c;
  return answer;
}

// ---- Code 10: the input prompt ------------------------------------------------------

// The edit field a value type is asked in: field type, size word, width when none is given.
struct InputField {
  int type;
  int size;
  int width;
};

// Answers false for any type not listed, and AnswerInput then returns 0 without prompting. For a
// text, a given width gives a size word of width + 1, so width 8 means 9. With no width, the
// buffer length is used.
bool InputFieldFor(ValueType type, bool rightText, int bufferLength, int width, InputField* field) {
  switch (type) {
    case ValueType::Integer: *field = {tui::kFtLong, 0, 12}; return true;
    case ValueType::Money: *field = {tui::kFtDoubleM, 2, 18}; return true;
    case ValueType::Double: *field = {tui::kFtDouble, 4, 24}; return true;
    case ValueType::MoneyL: *field = {tui::kFtLdMon, 2, 20}; return true;
    case ValueType::DoubleL: *field = {tui::kFtLDouble, 4, 26}; return true;
    case ValueType::String:
      *field = {rightText ? tui::kFtNumStr : tui::kFtString, width > 0 ? width + 1 : bufferLength, 70};
      return true;
    case ValueType::Date: *field = {tui::kFtDate, 0, 10}; return true;
    default: return false;
  }
}

// Answers 1 when the prompt is cancelled, leaving the buffer untouched, and 0 otherwise. The
// buffer is a char array for texts and a Value for every other type.
int AnswerInput(InputRecord* record) {
  auto type = static_cast<ValueType>(record->type);
  std::string prompt = record->prompt ? record->prompt : "";
  if (type == ValueType::Bool) {
    auto* value = static_cast<Value*>(record->buffer);
    // A Value of another type starts the question at false.
    bool current = value->type == ValueType::Bool && value->b;
    int answer = Ui().AskYesNo(prompt, current);
    // Only answers 0 and 1 are stored; Esc (27) or any other key returns without a change.
    if (answer != 0 && answer != 1) return 1;  // Esc: nothing is stored
    *value = MakeBool(answer == 1);
    return 0;
  }
  InputField field;
  if (!InputFieldFor(type, record->right_text != 0, record->length, record->width, &field)) return 0;
  PromptRequest request;
  request.prompt = prompt;
  request.fieldType = field.type;
  request.size = field.size;
  request.width = record->width > 0 ? record->width : field.width;
  // The value in the field's machine form.
  alignas(16) unsigned char machine[16] = {};
  std::vector<char> text;
  if (type == ValueType::String) {
    // The edit buffer has at least one byte. strncpy leaves its last byte zero, so the given text
    // is cut to size - 1 characters.
    text.assign(static_cast<size_t>(std::max(field.size, 1)), 0);
    const auto* given = static_cast<const char*>(record->buffer);
    if (given) std::strncpy(text.data(), given, text.size() - 1);
    request.value = text.data();
  } else {
    const Value& v = *static_cast<const Value*>(record->buffer);
    // A Value whose type differs from the asked type starts the field at zero, or at an empty
    // date.
    bool has = v.type == type;
    switch (type) {
      case ValueType::Integer: {
        int32_t x = has ? v.i : 0;
        std::memcpy(machine, &x, sizeof x);
        break;
      }
      case ValueType::Money:
      case ValueType::Double: {
        double x = has ? v.d : 0;
        std::memcpy(machine, &x, sizeof x);
        break;
      }
      case ValueType::MoneyL:
      case ValueType::DoubleL: {
        long double x = has ? ExtendedOf(v) : 0;
        std::memcpy(machine, &x, sizeof x);
        break;
      }
      default: {  // Date
        DateValue x = has ? v.date : DateValue{};
        std::memcpy(machine, &x, sizeof x);
        break;
      }
    }
    request.value = machine;
  }
  // Any closing key other than Enter counts as a cancel, and nothing is written back.
  if (Ui().Prompt(request) != tui::kKeyEnter) return 1;
  if (type == ValueType::String) {
    auto* out = static_cast<char*>(record->buffer);
    // Copies at most length - 1 characters and always zero-terminates. With length 10 and a
    // 15-character edit, 9 characters are kept; a length of 0 or less keeps none.
    size_t room = static_cast<size_t>(std::max(record->length, 1)) - 1;
    size_t n = std::min(room, strnlen(text.data(), text.size()));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return 0;
  }
  // Reads the machine form back in the same layout it was written in above, then rebuilds the
  // Value of the asked type.
  Value result;
  switch (type) {
    case ValueType::Integer: {
      int32_t x;
      std::memcpy(&x, machine, sizeof x);
      result = MakeInteger(x);
      break;
    }
    case ValueType::Money:
    case ValueType::Double: {
      double x;
      std::memcpy(&x, machine, sizeof x);
      result = type == ValueType::Money ? MakeMoney(x) : MakeDouble(x);
      break;
    }
    case ValueType::MoneyL:
    case ValueType::DoubleL: {
      long double x;
      std::memcpy(&x, machine, sizeof x);
      result = type == ValueType::MoneyL ? MakeMoneyL(x) : MakeDoubleL(x);
      break;
    }
    default: {
      DateValue x;
      std::memcpy(&x, machine, sizeof x);
      result = MakeDate(x.day, x.month, x.year);
      break;
    }
  }
  *static_cast<Value*>(record->buffer) = result;
  return 0;
}

// ---- Other screens --------------------------------------------------------------------

int AnswerMenu(MenuRecord* menu) {
  PickRequest request;
  // Every item keeps its index. Items that are not texts go in as empty strings marked false in
  // isText, so PickList can answer -1 for them.
  for (int32_t i = 0; i < menu->count; ++i) {
    const Value& item = menu->items[i];
    bool text = item.type == ValueType::String;
    request.items.push_back(text ? std::string(StringView(item)) : std::string());
    request.isText.push_back(text);
  }
  request.width = menu->width;
  request.rows = menu->rows;
  // A null title or footer takes the built-in CP866 default.
  request.title = menu->title ? menu->title : Text("Меню");
  request.footer = menu->footer ? menu->footer : Text(" ~Enter~ Выбор  ~ESC~ Выход ");
  request.column = menu->column;
  request.row = menu->row;
  request.initial = menu->initial;
  // The pick result is stored in the record, and the message always answers 0.
  menu->result = Ui().PickList(request);
  return 0;
}

// Code 20: the program runs with the screen given back to the terminal; its
// output goes there, or into the macro's output when the third text begins
// with '>'.
int AnswerRunProgram(RunContext* c, const RunProgramRecord* record) {
  // Flushed first, so that what the macro wrote earlier comes before the program's bytes in the
  // same file.
  if (c->output) std::fflush(c->output);
  return Ui().RunSuspended([&] {
    // Bytes the program hands back are written only while the run has an open output; otherwise
    // they are dropped.
    return RunProgram(*record, STDOUT_FILENO, [c](const std::string& bytes) {
      if (c->output) std::fwrite(bytes.data(), 1, bytes.size(), c->output);
    });
  });
}

// Code 43: the toolkit's input picture applied to a printed number: each '#'
// takes the next character of the text, any other picture character is
// inserted; characters left over follow. An empty picture leaves the text.
int AnswerHostFormat(HostFormatRecord* record) {
  // Setting an empty picture and then setting its answer again reads the picture and leaves the
  // toolkit's setting in place.
  std::string picture = tui::SetSnrMask("");
  tui::SetSnrMask(picture);
  // A negative length is left as it is, like an empty picture.
  if (picture.empty() || record->length < 0) return 0;
  std::string_view text(record->text, static_cast<size_t>(record->length));
  std::string out;
  size_t next = 0;
  for (char p : picture) {
    if (p != '#') {
      out.push_back(p);
      continue;
    }
    // Literal characters are still copied until the next '#' finds the text used up. Picture
    // "##-##" with "12" gives "12-", and with "12345" gives "12-345".
    if (next >= text.size()) break;
    out.push_back(text[next++]);
  }
  out.append(text.substr(std::min(next, text.size())));
  // The result is cut to one byte less than the record's buffer, so the copy with its terminator
  // fits.
  out.resize(std::min<size_t>(out.size(), TextBuffer::kSize - 1));
  std::memcpy(record->text, out.c_str(), out.size() + 1);
  record->length = static_cast<int32_t>(out.size());
  return 0;
}

int OpenResourceLibrary(ResourceLibraryRecord* record) {
  auto library = std::make_unique<res::Library>();
  record->status = res::ResLibOpen(library.get(), record->name ? record->name : "", res::kLibLoadDir);
  // Ownership passes to the record only when the open succeeds; otherwise the unique_ptr deletes
  // the library here.
  record->handle = record->status == res::kLibOk ? library.release() : nullptr;
  return 0;
}

int CloseResourceLibrary(ResourceLibraryRecord* record) {
  // Takes ownership back from the record, so the library is deleted on return. A null handle does
  // nothing beyond clearing the field.
  std::unique_ptr<res::Library> library(static_cast<res::Library*>(record->handle));
  record->handle = nullptr;
  if (library && res::LibIsOpen(library.get())) res::LibClose(library.get());
  return 0;
}

// Code 70: conditions of the files a macro uses.
int AnswerFileCondition(macrodb::FileConditionRecord* record) {
  // Each kind's answer is handed back as the record manager's outcome: 0 means handled, anything
  // else is the status passed on.
  const dict::DbkErrorDetail& d = *record->detail;
  const char* name = d.name ? d.name : "";
  switch (record->kind) {
    case dict::kDbkBtrieve: {
      // Status 0 means the call succeeded, and no message is shown.
      if (d.value == 0) return 0;
      if (d.value == -1) {
        Ui().OutOfMemory();
        return d.value;
      }
      // The operation number comes from the run's context and is 0 when no context came with the
      // record.
      int operation = record->context ? record->context->error.operation : 0;
      if (*name)
        Ui().Message(Format("BTRV(%d): %s in %s", operation, dict::BtrvStatusText(d.value), name));
      else
        Ui().Message(Format("BTRV(%d): %s", operation, dict::BtrvStatusText(d.value)));
      return d.value;
    }
    case dict::kDbkBusy:
      // The question answers yes by itself after 100 ms. Yes answers 0, so the caller can retry;
      // no or Esc passes the busy status on.
      return Ui().AskYesNoTimed(Text("Файл заблокирован. Повторить?"), 100) == 1 ? 0 : d.value;
    case dict::kDbkSleep:
      // A non-positive value sleeps the default of 500 ms.
      Ui().Sleep(d.value > 0 ? d.value : 500);
      return 0;
    case dict::kDbkNoMemory:
      Ui().OutOfMemory();
      return -1;
    case dict::kDbkMismatch:
      // Value 1 reports a buffer-length mismatch; any other value reports a wrong key number.
      if (d.value == 1)
        Ui().Message(Format(Text("Несоответствие длины буфера в словаре и файле %s"), name));
      else
        Ui().Message(Format(Text("Неверный ключ %d в %s"), d.key, name));
      return 0;
    case dict::kDbkFileName:
      Ui().Message(Format("File %s not found", name));
      return 0;
    case dict::kDbkConversion:
      Ui().Message(Format("Bad type used for bind field %s", name));
      return 0;
    case dict::kDbkFieldName:
      Ui().Message(Format("Field %s not found", name));
      return 0;
    default:
      // Kinds not listed here go to the dictionary's own default handler.
      return dict::dbkDefaultHandler(record->context, record->kind, d);
  }
}

}  // namespace

// Answers the previous interface, so a caller can put it back afterwards.
MacroUi* SetMacroUi(MacroUi* ui) {
  MacroUi* old = g_ui;
  g_ui = ui;
  return old;
}

Interp* RunningInterpreter() { return g_interp; }

void SetRunDirs(const RunDirs& dirs) { g_runDirs = dirs; }
const RunDirs& CurrentRunDirs() { return g_runDirs; }

// SourDir, the macro's base name and ".0". With base name REP: "" gives "REP.0", "/w/sour" gives
// "/w/sour/REP.0", and "D:\\W\\SOUR" gives "D:\\W\\SOUR\\REP.0".
std::string MacroOutputName(const std::string& sourDir, const std::string& macro) {
  std::string file = SplitPath(macro).name + ".0";
  if (sourDir.empty() || sourDir.back() == '/' || sourDir.back() == '\\') return sourDir + file;
  // Directories written with '\' (as the settings of a new project are) keep it.
  bool backslash = sourDir.find('\\') != std::string::npos && sourDir.find('/') == std::string::npos;
  return sourDir + (backslash ? "\\" : "/") + file;
}

int HostCallback(int code, void* argument, void* userData) {
  auto* c = static_cast<RunContext*>(userData);
  // Checked before the switch so that the message sent most often takes the shortest path.
  if (code == kMsgStatement) return Statement(c);
  switch (code) {
    case kMsgCompileStart:
    case kMsgCompileResume:
      Ui().Status(Format(Text(" Компиляция %s ..."), NameCp866(ModuleFileName(static_cast<const char*>(argument))).c_str()));
      return 0;
    case kMsgCompileEnd:
      // The byte the argument points at is 0 when compilation failed; only then is a message
      // shown.
      if (*static_cast<uint8_t*>(argument) == 0) Ui().Message(Text("Ошибки при компиляции"));
      return 0;
    case kMsgNewLine:
      return BreakAsked() ? 1 : 0;
    case kMsgCompileErrorList:
      return ReportError(c, static_cast<HostErrorRecord*>(argument), false);
    case kMsgModuleRun:
      Ui().Status(Format(Text(" Выполнение %s ..."), NameCp866(ModuleFileName(static_cast<const char*>(argument))).c_str()));
      return 0;
    case kMsgModuleDone:
      if (*static_cast<uint8_t*>(argument) == 0) Ui().Message(Text("Ошибка при выполнении"));
      return 0;
    case kMsgOutputChannel: {
      auto* channel = static_cast<OutputChannel*>(argument);
      // From now on the interpreter's code-8 writes come back to WriteOutput with this context.
      channel->handle = c;
      channel->write = WriteOutput;
      return 0;
    }
    case kMsgExecEnd:
      CloseProgress();
      return 0;
    case kMsgInput:
      return AnswerInput(static_cast<InputRecord*>(argument));
    case kMsgRuntimeError:
      return ReportError(c, static_cast<HostErrorRecord*>(argument), true);
    case kMsgNoMemory:
      Ui().OutOfMemory();
      return 0;
    case kMsgOpenOutput:
      return OpenOutput(c);
    case kMsgCloseOutput:
      if (c->output) std::fclose(c->output);
      c->output = nullptr;
      // Answers 1 after closing; the output pointer is cleared either way, so later writes are
      // skipped.
      return 1;
    case kMsgText:
      Write(c, static_cast<const char*>(argument));
      Write(c, "\r\n");
      return 0;
    case kMsgRunProgram:
      return AnswerRunProgram(c, static_cast<RunProgramRecord*>(argument));
    case kMsgUnhandledAbort:
      Ui().Message(Format(Text("Не обслужена ошибка %d"), *static_cast<int*>(argument)));
      return 0;
    case kMsgMemoryReport:
      // The number is carried in the pointer value itself, not behind it; a null pointer shows
      // nothing.
      if (argument) Ui().Message(Format("Memory usage is: %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(argument))));
      return 0;
    case kMsgSaveScreen:
      c->savedScreen = Ui().SaveScreen();
      // A whole-screen save drops every nested save still held.
      c->nestedScreens.clear();
      return 0;
    case kMsgRestoreScreen:
      if (c->savedScreen) Ui().RestoreScreen(std::move(c->savedScreen));
      c->nestedScreens.clear();
      return 0;
    case kMsgStatusText:
      Ui().Status(static_cast<const char*>(argument));
      return 0;
    case kMsgExit:
      c->runStatus = *static_cast<int*>(argument);
      return 0;
    case kMsgMenu:
      return AnswerMenu(static_cast<MenuRecord*>(argument));
    case kMsgInitProgress:
      // Only one progress window is open at a time; a second open while one is up is ignored.
      if (!g_progressOpen) {
        const auto* p = static_cast<ProgressRecord*>(argument);
        Ui().ProgressOpen(p->total, p->text ? p->text : "", p->title ? p->title : "");
        g_progressOpen = true;
      }
      return 0;
    case kMsgUseProgress:
      // Steps arriving with no window open are ignored.
      if (g_progressOpen) Ui().ProgressStep(*static_cast<int32_t*>(argument));
      return 0;
    case kMsgRemProgress:
      CloseProgress();
      return 0;
    case kMsgViewFile: {
      auto* record = static_cast<ViewFileRecord*>(argument);
      // Only text files are shown here. Any other kind, or a null file name, answers 0 without
      // showing anything.
      if (record->kind != kViewTextFile || !record->file) return 0;
      Ui().ViewFile(ResolvePath(record->file), NameCp866(record->file));
      return 1;
    }
    case kMsgSetOutput:
      return SetOutput(c, static_cast<OutputSwitch*>(argument));
    case kMsgHostFormat:
      return AnswerHostFormat(static_cast<HostFormatRecord*>(argument));
    case kMsgMessageBox:
      Ui().Message(static_cast<const char*>(argument));
      return 0;
    case kMsgTestEvent:
      Ui().WaitEvent(static_cast<EventRecord*>(argument));
      return 0;
    case kMsgAutomationError: {
      const auto* record = static_cast<AutomationErrorRecord*>(argument);
      Ui().Message(Format("ActiveX Error:| %s |(%0X)\n", record->text ? record->text : "", record->code));
      return 0;
    }
    case kMsgCmdArgs:
      *static_cast<const char**>(argument) = c->args;
      return 1;
    case kMsgNestedBegin:
      c->nestedScreens.push_back(Ui().SaveScreen());
      return 0;
    case kMsgNestedEnd:
      // An end without a matching begin does nothing.
      if (!c->nestedScreens.empty()) {
        Ui().RestoreScreen(std::move(c->nestedScreens.back()));
        c->nestedScreens.pop_back();
      }
      return 0;
    case kMsgOpenResourceLibrary:
      return OpenResourceLibrary(static_cast<ResourceLibraryRecord*>(argument));
    case kMsgCloseResourceLibrary:
      return CloseResourceLibrary(static_cast<ResourceLibraryRecord*>(argument));
    case kMsgFileCondition:
      return AnswerFileCondition(static_cast<macrodb::FileConditionRecord*>(argument));
    case kMsgLockedAfterRetries:  // a transaction still meets locks after all its attempts
      // Yes answers 1 and anything else 0. Unlike the busy case, this question waits for a key.
      return Ui().AskYesNo(Text("Файл занят. Повторить?"), false) == 1 ? 1 : 0;
    default:
      // Codes this host does not know answer 0.
      return 0;
  }
}

int AppCallback(int code, void* argument, void* userData) {
  if (code == kMsgStatement) return Statement(static_cast<RunContext*>(userData));
  // Only record-file views are stopped here; text-file views go on to HostCallback.
  if (code == kMsgViewFile && static_cast<ViewFileRecord*>(argument)->kind == kViewRecordFile) {
    return 0;  // the record browser is not built
  }
  if (code == kMsgSystem) return 0;  // the main-menu dispatcher is not built
  return HostCallback(code, argument, userData);
}

// The nested branch uses only name and main. The new context's fields are not filled there; it is
// linked as the outer context's nested run for the length of the call.
int StartInterpreter(const char* name, const std::string& output, vel::HostCallback callback, MainFunction main,
                     RunContext* context, bool nested) {
  if (nested) {
    // The outer run's context, found through the shared interpreter's user data.
    auto* current = static_cast<RunContext*>(InterpUserData(g_interp));
    RunContext* link = current->nested;
    current->nested = context;
    bool result = InterpRunNested(g_interp, name, main, nullptr);
    // The nested result is stored in the outer context, which is where RunMacro reads it.
    current->result = result;
    // The previous link is put back, so nesting several levels deep unwinds in order.
    current->nested = link;
    if (current->output) std::fflush(current->output);
    return result ? 1 : 0;
  }
  context->macroName = name;
  context->outputName = output;
  context->defaultOutputName = output;
  context->runStatus = kRunNormal;
  context->nested = nullptr;
  // The interpreter is created only for the first outermost run after a destroy; its directories
  // come from g_runDirs at that moment.
  if (!g_interp) {
    g_interp = CreateHostInterpreter(g_runDirs);
    SetMacroSearchList(g_interp, g_runDirs.macroPath, name);
  }
  g_outputFailed = false;
  // The interpreter tests the toolkit's break flag itself and sends code 16 at the same interval
  // BreakAsked uses.
  InterpSetBreakFlag(g_interp, tui::BreakFlag(), kBreakPollEvery);
  // With no callback given, HostCallback answers the messages.
  bool result = InterpRun(g_interp, name, callback ? callback : HostCallback, main, context);
  return result ? 1 : 0;
}

int RunMacro(const char* name, const std::string& output, vel::HostCallback callback, MainFunction main, int flags,
             RunContext* context) {
  // The break key is enabled and the poll counter reset at every run, nested ones included.
  tui::BreakEnable();
  g_breakPoll = 0;
  if (g_interp && InterpIsRunning(g_interp)) {
    auto* inner = static_cast<RunContext*>(InterpUserData(g_interp));
    // The outer run's status is kept aside, so the nested run cannot leave a break or exit mark on
    // it.
    int saved = inner->runStatus;
    inner->runStatus = kRunNormal;
    StartInterpreter(name, output, callback, main, context, /*nested=*/true);
    inner->runStatus = saved;
    return inner->result ? 1 : 0;
  }
  context->result = false;
  int result = StartInterpreter(name, output, callback, main, context, /*nested=*/false);
  context->result = result == 1;
  int errors = InterpErrorCount(g_interp);
  // The output is shown after a run without errors only when kRunShowOutput is set and the run did
  // not end with Exit(1); after any errors it is shown whatever the flags. Flags 0 with no errors
  // shows nothing.
  bool clean = (flags & kRunShowOutput) && errors == 0 && context->runStatus != kRunExitOne;
  // After errors the output holds their lines; the macro editor that would
  // open at them (kRunEditErrors) is not built, so the output is shown then too.
  if ((clean || errors != 0) && !g_outputFailed) Ui().ViewFile(ResolvePath(context->outputName), NameCp866(context->outputName));
  // Destroyed after every outermost run; the next outermost run creates a new interpreter.
  InterpDestroy(g_interp);
  g_interp = nullptr;
  return result;
}

int RunMacroCommand(const char* name) {
  // Answers 2 when no dictionary path is set.
  if (DictionaryPath().empty()) return 2;
  if (!name) {
    Ui().Status(NotAvailableText(Text("выбор и отладка макрофайла")));
    return 2;
  }
  const ProjectDirs& dirs = CurrentProjectDirs();
  // The run directories are taken from the project each time, before the run starts.
  SetRunDirs(ProjectRunDirs(DictionaryPath(), dirs));
  RunContext context;
  context.args = Startup().macroArgs;
  int result = RunMacro(name, MacroOutputName(dirs.sourDir, name), AppCallback, nullptr, 0, &context);
  // Turns RunMacro's 1 for success into 0; any other answer becomes 1.
  return result == 1 ? 0 : 1;
}

}  // namespace vel::app
