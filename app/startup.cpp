#include "app/startup.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/build_info.h"
#include "app/later_steps.h"
#include "app/macro_run.h"
#include "app/project.h"
#include "app/resources.h"
#include "base/codepage.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "tui/break.h"
#include "tui/console.h"
#include "tui/keyboard.h"
#include "tui/messages/seams.h"
#include "tui/palette.h"
#include "tui/terminal_backend.h"

namespace vel::app {
namespace {

using namespace vel::tui;

constexpr int kMainMenuHelpTopic = 3;
constexpr int kSwitchKeyDefault = 32;  // Space
constexpr int kSwitchModsDefault = 4;  // Ctrl
constexpr int kSwitchMaskDefault = 3;

StartupArgs g_args;
ShellPlatform g_platform;
int g_argc = 0;
char** g_argv = nullptr;
bool g_initialised = false;
int g_helpTopic = 0;
std::unique_ptr<Console> g_console;
std::unique_ptr<Keyboard> g_keyboard;
std::string g_subtitle;
std::string g_versionLine;

// Switches begin with '-' or '/'. On this platform an absolute path begins
// with '/' too: an argument with a second '/' or naming an existing file is a
// path ("/m" is a switch, "/home/u/bank.def" is not).
bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  return std::strchr(arg + 1, '/') == nullptr && ::access(arg, F_OK) != 0;
}

bool HasArgument(int argc, char** argv, const char* exact) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], exact) == 0) return true;
  return false;
}

bool OutputIsUtf8(FILE* out) {
  if (HasArgument(g_argc, g_argv, "/u")) return true;
  bool terminal = g_platform.isTerminal ? g_platform.isTerminal(out) : ::isatty(::fileno(out)) != 0;
  if (!terminal) return false;
  auto env = [](const char* name) { return g_platform.getEnv ? g_platform.getEnv(name) : std::getenv(name); };
  return LocaleIsUtf8(env("LC_ALL"), env("LC_CTYPE"), env("LANG"));
}

// Writes a CP866 text to a stream, as UTF-8 when OutputIsUtf8 says so.
void WriteText(FILE* out, const std::string& text) {
  if (OutputIsUtf8(out)) {
    std::string utf8 = Cp866ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
  } else {
    std::fwrite(text.data(), 1, text.size(), out);
  }
  std::fflush(out);
}

[[noreturn]] void ExitProcess(int status) {
  if (g_platform.exit) g_platform.exit(status);
  std::exit(status);
}

void AtExitShell() { ShellExit(); }

// The close-files routine at process exit, for a program that ends before
// AppMain has closed them. Once AppMain has, it does nothing: the record
// manager's own state may already be gone by then (it is destroyed before
// the handlers registered ahead of its first use).
bool g_filesClosed = false;
void AtExitCloseFiles() {
  if (!g_filesClosed) CloseAllFiles();
}

uint8_t DesktopAttr() { return StyleAttr(kSMEN, 0); }

void ShowLayout(int table) {
  static const char kLetters[] = "ERA";
  ConFillCells(ConWidth() - 1, 0, 1, MakeCell(static_cast<uint8_t>(kLetters[table % 3]), DesktopAttr()));
}

void ShowStatus(const std::string& text) {
  char line[512];
  int width = std::min(ConWidth(), 511);
  std::snprintf(line, sizeof line, "%.*s", width, text.c_str());
  uint8_t saved = ConGetAttr();
  ConSetAttr(StyleAttr(kSMEN, 10));
  ConPutTextPadded(0, ConHeight() - 1, line, width);
  ConSetAttr(saved);
}

// The project's name field on row 0: 15 cells ending at the last column,
// one column further left when the keyboard layout letter is shown there.
void ShowDictionaryName() {
  int switchKey = 0;
  KbdGetLayout(&switchKey);
  int end = ConWidth() - (switchKey ? 1 : 0);
  ConFillCells(end - 15, 0, 15, MakeCell(' ', DesktopAttr()));
  const std::string& path = g_args.dictionaryPath;
  if (path.empty()) return;
  PathParts parts = SplitPath(path);
  std::string name = parts.name + (parts.ext.empty() ? "" : "." + parts.ext);
  uint8_t saved = ConGetAttr();
  ConSetAttr(DesktopAttr());
  ConPutText(end - 15, 0, name.substr(0, 15).c_str());
  ConSetAttr(saved);
}

// While the dictionary named on the command line opens, the record
// manager's messages go to the status line: the last one is kept and shown
// once the start screen is up.
std::string g_pendingMessage;
void StatusLineSink(dict::MessageKind, const std::string& text) {
  g_pendingMessage = text;
  for (char& c : g_pendingMessage)
    if (c == '|' || c == '\n') c = ' ';
}

void PutCentred(int row, const std::string& text) {
  ConPutText((ConWidth() - static_cast<int>(text.size())) / 2, row, text.c_str());
}

void DrawStartScreen() {
  ConSetCursorShape(kCursorHidden);
  ConClear(0xB0, DesktopAttr());
  ConSetAttr(DesktopAttr());
  int row = ConHeight() / 2 - 1;
  const BuildInfo& info = WorkingBuildInfo();
  PutCentred(row++, info.title);
  if (!g_subtitle.empty()) PutCentred(row++, g_subtitle);
  PutCentred(row++, info.copyright);
  PutCentred(row, g_versionLine);
  ShowStatus("");
  int switchKey = 0;
  int table = KbdGetLayout(&switchKey);
  if (switchKey) ShowLayout(table);
  if (!g_args.dictionaryPath.empty()) ShowDictionaryName();
}

// Until the main menu exists the start screen stays up; Esc leaves it.
void RunStartScreen() {
  for (;;) {
    int key = ReadKey();
    if (key == kKeyEsc) return;
    if (key == kKeyResize) DrawStartScreen();
    // F1 shows the help topic from the help library; without one, two beeps.
    if (key == kKeyF1) BeepN(2);
  }
}

}  // namespace

StartupArgs& Startup() { return g_args; }

void SetShellPlatform(ShellPlatform platform) { g_platform = std::move(platform); }

int RunWrapper(int (*appMain)(int, char**), void (*appExit)(), int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  int result = appMain(argc, argv);
  appExit();
  return result;
}

int SavedArgc() { return g_argc; }
char** SavedArgv() { return g_argv; }

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* name = nullptr;
  for (const char* v : {lcAll, lcCtype, lang})
    if (v && *v) {
      name = v;
      break;
    }
  // No locale, "C" or "POSIX" names no character set: the terminal is taken
  // to be UTF-8, as the screen itself is drawn.
  if (!name) return true;
  std::string lower;
  for (const char* p = name; *p; ++p)
    if (*p != '-') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  if (lower.find("utf8") != std::string::npos) return true;
  return lower.find('.') == std::string::npos && (lower == "c" || lower == "posix");
}

std::string VersionLine() { return Utf8ToCp866(" Версия: ") + FormatVersion(WorkingBuildInfo()) + " "; }

void ShowVersion(const char* subtitle, const std::string& versionLine) {
  const BuildInfo& info = WorkingBuildInfo();
  std::string block = "\n" + std::string(info.copyright) + "\n" + info.title + "\n";
  if (subtitle && *subtitle) block += std::string(subtitle) + "\n";
  block += versionLine + "\n";
  WriteText(g_platform.out ? g_platform.out : stdout, block);
}

void AppInit(const char* title, const char* subtitle, const char* copyright, const std::string& resourceLibrary,
             const std::string& helpLibrary) {
  BuildInfo& info = WorkingBuildInfo();
  if (title && !info.title[0]) std::snprintf(info.title, sizeof info.title, "%s", title);
  if (copyright && !info.copyright[0]) std::snprintf(info.copyright, sizeof info.copyright, "%s", copyright);
  g_subtitle = subtitle ? subtitle : "";
  g_versionLine = VersionLine();

  if (HasArgument(g_argc, g_argv, "/?")) {
    ShowVersion(subtitle, g_versionLine);
    ExitProcess(0);
  }
  if (g_platform.registerAtExit) std::atexit(AtExitShell);
  g_initialised = true;

  g_args.beepsOff = HasArgument(g_argc, g_argv, "/b");
  if (HasArgument(g_argc, g_argv, "/m")) g_args.colour = 7;
  if (HasArgument(g_argc, g_argv, "/n")) {
    g_args.colour = 7;
    g_args.noColour = true;
  }
  if (g_args.beepsOff) SetBeepEnabled(0);

  std::unique_ptr<ConsoleBackend> backend =
      g_platform.makeBackend ? g_platform.makeBackend() : MakeTerminalBackend();
  if (!backend) {
    WriteText(g_platform.out ? g_platform.out : stdout, "vel: no terminal\n");
    ExitProcess(2);
  }
  g_console = std::make_unique<Console>(std::move(backend));
  g_keyboard = std::make_unique<Keyboard>(*g_console);
  ConsoleAttach(g_console.get());
  KeyboardAttach(g_keyboard.get());
  ConSetMode(-1);
  SetPaletteMode(g_args.colour == 7 ? 7 : 3);
  SetPlainPalette(g_args.noColour);

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  BreakInstall();

  if (ConWidth() < 80 || ConHeight() < 25) {
    FILE* out = g_platform.out ? g_platform.out : stdout;
    WriteText(out, Utf8ToCp866("Минимальный размер экрана должен быть 80х25!\n"));
    WriteText(out, Utf8ToCp866("Нажмите любую клавишу для завершения программы...\n"));
    ReadKey();
    ExitProcess(1);
  }

  DrawStartScreen();
  // Message windows behind the break question, transactions, the record
  // manager's messages and the dialogs' global key filters.
  InstallMessageSeams();
  if (KbdLoadMap(kSwitchKeyDefault, kSwitchModsDefault, kSwitchMaskDefault)) {
    KbdSetLayoutHook(ShowLayout);
    int switchKey = 0;
    ShowLayout(KbdGetLayout(&switchKey));
  }

  std::string error;
  if (OpenResourceLibrary(resourceLibrary, &error) == StepResult::kFailed) {
    ShellExit();
    std::string text = Utf8ToCp866("Ошибка при загрузке ресурса|") + error + "|" + resourceLibrary;
    WriteText(g_platform.out ? g_platform.out : stdout, text + "\n");
    ExitProcess(4);
  }
  (void)helpLibrary;
}

int AppMain(int argc, char** argv) {
  g_args = StartupArgs{};
  g_filesClosed = false;
  for (int i = 1; i < argc; ++i)
    if (IsSwitch(argv[i]) && (argv[i][1] == 'a' || argv[i][1] == 'A')) g_args.ansi = true;

  BuildInfoInit();
  LoadRequester();

  PathParts self = SplitPath(ProgramFileName());
  if (ProgramDir().empty()) SetProgramDir(self.dir);
  g_args.resourceLibrary = JoinPath(self.dir, "vel.lbr");
  g_args.helpLibrary = JoinPath(self.dir, "vel.hlp");

  AppInit(nullptr, nullptr, nullptr, g_args.resourceLibrary, g_args.helpLibrary);
  if (g_platform.registerAtExit) std::atexit(AtExitCloseFiles);
  int savedHelpTopic = g_helpTopic;
  g_helpTopic = kMainMenuHelpTopic;

  dict::MessageSink savedSink = dict::SetMessageSink(StatusLineSink);
  g_pendingMessage.clear();
  if (argc > 1 && !IsSwitch(argv[1])) {
    g_args.dictionaryPath = argv[1];
    if (OpenDictionary(g_args.dictionaryPath) != StepResult::kDone) g_args.dictionaryPath.clear();
    ShowDictionaryName();
  }
  dict::SetMessageSink(savedSink);

  bool ranCommand = false;
  if (argc >= 3 && !g_args.dictionaryPath.empty()) {
    const char* second = argv[2];
    if (IsSwitch(second) && (second[1] == 'f' || second[1] == 'F')) {
      BrowseFile(g_args.dictionaryPath, second + 2);
      ranCommand = true;
    } else if (!IsSwitch(second)) {
      if (argc > 3 && !IsSwitch(argv[3])) std::snprintf(g_args.macroArgs, sizeof g_args.macroArgs, "%s", argv[3]);
      RunMacroCommand(second);
      ranCommand = true;
    }
  }

  if (!ranCommand) {
    if (!g_pendingMessage.empty()) ShowStatus(g_pendingMessage);
    RunStartScreen();
  }

  g_helpTopic = savedHelpTopic;
  CloseAllFiles();
  g_filesClosed = true;
  UnloadRequester();
  return 0;
}

void ShellExit() {
  if (!g_initialised) return;
  g_initialised = false;
  CloseResourceLibrary();
  if (g_console && g_console->IsOpen()) {
    ConClear(' ', 0x07);
    ConSetCursorShape(kCursorNormal);
    ConGotoXY(0, 0);
    ConFlush();
    ConDone();
  }
  RemoveMessageSeams();
  BreakRemove();
}

}  // namespace vel::app
