// Running macros in the workbench: the shell's run step, the run driver,
// the per-run record and the host callback that answers the interpreter's
// messages (lang/codes.h) with the output file and the screens of MacroUi.
//
// One interpreter serves the outermost run and every run nested in it; it
// is destroyed when RunMacro has looked at the errors of the outermost run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/macro_ui.h"
#include "host/project_settings.h"
#include "lang/interp.h"

namespace vel::app {

// Run statuses of a RunContext.
enum RunStatus : int {
  kRunNormal = 0,
  kRunExitZero = 1,  // `Exit` with 0 or without a valid argument
  kRunExitOne = 2,   // `Exit(1)`
  kRunBreak = 3,     // stopped with the break key
};

// RunMacro flags.
inline constexpr int kRunShowOutput = 1;  // show the output file after a run without errors
inline constexpr int kRunEditErrors = 2;  // open the macro editor at the errors of a failed run

// The host's per-run record, handed to the interpreter as the run's user data.
struct RunContext {
  std::string macroName;
  std::unique_ptr<ScreenImage> savedScreen;  // saved at code 24, put back at 25
  std::string outputName;                    // the file the output goes to now
  std::FILE* output = nullptr;               // that file, open
  bool result = false;                       // the run succeeded
  int runStatus = kRunNormal;
  std::string defaultOutputName;             // the output name given when the run started
  RunContext* nested = nullptr;              // the context of the nested run under way
  const char* args = nullptr;                // what `CmdArgs` returns; null: ""
  std::vector<std::unique_ptr<ScreenImage>> nestedScreens;  // saved at 64, put back at 65
};

// The shell's run step: runs the macro `name` of the open project with its
// output in SourDir/<base name>.0 (the command-line form; flags 0). Without
// a name the user would pick a macro to edit; the picker and the editor are
// not built, so that answers 2 after saying so. Answers 0 when the run
// succeeded, 1 when it failed, 2 when no dictionary is open.
int RunMacroCommand(const char* name);

// The run driver: runs `name` writing to `output`, or nests it in the run
// under way. After an outermost run it shows the output file as `flags`
// asks (kRunShowOutput after a clean run unless it ended with `Exit(1)`;
// always after a run with errors: the macro editor is not built, so
// kRunEditErrors shows the output too) and destroys the interpreter.
// Answers 1 when the run succeeded, else 0.
int RunMacro(const char* name, const std::string& output, vel::HostCallback callback, MainFunction main, int flags,
             RunContext* context);

// Starts the interpreter on `name`: the outermost run, or with `nested` a
// run inside the one under way (its messages go to the outer run's host).
// Answers the run's result.
int StartInterpreter(const char* name, const std::string& output, vel::HostCallback callback, MainFunction main,
                     RunContext* context, bool nested);

// The host callback of this system (user data: the RunContext).
int HostCallback(int code, void* argument, void* userData);
// The shell's wrapper: answers the record browser (code 35, kind 0) and the
// main-menu commands (42) — neither is built, so both answer 0 — and
// forwards everything else to HostCallback.
int AppCallback(int code, void* argument, void* userData);

// The screens the host uses; null puts the toolkit's back. Answers the previous one.
MacroUi* SetMacroUi(MacroUi* ui);

// The interpreter of the run under way (null when none).
Interp* RunningInterpreter();

// Directories handed to the interpreter of the next outermost run (by
// RunMacroCommand from the project; tests set them directly).
void SetRunDirs(const RunDirs& dirs);
const RunDirs& CurrentRunDirs();

// The output file of a macro run: SourDir, the macro's base name, and the
// user number (0) as extension.
std::string MacroOutputName(const std::string& sourDir, const std::string& macro);

}  // namespace vel::app
