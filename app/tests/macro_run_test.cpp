// The workbench's macro host with a fake screen: what lands in the output
// file, what is shown and asked, and how runs end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/macro_run.h"
#include "base/codepage.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "host/run_common.h"
#include "lang/codes.h"
#include "macrodb/btrieve_module.h"
#include "res/library.h"
#include "tui/break.h"
#include "tui/fields/field_value.h"

namespace vel::app {
namespace {

namespace fs = std::filesystem;

// The host works in CP866 and the tests in UTF-8; U and C convert between them.
std::string U(const std::string& cp866) { return Cp866ToUtf8(cp866); }
std::string C(const std::string& utf8) { return Utf8ToCp866(utf8); }

// Carries the ordinal given by SaveScreen, so the restore log shows which image came back.
struct FakeImage : ScreenImage {
  int number;
  explicit FakeImage(int n) : number(n) {}
};

// Records what the host shows (texts in UTF-8) and answers from a script.
struct FakeUi : MacroUi {
  std::vector<std::string> log;
  std::deque<std::string> typed;  // prompt answers; "\x1b" closes with Esc
  // Fixed answers returned by AskYesNo, AskYesNoTimed and PickList.
  int yesNo = 1;
  int yesNoTimed = 1;
  int pick = 0;
  int breakYesAt = -1;  // the BreakRequested call (from 1) that answers yes
  int breakCalls = 0;
  int images = 0;
  std::vector<PromptRequest> prompts;
  std::vector<std::string> promptShown;  // the value each prompt started with
  std::vector<PickRequest> picks;

  bool raiseOnRun = false;  // a module's start raises the break flag

  // When raiseOnRun is set, the status naming the run ("Выполнение") raises the break flag, as the
  // break signal would once the module starts.
  void Status(const std::string& text) override {
    log.push_back("status " + U(text));
    if (raiseOnRun && U(text).find("Выполнение") != std::string::npos) tui::BreakRaise();
  }
  void Message(const std::string& text) override { log.push_back("message " + U(text)); }
  int AskYesNo(const std::string& question, bool yesFirst) override {
    log.push_back("ask " + U(question) + (yesFirst ? " [yes]" : " [no]"));
    return yesNo;
  }
  int AskYesNoTimed(const std::string& question, int waitMs) override {
    log.push_back("ask " + U(question) + " within " + std::to_string(waitMs));
    return yesNoTimed;
  }
  int Prompt(const PromptRequest& r) override {
    prompts.push_back(r);
    // The field is formatted before the answer is parsed into it, so tests see the value the
    // prompt started with.
    promptShown.push_back(tui::FormatValue(r.value, 0, r.size, r.fieldType, true));
    std::string answer = typed.empty() ? "\x1b" : typed.front();
    if (!typed.empty()) typed.pop_front();
    // An empty script or "\x1b" answers Esc (27). Any other answer is parsed into the request's
    // value buffer, and the prompt closes with 13.
    if (answer == "\x1b") return 27;
    EXPECT_EQ(tui::ParseValue(answer, r.value, r.size, r.fieldType, r.size), tui::kParseOk) << answer;
    return 13;
  }
  void ProgressOpen(int total, const std::string& status, const std::string& title) override {
    log.push_back("progress " + std::to_string(total) + " [" + U(status) + "] [" + U(title) + "]");
  }
  void ProgressStep(int done) override { log.push_back("step " + std::to_string(done)); }
  void ProgressClose() override { log.push_back("progress closed"); }
  int PickList(const PickRequest& r) override {
    picks.push_back(r);
    return pick;
  }
  void ViewFile(const std::string& path, const std::string&) override { log.push_back("view " + path); }
  std::unique_ptr<ScreenImage> SaveScreen() override {
    log.push_back("save " + std::to_string(++images));
    return std::make_unique<FakeImage>(images);
  }
  void RestoreScreen(std::unique_ptr<ScreenImage> image) override {
    // Assumes every image passed back is one this fake made.
    log.push_back("restore " + std::to_string(static_cast<FakeImage*>(image.get())->number));
  }
  void WaitEvent(EventRecord* event) override {
    log.push_back("event " + std::to_string(event->wait));
    // Every wait ends with code 27, which TestEvent returns to the macro.
    event->code = 27;
  }
  // Reads the flag, clears it and counts the call. It answers yes only on the call numbered
  // breakYesAt, so -1 never answers yes.
  bool BreakRequested() override {
    bool pending = tui::BreakPending();
    tui::BreakEnable();  // the question clears the flag
    ++breakCalls;
    if (pending) log.push_back("break question");
    return breakCalls == breakYesAt;
  }
  void OutOfMemory() override { log.push_back("out of memory"); }
  // Runs the body inline, with no screen handling.
  int RunSuspended(const std::function<int()>& body) override {
    log.push_back("suspended");
    return body();
  }
  void Sleep(int ms) override { log.push_back("sleep " + std::to_string(ms)); }

  bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
  // rfind(prefix, 0) == 0 is a prefix test.
  bool LoggedPrefix(const std::string& prefix) const {
    for (const std::string& e : log)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  // Defaults of -1 show a field that RunMacro never set.
  int result = -1;
  int runStatus = -1;
  std::string output;  // the default output file, UTF-8
};

class MacroRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process directory keeps parallel test processes apart.
    dir_ = fs::temp_directory_path() / ("vel_macro_run_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The previous UI is kept and put back in TearDown.
    old_ = SetMacroUi(&ui_);
    RunDirs dirs;
    // The macro path holds only the test directory, so ExecMacroFile("inner.mac") finds the files
    // written there.
    dirs.macroPath = {dir_.string()};
    SetRunDirs(dirs);
  }
  void TearDown() override {
    SetMacroUi(old_);
    SetRunDirs({});
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& utf8) {
    std::ofstream(Path(name), std::ios::binary) << C(utf8);
    return Path(name);
  }
  // Writes the macro to m.mac and runs it with its output in m.0 beside it, passing args through
  // the context. Returns RunMacro's result, the context's runStatus and m.0 read back as UTF-8.
  Outcome Run(const std::string& utf8, int flags = 0, const char* args = nullptr,
              vel::HostCallback callback = HostCallback, MainFunction main = nullptr) {
    std::string macro = Write("m.mac", utf8);
    RunContext context;
    context.args = args;
    Outcome o;
    o.result = RunMacro(macro.c_str(), Path("m.0"), callback, main, flags, &context);
    o.runStatus = context.runStatus;
    o.output = U(ReadFile(Path("m.0")));
    return o;
  }

  fs::path dir_;
  FakeUi ui_;
  MacroUi* old_ = nullptr;
};

TEST_F(MacroRun, OutputFileRunStatusAndWhatIsShownAfterwards) {
  struct Case {
    const char* name;
    const char* macro;
    int flags;
    int result;
    int runStatus;
    const char* output;
    bool viewed;
    const char* message;  // a message window shown, "" for none
  } cases[] = {
      {"prints only", "println(\"итог 1\");", 0, 1, kRunNormal, "итог 1\r\n", false, ""},
      {"prints, shown when asked", "println(1);", kRunShowOutput, 1, kRunNormal, "1\r\n", true, ""},
      {"Exit(1) is not shown", "println(1); Exit(1); println(2);", 3, 1, kRunExitOne, "1\r\n", false, ""},
      {"Exit(0) is shown", "println(1); Exit(0);", 3, 1, kRunExitZero, "1\r\n", true, ""},
      {"Exit() is shown", "Exit();", 3, 1, kRunExitZero, "", true, ""},
      {"Exit with a text", "println(1); Exit(0, \"конец\");", 0, 1, kRunExitZero, "1\r\nконец\r\n", false, ""},
      {"compile error", "println(1;\n", 0, 0, kRunNormal,
       "\r\nОшибка m.mac строка 1[10]: пропущена лексема )\r\n", true, "message Ошибки при компиляции"},
      {"run-time error", "macro f(a)\n  return a / 0\nend;\nprintln(\"a\");\nf(7);\n", 0, 0, kRunNormal,
       "a\r\n\r\nОшибка m.mac строка 2[0]: деление на нуль \r\n"
       "****** Begin Call Stack Report ******\r\n==> f                     Locals Number 1\r\n"
       "  a                        : Integer   : 7\r\n==> m                     Locals Number 0\r\n"
       "****** End Call Stack Report ******\r\n",
       true, "message Ошибка при выполнении"},
  };
  // The log is cleared for each case. The Exit cases, with flags 3, show that Exit(1) leaves the
  // output unviewed while Exit(0) and Exit() view it.
  for (const Case& c : cases) {
    ui_.log.clear();
    Outcome o = Run(c.macro, c.flags);
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.runStatus, c.runStatus) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
    EXPECT_EQ(ui_.Logged("view " + Path("m.0")), c.viewed) << c.name;
    if (*c.message) EXPECT_TRUE(ui_.Logged(c.message)) << c.name;
    // Expected in every case, the compile error too, so the compile status comes before compiling.
    EXPECT_TRUE(ui_.Logged("status  Компиляция m.mac ...")) << c.name;
  }
}

// SetOutput returns the output it replaced (m.0's path, printed into a.txt). Naming the current
// output again keeps appending to a.txt. SetOutput() goes back to m.0, which still holds "one"
// when "four" is added.
TEST_F(MacroRun, SetOutputSwitchesAndComesBackWithoutLosingTheDefaultOutput) {
  std::string other = Path("a.txt");
  Outcome o = Run("println(\"one\");\n"
                  "println(\"was \", SetOutput(\"" + other + "\"));\n"
                  "println(\"two\");\n"
                  "SetOutput(\"" + other + "\");\n"  // the current output: nothing happens
                  "println(\"three\");\n"
                  "SetOutput();\n"
                  "println(\"four\");\n");
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.output, "one\r\nfour\r\n");
  EXPECT_EQ(ReadFile(other), "was " + Path("m.0") + "\r\ntwo\r\nthree\r\n");
}

// The output lies in a directory that does not exist: RunMacro returns 0, and the failed open is
// the only thing shown, before any compile status.
TEST_F(MacroRun, AnOutputThatDoesNotOpenFailsTheRunBeforeCompiling) {
  std::string macro = Write("m.mac", "println(1);");
  RunContext context;
  std::string output = Path("missing/m.0");
  EXPECT_EQ(RunMacro(macro.c_str(), output, HostCallback, nullptr, kRunShowOutput, &context), 0);
  EXPECT_EQ(ui_.log, std::vector<std::string>{"message Файл " + output + " не открыт"});
}

// Every callback code, in the order it arrived.
std::vector<int> g_codes;
int RefuseOutput(int code, void* argument, void* user) {
  g_codes.push_back(code);
  // Answering 1 to the output-open request refuses it; every other code goes to the normal host
  // callback.
  return code == kMsgOpenOutput ? 1 : HostCallback(code, argument, user);
}

TEST_F(MacroRun, AHostRefusingTheOutputFailsEveryRunWithoutACompile) {
  g_codes.clear();
  Outcome o = Run("println(1);", 0, nullptr, RefuseOutput);
  EXPECT_EQ(o.result, 0);
  // Only the open request and the end of the state arrive.
  EXPECT_EQ(g_codes, (std::vector<int>{kMsgOpenOutput, kMsgStateDestroyed}));  // nothing compiled
  // Unlike the failed open above, a refusal shows no message.
  EXPECT_TRUE(ui_.log.empty());
}

// The inner macro sees the outer arguments and prints into the same file. Screens are saved in
// nesting order and restored in reverse.
TEST_F(MacroRun, NestedRunsShareTheOutputAndArgumentsAndSaveTheScreen) {
  Write("inner.mac", "println(\"inner [\", CmdArgs(), \"]\");\n");
  Outcome o = Run("println(\"outer [\", CmdArgs(), \"]\");\n"
                  "ExecMacroFile(\"inner.mac\");\n"
                  "println(\"outer again\");\n",
                  0, "a b c");
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.output, "outer [a b c]\r\ninner [a b c]\r\nouter again\r\n");
  std::vector<std::string> screens;
  for (const std::string& e : ui_.log)
    if (e.rfind("save", 0) == 0 || e.rfind("restore", 0) == 0) screens.push_back(e);
  EXPECT_EQ(screens, (std::vector<std::string>{"save 1", "save 2", "restore 2", "restore 1"}));
}

// The main function of an outer run starts another run through the driver.
std::string g_innerMacro;
int g_innerResult = -1;
// Runs as the outer run's main function with the outer RunContext as user. The inner run gets an
// empty output name, and its text lands in the outer output file. Returns true while the outer
// status stays normal.
bool RunInner(void* user) {
  RunContext inner;
  g_innerResult = RunMacro(g_innerMacro.c_str(), "", HostCallback, nullptr, kRunShowOutput, &inner);
  return static_cast<RunContext*>(user)->runStatus == kRunNormal;
}

TEST_F(MacroRun, TheDriverNestsARunStartedWhileOneIsUnderWay) {
  g_innerMacro = Write("inner.mac", "println(\"inner\"); Exit(1);");
  Outcome o = Run("println(\"outer\");", kRunShowOutput, nullptr, HostCallback, RunInner);
  EXPECT_EQ(g_innerResult, 1);
  EXPECT_EQ(o.result, 1);  // the inner Exit(1) did not leave its status in the outer run
  EXPECT_EQ(o.runStatus, kRunNormal);
  EXPECT_EQ(o.output, "outer\r\ninner\r\n");
  // The shared output is viewed once, although the inner run also asked for it.
  EXPECT_EQ(std::count(ui_.log.begin(), ui_.log.end(), "view " + Path("m.0")), 1);
}

// Each case types one answer. It checks the edit field the host was given (type, size, width), its
// starting value and what the macro printed after the answer.
TEST_F(MacroRun, InputPromptsMapTheValueTypeOntoAnEditField) {
  struct Case {
    const char* name;
    const char* macro;  // asks for x and prints it
    const char* typed;  // "\x1b": Esc
    int fieldType;
    int size;
    int width;
    const char* shown;  // the value the field starts with
    const char* output;
  } cases[] = {
      {"integer", "var x = 7; if (getint(x, \"Число\")) println(x) else println(\"нет\") end;", "42", tui::kFtLong, 0,
       12, "7", "42\r\n"},
      {"integer, Esc", "var x = 7; if (getint(x, \"Число\")) println(x) else println(\"нет\") end;", "\x1b",
       tui::kFtLong, 0, 12, "7", "нет\r\n"},
      {"money with a width", "var x = $1.50; getmoney(x, \"Сумма\", 9); println(x);", "12.34", tui::kFtDoubleM, 2, 9,
       "1.50", "12.34\r\n"},
      {"double", "var x = 0.0; getdouble(x, \"\"); println(x);", "2.5", tui::kFtDouble, 4, 24, "0.0000",
       "2.5000\r\n"},
      {"long money", "var x = moneyL(300); getmoney(x, \"\"); println(x);", "5.25", tui::kFtLdMon, 2, 20, "3.00",
       "5.25\r\n"},
      {"long double", "var x = doubleL(1); getdouble(x, \"\"); println(x);", "0.125", tui::kFtLDouble, 4, 26,
       "1.0000", "0.1250\r\n"},
      {"string", "var x = \"было\"; getstring(x, \"Имя\"); println(x);", "стало", tui::kFtString, 1023, 70, "было",
       "стало\r\n"},
      {"string with a width", "var x = \"\"; getstring(x, \"Имя\", 5); println(\"[\", x, \"]\");", "abcde",
       tui::kFtString, 6, 5, "", "[abcde]\r\n"},
      {"right-hand string", "var x = \"\"; getstringr(x, \"Код\", 4); println(\"[\", x, \"]\");", "12",
       tui::kFtNumStr, 5, 4, "", "[  12]\r\n"},
      {"date", "var x = date(1, 2, 2023); getdate(x, \"День\"); println(x);", "15.03.2023", tui::kFtDate, 0, 10,
       "01.02.2023", "15-03-2023\r\n"},
  };
  for (const Case& c : cases) {
    ui_.prompts.clear();
    ui_.promptShown.clear();
    // An ASCII answer such as "\x1b" is the same in CP866.
    ui_.typed = {C(c.typed)};
    Outcome o = Run(c.macro);
    // A case that prompts other than exactly once stops here and prints the macro output.
    ASSERT_EQ(ui_.prompts.size(), 1u) << c.name << "\n" << o.output;
    EXPECT_EQ(ui_.prompts[0].fieldType, c.fieldType) << c.name;
    EXPECT_EQ(ui_.prompts[0].size, c.size) << c.name;
    EXPECT_EQ(ui_.prompts[0].width, c.width) << c.name;
    EXPECT_EQ(U(ui_.promptShown[0]), c.shown) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
  // After the loop, prompts holds the last case, the date prompt.
  EXPECT_EQ(U(ui_.prompts[0].prompt), "День");
}

// The question's first button follows the current value (false gives [no]). Answer 1 sets true, 0
// sets false, and 27 leaves the value as it was while gettrue returns false.
TEST_F(MacroRun, ABoolIsAskedAsAYesNoQuestionWithTheCurrentValueFirst) {
  struct Case {
    const char* initial;
    int answer;
    const char* asked;
    const char* output;
  } cases[] = {
      {"false", 1, "ask Дальше? [no]", "yes True\r\n"},
      {"true", 0, "ask Дальше? [yes]", "yes False\r\n"},
      {"true", 27, "ask Дальше? [yes]", "no True\r\n"},
  };
  for (const Case& c : cases) {
    ui_.log.clear();
    ui_.yesNo = c.answer;
    Outcome o = Run(std::string("var b = ") + c.initial +
                    "; if (gettrue(b, \"Дальше?\")) println(\"yes \", b) else println(\"no \", b) end;");
    EXPECT_TRUE(ui_.Logged(c.asked)) << c.initial << c.answer;
    EXPECT_EQ(o.output, c.output) << c.initial << c.answer;
  }
}

// A 5000-step loop, long enough for several break polls. Answering yes on the first question stops
// the run with result 0 and kRunBreak. Answering no lets it finish and print 5000.
TEST_F(MacroRun, TheBreakKeyStopsTheRunWithErrorSeventeenAndStatusThree) {
  struct Case {
    const char* name;
    bool raise;  // the flag is raised as the module starts (as the signal would)
    int yesAt;   // which question answers yes
    int result;
    int runStatus;
    bool asked;  // the question came from the raised flag
  } cases[] = {
      {"polled, answered yes", false, 1, 0, kRunBreak, false},
      {"flag raised, answered yes", true, 1, 0, kRunBreak, true},
      {"flag raised, answered no", true, -1, 1, kRunNormal, true},
  };
  for (const Case& c : cases) {
    ui_.log.clear();
    ui_.breakCalls = 0;
    ui_.breakYesAt = c.yesAt;
    ui_.raiseOnRun = c.raise;
    Outcome o = Run("var i = 0;\nwhile (i < 5000)\n  i = i + 1;\nend;\nprintln(i);\n");
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.runStatus, c.runStatus) << c.name;
    EXPECT_EQ(ui_.Logged("break question"), c.asked) << c.name;
    if (c.runStatus == kRunBreak) {
      // The run stops at the question that answered yes, which is the first.
      EXPECT_EQ(ui_.breakCalls, 1) << c.name;
      EXPECT_NE(o.output.find("прерывание пользователя"), std::string::npos) << c.name << o.output;
      EXPECT_TRUE(ui_.Logged("message Ошибка при выполнении")) << c.name;
    } else {
      EXPECT_EQ(o.output, "5000\r\n") << c.name;
      EXPECT_GE(ui_.breakCalls, 4) << c.name;  // the terminal is polled every 1024 statements
    }
  }
  // Reset so later tests' status lines do not raise the flag.
  ui_.raiseOnRun = false;
}

// The fake picks 2 both times, and Menu prints it. The number element becomes an empty item not
// marked as text. Width 11 is the CP866 length of "три длинный", one byte per letter. Rows equals
// the three items. Without arguments the title, footer and placement (-1, -1) are the defaults.
TEST_F(MacroRun, MenuHandsItsRecordToThePickList) {
  ui_.pick = 2;
  Outcome o = Run("array a; a[0] = \"один\"; a[1] = 5; a[2] = \"три длинный\";\n"
                  "println(Menu(a));\nprintln(Menu(a, \"Выбор\", \"подвал\", 3, 4, 2));\n");
  EXPECT_EQ(o.output, "2\r\n2\r\n");
  ASSERT_EQ(ui_.picks.size(), 2u);
  const PickRequest& p = ui_.picks[0];
  EXPECT_EQ(p.items, (std::vector<std::string>{C("один"), "", C("три длинный")}));
  EXPECT_EQ(p.isText, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(p.width, 11);
  EXPECT_EQ(p.rows, 3);
  EXPECT_EQ(U(p.title), "Меню");
  EXPECT_EQ(U(p.footer), " ~Enter~ Выбор  ~ESC~ Выход ");
  EXPECT_EQ(p.column, -1);
  EXPECT_EQ(p.row, -1);
  const PickRequest& q = ui_.picks[1];
  EXPECT_EQ(U(q.title), "Выбор");
  EXPECT_EQ(U(q.footer), "подвал");
  EXPECT_EQ(q.column, 3);
  EXPECT_EQ(q.row, 4);
  EXPECT_EQ(q.initial, 2);
}

// The second InitProgress, while a window is open, adds no entry. The division by zero closes the
// window after step 50.
TEST_F(MacroRun, ProgressIsOpenedOnceAndClosedByAnError) {
  Outcome o = Run("InitProgress(100, \"Отчёт\", \"счёт\");\nInitProgress(5);\nUseProgress(50);\nvar x = 1 / 0;\n");
  EXPECT_EQ(o.result, 0);
  std::vector<std::string> progress;
  for (const std::string& e : ui_.log)
    if (e.rfind("progress", 0) == 0 || e.rfind("step", 0) == 0) progress.push_back(e);
  EXPECT_EQ(progress, (std::vector<std::string>{"progress 100 [счёт] [Отчёт]", "step 50", "progress closed"}));
}

// TestEvent passes its wait to WaitEvent and prints the fake's 27. run goes through RunSuspended.
// The program's own "hi there\n" lands in the output before run's result 0.
TEST_F(MacroRun, StatusLinesMessagesEventsAndPrograms) {
  Outcome o = Run("Message(\"строка\");\nMsgBox(\"окно\");\nprintln(TestEvent(250));\n"
                  "println(run(\"/bin/echo\", \"hi there\", \">\"));\n");
  EXPECT_EQ(o.output, "27\r\nhi there\n0\r\n");
  EXPECT_TRUE(ui_.Logged("status строка"));
  EXPECT_TRUE(ui_.Logged("message окно"));
  EXPECT_TRUE(ui_.Logged("event 250"));
  EXPECT_TRUE(ui_.Logged("suspended"));
  // Two spaces, because the status text itself begins with a space.
  EXPECT_TRUE(ui_.Logged("status  Выполнение m.mac ..."));
}

// Calls HostCallback directly with file-condition records. Each case checks the return value and
// at most one log entry. A busy file asks a timed question, and answering 0 returns the status.
// Sleep with value 0 waits 500 ms, otherwise the value. A status of -1 and no memory both show out
// of memory and return -1.
TEST_F(MacroRun, DictionaryConditionsAreShownAndAnswered) {
  dict::DbkContext context{};
  // Shown in the message as "BTRV(5)".
  context.error.operation = 5;
  struct Case {
    int kind;
    dict::DbkErrorDetail detail;
    int yesNoTimed;
    int answer;
    const char* shown;  // the log entry, "" for none
  } cases[] = {
      {dict::kDbkBtrieve, {0, 0, "f.dbt"}, 1, 0, ""},
      {dict::kDbkBtrieve, {4, 0, "/d/f.dbt"}, 1, 4, "message BTRV(5): "},
      {dict::kDbkBtrieve, {-1, 0, ""}, 1, -1, "out of memory"},
      {dict::kDbkBusy, {84, 0, "f.dbt"}, 1, 0, "ask Файл заблокирован. Повторить? within 100"},
      {dict::kDbkBusy, {84, 0, "f.dbt"}, 0, 84, "ask Файл заблокирован. Повторить? within 100"},
      {dict::kDbkSleep, {0, 0, ""}, 1, 0, "sleep 500"},
      {dict::kDbkSleep, {20, 0, ""}, 1, 0, "sleep 20"},
      {dict::kDbkNoMemory, {0, 0, ""}, 1, -1, "out of memory"},
      {dict::kDbkMismatch, {1, 0, "f.dbt"}, 1, 0, "message Несоответствие длины буфера в словаре и файле f.dbt"},
      {dict::kDbkMismatch, {2, 3, "f.dbt"}, 1, 0, "message Неверный ключ 3 в f.dbt"},
      {dict::kDbkFileName, {0, 0, "acc"}, 1, 0, "message File acc not found"},
      {dict::kDbkConversion, {-1, 0, "Sum"}, 1, 0, "message Bad type used for bind field Sum"},
      {dict::kDbkFieldName, {0, 0, "Sun"}, 1, 0, "message Field Sun not found"},
  };
  RunContext run;
  for (const Case& c : cases) {
    ui_.log.clear();
    ui_.yesNoTimed = c.yesNoTimed;
    macrodb::FileConditionRecord record{&context, c.kind, &c.detail};
    EXPECT_EQ(HostCallback(kMsgFileCondition, &record, &run), c.answer) << c.kind << " " << c.detail.value;
    if (*c.shown) {
      ASSERT_EQ(ui_.log.size(), 1u) << c.kind;
      // Checks the prefix only, since status texts follow.
      EXPECT_EQ(ui_.log[0].rfind(c.shown, 0), 0u) << ui_.log[0];
    } else {
      EXPECT_TRUE(ui_.log.empty()) << c.kind;
    }
  }
  ui_.log.clear();
  // The full message: operation, status text, "in" and the file path.
  dict::DbkErrorDetail status{4, 0, "/d/f.dbt"};
  macrodb::FileConditionRecord record{&context, dict::kDbkBtrieve, &status};
  HostCallback(kMsgFileCondition, &record, &run);
  EXPECT_EQ(ui_.log[0], "message BTRV(5): " + U(dict::BtrvStatusText(4)) + " in /d/f.dbt");
}

// Answer 1 gives 1; 0 and Esc both give 0.
TEST_F(MacroRun, TransactionStillLockedAsksWhetherToStartAgain) {
  RunContext run;
  for (int answer : {1, 0, 27}) {
    ui_.log.clear();
    ui_.yesNo = answer;
    EXPECT_EQ(HostCallback(kMsgLockedAfterRetries, nullptr, &run), answer == 1 ? 1 : 0) << answer;
    ASSERT_EQ(ui_.log.size(), 1u);
    EXPECT_NE(ui_.log[0].find("Файл занят. Повторить?"), std::string::npos) << ui_.log[0];
  }
}

// A text file is viewed and gives 1. A record-file view and a system request each give 0 and show
// nothing.
TEST_F(MacroRun, ViewFileSystemAndResourceLibraries) {
  RunContext run;
  std::string text = Write("t.txt", "строка\r\n");
  ViewFileRecord textFile{"", text.c_str(), 0, kViewTextFile};
  ViewFileRecord recordFile{"d.def", "acc", 0, kViewRecordFile};
  EXPECT_EQ(AppCallback(kMsgViewFile, &textFile, &run), 1);
  EXPECT_TRUE(ui_.Logged("view " + text));
  ui_.log.clear();
  EXPECT_EQ(AppCallback(kMsgViewFile, &recordFile, &run), 0);
  SystemRecord command{3004, 0, ""};
  EXPECT_EQ(AppCallback(kMsgSystem, &command, &run), 0);
  EXPECT_TRUE(ui_.log.empty());

  res::Library made;
  std::string library = Path("user.lbr");
  // Creates an empty library so that the later open succeeds.
  ASSERT_EQ(res::ResLibOpen(&made, library, res::kLibCreate), res::kLibOk);
  res::LibClose(&made);
  // Status -1 and a null handle beforehand show that the callback filled both in.
  ResourceLibraryRecord open{library.c_str(), nullptr, -1};
  EXPECT_EQ(HostCallback(kMsgOpenResourceLibrary, &open, &run), 0);
  EXPECT_EQ(open.status, res::kLibOk);
  ASSERT_NE(open.handle, nullptr);
  EXPECT_TRUE(res::LibIsOpen(static_cast<res::Library*>(open.handle)));
  ResourceLibraryRecord close{library.c_str(), open.handle, 0};
  EXPECT_EQ(HostCallback(kMsgCloseResourceLibrary, &close, &run), 0);
  std::string none = Path("none.lbr");
  // A missing file gives kLibOpen and leaves the handle null.
  ResourceLibraryRecord missing{none.c_str(), nullptr, -1};
  HostCallback(kMsgOpenResourceLibrary, &missing, &run);
  EXPECT_EQ(missing.status, res::kLibOpen);
  EXPECT_EQ(missing.handle, nullptr);
}

TEST_F(MacroRun, PrintedNumbersTakeTheInputPicture) {
  struct Case {
    const char* picture;
    const char* text;
    const char* result;
  } cases[] = {
      {"", "12345", "12345"},
      {"##-###", "12345", "12-345"},
      {"(#)#", "12345", "(1)2345"},      // characters left over follow
      {"##-##-##", "123", "12-3"},       // a '#' without a character ends it
  };
  RunContext run;
  for (const Case& c : cases) {
    // SetSnrMask returns the previous picture, which is put back after each call.
    std::string old = tui::SetSnrMask(c.picture);
    // The callback rewrites the text in place and stores its new length in the record.
    char text[TextBuffer::kSize];
    std::snprintf(text, sizeof text, "%s", c.text);
    HostFormatRecord record{text, static_cast<int32_t>(std::strlen(text)), static_cast<uint8_t>(ValueType::Integer)};
    EXPECT_EQ(HostCallback(kMsgHostFormat, &record, &run), 0);
    tui::SetSnrMask(old);
    EXPECT_EQ(std::string(text, static_cast<size_t>(record.length)), c.result) << c.picture;
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(record.length)) << c.picture;
  }
}

TEST_F(MacroRun, OutputNamesAndTheCommandWithoutAProject) {
  // Joins the directory with the macro's base name and ".0", keeping a backslash-separated
  // directory as it is; "/m/rep" gives only "rep".
  EXPECT_EQ(MacroOutputName("..\\txtfile", "report.mac"), "..\\txtfile\\report.0");
  EXPECT_EQ(MacroOutputName("/out/", "/m/rep"), "/out/rep.0");
  EXPECT_EQ(RunMacroCommand("report.mac"), 2);  // no dictionary is open
}

}  // namespace
}  // namespace vel::app
