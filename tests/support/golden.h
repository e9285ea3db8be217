// The part the golden-file runners share: a folder of NAME.mac programs,
// each with NAME.out (what it must print) and optionally NAME.in (standard
// input) and NAME.status (its exit status, default 0).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace vel::test::golden {

namespace fs = std::filesystem;

// The names of the programs in `dir` that have an expected output, sorted.
inline std::vector<std::string> Cases(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mac" && fs::exists(fs::path(e.path()).replace_extension(".out")))
      names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file a case reads as its standard input.
inline std::string InputOf(const fs::path& dir, const std::string& name) {
  return fs::exists(dir / (name + ".in")) ? (dir / (name + ".in")).string() : "/dev/null";
}

// Checks the result `rc` of std::system and the output file `out` of case
// `name` against its expected files; `label` goes with each failure. Answers
// what the case printed.
inline std::string ExpectMatches(const fs::path& dir, const std::string& name, int rc, const fs::path& out,
                                 const std::string& label) {
  std::string got = ReadFile(out);
  EXPECT_TRUE(WIFEXITED(rc)) << label;
  if (!WIFEXITED(rc)) return got;
  int expected = 0;
  if (fs::exists(dir / (name + ".status"))) expected = std::atoi(ReadFile(dir / (name + ".status")).c_str());
  EXPECT_EQ(WEXITSTATUS(rc), expected) << label;
  EXPECT_EQ(got, ReadFile(dir / (name + ".out"))) << label;
  return got;
}

}  // namespace vel::test::golden
