// velbtr dict: export and build through the command's entry, with its exit
// statuses and messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dict/dictionary.h"
#include "tools/velbtr/velbtr.h"

namespace vel::tools {
namespace {

// Each test gets its own directory, made by mkdtemp in SetUp and removed with everything in it by
// TearDown, so files written by one test never meet another test's files.
class DictCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veldictcmdXXXXXX";
    // mkdtemp rewrites the XXXXXX of tmpl in place, so tmpl must be a writable array; dir_ copies
    // the name before tmpl goes out of scope.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) { std::ofstream(File(name), std::ios::binary) << text; }
  std::string Read(const std::string& name) {
    std::ifstream f(File(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Runs "velbtr dict ARGS..."; the standard streams land in out and err.
  int Run(std::vector<std::string> args) {
    // Putting the program and subcommand names first makes argv look like a real command line,
    // with the subcommand's own arguments from argv[2] on.
    args.insert(args.begin(), {"velbtr", "dict"});
    std::vector<char*> argv;
    // The pointers point into the strings held by args, so args must not grow or be reassigned
    // until RunDict returns.
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    // RunDict writes into two temporary files that are read back once it returns, so each Run
    // replaces both out and err.
    int status = RunDict(int(argv.size()), argv.data(), o, e);
    out = Slurp(o);
    err = Slurp(e);
    return status;
  }
  static std::string Slurp(std::FILE* f) {
    std::string s;
    // After RunDict's writes the position is at the end, so the stream is rewound before the whole
    // content is read; fclose then removes the temporary file.
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    std::fclose(f);
    return s;
  }

  std::string dir_, out, err;
};

// Two files: ACCT with a field, a key and a non-ASCII comment, and LATER with page size 0.
const char kText[] =
    "dictionary 1 encoding=utf-8\n"
    "\n"
    "file ACCT\n"
    "  comment \"Счета\"\n"
    "  field CODE LONG\n"
    "  field NAME STRING 21\n"
    "  key CODE flags=ME type=INTEGER\n"
    "\n"
    "file LATER\n"
    "  page 0\n";

TEST_F(DictCommand, BuildThenExportGivesTheTextBack) {
  Write("a.txt", kText);
  std::filesystem::create_directory(File("data"));
  EXPECT_EQ(Run({"build", File("a.txt"), File("a.def"), "--data", File("data")}), 0) << err;
  EXPECT_TRUE(std::filesystem::exists(File("data/ACCT.dbt")));
  EXPECT_FALSE(std::filesystem::exists(File("data/LATER.dbt")));  // page size 0: created later
  EXPECT_EQ(Run({"export", File("a.def")}), 0) << err;
  // substr(28) drops the 28-byte header line "dictionary 1 encoding=utf-8\n", so everything after
  // it must come back word for word in the export.
  EXPECT_NE(out.find(std::string(kText).substr(28)), std::string::npos) << out;
  std::string shown = out;
  // With an output file named, the text goes there and standard output stays empty; the file must
  // hold exactly what was shown before.
  EXPECT_EQ(Run({"export", File("a.def"), File("b.txt")}), 0);
  EXPECT_EQ(Read("b.txt"), shown);
  EXPECT_EQ(out, "");
}

TEST_F(DictCommand, ErrorsNameTheLineAndLeaveTheOutputAlone) {
  Write("bad.txt", "dictionary 1 encoding=utf-8\nfile X\n  field A WORD\n  key B\n");
  EXPECT_EQ(Run({"build", File("bad.txt"), File("x.def")}), 1);
  EXPECT_NE(err.find("bad.txt:3: unknown field type 'WORD'"), std::string::npos) << err;
  EXPECT_NE(err.find("bad.txt:4: no field B in file X"), std::string::npos) << err;
  // A failed build leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(File("x.def")));

  // Usage mistakes exit with 2, and files that cannot be opened or read exit with 1; each message
  // must appear in the error output.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "export or build?"},
      {{"export"}, 2, "export takes DICT"},
      {{"build", "a"}, 2, "build takes TEXT OUT"},
      {{"build", "a", "b", "--data"}, 2, "--data needs a directory"},
      {{"frob"}, 2, "unknown dict command"},
      {{"export", "/nonexistent/d.def"}, 1, "cannot open the dictionary"},
      {{"build", "/nonexistent/t.txt", "o.def"}, 1, "cannot read"},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(Run(t.args), t.status) << t.message;
    EXPECT_NE(err.find(t.message), std::string::npos) << err;
  }
  // --help is not an error: the usage text goes to standard output with status 0.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("usage: velbtr dict export"), std::string::npos);
}

}  // namespace
}  // namespace vel::tools
