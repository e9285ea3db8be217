// Arguments of the calling procedure (`getparm`, `setparm`, `IsRef`), the
// output handler (`SetOutHandler`), `ReplaceMacro`, and the system and host
// builtins: `run`, `System`, `ExistFile`, `DelFile`, `Menu`, the progress
// indicator and `TestEvent`. Whatever needs a screen, a keyboard or another
// program goes to the host as a message (records of host/host_records.h);
// the builtins only gather their arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/path.h"
#include "host/builtins_internal.h"
#include "host/host_records.h"
#include "lang/object.h"

namespace vel::builtins {

namespace {

std::string TextArg(Call& c, int n) { return IsText(Arg(c, n)) ? std::string(StringView(*Arg(c, n))) : std::string(); }

int32_t IntArg(Call& c, int n, int32_t fallback) { return IsInt(Arg(c, n)) ? Arg(c, n)->i : fallback; }

// The procedure that called the builtin, or its caller when argument
// `outer_arg` is given at all.
bool Caller(Call& c, int outer_arg, Call* caller, int* first) {
  int levels = Arg(c, outer_arg)->type == ValueType::Undefined ? 0 : 1;
  return CallerCall(c, levels, caller, first);
}

bool IsRegularFile(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool IsProgram(const std::string& path) { return IsRegularFile(path) && access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsProgram(ResolvePath(name)) ? ResolvePath(name) : "";
  std::vector<std::string> names{name};
  if (SplitPath(name).ext.empty()) {
    names.push_back(name + ".EXE");
    names.push_back(name + ".exe");
  }
  std::string dirs = path;
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    size_t length = end == std::string::npos ? dirs.size() - start : end - start;
    std::string dir = length == 0 ? std::string(".") : dirs.substr(start, length);
    for (const std::string& n : names) {
      std::string full = JoinPath(dir, n);
      if (IsProgram(full)) return full;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

namespace {

// The object behind an array variable, a reference to one or a TArray.
VelObject* ArrayObject(const Value* v) {
  switch (v->type) {
    case ValueType::Object:
    case ValueType::ArrayRef:
    case ValueType::ArrayInst:
      return static_cast<VelObject*>(v->ptr);
    default:
      return nullptr;
  }
}

// Elements of an array through the object interface: member -10 is the
// size, member n ≥ 0 element n (indexes stop at 10000, as the executor's).
constexpr int kSizeMember = -10;
constexpr int32_t kMaxIndex = 10000;

std::vector<Value> ArrayElements(VelObject* o) {
  std::vector<Value> items;
  if (!o || !o->ops || !o->ops->getPropByIndex) return items;
  Value size;
  if (o->ops->getPropByIndex(o, kSizeMember, &size) != 0 || size.type != ValueType::Integer) {
    ValueFree(&size);
    return items;
  }
  int32_t count = std::min(size.i, kMaxIndex + 1);
  for (int32_t i = 0; i < count; ++i) {
    Value e;
    if (o->ops->getPropByIndex(o, i, &e) != 0) ValueInit(&e, ValueType::Undefined);
    items.push_back(e);
  }
  return items;
}

}  // namespace

// ---- Arguments of the calling procedure ---------------------------------------------

// getparm(n, &variable [, outer])
void BiGetParm(Call& c) {
  Call caller;
  int first = 0;
  Value* arg;
  if (!IsInt(Arg(c, 0)) || Arg(c, 0)->i < 0 || !Caller(c, 2, &caller, &first) ||
      !GetParm(caller, Arg(c, 0)->i + first, &arg))
    return ReturnBool(c, false);
  ScopedValue copy(*arg);
  ReturnBool(c, SetParmValue(c, 1, &copy.value));
}

// setparm(n, value [, outer])
void BiSetParm(Call& c) {
  Call caller;
  int first = 0;
  if (!IsInt(Arg(c, 0)) || Arg(c, 0)->i < 0 || !Caller(c, 2, &caller, &first)) return ReturnBool(c, false);
  int n = Arg(c, 0)->i + first;
  if (!ParmIsRef(caller, n)) return ReturnBool(c, false);
  ScopedValue value(*Arg(c, 1));
  ReturnBool(c, SetParmValue(caller, n, &value.value));
}

// IsRef(n): the Bool true when argument n was passed by reference.
void BiIsRef(Call& c) {
  Call caller;
  int first = 0;
  ReturnBool(c, IsInt(Arg(c, 0)) && Arg(c, 0)->i >= 0 && CallerCall(c, 0, &caller, &first) &&
                    ParmIsRef(caller, Arg(c, 0)->i + first));
}

// ---- Output handler -----------------------------------------------------------------

// SetOutHandler([procedure]): a procedure name or reference installs it;
// anything else restores the output procedure remembered.
void BiSetOutHandler(Call& c) {
  Value* p = Arg(c, 0);
  if (p->type == ValueType::String || p->type == ValueType::ProcRef)
    return ReturnBool(c, SetOutputProcedure(c.interp, p));
  ReturnBool(c, RestoreOutputProcedure(c.interp));
}

// ---- Replaced procedures ---------------------------------------------------------------

// ReplaceMacro(name [, replacement]): both Texts naming procedures; a
// replacement that is not a Text counts as absent and removes the last one.
void BiReplaceMacro(Call& c) {
  if (!IsText(Arg(c, 0))) return ReturnBool(c, false);
  std::string name = TextArg(c, 0);
  if (!IsText(Arg(c, 1))) return ReturnBool(c, ReplaceProcedure(c.interp, name.c_str(), nullptr));
  std::string replacement = TextArg(c, 1);
  ReturnBool(c, ReplaceProcedure(c.interp, name.c_str(), replacement.c_str()));
}

// ---- System and host ----------------------------------------------------------------

// run(program [, arguments [, third [, fourth]]]): the host runs the program
// found (code 20) and answers its exit status; -1 when it is not found.
void BiRun(Call& c) {
  std::string program = FindProgram(TextArg(c, 0));
  if (program.empty()) return ReturnInt(c, -1);
  std::string argument = TextArg(c, 1), third = TextArg(c, 2), fourth = TextArg(c, 3);
  RunProgramRecord rec{program.c_str(), argument.c_str(), third.c_str(), fourth.c_str()};
  ReturnInt(c, HostMessage(c.interp, kMsgRunProgram, &rec));
}

// System(command [, parameter [, text]]): a main-menu command for the shell (code 42).
void BiSystem(Call& c) {
  std::string text = TextArg(c, 2);
  SystemRecord rec{IntArg(c, 0, 0), IntArg(c, 1, 0), text.c_str()};
  HostMessage(c.interp, kMsgSystem, &rec);
}

// ExistFile(name [, where]): where 0, 1 and 2 look for the name with the
// default extension of text, Btrieve and DBF files in their directories
// (this host keeps one, the current directory); otherwise the name as given.
void BiExistFile(Call& c) {
  std::string name = TextArg(c, 0);
  if (name.empty()) return ReturnBool(c, false);
  static const char* const kExtensions[] = {".txt", ".dbt", ".dbf"};
  int32_t where = IntArg(c, 1, -1);
  if (where >= 0 && where <= 2 && SplitPath(name).ext.empty()) name += kExtensions[where];
  ReturnBool(c, IsRegularFile(ResolvePath(name)));
}

void BiDelFile(Call& c) {
  std::string name = TextArg(c, 0);
  ReturnBool(c, !name.empty() && unlink(ResolvePath(name).c_str()) == 0);
}

// Menu(array [, title [, footer [, column [, row [, initial]]]]]): -2 without
// asking when there is no Text element to choose.
void BiMenu(Call& c) {
  std::vector<Value> items = ArrayElements(ArrayObject(Arg(c, 0)));
  MenuRecord rec;
  bool any_text = false;
  for (const Value& v : items) {
    if (!IsText(&v)) continue;
    any_text = true;
    rec.width = std::max(rec.width, TextInt(StringLength(v)));
  }
  if (any_text) {
    std::string title = TextArg(c, 1), footer = TextArg(c, 2);
    rec.items = items.data();
    rec.count = static_cast<int32_t>(items.size());
    rec.rows = std::min(rec.count, kMenuMaxRows);
    rec.title = IsText(Arg(c, 1)) ? title.c_str() : nullptr;
    rec.footer = IsText(Arg(c, 2)) ? footer.c_str() : nullptr;
    rec.column = IntArg(c, 3, -1);
    rec.row = IntArg(c, 4, -1);
    rec.initial = IntArg(c, 5, 0);
    HostMessage(c.interp, kMsgMenu, &rec);
  }
  for (Value& v : items) ValueFree(&v);
  ReturnInt(c, rec.result);
}

// InitProgress(total [, title [, text]]): total 1 when absent.
void BiInitProgress(Call& c) {
  std::string title = TextArg(c, 1), text = TextArg(c, 2);
  ProgressRecord rec{IntArg(c, 0, 1), title.c_str(), text.c_str()};
  HostMessage(c.interp, kMsgInitProgress, &rec);
}

void BiUseProgress(Call& c) {
  int32_t count = IntArg(c, 0, 0);
  HostMessage(c.interp, kMsgUseProgress, &count);
}

void BiRemProgress(Call& c) { HostMessage(c.interp, kMsgRemProgress, nullptr); }

// TestEvent([milliseconds]): 0 when absent, -1 not waiting at all.
void BiTestEvent(Call& c) {
  EventRecord rec;
  rec.wait = IntArg(c, 0, 0);
  HostMessage(c.interp, kMsgTestEvent, &rec);
  ReturnInt(c, rec.code);
}

}  // namespace vel::builtins
