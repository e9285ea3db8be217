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

#include "host/velrun_host.h"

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

}  // namespace
}  // namespace vel
