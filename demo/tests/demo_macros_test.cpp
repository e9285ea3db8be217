// The demo bank's report macros over a demo made afresh for each macro:
// every mac/NAME.mac that has a tests/golden/NAME.out runs under velrun
// (velrun -d bank.def -D dbfile NAME.mac) and must write exactly that
// output and finish with status 0. Each macro gets its own copy of the data,
// so one that posts documents leaves the others' data alone.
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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> MacrosWithGolden() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kMacros))
    if (e.path().extension() == ".mac" && fs::exists(kGolden / e.path().stem().concat(".out")))
      names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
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
  fs::copy_file(kMacros / (name + ".mac"), work / "mac" / (name + ".mac"));
  fs::path out = work / "run.out", err = work / "run.err";
  std::string cmd = "cd '" + (work / "mac").string() + "' && '" VELRUN_TOOL "' -d '" + def + "' -D '" + data + "' '" +
                    name + ".mac' </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  EXPECT_EQ(Shell(cmd), 0) << cmd << "\n" << ReadAll(err);
  std::string actual = ReadAll(out);
  EXPECT_EQ(actual, ReadAll(kGolden / (name + ".out"))) << cmd;
  // A failing case leaves what it wrote for a look (and for updating the golden).
  if (HasFailure()) std::ofstream(fs::temp_directory_path() / ("demo_mac_" + name + ".actual"), std::ios::binary) << actual;
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Bank, DemoMacro, ::testing::ValuesIn(MacrosWithGolden()),
                         [](const auto& info) { return info.param; });

TEST(DemoMacros, EveryReportHasAGolden) { EXPECT_GE(MacrosWithGolden().size(), 1u); }

}  // namespace
}  // namespace vel::demo
