// Runs every macro of tests/golden through the velrun binary and compares
// its output and exit status byte for byte with the expected files:
// NAME.mac, NAME.out, and optionally NAME.args (the argument string),
// NAME.in (standard input), NAME.status (the exit status, default 0),
// NAME.ulimit (a limit of the run's address space in kilobytes) and
// NAME.dirs (more folders for the macro search list, one a line). The
// folder `modules` is always on the search list, and so is the folder of the
// sample extension libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;

namespace golden = vel::test::golden;
using vel::test::ReadFile;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

fs::path GoldenDir() { return VEL_GOLDEN_DIR; }

fs::path Velrun() { return VEL_VELRUN_PATH; }

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputAndStatusMatch) {
  const std::string name = GetParam();
  fs::path dir = GoldenDir();
  fs::path out = fs::temp_directory_path() / ("velrun_golden_" + name + "_" + std::to_string(getpid()) + ".out");
  std::string args = fs::exists(dir / (name + ".args")) ? Trimmed(ReadFile(dir / (name + ".args"))) : "";
  std::string input = golden::InputOf(dir, name);
  // NAME.ulimit: the address space of the run in kilobytes, for macros that
  // exhaust memory on purpose.
  std::string limit;
  if (fs::exists(dir / (name + ".ulimit"))) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than " << name << ".ulimit allows";
#endif
    limit = "ulimit -v " + Trimmed(ReadFile(dir / (name + ".ulimit"))) + " && ";
  }
  std::string search = " -I modules";
#ifdef VEL_EXT_LIB_DIR
  search += " -I '" VEL_EXT_LIB_DIR "'";
#endif
  if (fs::exists(dir / (name + ".dirs"))) {
    std::istringstream lines(ReadFile(dir / (name + ".dirs")));
    for (std::string line; std::getline(lines, line);)
      if (!Trimmed(line).empty()) search += " -I '" + Trimmed(line) + "'";
  }
  std::string cmd = "cd '" + dir.string() + "' && " + limit + "'" + Velrun().string() + "'" + search + " '" + name +
                    ".mac' " + args + " <'" + input + "' >'" + out.string() + "' 2>/dev/null";
  setenv("VELRUN_GOLDEN", "from the environment", 1);
  int rc = std::system(cmd.c_str());
  golden::ExpectMatches(dir, name, rc, out, name);
  fs::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Macros, Golden, ::testing::ValuesIn(golden::Cases(GoldenDir())),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
