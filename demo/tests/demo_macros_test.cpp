// The demo bank's report macros over a demo made afresh for each case: every
// tests/golden/CASE.out names a run of mac/NAME.mac under velrun
// (velrun -d bank.def -D dbfile NAME.mac [argument]), NAME being CASE up to
// a '-'; CASE.args, when present, holds the argument string. The run must
// write exactly CASE.out and finish with status 0. Each case gets its own
// copy of the data, so one that posts documents leaves the others' alone.
// A case that writes a dBASE table has CASE.dbf.txt: the table's name in the
// data directory on the first line, then the table as Python's dbfread reads
// it (tests/dbf_dump.py); the case is skipped when dbfread is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vel::demo {
namespace {

namespace fs = std::filesystem;

const fs::path kMacros = fs::path(DEMO_SOURCE) / "mac";
const fs::path kGolden = GOLDEN_DIR;
const fs::path kDbfDump = fs::path(GOLDEN_DIR).parent_path() / "dbf_dump.py";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string MacroOf(const std::string& name) { return name.substr(0, name.find('-')); }

std::vector<std::string> GoldenCases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kGolden))
    if (e.path().extension() == ".out") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

// A Python 3 that has dbfread, or "" when none has.
std::string PythonWithDbfread() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (Shell(std::string(python) + " -c 'import dbfread' >/dev/null 2>&1") == 0) return python;
  return "";
}

class DemoMacro : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoMacro, WritesItsGoldenOutput) {
  const std::string name = GetParam();
  fs::path work = fs::temp_directory_path() / ("demo_mac_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "dbfile");
  fs::create_directories(work / "mac");
  std::string def = (work / "bank.def").string(), data = (work / "dbfile").string();
  ASSERT_EQ(Shell(std::string("'" VELBTR_TOOL "' dict build '") + DEMO_SOURCE + "/bank.dic' '" + def + "' >/dev/null"), 0);
  ASSERT_EQ(Shell(std::string("'" DEMOGEN_TOOL "' '") + def + "' '" + data + "' >/dev/null"), 0);
  const std::string macro = MacroOf(name);
  ASSERT_TRUE(fs::exists(kMacros / (macro + ".mac"))) << macro;
  fs::copy_file(kMacros / (macro + ".mac"), work / "mac" / (macro + ".mac"));
  std::string args;
  if (fs::exists(kGolden / (name + ".args"))) {
    args = ReadAll(kGolden / (name + ".args"));
    while (!args.empty() && (args.back() == '\n' || args.back() == '\r')) args.pop_back();
    args = " '" + args + "'";
  }
  fs::path out = work / "run.out", err = work / "run.err";
  std::string cmd = "cd '" + (work / "mac").string() + "' && '" VELRUN_TOOL "' -d '" + def + "' -D '" + data + "' '" +
                    macro + ".mac'" + args + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  EXPECT_EQ(Shell(cmd), 0) << cmd << "\n" << ReadAll(err);
  std::string actual = ReadAll(out);
  EXPECT_EQ(actual, ReadAll(kGolden / (name + ".out"))) << cmd;
  fs::path tables = kGolden / (name + ".dbf.txt");
  if (fs::exists(tables) && !HasFailure()) {
    std::string expected = ReadAll(tables);
    std::string table = expected.substr(0, expected.find('\n'));
    expected.erase(0, table.size() + 1);
    std::string python = PythonWithDbfread();
    if (python.empty()) {
      fs::remove_all(work);
      GTEST_SKIP() << "Python 3 with dbfread (python3-dbfread) is missing: the table " << table
                   << " is not read back";
    }
    fs::path dump = work / "table.txt";
    std::string read = "PYTHONIOENCODING=utf-8 " + python + " '" + kDbfDump.string() + "' '" + (work / "dbfile" / table).string() +
                       "' >'" + dump.string() + "' 2>&1";
    EXPECT_EQ(Shell(read), 0) << read << "\n" << ReadAll(dump);
    EXPECT_EQ(ReadAll(dump), expected) << read;
    if (HasFailure()) fs::copy_file(dump, fs::temp_directory_path() / ("demo_mac_" + name + ".dbf.actual"),
                                    fs::copy_options::overwrite_existing);
  }
  // A failing case leaves what it wrote for a look (and for updating the golden).
  if (HasFailure()) std::ofstream(fs::temp_directory_path() / ("demo_mac_" + name + ".actual"), std::ios::binary) << actual;
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Bank, DemoMacro, ::testing::ValuesIn(GoldenCases()),
                         [](const auto& info) {
                           std::string test = info.param;
                           std::replace(test.begin(), test.end(), '-', '_');
                           return test;
                         });

// Every report macro of the demo has at least one golden run.
TEST(DemoMacros, EveryReportHasAGolden) {
  std::vector<std::string> cases = GoldenCases();
  for (const char* macro : {"statement", "turnover", "zerobal", "transfer", "export"})
    EXPECT_TRUE(std::find(cases.begin(), cases.end(), macro) != cases.end()) << macro;
}

}  // namespace
}  // namespace vel::demo
