// Runs every macro of tests/golden through the velrun binary and compares
// its output and exit status byte for byte with the expected files:
// NAME.mac, NAME.out, and optionally NAME.args (the argument string),
// NAME.in (standard input), NAME.status (the exit status, default 0),
// NAME.ulimit (a limit of the run's address space in kilobytes) and
// NAME.dirs (more folders for the macro search list, one a line). The
// folder `modules` is always on the search list, and so is the folder of the
// sample extension libraries.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

fs::path GoldenDir() { return VEL_GOLDEN_DIR; }

fs::path Velrun() { return VEL_VELRUN_PATH; }

std::vector<std::string> Cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(GoldenDir()))
    if (e.path().extension() == ".mac" && fs::exists(fs::path(e.path()).replace_extension(".out")))
      names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputAndStatusMatch) {
  const std::string name = GetParam();
  fs::path dir = GoldenDir();
  fs::path out = fs::temp_directory_path() / ("velrun_golden_" + name + "_" + std::to_string(getpid()) + ".out");
  std::string args = fs::exists(dir / (name + ".args")) ? Trimmed(ReadAll(dir / (name + ".args"))) : "";
  std::string input = fs::exists(dir / (name + ".in")) ? (dir / (name + ".in")).string() : "/dev/null";
  // NAME.ulimit: the address space of the run in kilobytes, for macros that
  // exhaust memory on purpose.
  std::string limit;
  if (fs::exists(dir / (name + ".ulimit"))) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than " << name << ".ulimit allows";
#endif
    limit = "ulimit -v " + Trimmed(ReadAll(dir / (name + ".ulimit"))) + " && ";
  }
  std::string search = " -I modules";
#ifdef VEL_EXT_LIB_DIR
  search += " -I '" VEL_EXT_LIB_DIR "'";
#endif
  if (fs::exists(dir / (name + ".dirs"))) {
    std::istringstream lines(ReadAll(dir / (name + ".dirs")));
    for (std::string line; std::getline(lines, line);)
      if (!Trimmed(line).empty()) search += " -I '" + Trimmed(line) + "'";
  }
  std::string cmd = "cd '" + dir.string() + "' && " + limit + "'" + Velrun().string() + "'" + search + " '" + name +
                    ".mac' " + args + " <'" + input + "' >'" + out.string() + "' 2>/dev/null";
  setenv("VELRUN_GOLDEN", "from the environment", 1);
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc)) << cmd;
  int status = WEXITSTATUS(rc);
  int expected_status = 0;
  if (fs::exists(dir / (name + ".status"))) expected_status = std::atoi(ReadAll(dir / (name + ".status")).c_str());
  std::string got = ReadAll(out);
  std::string want = ReadAll(dir / (name + ".out"));
  fs::remove(out);
  EXPECT_EQ(status, expected_status) << name;
  EXPECT_EQ(got, want) << name;
}

INSTANTIATE_TEST_SUITE_P(Macros, Golden, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
