// Runs every macro of tests/golden through velrun over a fresh fixture:
// the dictionary built from tests/golden/fixture.dict, its files created
// empty in a data directory of their own. NAME.mac, NAME.out, and
// optionally NAME.in (standard input) and NAME.status (default 0) as for
// the host's goldens. With NAME.lock ("ID MILLISECONDS [FILE]") another
// process inserts the CLIENTS record of that ID, locks it and keeps the
// lock that long while the macro runs, or until the macro makes FILE in the
// data directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dict/bfile.h"
#include "dict/dict_text.h"
#include "dict/dictionary.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;
namespace dk = vel::dict;

namespace golden = vel::test::golden;
using vel::test::ReadFile;

fs::path GoldenDir() { return VEL_MACRODB_GOLDEN_DIR; }

// Builds the fixture dictionary and creates every file it describes.
void MakeFixture(const fs::path& dir) {
  fs::create_directories(dir / "data");
  std::vector<dk::DictTextError> errors;
  std::string dict = (dir / "test.def").string();
  ASSERT_EQ(dk::BuildDictionaryFromText(ReadFile(GoldenDir() / "fixture.dict"), dict, &errors), 0)
      << (errors.empty() ? "" : errors[0].message);
  dk::DbkErrorBlock block;
  dk::DbkContext* c = dk::dbkLogin(dict.c_str(), &block);
  ASSERT_NE(c, nullptr);
  dk::dbkSetDataDirs(c, (dir / "data").string());
  std::vector<std::string> names;
  dk::dbkEnumFiles(
      c, [](const dk::DbkFileInfo& f, void* a) { static_cast<std::vector<std::string>*>(a)->push_back(f.name); return 0; },
      &names);
  for (const std::string& n : names) EXPECT_EQ(dk::dbkCreateFile(c, n, nullptr), 0) << n;
  dk::dbkLogout(c);
}

// Forks a process that inserts CLIENTS record `id`, locks it and holds the
// lock `hold_ms` milliseconds, or until `release` (when not empty) exists;
// returns once the lock is taken (or the child failed), with the child's pid.
pid_t StartLockHolder(const fs::path& dir, int32_t id, int hold_ms, const fs::path& release) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    char ok = 0;
    dk::DbkErrorBlock block;
    dk::DbkContext* c = dk::dbkLogin((dir / "test.def").c_str(), &block);
    if (c) {
      dk::dbkSetDataDirs(c, (dir / "data").string());
      std::unique_ptr<dk::Bfile> f = dk::Bfile::Open(c, "CLIENTS", 0, 0);
      if (f) {
        f->ClearRecord();
        std::memcpy(f->record(), &id, 4);
        std::memcpy(f->record() + 4, "Locked", 7);
        // Get Equal with a single-record no-wait lock.
        if (f->Insert() == 0 && f->Operation(5 + 200) == 0) ok = 1;
      }
      if (write(ready[1], &ok, 1) == 1 && ok) {
        for (int waited = 0; waited < hold_ms; waited += 10) {
          if (!release.empty() && fs::exists(release)) break;
          usleep(10 * 1000);
        }
      }
      _exit(ok ? 0 : 1);
    }
    if (write(ready[1], &ok, 1) < 0) _exit(2);
    _exit(1);
  }
  close(ready[1]);
  char ok = 0;
  if (pid < 0 || read(ready[0], &ok, 1) != 1 || !ok) ADD_FAILURE() << "the lock holder failed";
  close(ready[0]);
  return pid;
}

class MacroDbGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(MacroDbGolden, OutputAndStatusMatch) {
  const std::string name = GetParam();
  fs::path dir = GoldenDir();
  fs::path work = fs::temp_directory_path() / ("macrodb_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(work);
  MakeFixture(work);
  fs::path out = work / "run.out";
  std::string input = golden::InputOf(dir, name);
  std::string cmd = "cd '" + dir.string() + "' && '" VEL_VELRUN_PATH "' -d '" + (work / "test.def").string() +
                    "' -D '" + (work / "data").string() + "' '" + name + ".mac' <'" + input + "' >'" +
                    out.string() + "' 2>/dev/null";
  pid_t holder = -1;
  if (fs::exists(dir / (name + ".lock"))) {
    std::istringstream spec(ReadFile(dir / (name + ".lock")));
    int32_t id = 0;
    int hold_ms = 0;
    std::string release;
    spec >> id >> hold_ms >> release;
    holder = StartLockHolder(work, id, hold_ms, release.empty() ? fs::path() : work / "data" / release);
  }
  int rc = std::system(cmd.c_str());
  if (holder > 0) {
    int st = 0;
    waitpid(holder, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "lock holder";
  }
  std::string actual = golden::ExpectMatches(dir, name, rc, out, cmd);
  // What a failing case wrote stays for a look (and for updating its .out).
  if (HasFailure()) std::ofstream(fs::temp_directory_path() / ("macrodb_" + name + ".actual"), std::ios::binary) << actual;
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Macros, MacroDbGolden, ::testing::ValuesIn(golden::Cases(GoldenDir())),
                         [](const auto& info) { return info.param; });

}  // namespace
