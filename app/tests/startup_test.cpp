/*
 * Tests the program's startup path by running AppMain through RunWrapper with a substitute
 * ShellPlatform. Output goes to a temporary file, the screen is a headless backend fed queued key
 * bytes, and the exit hook throws ProcessExit so the status comes back to the test instead of
 * ending it. RunShell sets the platform, runs the program, captures the screen, output and beep
 * count, then calls ShellExit and resets the platform so the next run starts clean. Screen results
 * are compared with golden files, and Startup() is read after a run to check what the command line
 * set.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/project.h"
#include "app/startup.h"
#include "base/codepage.h"
#include "dict/tests/dictionary_file.h"
#include "tui/break.h"
#include "tui/headless_backend.h"
#include "tui/keyboard.h"

namespace vel::app {
namespace {

// Thrown by the test exit hook so RunShell and the library test can catch the exit status and keep
// the test process alive.
struct ProcessExit {
  int status;
};

// Collected result of one run; status stays -1 until RunWrapper returns or the exit hook throws.
struct ShellRun {
  int status = -1;
  // Set only inside makeBackend, so it shows whether the program got as far as creating a screen.
  bool screenMade = false;
  // Read from the headless backend after the run, and only when a screen was made.
  int beeps = 0;
  std::string bytes;   // what went to standard output, as written
  std::string out;     // the same, read as CP866 and turned into UTF-8
  std::string screen;  // the screen when the program ended, before it was cleared
};

// Runs the shell on a headless screen of the given size with keys typed as terminal bytes.
// `adjust` may change the platform before the run.
ShellRun RunShell(std::vector<std::string> args, int columns = 80, int rows = 25, const std::string& keys = "",
                  const std::function<void(ShellPlatform&)>& adjust = {}) {
  ShellRun run;
  // All output goes to this file and is read back only after ShellExit.
  FILE* out = std::tmpfile();
  ShellPlatform platform;
  platform.out = out;
  platform.registerAtExit = false;
  platform.exit = [](int status) { throw ProcessExit{status}; };
  // Captures run, columns, rows and keys by reference, so it may only be called while RunShell is
  // still running.
  platform.makeBackend = [&]() {
    run.screenMade = true;
    auto backend = std::make_unique<tui::HeadlessBackend>(columns, rows);
    if (!keys.empty()) backend->QueueBytes(keys);
    return std::unique_ptr<tui::ConsoleBackend>(std::move(backend));
  };
  if (adjust) adjust(platform);
  SetShellPlatform(platform);
  // Prepends the program name so args become argv[1..]; argv points into these strings and ends
  // with nullptr, so args must outlive the call.
  args.insert(args.begin(), "vel");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    run.status = RunWrapper(AppMain, [] {}, static_cast<int>(args.size()), argv.data());
  } catch (const ProcessExit& e) {
    run.status = e.status;
  }
  // The screen is dumped before ShellExit, while the final picture is still on the console.
  if (run.screenMade && tui::CurrentConsole()) {
    run.screen = tui::DumpScreen(*tui::CurrentConsole());
    // The cast relies on makeBackend having produced a HeadlessBackend.
    run.beeps = static_cast<tui::HeadlessBackend&>(tui::CurrentConsole()->Backend()).Beeps();
  }
  ShellExit();
  // Writing left the position at the end, so rewind before reading.
  std::rewind(out);
  std::string bytes;
  for (int c; (c = std::fgetc(out)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(out);
  run.bytes = bytes;
  run.out = Cp866ToUtf8(bytes);
  // Restores the default platform so one test's hooks do not leak into the next.
  SetShellPlatform({});
  tui::SetBeepEnabled(1);  // /b lasts for the process; the next run starts afresh
  return run;
}

// Reads app/tests/golden/<name> under VEL_SOURCE_DIR as raw bytes.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(std::getenv("VEL_SOURCE_DIR")) + "/app/tests/golden/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With VEL_UPDATE_GOLDEN set, rewrites the golden file from the actual text and checks nothing.
void ExpectGolden(const std::string& name, const std::string& actual) {
  if (std::getenv("VEL_UPDATE_GOLDEN")) {
    std::ofstream(std::string(std::getenv("VEL_SOURCE_DIR")) + "/app/tests/golden/" + name) << actual;
    return;
  }
  EXPECT_EQ(actual, Golden(name)) << "golden file " << name << " (set VEL_UPDATE_GOLDEN=1 to rewrite)";
}

// Checks the build record's contents and its byte layout; 71 is 0x47, so byte 18 is 0x47 and byte
// 19 is 0.
TEST(BuildInfo, RecordAndVersionText) {
  BuildInfoInit();
  const BuildInfo& info = WorkingBuildInfo();
  EXPECT_STREQ(info.marker, "VEL_BUILD_VERINFO");
  EXPECT_EQ(FormatVersion(info), "6.18.071.0");
  BuildInfo three = info;
  three.hasFourth = 0;
  EXPECT_EQ(FormatVersion(three), "6.18.071");
  EXPECT_EQ(Cp866ToUtf8(info.title), " Система поддержки Btrieve-файлов VEL32 ");
  const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
  EXPECT_EQ(bytes[18] | bytes[19] << 8, 71);  // little-endian build number at offset 18
  EXPECT_EQ(bytes[24], ' ');                  // the title at offset 24
}

TEST(Startup, VersionSwitchPrintsTheBlockWithoutTouchingTheScreen) {
  // The second list puts /? last to show it still prints the block and exits 0 before any screen
  // exists.
  for (auto args : {std::vector<std::string>{"/?"}, {"dict.def", "/m", "/?"}}) {
    ShellRun run = RunShell(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.screenMade);
    BuildInfoInit();
    EXPECT_EQ(run.out, "\n" + Cp866ToUtf8(CopyrightText()) + "\n Система поддержки Btrieve-файлов VEL32 \n" +
                           " Версия: 6.18.071.0 \n");
  }
  // The switches are exact and case-sensitive.
  ShellRun upper = RunShell({"/M"});
  EXPECT_TRUE(upper.screenMade);
}

TEST(Startup, OutputIsUtf8OnlyOnAUtf8TerminalOrWithSwitchU) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    bool terminal;
    Env env;
    std::vector<std::string> args;
    bool utf8;
  };
  // Cases show the order: LC_ALL over LC_CTYPE over LANG; an empty value is skipped; "UTF-8",
  // "utf8" and "Utf-8" all match; with no terminal, only /u gives UTF-8.
  const Case cases[] = {
      {true, {{"LANG", "ru_RU.UTF-8"}}, {"/?"}, true},
      {true, {{"LC_CTYPE", "C.utf8"}, {"LANG", "ru_RU.CP866"}}, {"/?"}, true},
      {true, {{"LC_ALL", "en_US.Utf-8"}}, {"/?"}, true},
      {true, {{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, {"/?"}, true},  // empty counts as unset
      {true, {{"LC_ALL", "ru_RU.CP866"}, {"LANG", "C.UTF-8"}}, {"/?"}, false},
      {true, {{"LANG", "ru_RU.KOI8-R"}}, {"/?"}, false},
      {true, {}, {"/?"}, true},                  // no character set named: as the screen
      {true, {{"LANG", "C"}}, {"/?"}, true},
      {false, {{"LANG", "C.UTF-8"}}, {"/?"}, false},  // a file or a pipe
      {false, {}, {"/u", "/?"}, true},
      {true, {{"LANG", "C"}}, {"/?", "/u"}, true},
  };
  BuildInfoInit();
  // The block is CP866, so the expected bytes are either the block itself or its UTF-8 conversion.
  const std::string block = "\n" + CopyrightText() + "\n" + ProductTitle() + "\n" + VersionLine() + "\n";
  for (const Case& c : cases) {
    // The hooks capture c by reference, and c lives through the whole run.
    ShellRun run = RunShell(c.args, 80, 25, "", [&](ShellPlatform& p) {
      p.isTerminal = [&](FILE*) { return c.terminal; };
      p.getEnv = [&](const char* name) -> const char* {
        auto it = c.env.find(name);
        return it == c.env.end() ? nullptr : it->second.c_str();
      };
    });
    SCOPED_TRACE(testing::Message() << "terminal " << c.terminal << ", " << c.env.size() << " variables, "
                                    << c.args.front());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.bytes, c.utf8 ? Cp866ToUtf8(block) : block);
  }
  // The other messages follow the same rule.
  ShellRun small = RunShell({}, 79, 25, "q", [](ShellPlatform& p) {
    p.isTerminal = [](FILE*) { return true; };
    p.getEnv = [](const char* name) -> const char* { return std::string(name) == "LANG" ? "C.UTF-8" : nullptr; };
  });
  EXPECT_EQ(small.bytes.substr(0, 22), "Минимальный");
}

TEST(Startup, StartScreenOn80x25) {
  // No keys are queued.
  ShellRun run = RunShell({});
  EXPECT_EQ(run.status, 0);  // the script ran dry: Esc ends the program
  ExpectGolden("start_screen_80x25.txt", run.screen);
}

TEST(Startup, StartScreenCentresOnLargerScreens) {
  // On 100x30 the title row is 30 / 2 - 1 = 14; find counts bytes and each shade glyph takes
  // several UTF-8 bytes, so 30 shade columns give 30 times its size.
  ShellRun run = RunShell({}, 100, 30, "x\x1b");
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.screen);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  // Three lines (no subtitle) from row height / 2 - 1 = 14, centred.
  EXPECT_NE(rows[14].find("░ Система поддержки"), std::string::npos);
  EXPECT_EQ(rows[14].find(" Система"), std::string("░").size() * 30);
  EXPECT_NE(rows[16].find(" Версия: 6.18.071.0 "), std::string::npos);
}

TEST(Startup, HelpKeyBeepsTwiceWithoutAHelpLibrary) {
  // ESC O P is the terminal sequence for F1.
  ShellRun run = RunShell({}, 80, 25, "\x1bOP");
  EXPECT_EQ(run.beeps, 2);
  EXPECT_EQ(RunShell({"/b"}, 80, 25, "\x1bOP").beeps, 0);
}

TEST(Startup, SmallScreenStopsWithStatusOne) {
  // Each size is below 80x25 in one dimension only; "q" answers the "press any key" prompt.
  for (auto [w, h] : {std::pair{80, 24}, {79, 25}}) {
    ShellRun run = RunShell({}, w, h, "q");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Минимальный размер экрана должен быть 80х25!\n"
              "Нажмите любую клавишу для завершения программы...\n");
  }
}

TEST(Startup, ADictionaryThatDoesNotOpenIsReportedAndForgotten) {
  // The failed open leaves the error text with (12) on screen and clears both the dictionary path
  // and the macro arguments.
  ShellRun run = RunShell({"/nonexistent/project.def", "report.mac", "a b c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Startup().dictionaryPath.empty());
  EXPECT_STREQ(Startup().macroArgs, "");  // no dictionary, so no macro run and no argument string
  EXPECT_NE(run.screen.find("Открытие словаря"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("(12)"), std::string::npos) << run.screen;
}

TEST(Startup, ADictionaryOpensWithItsSettingsFileAndShowsItsName) {
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char dir[] = "/tmp/vel-project-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string def = std::string(dir) + "/ACCOUNTS.DEF";
  dict::test::MakeDictionaryFile(def);
  ShellRun run = RunShell({def});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Startup().dictionaryPath, def);
  // The name field ends at the last column of row 0.
  std::string row0 = run.screen.substr(0, run.screen.find('\n'));
  EXPECT_NE(row0.find("ACCOUNTS.DEF"), std::string::npos) << row0;
  // The first opening made the settings file with the default directories.
  EXPECT_EQ(SettingsFilePath(def), std::string(dir) + "/ACCOUNT$.cfp");
  // Clearing the directories shows that OpenDictionary reads them back from the settings file.
  CurrentProjectDirs() = ProjectDirs{};
  ASSERT_EQ(OpenDictionary(def), StepResult::kDone);
  EXPECT_EQ(CurrentProjectDirs().fileDir, "..\\dbfile");
  EXPECT_EQ(DataDirectory(), "..\\dbfile");
  // Saving with false and loading with true brings back the two-entry list, and DataDirectory
  // returns its first entry.
  CurrentProjectDirs().fileDir = "/data/a;/data/b";
  ASSERT_EQ(ProjectSettings(0, false), 0);
  CurrentProjectDirs() = ProjectDirs{};
  ASSERT_EQ(ProjectSettings(0, true), 0);
  EXPECT_EQ(DataDirectory(), "/data/a");
  CloseDictionary();
  std::system((std::string("rm -rf ") + dir).c_str());
}

// The name before the extension is cut to seven characters and gets "$.cfp"; shorter names are
// kept whole.
TEST(Startup, SettingsFileNames) {
  EXPECT_EQ(SettingsFilePath("C:\\X\\VERYLONGNAME.DEF"), "C:\\X\\VERYLON$.cfp");
  EXPECT_EQ(SettingsFilePath("A.DEF"), "A$.cfp");
  EXPECT_EQ(SettingsFilePath("/p/bank.def"), "/p/bank$.cfp");
}

// Global because the callback passed to RunWrapper captures nothing and must read the library path
// from here.
std::string g_libraryPath;

TEST(Startup, AResourceLibraryThatDoesNotOpenEndsWithStatusFour) {
  char dir[] = "/tmp/vel-library-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string damaged = std::string(dir) + "/damaged.lbr";
  std::ofstream(damaged) << "not a resource library, and longer than its header";
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {{std::string(dir) + "/none.lbr", "Невозможно открыть библиотеку ресурсов"},
               {damaged, "Неверен формат файла"}};
  for (const Case& c : cases) {
    ShellRun run;
    g_libraryPath = c.path;
    FILE* out = std::tmpfile();
    ShellPlatform platform;
    platform.out = out;
    platform.registerAtExit = false;
    platform.exit = [](int status) { throw ProcessExit{status}; };
    // No keys are queued, because AppInit is expected to fail before any input is read.
    platform.makeBackend = [] { return std::unique_ptr<tui::ConsoleBackend>(new tui::HeadlessBackend(80, 25)); };
    SetShellPlatform(platform);
    char name[] = "vel";
    char* argv[] = {name, nullptr};
    try {
      run.status = RunWrapper(
          [](int, char**) {
            // Calls AppInit on its own, so a library that fails to load must end the run through
            // the exit hook with status 4.
            AppInit(nullptr, nullptr, nullptr, g_libraryPath, "");
            return 0;
          },
          [] {}, 1, argv);
    } catch (const ProcessExit& e) {
      run.status = e.status;
    }
    ShellExit();
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) run.bytes.push_back(static_cast<char>(ch));
    std::fclose(out);
    SetShellPlatform({});
    EXPECT_EQ(run.status, 4) << c.path;
    // The message joins a heading, the reason and the path with '|'.
    EXPECT_EQ(Cp866ToUtf8(run.bytes), std::string("Ошибка при загрузке ресурса|") + c.text + "|" + c.path + "\n");
  }
  std::system((std::string("rm -rf ") + dir).c_str());
}

// Only the first two characters of an argument are checked: "/abc" and "-A" both set ansi, while
// "x/a" does not start with a switch character.
TEST(Startup, AnsiSwitchLooksAtTwoCharacters) {
  RunShell({"/abc", "dict.def"});
  EXPECT_TRUE(Startup().ansi);
  RunShell({"-A"});
  EXPECT_TRUE(Startup().ansi);
  RunShell({"/b", "x/a"});
  EXPECT_FALSE(Startup().ansi);
  EXPECT_TRUE(Startup().beepsOff);
}

}  // namespace
}  // namespace vel::app
