// Extension libraries in whole runs: a library is loaded for the run that
// imports it and unloaded when the run's interpreter ends, also when the
// import fails; errors in the macro's use of it never crash the run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/extensions.h"
#include "host/velrun_host.h"
#include "lang/interp.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

const std::string kLibDir = VEL_EXT_LIB_DIR;

bool Loaded(const std::string& library) {
  void* h = dlopen((kLibDir + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

class Extensions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vel_extensions_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `text` as a macro with the libraries' folder on the search list;
  // the output in `output`.
  int Run(const std::string& text, std::string* output) {
    fs::path macro = dir_ / "t.mac";
    std::ofstream(macro) << text;
    BatchOptions options;
    options.file = macro.string();
    options.macro_path = {kLibDir};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = BatchRun(options, out, err, nullptr);
    std::rewind(out);
    output->clear();
    for (int c; (c = std::fgetc(out)) != EOF;) output->push_back(static_cast<char>(c));
    std::fclose(out);
    std::fclose(err);
    return status;
  }

  fs::path dir_;
};

TEST_F(Extensions, LoadedForTheRunAndUnloadedAfterIt) {
  std::string out;
  const char* text =
      "import SAMPLE_EXT;\n"
      "var c = TCounter(); c.Add(3); c.Add(c.Add());\n"
      "var keep = TCounter(); keep.Count = ExtTwice(c.Count);\n"
      "println(keep.Count);\n";
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "16\r\n");
  // A global still held an object at the end: it is gone before the library.
  EXPECT_FALSE(Loaded("sample_ext.d32"));
  // A second interpreter loads it again.
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "16\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, RefusedLibraryIsUnloadedAndTheImportFails) {
  std::string out;
  EXPECT_EQ(Run("import refusing_ext;\nprintln(1);\n", &out), kBatchCompileError);
  EXPECT_NE(out.find("refusing_ext"), std::string::npos) << out;
  EXPECT_FALSE(Loaded("refusing_ext.d32"));
}

TEST_F(Extensions, OtherExtensionsAreNeverLibraries) {
  // "sample_ext.txt" is looked for as a source and is not there.
  std::string out;
  EXPECT_EQ(Run("import \"sample_ext.txt\";\n", &out), kBatchCompileError);
  EXPECT_NE(out.find("sample_ext.txt"), std::string::npos) << out;
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, UnknownMemberOfANativeObjectIsARunTimeError) {
  std::string out;
  EXPECT_EQ(Run("import sample_ext;\nvar c = TCounter();\nc.Nothing(1);\nprintln(2);\n", &out),
            kBatchRuntimeError);
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

// Two interpreters share the one loaded copy of a library: the first one's
// end must not take the services table away from the second.
Interp* g_first = nullptr;
int g_seen = 0;

void BiDropFirst(Call&) {
  InterpDestroy(g_first);
  g_first = nullptr;
}

void BiSeen(Call& call) {
  Value* v;
  if (GetParm(call, 0, &v) && v->type == ValueType::Integer) g_seen = v->i;
}

void RegisterProbes(Interp* interp) {
  AddBuiltin(interp, ValueType::Undefined, "DropFirst", BiDropFirst);
  AddBuiltin(interp, ValueType::Undefined, "Seen", BiSeen);
}

TEST_F(Extensions, EndOfOneInterpreterLeavesTheLibraryToAnother) {
  fs::path first = dir_ / "first.mac";
  fs::path second = dir_ / "second.mac";
  std::ofstream(first) << "import sample_ext;\nvar c = TCounter();\n";
  std::ofstream(second) << "import sample_ext;\nDropFirst();\nSeen(ExtTwice(21));\n";
  g_first = InterpCreate();
  EnableExtensionLibraries(g_first);
  InterpSetMacroPath(g_first, {kLibDir});
  ASSERT_TRUE(InterpRun(g_first, first.c_str(), nullptr, nullptr, nullptr));
  Interp* other = InterpCreate();
  EnableExtensionLibraries(other);
  InterpAddLibrary(other, RegisterProbes);
  InterpSetMacroPath(other, {kLibDir});
  g_seen = 0;
  EXPECT_TRUE(InterpRun(other, second.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(g_seen, 42);
  EXPECT_EQ(g_first, nullptr);
  EXPECT_TRUE(Loaded("sample_ext.d32"));
  InterpDestroy(other);
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, ObjectsOfTheFactoriesOutliveNoLibrary) {
  std::string out;
  // A global and a field still hold objects the library's factories made
  // when the run ends: the factories retire and the objects are dropped
  // before the library goes.
  const char* text =
      "import sample_ext;\n"
      "class Holder var inner; end;\n"
      "var h = GenObject(\"Holder\"); h.inner = GenObject(\"TTally\");\n"
      "var keep = ExtMake(\"TMeter\"); GenRun(keep, \"Add\", 4); GenRun(h.inner, \"Add\");\n"
      "println(GenGetProp(keep, \"Count\"), \" \", h.inner.Count, \" \", ExtMade());\n";
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "4 1 2\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
  // The next interpreter loads the library afresh.
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "4 1 2\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

}  // namespace
}  // namespace vel
