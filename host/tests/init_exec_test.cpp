// When an extension library's InitExec and DoneExec run: InitExec once the
// program's execution reaches the library's module, never for a program
// that does not compile; DoneExec when the module goes, only after InitExec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/velrun_host.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

TEST(InitExec, RunsWhenTheExecutionReachesTheModule) {
  fs::path dir = fs::temp_directory_path() / ("vel_init_exec_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path log = dir / "log";
  setenv("VEL_EXEC_EXT_LOG", log.c_str(), 1);
  struct Case {
    const char* text;
    int status;
    const char* output;  // the start of the output
    const char* logged;
  };
  const Case cases[] = {
      // The main module is linked by then: the program has all its modules.
      {"import exec_ext;\nprintln(\"first statement: \", ExecModules());\n", kBatchOk,
       "InitExec: 4 modules\r\nfirst statement: 4\r\n", "InitExec\nDoneExec\n"},
      // Execution started: an error in the main module comes after it.
      {"import exec_ext;\nprintln(1 / 0);\n", kBatchRuntimeError, "InitExec: 4 modules\r\n",
       "InitExec\nDoneExec\n"},
      // A program that does not compile never executes: neither runs.
      {"import exec_ext;\nprintln(1;\n", kBatchCompileError, "", ""},
  };
  for (const Case& c : cases) {
    fs::remove(log);
    fs::path macro = dir / "t.mac";
    std::ofstream(macro) << c.text;
    BatchOptions options;
    options.file = macro.string();
    options.macro_path = {VEL_EXT_LIB_DIR};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(BatchRun(options, out, err, nullptr), c.status) << c.text;
    std::rewind(out);
    std::string output;
    for (int ch; (ch = std::fgetc(out)) != EOF;) output.push_back(static_cast<char>(ch));
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(output.substr(0, std::string(c.output).size()), c.output) << c.text << output;
    std::ostringstream logged;
    logged << std::ifstream(log).rdbuf();
    EXPECT_EQ(logged.str(), c.logged) << c.text;
  }
  unsetenv("VEL_EXEC_EXT_LOG");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vel
