// The host messages of whole runs, recorded by a host that answers 0 to
// everything but the output channel, checked against the documented order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "host/builtins.h"
#include "lang/interp.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Collects the message codes of one run in the order they arrive, and everything the run prints
// through the output channel.
struct Recorder {
  std::vector<int> codes;
  std::string output;
  int refuse = -1;  // code answered 1
  bool releases = false;  // record the module releases (61)
};

// Output channel writer: `handle` is the Recorder installed by Record when the channel message
// comes, so each printed piece is appended to its `output`.
int Write(void* handle, const char* text) {
  static_cast<Recorder*>(handle)->output += text;
  return 0;
}

// Records the code first, then answers 1 only to the code in `refuse`; every other code gets 0.
// For example, three statements in a row send 16 three times but leave one 16 in `codes`.
int Record(int code, void* arg, void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Line and statement notifications repeat; one entry per run of them.
  if (!((code == 3 || code == 16) && !r->codes.empty() && r->codes.back() == code)) r->codes.push_back(code);
  if (code == r->refuse) return 1;
  // Code 61 is never one of the collapsed codes, so it was always pushed just above; dropping the
  // last entry removes exactly that 61 when releases are not wanted.
  if (code == 61 && !r->releases) r->codes.pop_back();
  // Routes the run's printing into this Recorder instead of the host's default output.
  if (code == kMsgOutputChannel) {
    auto* ch = static_cast<OutputChannel*>(arg);
    ch->handle = r;
    ch->write = Write;
  }
  return 0;
}

class HostMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vel_host_messages_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // A fresh interpreter for each run, with the test folder on the macro path so nested macros such
  // as inner.mac are found there. It is destroyed before returning, so the 61 and 50 messages of
  // its end are recorded too.
  bool Run(const std::string& path, Recorder* r) {
    Interp* in = InterpCreate();
    RegisterStandardLibrary(in);
    InterpSetMacroPath(in, {dir_.string()});
    bool ok = InterpRun(in, path.c_str(), Record, nullptr, r);
    InterpDestroy(in);
    return ok;
  }
  fs::path dir_;
};

TEST_F(HostMessages, WholeRunInDocumentedOrder) {
  Recorder r;
  r.releases = true;
  ASSERT_TRUE(Run(Write("order.mac", "println(1);\nprintln(2)\n"), &r));
  // init 17 24 41 47; compile context 11, 71; module compile 0, (7 lexer),
  // 3 per line, 38 built, 1 end; execution 8, 5, 16 per statement, 6, 22,
  // 9; done 18, 25; destroyed: 61 for each module (system, host, order), 50.
  std::vector<int> expected = {17, 24, 41, 47, 11, 71, 0, 7, 3, 38, 1, 8, 5, 16, 6, 22, 9, 18, 25, 61, 61, 61, 50};
  EXPECT_EQ(r.codes, expected);
  EXPECT_EQ(r.output, "1\r\n2\r\n");
}

TEST_F(HostMessages, RefusedInitialisationEndsTheRun) {
  for (int refused : {17, 24}) {
    Recorder r;
    r.refuse = refused;
    EXPECT_FALSE(Run(Write("refused.mac", "println(1)\n"), &r));
    // Refusing 17 stops before 24 is sent; refusing 24 stops after it. In both cases 50 still
    // closes the run.
    std::vector<int> expected = refused == 17 ? std::vector<int>{17, 50} : std::vector<int>{17, 24, 50};
    EXPECT_EQ(r.codes, expected) << refused;
  }
}

TEST_F(HostMessages, CompileErrorsAreOfferedAndNothingRuns) {
  Recorder r;
  EXPECT_FALSE(Run(Write("bad.mac", "var x = (1 + ;\n"), &r));
  // A compile error sends 49 and 4, and 8, which starts execution, never appears.
  EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), 49), r.codes.end());
  EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), 4), r.codes.end());
  EXPECT_EQ(std::find(r.codes.begin(), r.codes.end(), 8), r.codes.end());
}

TEST_F(HostMessages, RuntimeErrorAndExitWithText) {
  Recorder r;
  EXPECT_FALSE(Run(Write("rt.mac", "var z = 0;\nz = 1 / z\n"), &r));
  // Only the last eight codes are compared: the division by zero adds 14 after the statement's 16
  // and before 6.
  std::vector<int> tail(r.codes.end() - 8, r.codes.end());
  std::vector<int> expected = {5, 16, 14, 6, 9, 18, 25, 50};
  EXPECT_EQ(tail, expected);

  Recorder e;
  EXPECT_TRUE(Run(Write("ex.mac", "Exit(1, \"bye\");\nprintln(2)\n"), &e));
  // Exit with a text adds 27 and 19 before 6, and the run still counts as a success; the second
  // println never prints.
  std::vector<int> exit_tail(e.codes.end() - 10, e.codes.end());
  std::vector<int> exit_expected = {5, 16, 27, 19, 6, 22, 9, 18, 25, 50};
  EXPECT_EQ(exit_tail, exit_expected);
}

TEST_F(HostMessages, NestedRunIsFramedAndFiltered) {
  Write("inner.mac", "println(\"inner\")\n");
  Recorder r;
  ASSERT_TRUE(Run(Write("outer.mac", "ExecMacroFile(\"inner.mac\");\nprintln(\"outer\")\n"), &r));
  // The nested run is framed by 64 and 65, and the slice takes everything from the first 64
  // through the first 65 after it.
  auto begin = std::find(r.codes.begin(), r.codes.end(), 64);
  ASSERT_NE(begin, r.codes.end());
  std::vector<int> nested(begin, std::find(begin, r.codes.end(), 65) + 1);
  std::vector<int> expected = {64, 39, 71, 0, 7, 3, 62, 1, 5, 16, 6, 22, 65};
  EXPECT_EQ(nested, expected);
  EXPECT_EQ(r.output, "inner\r\nouter\r\n");
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// Records where the debugger stops and answers each stop from `answers`.
struct Stepper {
  std::vector<uint32_t> lines;
  std::vector<int> answers;  // answered in turn, then 0
};

// Reacts only to code 60, whose argument points to the stopped line number. The i-th stop gets the
// i-th answer, and any stop past the list gets 0.
int Step(int code, void* arg, void* user) {
  auto* s = static_cast<Stepper*>(user);
  if (code != 60) return 0;
  s->lines.push_back(*static_cast<uint32_t*>(arg));
  size_t i = s->lines.size() - 1;
  return i < s->answers.size() ? s->answers[i] : 0;
}

TEST(DebuggerHook, StepsIntoOverAndRuns) {
  fs::path p = fs::temp_directory_path() / ("vel_debug_" + std::to_string(getpid()) + ".mac");
  std::ofstream(p) << "macro f(x)\n  var y = x;\n  return y\nend;\nvar a = f(1);\na = f(2);\na = 3;\na = 4\n";
  Interp* in = InterpCreate();
  RegisterStandardLibrary(in);
  // Step into f on line 5, step over inside it, then run to the end.
  Stepper s;
  s.answers = {2, 2, 1, 1, 0};
  InterpSetDebugging(in, true);
  EXPECT_TRUE(InterpRun(in, p.string().c_str(), Step, nullptr, &s));
  InterpDestroy(in);
  fs::remove(p);
  std::vector<uint32_t> expected = {5, 2, 3, 6, 7};
  EXPECT_EQ(s.lines, expected);
}

}  // namespace
}  // namespace vel

#include "host/velrun_host.h"

namespace vel {
namespace {

// Reads the file in binary mode so the "\r\n" line ends are compared byte for byte.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// SetOutput returns the name of the output it replaces. The first switch returns the main file's
// name, and switching to the same name again returns a non-empty string. SetOutput() goes back to
// the main output, and a true second argument appends to the side file.
TEST(BatchOutput, SetOutputSwitchesToAFileAndBack) {
  fs::path dir = fs::temp_directory_path() / ("vel_setoutput_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path side = dir / "side.txt";
  fs::path mac = dir / "switch.mac";
  std::ofstream(mac) << "println(\"default\");\n"
                        "var prev = SetOutput(\"" + side.string() + "\");\n"
                        "println(\"into the file, previous [\", prev, \"]\");\n"
                        "prev = SetOutput(\"" + side.string() + "\");\n"
                        "println(\"same name, previous [\", prev != \"\", \"]\");\n"
                        "SetOutput();\n"
                        "println(\"back\");\n"
                        "SetOutput(\"" + side.string() + "\", true);\n"
                        "println(\"appended\");\n"
                        "SetOutput()\n";
  BatchOptions options;
  options.file = mac.string();
  // The main output goes to a file, so BatchRun gets no stream for it.
  options.output = (dir / "main.out").string();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(BatchRun(options, nullptr, err, nullptr), kBatchOk);
  std::fclose(err);
  EXPECT_EQ(Slurp(dir / "main.out"), "default\r\nback\r\n");
  // The side file holds the two lines written before SetOutput() and, after them, the line written
  // after reopening with true.
  EXPECT_EQ(Slurp(side), "into the file, previous [" + options.output + "]\r\nsame name, previous [True]\r\nappended\r\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vel
