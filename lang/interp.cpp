// The run driver: creates the interpreter state, registers the libraries,
// compiles the named module, runs the modules in load order and tells the
// host about every step with its numbered messages.
#include "lang/interp.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/path.h"
#include "lang/exec_internal.h"
#include "lang/lexer.h"
#include "lang/parser.h"
#include "lang/value_format.h"
#include "lang/value_hooks.h"

namespace vel {

using lang::InterpState;
using lang::ModuleSymbol;
using lang::VelAbort;

namespace {

// A path counts only when stat succeeds on it and it names a regular file, so a directory of the
// same name is passed over.
bool IsFile(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The file name of a macro module: ".mac" added to a name without extension.
std::string ModuleFileName(const std::string& name) {
  // Example: "util" becomes "util.mac", while "util.inc" is left as it is.
  return SplitPath(name).ext.empty() ? name + ".mac" : name;
}

// A null symbol gives an empty name rather than null; otherwise the pointer is into the symbol's
// own name and lives as long as the symbol.
const char* ProcNameOf(const void* symbol) {
  return symbol ? static_cast<const lang::Symbol*>(symbol)->name.c_str() : "";
}

// An imported module's text: from the host (code 55), from the module
// source (the macro library), else from its file along the search list.
int LoadImport(std::string_view name, std::string* file_name, std::string* text, void* interp) {
  // Three sources are tried in a fixed order, and the first that delivers text wins. A 0 result
  // still leaves file_name set, so the compiler's error can name the file.
  auto* st = static_cast<InterpState*>(interp);
  std::string module(name);
  text->clear();
  ImportReaderRecord supplied{module.c_str(), nullptr, nullptr};
  // The host takes the import only when it answers nonzero and also fills in a read function. The
  // text is then read one byte at a time until read returns a negative value.
  if (st->host.Call(kMsgFindImport, &supplied) != 0 && supplied.read) {
    for (int c; (c = supplied.read(supplied.context)) >= 0;) text->push_back(static_cast<char>(c));
    *file_name = ModuleFileName(module);
    return 1;
  }
  if (st->module_source) {
    // Any nonzero answer from the module source is passed on as it is. On 0, whatever the source
    // put into text is dropped before the file search.
    int got = st->module_source(st, module, file_name, text, st->module_source_user);
    if (got != 0) return got;
    text->clear();
  }
  std::string path = InterpFindModule(st, module);
  // Not found: the error names the file that was looked for.
  *file_name = path.empty() ? ModuleFileName(module) : path;
  if (path.empty()) return 0;
  lang::FileReader reader;
  // A file that was found but cannot be opened also gives 0, with file_name already naming its
  // path.
  if (!reader.Open(path)) return 0;
  for (int c; (c = lang::FileReader::Read(&reader)) >= 0;) text->push_back(static_cast<char>(c));
  *file_name = path;
  return 1;
}

int LoadNative(std::string_view name, void* interp) {
  auto* st = static_cast<InterpState*>(interp);
  // Without a native loader no native module can be loaded. The loader gets a terminated copy of
  // the name, since a string_view need not end in one.
  if (!st->native_loader) return 0;
  return st->native_loader(st, std::string(name).c_str(), st->native_loader_user);
}

lang::ExtClassSymbol* DescribeClass(std::string_view name, ModuleSymbol* module, void* interp) {
  // Only adapts the compiler's callback shape; the description comes from the factories.
  return DescribeExtClass(static_cast<InterpState*>(interp), std::string(name).c_str(), module);
}

void ResetErrors(InterpState* st) {
  // Both the count and the list are cleared, since the count can exceed the list size (see
  // TakeCompileErrors).
  st->error_count = 0;
  st->errors.clear();
}

// Copies the compile errors the host chose to keep into the error list.
void TakeCompileErrors(InterpState* st, const lang::Compiler& compiler) {
  const lang::Diagnostics& d = compiler.diagnostics();
  // Every diagnostic counts toward error_count, but only listed ones that carry a module name are
  // kept. The count is added to, not set, so errors from autoinc also fail the run.
  st->error_count += d.count();
  for (const lang::CompileError& e : d.errors())
    if (e.listed && !e.module.empty()) st->errors.push_back(lang::ErrorCopy{e.code, e.line, e.column, e.module, e.text});
}

// Compiles autoinc (when found) and the named module; true when the named
// module compiled.
bool CompileRun(InterpState* st, const char* module_name, lang::HostHook hook) {
  lang::CompileOptions options;
  options.host = hook;
  options.load_import = LoadImport;
  options.load_native = LoadNative;
  options.describe_class = DescribeClass;
  options.import_user = st;
  // The compiler lives on this stack frame, and st->compiler points to it only for the length of
  // the call. Done clears both fields on every exit, including a thrown abort, so no stale pointer
  // is left behind.
  lang::Compiler compiler(st->program.get(), options);
  st->compiler = &compiler;
  st->compiling = true;
  struct Done {
    InterpState* st;
    ~Done() {
      st->compiling = false;
      st->compiler = nullptr;
    }
  } done{st};
  std::string autoinc = InterpFindModule(st, "autoinc");
  // autoinc is compiled only when it is on the search path and not already in the program. A
  // nested run inside a program that has already loaded it therefore skips it.
  if (!autoinc.empty() && !st->program->Find("autoinc")) {
    compiler.CompileFile(autoinc);
    TakeCompileErrors(st, compiler);
  }
  hook.Call(kMsgCompileReady, st->registering);
  std::string path = InterpFindMacro(st, module_name);
  // An unresolved name is handed to the compiler unchanged, so its error names what was asked for.
  if (path.empty()) path = module_name;
  ModuleSymbol* m = compiler.CompileFile(path);
  TakeCompileErrors(st, compiler);
  // Success needs the module and an error count of zero. This includes errors from autoinc and any
  // counted before this call, because the count is not reset here.
  return m != nullptr && st->error_count == 0;
}

// Runs one module's top-level statements in a frame of its own; true when
// they ended normally or by `Exit`.
bool RunModule(InterpState* st, ModuleSymbol* m) {
  std::string file = m->file_name.empty() ? m->name : m->file_name;
  // A nonzero host answer vetoes the module. It is reported done with a failure flag and never
  // runs.
  if (st->host.Call(kMsgModuleRun, const_cast<char*>(file.c_str())) != 0) {
    uint8_t ok = 0;
    st->host.Call(kMsgModuleDone, &ok);
    return false;
  }
  const lang::SavedState saved = lang::SaveState(st);
  int reason = lang::Protected(st, [&] {
    // The return slot, the locals and one frame's cost must all fit below limit. Raising the error
    // inside Protected turns it into a nonzero reason instead of an escape.
    if (st->sp + 1 + m->locals.size() + lang::kFrameCost > st->limit) {
      RaiseError(st, kErrStackOverflow);
    }
    // The layout is the return slot first, then the locals starting at base. The frame keeps
    // pointers to both, and CreateVariables fills slots by the same index as m->locals.
    Value* ret = st->sp++;
    *ret = Value{};
    Value* base = st->sp;
    for (size_t i = 0; i < m->locals.size(); ++i) *st->sp++ = Value{};
    // Variable factories run only when at least one is installed; see InterpSetVariableFactory.
    if (st->has_variable_factories) lang::CreateVariables(st, m->locals, base);
    lang::Frame* f = &st->frames[st->frame_count++];
    st->limit -= lang::kFrameCost;
    *f = lang::Frame{};
    f->caller = st->frame;
    f->module = m;
    f->base = base;
    f->ret = ret;
    f->calling_stmt = st->stmt;
    f->flags = lang::kFrameRunning;
    st->frame = f;
    // The first module frame becomes outer_frame, which is cleared again below when no frame
    // existed before this module.
    if (!st->outer_frame) st->outer_frame = f;
    // With an error block or error variable, the body runs under RunHandled, and the error block
    // runs only when RunHandled returns true.
    if (m->on_error.count > 0 || m->on_error_var) {
      if (lang::RunHandled(st, m->body, m->on_error_var, f->base)) lang::ExecBlock(st, m->on_error);
    } else {
      lang::ExecBlock(st, m->body);
    }
    // A String left in the return slot is shown to the host as text.
    if (ret->type == ValueType::String) st->host.Call(kMsgText, const_cast<char*>(StringText(*ret)));
  });
  // A stop request (`Exit`) ends the module successfully.
  bool ok = reason == 0 || reason == kAbortStop;
  // The stop reason is cleared so that later modules still run.
  if (reason == kAbortStop) st->abort_reason = 0;
  // The module's frame and locals go, after a normal end as after an abort.
  lang::RestoreState(st, saved);
  if (!saved.frame) st->outer_frame = nullptr;
  // The flag is passed by address and read back afterwards. The host's answer therefore decides
  // what this function returns.
  uint8_t flag = ok ? 1 : 0;
  st->host.Call(kMsgModuleDone, &flag);
  return flag == 1;
}

// Runs the modules [first, end) of the program in load order; true when all ran.
bool RunModules(InterpState* st, size_t first) {
  bool all = true;
  auto& mods = st->program->modules();
  // Nested runs append modules while these run; they run their own.
  size_t end = mods.size();
  for (size_t i = first; i < end; ++i) {
    ModuleSymbol* m = mods[i].get();
    // Native modules have no statements; their owners learn that the
    // execution has reached them.
    if (m->file_name.empty()) {
      // A failed native start or module marks the run as failed, but the loop goes on with the
      // later modules.
      if (!lang::StartNativeModule(st, m)) all = false;
      continue;
    }
    if (!RunModule(st, m)) all = false;
  }
  return all;
}

ModuleSymbol* NewLibraryModule(InterpState* st, const char* name) {
  // The program owns the module once Link has it; the raw pointer stays valid as long as the
  // program does.
  std::unique_ptr<ModuleSymbol> m = st->program->NewModule(name);
  ModuleSymbol* raw = st->program->Link(std::move(m));
  return raw;
}

// ---- nested runs ------------------------------------------------------------------

struct NestedFilter {
  // The hook that was active before the nested run, plus the user data the nested run was given.
  lang::HostHook outer;
  void* user_data;
};

int NestedCallback(int code, void* argument, void* user) {
  auto* f = static_cast<NestedFilter*>(user);
  // Two codes are renamed so the outer host can tell nested compile messages apart. A user-data
  // request is first answered with the outer host's user data, and the outer host may still
  // overwrite it.
  switch (code) {
    case kMsgCompileContext:
      code = kMsgNestedContext;
      break;
    case kMsgModuleBuilt:
      code = kMsgNestedModule;
      break;
    case kMsgUserData:
      if (argument) *static_cast<void**>(argument) = f->outer.user;
      break;
    default:
      break;
  }
  // With no outer function, every message is answered with 0.
  return f->outer.fn ? f->outer.fn(code, argument, f->outer.user) : 0;
}

}  // namespace

namespace lang {

void CreateVariables(InterpState* st, const std::vector<VarSymbol*>& locals, Value* base) {
  for (size_t i = 0; i < locals.size(); ++i) {
    const VarSymbol* v = locals[i];
    // Null entries and plain locals are skipped. Other kinds run the factory installed for that
    // kind, on the slot with the same index.
    if (!v || v->kind == SymbolKind::kLocal) continue;
    auto k = static_cast<size_t>(v->kind);
    if (k < 16 && st->factories[k]) st->factories[k](v, base + i);
  }
}

}  // namespace lang

Interp* InterpCreate() { return new InterpState(); }

void InterpSetVariableFactory(Interp* st, lang::SymbolKind kind, VariableFactory factory) {
  auto k = static_cast<size_t>(kind);
  // Kinds from 16 upward are ignored. The flag is recomputed over all 16 entries, so clearing the
  // last factory switches CreateVariables off.
  if (k >= 16) return;
  st->factories[k] = factory;
  st->has_variable_factories = false;
  for (auto f : st->factories)
    if (f) st->has_variable_factories = true;
}

std::string InterpFindMacro(Interp* st, const std::string& name) {
  // The name is tried first as given (resolved against the working directory), then in each
  // macro_path directory in order. An empty string means it was not found.
  std::string file = ModuleFileName(name);
  std::string direct = ResolvePath(file);
  if (IsFile(direct)) return direct;
  for (const std::string& dir : st->macro_path) {
    std::string p = ResolvePath(JoinPath(dir, file));
    if (IsFile(p)) return p;
  }
  return "";
}

std::string InterpFindModule(Interp* st, const std::string& name) {
  std::string file = ModuleFileName(name);
  // A name with a directory part is taken as it is.
  if (file.find_first_of("/\\") != std::string::npos) {
    std::string p = ResolvePath(file);
    return IsFile(p) ? p : "";
  }
  for (const std::string& dir : st->macro_path) {
    std::string p = ResolvePath(JoinPath(dir, file));
    if (IsFile(p)) return p;
  }
  return "";
}

void InterpSetDebugging(Interp* st, bool on) {
  // Switching debugging either way restarts stepping as step-into with no target.
  st->debugging = on;
  st->step_mode = kStepInto;
  st->step_target = nullptr;
  lang::RefreshAttention(st);
}

void InterpSetBreakFlag(Interp* st, const volatile std::sig_atomic_t* break_flag, uint32_t every) {
  st->break_flag = break_flag;
  // A null flag turns polling off; otherwise the countdown restarts at the full interval.
  st->poll_every = break_flag ? every : 0;
  st->poll_left = st->poll_every;
  lang::RefreshAttention(st);
}

void InterpSetMacroPath(Interp* st, std::vector<std::string> dirs) { st->macro_path = std::move(dirs); }

void InterpSetModuleSource(Interp* st, ModuleSource source, void* user) {
  st->module_source = source;
  st->module_source_user = user;
}

void InterpSetDictionary(Interp* st, std::string path) { st->dictionary = std::move(path); }
void InterpSetDataDirs(Interp* st, std::string dirs) { st->data_dirs = std::move(dirs); }
const std::string& InterpDictionary(Interp* st) { return st->dictionary; }
const std::string& InterpDataDirs(Interp* st) { return st->data_dirs; }

void InterpAddLibrary(Interp* st, LibraryRegistrar registrar) {
  // A registrar that is already listed is ignored; the others keep their order and run in that
  // order at initialisation.
  for (LibraryRegistrar r : st->libraries)
    if (r == registrar) return;
  st->libraries.push_back(registrar);
}

bool InterpInit(Interp* st, HostCallback callback) {
  if (!st) return false;
  lang::HostHook hook{callback, st->user_data};
  // Only the outermost run records last_host, so the messages FreeState sends go to the top-level
  // host.
  if (st->nested_depth == 0) st->last_host = hook;
  // A nonzero answer to either message ends initialisation before the host is installed.
  if (hook.Call(kMsgOpenOutput, nullptr) != 0) return false;
  if (hook.Call(kMsgSaveScreen, nullptr) != 0) return false;
  lang::SetHost(st, hook);
  InstallObjectHooks();
  SetProcNameHook(ProcNameOf);
  SetObjectRelease(false);
  lang::RetireFactories(st, &st->object_factories);
  SetObjectRelease(true);
  st->host.Call(kMsgBeforeClasses, nullptr);
  // A fresh program has no "system" module, so after a restart every registrar runs again into a
  // new one.
  if (!st->program->Find("system")) {
    st->registering = NewLibraryModule(st, "system");
    for (LibraryRegistrar r : st->libraries) r(st);
    st->registering = nullptr;
  }
  st->host.Call(kMsgAfterLibrary, nullptr);
  return true;
}

void InterpDone(Interp* st) {
  if (!st) return;
  // The error list survives a nonzero answer to the close message, so the host can still read it
  // through InterpErrorAt.
  if (st->host.Call(kMsgCloseOutput, nullptr) == 0) ResetErrors(st);
  st->host.Call(kMsgRestoreScreen, nullptr);
}

// Drops the `ReplaceMacro` list and the marks it left on its procedures.
static void ForgetReplacements(Interp* st) {
  // Each replaced macro loses its kSymReplaced mark before the list is cleared.
  for (const auto& r : st->replacements)
    const_cast<lang::MacroSymbol*>(r.from)->flags &= ~uint32_t(lang::kSymReplaced);
  st->replacements.clear();
}

bool InterpRun(Interp* st, const char* module_name, HostCallback callback, MainFunction main, void* user_data) {
  // A run cannot start while another run of the same interpreter is under way.
  if (!st || st->running) return false;
  // The value layer reports to and prints for this interpreter while it runs.
  lang::ActiveInterp active(st);
  if (!st->program->modules().empty()) {
    // A state kept from an earlier run: start from a fresh program.
    st->tearing_down = true;
    lang::UnwindStack(st, st->stack.get());
    lang::DestroyLiveInstances(st);
    SetObjectRelease(false);
    ForgetReplacements(st);  // before their symbols go with the program
    ValueFree(&st->ext_scratch);
    lang::ReleaseNativeModules(st);
    lang::RetireFactories(st, &st->module_factories);
    st->program = std::make_unique<lang::Program>();
    SetObjectRelease(true);
    lang::DestroyClassCache(st);
    lang::RunModulesGone(st);
    st->tearing_down = false;
  }
  // This must be set before InterpInit, which builds the host hook from st->user_data.
  st->user_data = user_data;
  ResetErrors(st);
  st->abort_reason = 0;
  st->exit_code = 0;
  bool success = false;
  int status = 0;
  try {
    if (!InterpInit(st, callback)) {
      // A failed initialisation leaves no host installed.
      lang::SetHost(st, lang::HostHook{});
      return false;
    }
    // The host registers its own builtins into a module of its own.
    st->registering = NewLibraryModule(st, "host");
    st->host.Call(kMsgCompileContext, st->registering);
    bool compiled = CompileRun(st, module_name, st->host);
    st->registering = nullptr;
    if (compiled) {
      OutputChannel channel;
      // The compiled program runs only when the host answers 0 and provides an output channel;
      // otherwise success stays false.
      if (st->host.Call(kMsgOutputChannel, &channel) == 0) {
        st->out = channel;
        st->running = true;
        st->printed_lines = 0;
        st->out_procedure.clear();
        st->out_previous.clear();
        ForgetReplacements(st);
        lang::ResetErrorObject(st);
        lang::BeginFloatTraps();
        bool all;
        try {
          all = RunModules(st, 0);
        } catch (...) {
          // Float traps are ended on the exception path as well, then the exception is rethrown to
          // the outer handlers.
          lang::EndFloatTraps();
          throw;
        }
        lang::EndFloatTraps();
        if (all) {
          // main runs only after every module ran. Without a main function, the host's answer to
          // kMsgNoMain decides success.
          if (main) success = main(user_data);
          else success = st->host.Call(kMsgNoMain, nullptr) == 0;
        }
        uint8_t flag = all ? 1 : 0;
        st->host.Call(kMsgExecEnd, &flag);
        st->running = false;
        st->out = OutputChannel{};
        if (!all) success = false;
      }
    }
    InterpDone(st);
  } catch (const VelAbort& a) {
    status = a.reason;
    st->running = false;
    // Module execution catches its own aborts; what reaches here escaped
    // from the compile driver, the main function or the host's answers.
    int arg = status;
    st->host.Call(kMsgUnhandledAbort, &arg);
    InterpDone(st);
    // A stop that escapes to this point still counts as success.
    if (status == kAbortStop) success = true;
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the modules' recovery points (compiling, the
    // main function): the host is told and the run fails.
    st->running = false;
    st->host.Call(kMsgNoMemory, nullptr);
    InterpDone(st);
  }
  // Every path out clears the host hook, including the early return above. InterpRelease relies on
  // host.fn being empty when no run is under way.
  lang::SetHost(st, lang::HostHook{});
  return success;
}

bool InterpRunNested(Interp* st, const char* module_name, MainFunction main, void* user_data) {
  // A nested run is allowed only inside a running interpreter that has no counted errors, because
  // CompileRun's success test sees the count it inherits.
  if (!st || !st->running || st->error_count != 0) return false;
  NestedFilter filter{st->host, user_data};
  lang::HostHook saved = st->host;
  lang::SetHost(st, lang::HostHook{NestedCallback, &filter});
  ++st->nested_depth;
  st->host.Call(kMsgNestedBegin, nullptr);
  bool success = false;
  size_t first = st->program->modules().size();
  ModuleSymbol* context = NewLibraryModule(st, "nested");
  // first is moved past the "nested" context module just linked, so RunModules starts with the
  // modules this nested compile adds.
  ++first;
  st->registering = context;
  st->host.Call(kMsgCompileContext, context);
  int reason = lang::Protected(st, [&] {
    bool compiled = CompileRun(st, module_name, st->host);
    st->registering = nullptr;
    if (compiled) {
      bool all = RunModules(st, first);
      // main receives the nested run's user data, or the outer host's user data when none was
      // given.
      if (all) success = main ? main(user_data ? user_data : filter.outer.user) : st->host.Call(kMsgNoMain, nullptr) == 0;
      if (!all) success = false;
    }
  });
  if (reason != 0) {
    int arg = reason;
    st->host.Call(kMsgUnhandledAbort, &arg);
    // A stop counts as success and leaves no abort reason. Any other reason stays in abort_reason
    // for the enclosing run to see.
    st->abort_reason = reason == kAbortStop ? 0 : reason;
    success = reason == kAbortStop;
  }
  // Cleared again because an abort inside Protected can skip the clearing inside the lambda.
  st->registering = nullptr;
  st->host.Call(kMsgNestedEnd, nullptr);
  lang::SetHost(st, saved);
  --st->nested_depth;
  return success;
}

bool InterpIsRunning(Interp* st) { return st && st->running; }

void* InterpUserData(Interp* st) {
  if (!st) return nullptr;
  void* data = nullptr;
  // The host answers first (in a nested run, NestedCallback supplies the outer user data); a null
  // answer falls back to the run's own user data.
  st->host.Call(kMsgUserData, &data);
  return data ? data : st->user_data;
}

int InterpErrorCount(Interp* st) { return st ? st->error_count : 0; }

int InterpErrorListCount(Interp* st) { return st ? static_cast<int>(st->errors.size()) : 0; }

bool InterpErrorAt(Interp* st, int index, InterpError* error) {
  // Out-of-range indexes give false and leave *error untouched.
  if (!st || index < 0 || index >= InterpErrorListCount(st)) return false;
  const lang::ErrorCopy& e = st->errors[static_cast<size_t>(index)];
  *error = InterpError{e.code, e.line, e.column, e.module, e.text};
  return true;
}

int InterpExitCode(Interp* st) { return st ? st->exit_code : 0; }

namespace {

void FreeState(Interp* st) {
  // Every module, both live and released, is reported to the outermost host before any state is
  // destroyed.
  for (const auto& m : st->program->modules()) st->last_host.Call(kMsgModuleReleased, m.get());
  for (const auto& m : st->released) st->last_host.Call(kMsgModuleReleased, m.get());
  st->last_host.Call(kMsgStateDestroyed, st);
  st->tearing_down = true;
  lang::UnwindStack(st, st->stack.get());
  lang::DestroyLiveInstances(st);
  SetObjectRelease(false);
  ValueFree(&st->ext_scratch);
  lang::RetireFactories(st, &st->module_factories);
  lang::RetireFactories(st, &st->object_factories);
  st->program.reset();
  lang::DestroyReleasedModules(st);
  SetObjectRelease(true);
  lang::DestroyClassCache(st);
  lang::DestroyErrorObject(st);
  lang::RunModulesGone(st);
  delete st;
}

}  // namespace

void InterpDestroy(Interp* st) {
  if (!st) return;
  // Unlike InterpRelease, this drops the reference even while a run is under way.
  if (--st->refs > 0) return;
  FreeState(st);
}

int InterpAddRef(Interp* st) { return st ? ++st->refs : 0; }

int InterpRelease(Interp* st) {
  if (!st) return 0;
  // Dropping the last reference is refused with -1 while the interpreter is running, compiling,
  // attached to a host or inside a nested run. The count is then left unchanged.
  if (st->refs == 1 && (st->running || st->compiling || st->host.fn || st->nested_depth > 0)) return -1;
  if (--st->refs > 0) return st->refs;
  FreeState(st);
  return 0;
}

}  // namespace vel
