// velres from its command line: build, list, dump and link, their errors
// and exit statuses, and the library the build appended to the workbench.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "res/library.h"
#include "res/linked.h"
#include "res/res_text.h"
#include "res/tests/test_util.h"
#include "tools/velres/velres.h"

namespace vel::tools {
namespace {

// Exit status and everything the command wrote to each stream.
struct Result {
  int status;
  std::string out, err;
};

// Rewinds a temporary stream, reads it whole, and closes it, so each stream can be read only once.
std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

// RunVelres skips argv[0], so a program name is put first. The argv pointers point into `args`,
// which outlives the call.
Result Velres(std::vector<std::string> args) {
  args.insert(args.begin(), "velres");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Result r;
  r.status = RunVelres(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A panel and a menu sharing the name ONE; they differ only in kind, so the build accepts both.
const std::string kPanels = res::ResTextHeader() +
                            "\npanel ONE\n  style SCOM\n  rect 1 1 20 5\n  title \"Первая\"\n"
                            "  field edit 2 1 10 STRING size=11 skip \"Name\"\n"
                            "\nmenu ONE\n  item \"Выход\" 27\n";
const std::string kReport = res::ResTextHeader() + "\nreport R_ONE\n  width 40\n  section\n    item STRING 0 0 10 \"x\"\n";

TEST(Velres, BuildListAndDump) {
  res::test::TempDir dir;
  Write(dir.File("a.res"), kPanels);
  Write(dir.File("b.res"), kReport);
  std::string lib = dir.File("out.lbr");
  Result built = Velres({"build", lib, dir.File("a.res"), dir.File("b.res")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");

  Result list = Velres({"list", lib});
  ASSERT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << list.out;
  // The name is padded to 9 columns and the kind to 6 characters, so the first 16 bytes of a row
  // hold name and kind.
  EXPECT_EQ(rows[0].substr(0, 16), "ONE      PANEL  ");
  EXPECT_EQ(rows[1].substr(0, 16), "ONE      MENU   ");
  EXPECT_EQ(rows[2].substr(0, 16), "R_ONE    REPRT  ");
  EXPECT_NE(rows[0].find("  v0  "), std::string::npos);
  // The offset printed for the first entry of this library is 25.
  EXPECT_NE(rows[0].find(" at 25"), std::string::npos);

  Result all = Velres({"dump", lib});
  ASSERT_EQ(all.status, 0);
  // The whole-library dump has a single header, so the second source's header is cut off before
  // comparing.
  EXPECT_EQ(all.out, kPanels + kReport.substr(res::ResTextHeader().size()));
  Result one = Velres({"dump", lib, "one", "menu"});
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.out, res::ResTextHeader() + "\nmenu ONE\n  item \"Выход\" 27\n");
  Result both = Velres({"dump", lib, "ONE"});
  EXPECT_NE(both.out.find("panel ONE"), std::string::npos);
  EXPECT_NE(both.out.find("menu ONE"), std::string::npos);

  // What dump writes builds the same library again.
  Write(dir.File("again.res"), all.out);
  ASSERT_EQ(Velres({"build", dir.File("again.lbr"), dir.File("again.res")}).status, 0);
  EXPECT_EQ(Velres({"dump", dir.File("again.lbr")}).out, all.out);
}

TEST(Velres, ErrorsAndStatuses) {
  res::test::TempDir dir;
  Write(dir.File("a.res"), kPanels);
  Write(dir.File("bad.res"), res::ResTextHeader() + "\npanel X\n  rect 1\n  wrong\n");
  std::string lib = dir.File("out.lbr");
  // The bytes "keep me" show whether a failed build overwrote the output.
  Write(lib, "keep me");

  Result bad = Velres({"build", lib, dir.File("a.res"), dir.File("bad.res")});
  EXPECT_EQ(bad.status, 1);
  // Both errors in bad.res are reported, each with its source line.
  EXPECT_EQ(bad.err, "velres: " + dir.File("bad.res") + ":5: expected a coordinate\nvelres: " + dir.File("bad.res") +
                         ":6: unknown panel statement 'wrong'\n");
  EXPECT_EQ(Read(lib), "keep me");  // left as it was

  // Giving the same source twice repeats every name and kind, which is reported against the first
  // definition.
  Result dup = Velres({"build", lib, dir.File("a.res"), dir.File("a.res")});
  EXPECT_EQ(dup.status, 1);
  EXPECT_NE(dup.err.find("resource ONE of this kind already defined at " + dir.File("a.res") + ":4"), std::string::npos)
      << dup.err;
  EXPECT_EQ(Read(lib), "keep me");

  Result missing = Velres({"build", lib, dir.File("none.res")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "velres: " + dir.File("none.res") + ": cannot be read\n");

  Result notLib = Velres({"list", lib});
  EXPECT_EQ(notLib.status, 1);
  // The file holding "keep me" is neither a library nor a program with a marker, so the plain
  // format error, code 3, is reported.
  EXPECT_EQ(notLib.err, "velres: " + lib + ": Неверен формат файла (3)\n");
  Result noFile = Velres({"dump", dir.File("none.lbr"), "X"});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_NE(noFile.err.find("Невозможно открыть библиотеку ресурсов (2)"), std::string::npos);

  ASSERT_EQ(Velres({"build", lib, dir.File("a.res")}).status, 0);
  Result noName = Velres({"dump", lib, "NOSUCH"});
  EXPECT_EQ(noName.status, 1);
  EXPECT_EQ(noName.err, "velres: " + lib + ": NOSUCH: Элемент каталога отсутствует (9)\n");
  // "report" is a known kind word but there is no report ONE, so status 1. "gadget" is not a kind
  // at all, so status 2.
  EXPECT_EQ(Velres({"dump", lib, "ONE", "report"}).status, 1);
  EXPECT_EQ(Velres({"dump", lib, "ONE", "gadget"}).status, 2);

  EXPECT_EQ(Velres({}).status, 2);
  EXPECT_EQ(Velres({"list"}).status, 2);
  EXPECT_EQ(Velres({"frobnicate", lib}).status, 2);
  Result help = Velres({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("velres build OUT SOURCE..."), std::string::npos);

  // A text source used as the program has no marker to record the library's offset in.
  Result link = Velres({"link", dir.File("a.res"), lib});
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("no resource marker"), std::string::npos);
}

#ifdef VEL_PROGRAM
// The workbench carries the system library behind its marker, and velres
// reads it there as from the library file beside it.
TEST(Velres, TheWorkbenchCarriesTheSystemLibrary) {
  uint64_t at = 0;
  uint32_t offset = 0;
  // The marker position and the library offset it records are both read from the built program.
  ASSERT_TRUE(res::FindLinkedMarker(VEL_PROGRAM, &at, &offset));
  EXPECT_GT(offset, at);
  Result list = Velres({"list", VEL_PROGRAM});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("SETPARM  PANEL"), std::string::npos) << list.out;
  Result fromProgram = Velres({"dump", VEL_PROGRAM, "SETPARM"});
  Result fromFile = Velres({"dump", VEL_SYSTEM_LIBRARY, "SETPARM"});
  ASSERT_EQ(fromProgram.status, 0);
  EXPECT_EQ(fromProgram.out, fromFile.out);
  // The appended bytes are the library file itself.
  std::string program = Read(VEL_PROGRAM), library = Read(VEL_SYSTEM_LIBRARY);
  // The library starts at the recorded offset and runs to the end of the program file.
  EXPECT_EQ(program.substr(offset), library);
  // The engine opens it through the marker, the path being ignored.
  res::Library lib;
  res::LibAccess access;
  access.program = VEL_PROGRAM;
  access.linkedOffset = offset;
  // With kLibLinked the library is read from the program at linkedOffset, so the nonexistent path
  // does not matter.
  ASSERT_EQ(res::ResLibOpen(&lib, "/nonexistent/vel.lbr", res::kLibLinked | res::kLibLoadDir, access), 0);
  EXPECT_EQ(res::LibFind(&lib, "setparm", res::kResPanel, nullptr), 0);
}
#endif

}  // namespace
}  // namespace vel::tools
