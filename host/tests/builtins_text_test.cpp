// What the string builtins keep per interpreter: the field delimiters of
// `SetDelim`, which the text files read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/builtins.h"
#include "host/builtins_internal.h"
#include "lang/interp.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Host callback for these runs: it answers 0 to every message and ignores its arguments, so only
// the delimiter state of each interpreter is checked.
int AnswerNothing(int, void*, void*) { return 0; }

class TextSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vel_text_settings_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Each call overwrites the same delim.mac in the test folder and returns what InterpRun reports
  // for that one run.
  bool Run(Interp* in, const std::string& text) {
    fs::path p = dir_ / "delim.mac";
    std::ofstream(p) << text;
    return InterpRun(in, p.string().c_str(), AnswerNothing, nullptr, nullptr);
  }
  fs::path dir_;
};

TEST_F(TextSettings, EachInterpreterKeepsItsOwnDelimiters) {
  Interp* a = InterpCreate();
  Interp* b = InterpCreate();
  RegisterStandardLibrary(a);
  RegisterStandardLibrary(b);
  // Before any SetDelim an interpreter starts with space, tab and comma.
  EXPECT_EQ(builtins::FieldDelimiters(a), " \t,");
  ASSERT_TRUE(Run(a, "SetDelim(\";|\");\nSetDelim(5);\nSetDelim();\n"));
  EXPECT_EQ(builtins::FieldDelimiters(a), ";|");  // a non-Text changes nothing
  EXPECT_EQ(builtins::FieldDelimiters(b), " \t,");
  // Twelve characters are given; only the first nine, "012345678", are kept, and `a` keeps ";|"
  // throughout.
  ASSERT_TRUE(Run(b, "SetDelim(\"0123456789AB\");\n"));
  EXPECT_EQ(builtins::FieldDelimiters(b), "012345678");  // at most 9
  EXPECT_EQ(builtins::FieldDelimiters(a), ";|");
  InterpDestroy(a);
  InterpDestroy(b);
}

}  // namespace
}  // namespace vel
