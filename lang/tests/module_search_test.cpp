// Where imported modules and autoinc are looked for: along the search list
// only, names matched without regard to case, a name with a directory part
// taken as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lang/interp.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

class ModuleSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vel_module_search_" + std::to_string(getpid()));
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "two");
    Touch(root_ / "one" / "Shared.MAC");
    Touch(root_ / "two" / "shared.mac");
    Touch(root_ / "two" / "only_two.mac");
    Touch(root_ / "here.mac");
    saved_ = fs::current_path();
    fs::current_path(root_);
    interp_ = InterpCreate();
  }
  void TearDown() override {
    InterpDestroy(interp_);
    fs::current_path(saved_);
    fs::remove_all(root_);
  }
  static void Touch(const fs::path& p) { std::ofstream(p) << "println(1);\n"; }

  fs::path root_, saved_;
  Interp* interp_ = nullptr;
};

TEST_F(ModuleSearch, FirstDirectoryOfTheListWinsAndCaseIsIgnored) {
  InterpSetMacroPath(interp_, {(root_ / "one").string(), (root_ / "two").string()});
  EXPECT_EQ(InterpFindModule(interp_, "SHARED"), (root_ / "one" / "Shared.MAC").string());
  EXPECT_EQ(InterpFindModule(interp_, "only_two"), (root_ / "two" / "only_two.mac").string());
  EXPECT_EQ(InterpFindModule(interp_, "missing"), "");
}

TEST_F(ModuleSearch, CurrentDirectoryOnlyWhenListed) {
  InterpSetMacroPath(interp_, {(root_ / "one").string()});
  EXPECT_EQ(InterpFindModule(interp_, "here"), "");
  // The main macro is still found where it is named.
  EXPECT_NE(InterpFindMacro(interp_, "here"), "");
  InterpSetMacroPath(interp_, {"."});
  EXPECT_NE(InterpFindModule(interp_, "here"), "");
}

TEST_F(ModuleSearch, NameWithDirectoryIsTakenAsItIs) {
  InterpSetMacroPath(interp_, {(root_ / "one").string()});
  EXPECT_EQ(InterpFindModule(interp_, "two/ONLY_TWO"), "two/only_two.mac");
  EXPECT_EQ(InterpFindModule(interp_, "one/only_two"), "");
}

}  // namespace
}  // namespace vel
