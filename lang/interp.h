// The interpreter's run entry points and the host callback boundary.
//
// A host runs a macro with InterpRun and learns everything about the run
// through its callback: numbered message codes with an argument whose
// meaning depends on the code (see HostMessage). A host that answers 0 to
// every code gets a run with the defaults: no output channel (output is
// dropped), errors not kept in the error list.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/compile_errors.h"
#include "lang/exec.h"

namespace vel {

// The host callback: (code, argument, user data) -> answer.
using HostCallback = lang::HostCallbackFn;

// Error record of codes 4, 14 and 49.
using HostErrorRecord = lang::HostErrorRecord;

// Line position of code 3.
using LinePosition = lang::LinePosition;

// Called after a successful execution instead of sending code 22; true: success.
using MainFunction = bool (*)(void* user_data);

// Registers builtins and constants (with AddBuiltin/AddConstant) into the
// standard module "system" when an interpreter is initialised.
using LibraryRegistrar = void (*)(Interp* interp);

// Input record of code 10. For String the buffer holds the text (length
// bytes with the NUL); for the other types it points at a Value of the type,
// holding the current value, that receives the entered one.
struct InputRecord {
  uint8_t type = 0;
  void* buffer = nullptr;
  int32_t length = 0;
  const char* prompt = "";
  int32_t width = 0;
  uint8_t right_text = 0;
  int32_t extra = 0;
};

// Argument of code 36 (`SetOutput`): the host copies the current output
// name into `previous` (when given, at most previous_size bytes with the
// NUL), switches to `name` (null: the run's default output) and answers 1
// with the new channel handle in `handle`; 0 when nothing changed.
struct OutputSwitch {
  const char* name;
  char* previous;
  int32_t previous_size;
  void* handle;
  uint8_t append;
};

// Argument of code 43: a printed number the host may reformat in place
// (text holds at most 1023 characters and a NUL).
struct HostFormatRecord {
  char* text;
  int32_t length;  // in: current length; out: new length
  uint8_t type;    // value type code
};

// One kept error record.
struct InterpError {
  int code;
  int line;
  int column;
  std::string module;
  std::string message;
};

// Creates an interpreter: its own stack, program, settings (default
// precision, libraries, variable factories, macro path, debugger hook) and,
// while it runs, its own host. Interpreters are independent of each other;
// a builtin of one may run another.
Interp* InterpCreate();

// Runs one macro as the outermost run; true on success (an `Exit` counts as success).
bool InterpRun(Interp* interp, const char* module_name, HostCallback callback, MainFunction main, void* user_data);

// Runs a macro while another run is active, on the same state; false when no
// run is active or errors are pending.
bool InterpRunNested(Interp* interp, const char* module_name, MainFunction main, void* user_data);

// Initialisation and end of a run (called by InterpRun).
bool InterpInit(Interp* interp, HostCallback callback);
void InterpDone(Interp* interp);

// True while a run is executing.
bool InterpIsRunning(Interp* interp);

// The user data of the innermost run.
void* InterpUserData(Interp* interp);

// Errors counted since the last reset, and the records kept in the error list.
int InterpErrorCount(Interp* interp);
int InterpErrorListCount(Interp* interp);
// Copies record `index` of the error list; false when there is none.
bool InterpErrorAt(Interp* interp, int index, InterpError* error);

// The exit code stored by `Exit`/SetExitCode (0 when none).
int InterpExitCode(Interp* interp);

// Frees the interpreter (after the host has looked at the errors): drops
// its creator's reference; the state goes with the last reference.
void InterpDestroy(Interp* interp);

// References extension libraries hold on an interpreter beside its
// creator's: the new count. Dropping the last one frees the state, but
// never while it compiles or runs: InterpRelease then answers -1 and keeps
// the reference.
int InterpAddRef(Interp* interp);
int InterpRelease(Interp* interp);

// Switches the debugger hook on or off: with it on, the host is asked with
// code 60 (argument: pointer to the statement's line) before statements,
// starting in step-into mode; its answer is the new step mode (0 run, 1 step
// over, 2 step into, 4 abort with error 17, 5 step out).
void InterpSetDebugging(Interp* interp, bool on);

// Statement messages (code 16) only when they can matter: when *break_flag
// is nonzero, and besides every `every` statements when `every` is not 0
// (for a host that polls its keyboard for a break). Without it (break_flag
// null, the default) the message goes out before every statement. The flag
// is the host's own and may be set by a signal handler; the executor only
// reads it, the host clears it when it answers. The debugger hook (code 60)
// is not affected.
void InterpSetBreakFlag(Interp* interp, const volatile std::sig_atomic_t* break_flag, uint32_t every = 0);

// Creates the owned value (BtFileInst, StrucInst, ArrayInst, TxtFileInst,
// DbfFileInst) of a file, record, array, text or DBF variable when the frame
// that holds it is entered; the slot is Undefined on entry and is freed (so
// the object closed) when the frame is left. Objects reached through these
// values must start with the VelObject header.
using VariableFactory = void (*)(const lang::VarSymbol* variable, Value* slot);

// Installs the factory for one variable kind (kBtrFile, kRecord, kArray,
// kTextFile, kDbfFile); null removes it.
void InterpSetVariableFactory(Interp* interp, lang::SymbolKind kind, VariableFactory factory);

// Directories searched for macro modules (the main module, `autoinc` and imports).
void InterpSetMacroPath(Interp* interp, std::vector<std::string> dirs);

// The dictionary path and the ';'-separated data directory list the host
// hands to the interpreter (for extension libraries); "" when none.
void InterpSetDictionary(Interp* interp, std::string path);
void InterpSetDataDirs(Interp* interp, std::string dirs);
const std::string& InterpDictionary(Interp* interp);
const std::string& InterpDataDirs(Interp* interp);

// Adds a library registrar run at every initialisation (in the order added).
void InterpAddLibrary(Interp* interp, LibraryRegistrar registrar);

// Finds a macro file along the search list (".mac" added when the name has
// no extension); "" when not found.
std::string InterpFindMacro(Interp* interp, const std::string& name);

// Where imported modules come from besides the files of the search list:
// asked before the list is searched, a source answers 1 with the module's
// text (and the name its error records carry), 0 when it does not hold the
// module (the list is searched), or a negated error code (raised with
// *file_name; the compilation stops) when it holds it but cannot give it.
using ModuleSource = int (*)(Interp* interp, const std::string& name, std::string* file_name, std::string* text,
                             void* user);
void InterpSetModuleSource(Interp* interp, ModuleSource source, void* user);

// Argument of host code 55, sent before an imported module is looked for:
// a host that supplies the module fills in `read` (the next byte of the
// text, -1 at its end) and its `context`, and answers non-zero.
struct ImportReaderRecord {
  const char* name;
  int (*read)(void* context);
  void* context;
};

// Finds an imported module or `autoinc`: only along the search list (the
// current directory is not tried unless it is on the list); a name with a
// directory part is taken as it is. "" when not found.
std::string InterpFindModule(Interp* interp, const std::string& name);

}  // namespace vel
