// The module "btrieve": objects of `file` and `record` variables, their
// fields as members, the procedures over them and macro transactions.
#include "macrodb/btrieve_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dict/bfile.h"
#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "dict/field_convert.h"
#include "dict/transaction.h"
#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/factory.h"
#include "lang/interp.h"
#include "lang/native.h"
#include "lang/object.h"
#include "lang/value_ops.h"
#include "lang/value_hooks.h"
#include "macrodb/call_args.h"

namespace vel::macrodb {

namespace {

using dict::Bfile;
using dict::DbkContext;
using dict::DbkErrorDetail;
using dict::DbkStruct;

constexpr int kStatusKeyNotFound = 4;
constexpr int kStatusDuplicate = 5;
constexpr int kStatusEnd = 9;
constexpr int kStatusRecordLocked = 84;
constexpr int kStatusFileLocked = 85;

// Field type codes of the dictionary.
enum FieldType : int {
  kInt = 0, kLong, kFloat, kFloatG, kDouble, kDoubleG, kDoubleM, kString, kSnr, kDate, kTime, kShtm, kChr, kUchr,
  kLdMon, kLdMonR, kDoubleR, kLDouble, kNumStr,
};

// What one run of an interpreter has opened: the project's dictionary
// context and those of other dictionaries named by declarations.
struct BtVar;

struct RunState {
  Interp* interp = nullptr;
  // TBFile and TRecHandler objects alive: those the program still held when
  // its values were dropped (without releases) are destroyed with the run.
  std::vector<BtVar*> live_objects;
  DbkContext* project = nullptr;
  std::map<std::string, DbkContext*> others;
  int last_status = 0;
  bool quiet = false;  // looking a description up: statuses are answers, not errors
  bool in_transaction = false;
  bool abort_requested = false;
  int lock_status = 0;  // a lock conflict that ended the transaction's body
  // The macro library of the run: open, or found but not opened.
  std::unique_ptr<dict::BtrvFile> library;
  std::string library_path;
};

std::map<Interp*, RunState*> g_states;
RunState* g_current = nullptr;  // the run whose variables are being made

std::map<ValueType, FileKindHandlers> g_kinds;

RunState* StateOf(Interp* interp) {
  auto it = g_states.find(interp);
  if (it != g_states.end()) return it->second;
  auto* rs = new RunState;
  rs->interp = interp;
  g_states[interp] = rs;
  return rs;
}

RunState* StateOfContext(DbkContext* context) {
  for (auto& [interp, rs] : g_states) {
    if (rs->project == context) return rs;
    for (auto& [path, c] : rs->others)
      if (c == context) return rs;
  }
  return g_current;
}

// ---- Errors of the dictionary library inside a macro run ----

int AskHost(RunState* rs, DbkContext* context, int kind, const DbkErrorDetail& detail) {
  FileConditionRecord record{context, kind, &detail};
  return HostMessage(rs->interp, kMsgFileCondition, &record);
}

// Calls the program's BtrError procedure when there is one; answers its
// result, or -1 when there is none.
int CallBtrError(RunState* rs, int status, int operation, const char* file) {
  lang::Symbol* sym = FindGlobalSymbol(rs->interp, "BtrError");
  if (!sym || sym->kind != lang::SymbolKind::kMacro) return -1;
  Value args[3] = {MakeInteger(status), MakeInteger(operation), MakeString(file ? file : "")};
  Value result;
  bool ok = CallMacroSymbol(rs->interp, sym, args, 3, &result);
  ValueFree(&args[2]);
  int answer = 0;
  if (ok && ConvertValue(&result, ValueType::Integer)) answer = result.i;
  ValueFree(&result);
  return answer;
}

// A record or file still locked inside a macro transaction ends the body at
// once: ProcessTrn aborts the transaction and tries it again as a whole.
int AbortOnLock(RunState* rs, int status) {
  if (!rs->in_transaction || rs->abort_requested) return status;
  if (status != kStatusRecordLocked && status != kStatusFileLocked) return status;
  rs->lock_status = status;
  rs->abort_requested = true;
  StopModule(rs->interp);
  return status;
}

int Handler(DbkContext* context, int kind, const DbkErrorDetail& detail) {
  RunState* rs = StateOfContext(context);
  if (!rs || !rs->interp) return dict::dbkDefaultHandler(context, kind, detail);
  switch (kind) {
    case dict::kDbkBtrieve: {
      int status = detail.value;
      if (rs->quiet || status == kStatusEnd) return status;
      rs->last_status = status;
      int answer = CallBtrError(rs, status, context->error.operation, detail.name);
      switch (answer) {
        case 1:
          rs->last_status = 0;
          return 0;
        case 2:
          return AbortOnLock(rs, AskHost(rs, context, kind, detail));
        case 3: {
          int kept = AskHost(rs, context, kind, detail);
          RaiseError(rs->interp, kErrRuntime, "\x8e\xe8\xa8\xa1\xaa\xa0 Btrieve");  // "Ошибка Btrieve"
          return kept;
        }
        default:
          return AbortOnLock(rs, status);
      }
    }
    case dict::kDbkBusy:
      // Inside a transaction a file still busy ends the operation at once,
      // unless the host was asked to decide.
      if ((context->transaction & dict::kTrnOpen) && !(context->transaction & dict::kTrnHostDecides))
        return detail.value;
      return AskHost(rs, context, kind, detail);
    case dict::kDbkSleep:
      return AskHost(rs, context, kind, detail);
    default:
      if (rs->quiet) return dict::dbkDefaultHandler(context, kind, detail);
      return AskHost(rs, context, kind, detail);
  }
}

// The context of a dictionary path ("" the project's); null when it cannot be opened.
// Without a data directory list the files lie beside the dictionary.
DbkContext* ContextFor(RunState* rs, const std::string& path) {
  std::string dirs = InterpDataDirs(rs->interp);
  if (dirs.empty()) {
    const std::string& dict = path.empty() ? InterpDictionary(rs->interp) : path;
    size_t slash = dict.find_last_of('/');
    dirs = slash == std::string::npos ? "." : dict.substr(0, slash);
  }
  if (path.empty()) {
    if (!rs->project) {
      const std::string& dict = InterpDictionary(rs->interp);
      if (dict.empty()) return nullptr;
      rs->project = dict::dbkLoginDirs(dict.c_str(), Handler, "", true, dirs.c_str(), false);
    }
    return rs->project;
  }
  auto it = rs->others.find(path);
  if (it != rs->others.end()) return it->second;
  DbkContext* c = dict::dbkLoginDirs(path.c_str(), Handler, "", true, dirs.c_str(), false);
  if (c) rs->others[path] = c;
  return c;
}

void CloseContexts(RunState* rs) {
  if (rs->project) dict::dbkLogout(rs->project);
  rs->project = nullptr;
  for (auto& [path, c] : rs->others) dict::dbkLogout(c);
  rs->others.clear();
}

void DestroyVar(BtVar* v);
void DropContainers(BtVar* v);

void ForgetRun(RunState* rs) {
  std::vector<BtVar*> left;
  left.swap(rs->live_objects);
  for (BtVar* v : left) DropContainers(v);
  for (BtVar* v : left) DestroyVar(v);
  CloseContexts(rs);
  auto it = g_states.find(rs->interp);
  if (it != g_states.end() && it->second == rs) g_states.erase(it);
  if (g_current == rs) g_current = nullptr;
  delete rs;
}

// ---- File and record variables ----

struct BtVar {
  VelObject head;
  const lang::FileSymbol* sym = nullptr;
  RunState* rs = nullptr;
  bool record = false;            // a record variable: a buffer of its own
  DbkStruct* desc = nullptr;      // record variables: one reference held
  std::unique_ptr<Bfile> file;    // file variables, once open
  std::vector<uint8_t> own;       // record variables: the record
  std::string path;               // file variables: the path `open` gave
  int open_mode = -2;
  int key = 0;
  bool stream = false;
  uint32_t handle = 0;            // record variables: the StrucInst handle
  std::string name;               // dictionary name of the file or structure
  std::string dict_path;          // "" the project's dictionary
  // Objects of TBFile and TRecHandler: counted references.
  int refs = 0;
  BtVar* window = nullptr;        // the file whose buffer this record lies over
  uint32_t window_offset = 0;
  bool window_ref = false;        // a reference to the window's object is held
  std::vector<struct FieldContainer*> containers;  // field containers made of this object
};

// Records laid over a file's buffer: they drop the window when the file's
// variable goes first.
std::vector<BtVar*> g_windowed;

std::vector<BtVar*> g_records;  // StrucInst handles: index + 1

BtVar* AsVar(VelObject* o);

const char* DeclName(const BtVar* v) { return v->name.c_str(); }

bool EndsWithDbt(const std::string& name) {
  return name.size() > 4 && (name.compare(name.size() - 4, 4, ".dbt") == 0 || name.compare(name.size() - 4, 4, ".DBT") == 0);
}

// Loads the description a declaration names: the name as written, then,
// for a name whose ".dbt" the declaration added or the user wrote, the
// dictionary name without it. Null when none exists.
DbkStruct* LoadDescription(RunState* rs, DbkContext* c, const std::string& name, std::string* found) {
  // Dictionary names are kept upper-cased; a name is tried as written first.
  std::vector<std::string> tries{name};
  if (EndsWithDbt(name)) tries.push_back(name.substr(0, name.size() - 4));
  for (size_t i = 0, n = tries.size(); i < n; ++i) {
    std::string upper = tries[i];
    for (char& ch : upper) ch = static_cast<char>(dict::DictUpper(static_cast<uint8_t>(ch)));
    if (upper != tries[i]) tries.push_back(upper);
  }
  rs->quiet = true;
  DbkStruct* d = nullptr;
  std::string used;
  for (const std::string& t : tries) {
    if ((d = dict::StrucLoad_x(c, t, false)) != nullptr) {
      used = t;
      break;
    }
  }
  rs->quiet = false;
  if (d && found) *found = used;
  return d;
}

DbkContext* ContextOrRaise(Interp* interp, BtVar* v) {
  DbkContext* c = ContextFor(v->rs, v->dict_path);
  if (!c) {
    const std::string& p = v->dict_path.empty() ? InterpDictionary(interp) : v->dict_path;
    RaiseError(interp, kErrDictionaryConnect, p.c_str());
  }
  return c;
}

// Opens the file of a file variable (the record of a record variable) when
// not done yet. With `raise` a failure raises 45, 46 or 47; without it
// answers false.
bool Ensure(Interp* interp, BtVar* v, bool raise) {
  // A record laid over a file's buffer needs the file open.
  if (v->window && !Ensure(interp, v->window, raise)) return false;
  if (v->record ? v->desc != nullptr : v->file != nullptr) return true;
  DbkContext* c = ContextFor(v->rs, v->dict_path);
  if (!c) {
    if (!raise) return false;
    ContextOrRaise(interp, v);
  }
  std::string name;
  DbkStruct* d = LoadDescription(v->rs, c, v->name, &name);
  if (!d) {
    if (raise) RaiseError(interp, kErrNoFileStructure, DeclName(v));
    return false;
  }
  if (v->record) {
    v->desc = d;
    v->own.assign(static_cast<size_t>(std::max(d->record_size, 1)), 0);
    return true;
  }
  // Bfile::Open takes its own reference.
  // A `blob` declaration (mode letter B) opens the variable part as a stream
  // whatever the dictionary entry says.
  bool use_blob = c->use_blob;
  if (v->stream) c->use_blob = true;
  std::unique_ptr<Bfile> f =
      Bfile::Open(c, name, v->open_mode, v->key, v->path.empty() ? nullptr : v->path.c_str());
  c->use_blob = use_blob;
  dict::StrucRelease(d);
  if (!f) {
    if (raise) RaiseError(interp, kErrFileNotOpen, DeclName(v));
    return false;
  }
  v->file = std::move(f);
  return true;
}

const DbkStruct* Desc(const BtVar* v) { return v->record ? v->desc : v->file ? v->file->description() : nullptr; }

uint8_t* Buffer(BtVar* v) {
  if (v->window) return v->window->file ? v->window->file->record() + v->window_offset : nullptr;
  return v->record ? v->own.data() : v->file ? v->file->record() : nullptr;
}

// ---- Fields as values ----

ValueType VelTypeOf(int field_type) {
  switch (field_type) {
    case kInt: case kLong: case kUchr: return ValueType::Integer;
    case kFloat: case kFloatG: case kDouble: case kDoubleG: return ValueType::Double;
    case kDoubleM: case kDoubleR: return ValueType::Money;
    case kLdMon: case kLdMonR: return ValueType::MoneyL;
    case kLDouble: return ValueType::DoubleL;
    case kString: case kSnr: case kNumStr: case kChr: return ValueType::String;
    case kDate: return ValueType::Date;
    case kTime: case kShtm: return ValueType::Time;
    default: return ValueType::Undefined;
  }
}

Value ReadField(const DbkStruct* d, const uint8_t* rec, int index) {
  const dict::DbkField& f = d->fields[index];
  const uint8_t* p = rec + f.offset;
  Value v;
  switch (f.type) {
    case kInt: { int16_t x; std::memcpy(&x, p, 2); return MakeInteger(x); }
    case kLong: { int32_t x; std::memcpy(&x, p, 4); return MakeInteger(x); }
    case kUchr: return MakeInteger(*p);
    case kChr: return MakeString(std::string_view(reinterpret_cast<const char*>(p), *p ? 1 : 0));
    case kFloat: case kFloatG: { float x; std::memcpy(&x, p, 4); return MakeDouble(x); }
    case kDouble: case kDoubleG: { double x; std::memcpy(&x, p, 8); return MakeDouble(x); }
    case kDoubleM: case kDoubleR: { double x; std::memcpy(&x, p, 8); return MakeMoney(x); }
    case kLdMon: case kLdMonR: return MakeMoneyL(ReadExtended(p));
    case kLDouble: return MakeDoubleL(ReadExtended(p));
    case kString: case kSnr: case kNumStr: {
      size_t n = f.size > 0 ? strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(f.size)) : 0;
      return MakeString(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case kDate: v.type = ValueType::Date; std::memcpy(&v.date, p, 4); return v;
    case kTime: case kShtm: v.type = ValueType::Time; std::memcpy(&v.time, p, 4); return v;
    default: return v;
  }
}

// Converts a value to the field's type and stores it; false when it does not convert.
bool WriteField(const DbkStruct* d, uint8_t* rec, int index, const Value* value) {
  const dict::DbkField& f = d->fields[index];
  uint8_t* p = rec + f.offset;
  ValueType target = VelTypeOf(f.type);
  if (target == ValueType::Undefined) return false;
  // A text goes into a date or time field as the record layer converts
  // texts: read as a date (day.month.year, DDMMYY, zeros the empty date) or
  // a time (hours:minutes[:seconds]); a text that is neither converts not.
  if (value->type == ValueType::String && (target == ValueType::Date || target == ValueType::Time)) {
    uint8_t parsed[4];
    std::memcpy(parsed, p, 4);
    std::string_view text = value->s ? value->s : "";
    if (!(target == ValueType::Date ? dict::ParseDateText(text, parsed) : dict::ParseTimeText(text, parsed)))
      return false;
    std::memcpy(p, parsed, 4);
    return true;
  }
  ScopedValue tmp(*value);
  Value* v = &tmp.value;
  if (!ConvertValue(v, target)) return false;
  switch (f.type) {
    case kInt: { auto x = static_cast<int16_t>(v->i); std::memcpy(p, &x, 2); return true; }
    case kLong: std::memcpy(p, &v->i, 4); return true;
    case kUchr: *p = static_cast<uint8_t>(v->i); return true;
    case kChr: *p = v->s && *v->s ? static_cast<uint8_t>(*v->s) : 0; return true;
    case kFloat: case kFloatG: { auto x = static_cast<float>(v->d); std::memcpy(p, &x, 4); return true; }
    case kDouble: case kDoubleG: case kDoubleM: case kDoubleR: std::memcpy(p, &v->d, 8); return true;
    case kLdMon: case kLdMonR: case kLDouble: WriteExtended(p, ExtendedOf(*v)); return true;
    case kString: case kSnr: case kNumStr: {
      if (f.size <= 0) return true;
      size_t size = static_cast<size_t>(f.size);
      std::memset(p, 0, size);
      if (v->s) std::memcpy(p, v->s, std::min(std::strlen(v->s), size - 1));
      return true;
    }
    case kDate: std::memcpy(p, &v->date, 4); return true;
    case kTime: case kShtm: std::memcpy(p, &v->time, 4); return true;
    default: return false;
  }
}

Interp* InterpOf(BtVar* v) { return v->rs ? v->rs->interp : g_current ? g_current->interp : nullptr; }

int FieldByName(BtVar* v, const char* name) {
  Interp* interp = InterpOf(v);
  Ensure(interp, v, true);
  int i = dict::StrucFieldIndex(Desc(v), name);
  if (i < 0) RaiseError(interp, kErrFieldNotFound, name);
  return i;
}

void CheckIndex(BtVar* v, int index) {
  Interp* interp = InterpOf(v);
  Ensure(interp, v, true);
  // Fields are numbered 0 … count - 1; the count itself names no field.
  if (index < 0 || index >= Desc(v)->field_count) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", index);
    RaiseError(interp, kErrBadIndex, text);
  }
}

int VarGetByIndex(VelObject* self, int index, Value* result) {
  BtVar* v = AsVar(self);
  CheckIndex(v, index);
  ValueFree(result);
  *result = ReadField(Desc(v), Buffer(v), index);
  return 0;
}

int VarGetByName(VelObject* self, const char* name, Value* result, int* index) {
  BtVar* v = AsVar(self);
  int i = FieldByName(v, name);
  if (index) *index = i;
  ValueFree(result);
  *result = ReadField(Desc(v), Buffer(v), i);
  return 0;
}

int VarSetByIndex(VelObject* self, int index, const Value* value) {
  BtVar* v = AsVar(self);
  CheckIndex(v, index);
  // A value that does not convert to the field's type is not assigned.
  if (!WriteField(Desc(v), Buffer(v), index, value))
    RaiseError(InterpOf(v), kErrCannotAssign, dict::StrucFieldName(Desc(v), index));
  return 0;
}

int VarSetByName(VelObject* self, const char* name, const Value* value, int* index) {
  BtVar* v = AsVar(self);
  int i = FieldByName(v, name);
  if (index) *index = i;
  return VarSetByIndex(self, i, value);
}

const char* VarClassName(VelObject* self) { return AsVar(self)->record ? "Record" : "File"; }

// The member layout is the description's: the cached field numbers hold
// while the same description is in use.
const void* VarIdentity(VelObject* self) { return Desc(AsVar(self)); }

const ObjectOps kVarOps = {
    sizeof(ObjectOps), nullptr,        nullptr,     VarSetByName, VarSetByIndex, VarGetByName, VarGetByIndex, nullptr,
    nullptr,           nullptr,        nullptr,     VarClassName, VarIdentity,   nullptr,      nullptr,       nullptr,
    nullptr,           nullptr,
};

BtVar* AsVar(VelObject* o) { return reinterpret_cast<BtVar*>(o); }

extern const ObjectOps kObjOps;  // TBFile and TRecHandler objects

BtVar* NewVar(const lang::VarSymbol* variable, bool record) {
  auto* v = new BtVar;
  v->head.ops = &kVarOps;
  v->sym = static_cast<const lang::FileSymbol*>(variable);
  v->rs = g_current;
  v->record = record;
  const lang::FileDecl& d = v->sym->decl;
  v->name = d.name;
  v->dict_path = d.second;
  v->open_mode = d.writable ? 0 : -2;
  v->key = d.has_key ? d.key : 0;
  v->stream = d.blob;
  return v;
}

void DestroyVar(BtVar* v) {
  if (!v) return;
  for (size_t i = 0; i < g_windowed.size();) {
    if (g_windowed[i] == v) {
      g_windowed.erase(g_windowed.begin() + static_cast<long>(i));
      continue;
    }
    if (BtVar* w = g_windowed[i]; w->window == v) {
      // The record keeps a buffer of its own from now on.
      w->window = nullptr;
      if (w->desc) w->own.assign(static_cast<size_t>(std::max(w->desc->record_size, 1)), 0);
    }
    ++i;
  }
  v->file.reset();
  if (v->desc) dict::StrucRelease(v->desc);
  if (v->handle) g_records[v->handle - 1] = nullptr;
  delete v;
}

void MakeFileVar(const lang::VarSymbol* variable, Value* slot) {
  BtVar* v = NewVar(variable, false);
  Value val;
  val.type = ValueType::BtFileInst;
  val.ptr = &v->head;
  *slot = val;
}

void MakeRecordVar(const lang::VarSymbol* variable, Value* slot) {
  BtVar* v = NewVar(variable, true);
  size_t i = 0;
  while (i < g_records.size() && g_records[i]) ++i;
  if (i == g_records.size()) g_records.push_back(nullptr);
  g_records[i] = v;
  v->handle = static_cast<uint32_t>(i + 1);
  Value val;
  val.type = ValueType::StrucInst;
  val.handle = v->handle;
  *slot = val;
}

BtVar* RecordByHandle(uint32_t handle) {
  return handle > 0 && handle <= g_records.size() ? g_records[handle - 1] : nullptr;
}

void DestroyFileValue(Value* v) {
  auto* o = static_cast<VelObject*>(v->ptr);
  if (o && o->ops == &kVarOps) DestroyVar(AsVar(o));
}

void DestroyRecordValue(Value* v) { DestroyVar(RecordByHandle(v->handle)); }

VelObject* RecordObject(const Value* v) {
  BtVar* r = RecordByHandle(v->handle);
  return r ? &r->head : nullptr;
}

void VarNames(const Value* v, const char** first, const char** second) {
  auto* o = static_cast<VelObject*>(v->ptr);
  if (!o || o->ops != &kVarOps) return;
  BtVar* b = AsVar(o);
  *first = b->sym->name.c_str();
  *second = b->sym->decl.name.c_str();
}

// ---- Procedures ----

// The variable behind argument n, or null when it is none of ours.
BtVar* VarArg(Call& call, int n) {
  Value* a;
  if (!GetParm(call, n, &a)) return nullptr;
  VelObject* o = nullptr;
  switch (a->type) {
    case ValueType::BtFileRef:
    case ValueType::BtFileInst:
    case ValueType::StrucRef:
      o = static_cast<VelObject*>(a->ptr);
      break;
    case ValueType::StrucInst:
      o = RecordObject(a);
      break;
    case ValueType::Object:
      o = a->obj;
      // An instance of a macro class derived from TRecHandler or TBFile:
      // its extension object.
      if (o && o->ops != &kObjOps) o = ExtensionObjectOf(o);
      if (o && o->ops != &kObjOps) return nullptr;
      break;
    default:
      return nullptr;
  }
  if (!o || (o->ops != &kVarOps && o->ops != &kObjOps)) return nullptr;
  BtVar* v = AsVar(o);
  if (!v->rs) v->rs = StateOf(call.interp);
  return v;
}

// Forwards a procedure to the handlers of another file kind; true when served.
bool Forward(Call& call, FileProcedure FileKindHandlers::*member) {
  Value* a;
  if (!GetParm(call, 0, &a)) return false;
  ValueType t = a->type;
  auto it = g_kinds.find(t);
  if (it == g_kinds.end()) it = g_kinds.find(static_cast<ValueType>(TypeIndex(t) - 1));
  if (it == g_kinds.end()) return false;
  if (FileProcedure p = it->second.*member) p(call);
  return true;
}

void ReturnInt(Call& call, int32_t i) {
  Value v = MakeInteger(i);
  ReturnValueCopy(call, &v);
}

[[noreturn]] void RaiseStatus(Call& call, int status) {
  RaiseError(call, kErrBtrieve, dict::BtrvStatusText(status));
  __builtin_unreachable();
}

bool TextArg(Call& call, int n, std::string* out) {
  Value* a;
  if (!GetParm(call, n, &a) || a->type != ValueType::String) return false;
  *out = a->s ? a->s : "";
  return true;
}

// The open file of the first argument (opened now when needed); raises when it cannot be.
Bfile* FileArg(Call& call, BtVar** out = nullptr) {
  BtVar* v = VarArg(call, 0);
  if (!v || v->record) RaiseError(call, kErrBadType, "file");
  Ensure(call.interp, v, true);
  if (out) *out = v;
  v->rs->last_status = 0;
  return v->file.get();
}

// Closes an open variable-part stream (marked complete) before the record
// changes; a failure raises 55.
void CloseStream(Call& call, Bfile* f) {
  if (!f->has_stream() || f->stream_mode() == dict::kStreamClosed) return;
  f->StreamSetKind(dict::kStreamComplete);
  int st = f->StreamClose();
  if (st != 0) RaiseError(call, kErrBtrieve, dict::BtrvStatusText(st));
}

int Done(BtVar* v, int status) {
  if (status != 0) v->rs->last_status = status;
  return status;
}

#define FORWARD(member) \
  if (Forward(call, &FileKindHandlers::member)) return

void PrNavigate(Call& call, bool forward) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  CloseStream(call, f);
  int st = Done(v, forward ? f->Next() : f->Previous());
  if (st == 0) return ReturnBool(call, true);
  if (st == kStatusEnd) return ReturnBool(call, false);
  RaiseStatus(call, st);
}

void PrNext(Call& call) { FORWARD(next); PrNavigate(call, true); }
void PrPrev(Call& call) { FORWARD(prev); PrNavigate(call, false); }

void PrGetPos(Call& call) {
  FORWARD(getpos);
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  int st = Done(v, f->GetPosition());
  ReturnInt(call, st == 0 ? static_cast<int32_t>(f->saved_position()) : 0);
}

void PrGetDirect(Call& call) {
  FORWARD(getdirect);
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  int32_t pos = 0;
  IntArg(call, 1, &pos);
  CloseStream(call, f);
  int st = Done(v, f->GetDirect(static_cast<uint32_t>(pos)));
  if (st != 0) RaiseStatus(call, st);
  ReturnBool(call, true);
}

void PrWrite(Call& call, bool insert) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  int32_t length = -1;
  IntArg(call, 1, &length);
  bool strict = BoolArg(call, 2);
  CloseStream(call, f);
  int st = Done(v, insert ? f->Insert(length) : f->Update(length));
  if (st == 0) return ReturnBool(call, true);
  if ((st == kStatusDuplicate || st == kStatusRecordLocked || st == kStatusFileLocked) && !strict)
    return ReturnBool(call, false);
  RaiseStatus(call, st);
}

void PrInsert(Call& call) { FORWARD(insert); PrWrite(call, true); }
void PrUpdate(Call& call) { FORWARD(update); PrWrite(call, false); }

void PrDelete(Call& call) {
  FORWARD(del);
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  bool strict = BoolArg(call, 1);
  int st = Done(v, f->Delete());
  if (st == 0) return ReturnBool(call, true);
  if ((st == kStatusRecordLocked || st == kStatusFileLocked) && !strict) return ReturnBool(call, false);
  RaiseStatus(call, st);
}

void PrSearch(Call& call, int (Bfile::*op)()) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  CloseStream(call, f);
  int st = Done(v, (f->*op)());
  if (st == 0) return ReturnBool(call, true);
  if (st == kStatusKeyNotFound || st == kStatusEnd) return ReturnBool(call, false);
  RaiseStatus(call, st);
}

void PrGetEQ(Call& call) { PrSearch(call, &Bfile::GetEqual); }
void PrGetGE(Call& call) { PrSearch(call, &Bfile::GetGreaterOrEqual); }
void PrGetLE(Call& call) { PrSearch(call, &Bfile::GetLessOrEqual); }
void PrGetGT(Call& call) { PrSearch(call, &Bfile::GetGreater); }
void PrGetLT(Call& call) { PrSearch(call, &Bfile::GetLess); }

void PrRewind(Call& call) {
  FORWARD(rewind);
  FileArg(call)->Rewind();
}

void PrOpen(Call& call) {
  FORWARD(open);
  BtVar* v = VarArg(call, 0);
  if (!v || v->record) return ReturnBool(call, false);
  v->file.reset();
  // The path holds for this opening only: without one the file opens where
  // the dictionary places it.
  std::string path;
  v->path = TextArg(call, 1, &path) ? path : std::string();
  Value* a;
  if (GetParm(call, 2, &a) && a->type == ValueType::Integer) v->open_mode = -1;
  ReturnBool(call, Ensure(call.interp, v, BoolArg(call, 3)));
}

void PrClose(Call& call) {
  FORWARD(close);
  BtVar* v = VarArg(call, 0);
  if (!v || v->record) return ReturnBool(call, false);
  int st = v->file ? v->file->Close() : 0;
  v->file.reset();
  ReturnBool(call, st == 0);
}

// The description of the first argument (a file opened now, a record loaded now).
BtVar* DescArg(Call& call) {
  BtVar* v = VarArg(call, 0);
  if (!v) RaiseError(call, kErrBadType, "file");
  Ensure(call.interp, v, true);
  return v;
}

void PrFldNumber(Call& call) {
  FORWARD(fldnumber);
  ReturnInt(call, Desc(DescArg(call))->field_count);
}

void PrFldIndex(Call& call) {
  FORWARD(fldindex);
  BtVar* v = DescArg(call);
  std::string name;
  TextArg(call, 1, &name);
  // A lookup that may fail: no message, only -1.
  ReturnInt(call, dict::StrucFieldIndex(Desc(v), name));
}

void PrFldName(Call& call) {
  FORWARD(fldname);
  BtVar* v = DescArg(call);
  int32_t i = 0;
  IntArg(call, 1, &i);
  ReturnText(call, dict::StrucFieldName(Desc(v), i));
}

void PrFldOffset(Call& call) {
  BtVar* v = DescArg(call);
  const DbkStruct* d = Desc(v);
  std::string name;
  int32_t i = -1;
  if (TextArg(call, 1, &name)) i = dict::StrucFieldIndex(d, name);
  else IntArg(call, 1, &i);
  ReturnInt(call, i >= 0 && i < d->field_count ? d->fields[i].offset : 0);
}

void PrKeyNum(Call& call) {
  BtVar* v = VarArg(call, 0);
  if (!v || v->record) return ReturnInt(call, 0);
  int previous = v->file ? v->file->key_number() : v->key;
  int32_t k;
  if (IntArg(call, 1, &k)) {
    v->key = k;
    if (v->file) v->file->SetKeyNumber(k);
  }
  ReturnInt(call, previous);
}

void PrCopy(Call& call) {
  FORWARD(copy);
  // A record copied from another kind of file: that kind copies.
  Value* from;
  if (GetParm(call, 1, &from)) {
    auto it = g_kinds.find(from->type);
    if (it == g_kinds.end()) it = g_kinds.find(static_cast<ValueType>(TypeIndex(from->type) - 1));
    if (it != g_kinds.end() && it->second.copy) return it->second.copy(call);
  }
  BtVar* dst = DescArg(call);
  BtVar* src = VarArg(call, 1);
  if (!src) return ReturnBool(call, false);
  Ensure(call.interp, src, true);
  const DbkStruct* dd = Desc(dst);
  const DbkStruct* sd = Desc(src);
  uint8_t* db = Buffer(dst);
  const uint8_t* sb = Buffer(src);
  std::memset(db, 0, static_cast<size_t>(dd->record_size));
  if (dd == sd || std::strcmp(dd->name, sd->name) == 0) {
    std::memcpy(db, sb, static_cast<size_t>(std::min(dd->record_size, sd->record_size)));
    return ReturnBool(call, true);
  }
  for (int i = 0; i < dd->field_count; ++i) {
    int j = dict::StrucFieldIndex(sd, dict::StrucFieldName(dd, i));
    if (j < 0) continue;
    Value v = ReadField(sd, sb, j);
    WriteField(dd, db, i, &v);
    ValueFree(&v);
  }
  ReturnBool(call, true);
}

void PrStatus(Call& call) {
  RunState* rs = StateOf(call.interp);
  if (ParmCount(call) > 0 && ParmIsRef(call, 0)) {
    Value text = MakeString(rs->last_status ? dict::BtrvStatusText(rs->last_status) : "");
    SetParmValue(call, 0, &text);
    ValueFree(&text);
  }
  ReturnInt(call, rs->last_status);
}

void PrCreate(Call& call) {
  FORWARD(create);
  BtVar* v = VarArg(call, 0);
  if (!v) return ReturnBool(call, false);
  DbkContext* c = ContextOrRaise(call.interp, v);
  std::string path;
  bool has_path = TextArg(call, 1, &path);
  std::string name;
  DbkStruct* d = LoadDescription(v->rs, c, v->name, &name);
  int st = d ? dict::dbkCreateFile(c, name, has_path ? path.c_str() : nullptr) : kStatusKeyNotFound;
  if (d) dict::StrucRelease(d);
  if (st != 0 && BoolArg(call, 2)) RaiseError(call, kErrCannotCreateFile, DeclName(v));
  ReturnBool(call, st == 0);
}

// The record count from Stat; -1 when the file cannot be opened or asked.
int32_t RecordCount(Interp* interp, BtVar* v) {
  if (!v || v->record || !Ensure(interp, v, false)) return -1;
  std::vector<uint8_t> stat(dict::kStatResultSize);
  if (v->file->handle()->Stat(stat.data()) != 0) return -1;
  int32_t count;
  std::memcpy(&count, stat.data() + 6, 4);
  return count;
}

void PrNRecords(Call& call) {
  FORWARD(nrecords);
  ReturnInt(call, RecordCount(call.interp, VarArg(call, 0)));
}

void PrFileName(Call& call) {
  FORWARD(filename);
  BtVar* v = VarArg(call, 0);
  if (!v) return ReturnText(call, "");
  ReturnText(call, v->file ? v->file->path() : v->name);
}

void PrGetRecordSize(Call& call) { ReturnInt(call, Desc(DescArg(call))->record_size); }

void PrGetVarSize(Call& call) {
  BtVar* v = VarArg(call, 0);
  ReturnInt(call, v && v->file ? static_cast<int32_t>(v->file->var_length()) : 0);
}

void PrClearRecord(Call& call) {
  FORWARD(clear_record);
  BtVar* v = DescArg(call);
  // The stream's pending bytes live in the record buffer: they are written first.
  if (v->file) CloseStream(call, v->file.get());
  if (v->file) v->file->ClearRecord();
  else std::fill(v->own.begin(), v->own.end(), 0);
}

void PrViewFile(Call& call) {
  FORWARD(view_file);
  BtVar* v = VarArg(call, 0);
  if (!v) return;
  struct {
    const char* dictionary;
    const char* file;
    int flag;
    int kind;
  } record{InterpDictionary(call.interp).c_str(), DeclName(v), BoolArg(call, 1) ? 1 : 0, 0};
  HostMessage(call.interp, kMsgViewFile, &record);
}

// ---- Transactions ----

bool IsLock(int status) { return status == kStatusRecordLocked || status == kStatusFileLocked || status == 78; }

// How one attempt of a transaction ended.
struct Attempt {
  bool committed = false;
  int reason = 0;  // how the body ended: 0 returned, kAbortStop, or an error
  int lock = 0;    // the lock status that ended it, 0 for none
};

// One attempt: Begin, the body, End or Abort, with the host told around it.
Attempt RunAttempt(Call& call, RunState* rs, const lang::Symbol* proc, const std::vector<BtVar*>& files,
                   TransactionRecord* record, bool concurrent) {
  Attempt out;
  if (HostMessage(call.interp, kMsgBeforeTransaction, record) != 0)
    RaiseError(call, kErrTransactionStart, record->procedure);
  DbkContext* c = ContextFor(rs, "");
  if (c) c->transaction = dict::kTrnAbortOnLock | dict::kTrnHostDecides;
  int st = dict::TrnBegin(c, dict::Requester().lock_bias, concurrent);
  if (st != 0) {
    rs->last_status = st;
    if (c) c->transaction = 0;
    HostMessage(call.interp, kMsgAfterTransaction, record);
    out.lock = IsLock(st) ? st : 0;
    return out;
  }
  for (BtVar* v : files)
    if (v->file) v->file->set_in_transaction(true);
  rs->in_transaction = true;
  rs->abort_requested = false;
  rs->lock_status = 0;
  HostMessage(call.interp, kMsgTransactionBegin, record);
  HostMessage(call.interp, kMsgTransactionBody, record);
  Value arg;
  Value* a;
  if (GetParm(call, 0, &a)) ValueCopy(a, &arg);
  Value result;
  CallMacroSymbol(call.interp, proc, &arg, 1, &result, &out.reason);
  ValueFree(&arg);
  // AbortTrn and a lock conflict stop the body as `Exit` would: it only ends.
  bool aborted = rs->abort_requested;
  if (aborted && out.reason == kAbortStop) out.reason = 0;
  bool truth = false;
  if (out.reason == 0 && !aborted) {
    ScopedValue r(result);
    ValueTruth(&r.value, &truth);
  }
  ValueFree(&result);
  out.lock = rs->lock_status;
  if (truth) {
    st = dict::TrnEnd(c);
    out.committed = st == 0;
    if (IsLock(st)) out.lock = st;
  } else {
    dict::TrnAbort(c);
  }
  // The body's own status stays for `status`, not that of End or Abort.
  if (out.lock) rs->last_status = out.lock;
  rs->in_transaction = false;
  rs->abort_requested = false;
  for (BtVar* v : files)
    if (v->file) v->file->set_in_transaction(false);
  HostMessage(call.interp, kMsgTransactionEnd, record);
  HostMessage(call.interp, kMsgAfterTransaction, record);
  return out;
}

// ProcessTrn(argument, procedure, file, …): the procedure (a name or a
// reference) runs with the argument inside a transaction that its true
// result ends and anything else aborts. A transaction that a lock of
// another user ended is tried again as a whole, REPCOUNT times SLEEPTIME
// (plus a random part below RANDOMTIME) ms apart; then the host decides
// (code 56: non-zero gives a new count). An error inside the body is
// passed on after the abort, as is `Exit`.
void RunTransaction(Call& call, bool concurrent) {
  RunState* rs = StateOf(call.interp);
  std::string name;
  Value* a;
  const lang::Symbol* proc = nullptr;
  if (GetParm(call, 1, &a)) {
    if (a->type == ValueType::String && a->s) proc = FindGlobalSymbol(call.interp, a->s), name = a->s;
    else if (a->type == ValueType::ProcRef) proc = static_cast<const lang::Symbol*>(a->proc);
  }
  if (!proc || proc->kind != lang::SymbolKind::kMacro) RaiseError(call, kErrNotProcName, name.c_str());
  if (name.empty()) name = proc->name;
  // Transactions do not nest: the one under way goes on undisturbed.
  if (rs->in_transaction) return ReturnBool(call, false);
  // The files taking part are opened now and marked.
  std::vector<BtVar*> files;
  for (int i = 2; i < ParmCount(call); ++i) {
    BtVar* v = VarArg(call, i);
    if (!v || v->record) continue;
    Ensure(call.interp, v, true);
    files.push_back(v);
  }
  TransactionRecord record{name.c_str(), concurrent ? 1 : 0};
  const dict::RequesterSettings& settings = dict::Requester();
  int attempts = std::max(settings.rep_count, 1);
  Attempt done;
  for (;;) {
    done = RunAttempt(call, rs, proc, files, &record, concurrent);
    if (done.committed || done.reason != 0 || !done.lock) break;
    if (--attempts <= 0) {
      if (HostMessage(call.interp, kMsgLockedAfterRetries, nullptr) == 0) break;
      attempts = std::max(settings.rep_count, 1);
      continue;
    }
    dict::BtrvSleep(settings.sleep_time + (settings.random_time > 0 ? std::rand() % settings.random_time : 0));
  }
  if (done.reason == kAbortStop) StopModule(call.interp);  // `Exit` inside the body
  // An error inside the procedure has been reported; the run does not go on.
  if (done.reason != 0) RaiseError(call, kErrTransaction, name.c_str());
  ReturnBool(call, done.committed);
}

void PrProcessTrn(Call& call) { RunTransaction(call, false); }
void PrProcessConTrn(Call& call) { RunTransaction(call, true); }

// AbortTrn(): ends the transaction's body at once; the transaction is aborted.
void PrAbortTrn(Call& call) {
  RunState* rs = StateOf(call.interp);
  if (!rs->in_transaction) return;
  rs->abort_requested = true;
  StopModule(call.interp);
}

// ---- TBFile and TRecHandler objects, the field container ----

// The container of fields (TRecord): the fields of a file or record object
// as members, by name or by index. It keeps its owner alive.
struct FieldContainer {
  VelObject head;
  int refs = 1;
  BtVar* owner = nullptr;
};

void ReleaseObject(BtVar* v);

FieldContainer* AsFields(VelObject* o) { return reinterpret_cast<FieldContainer*>(o); }
int FieldsAddRef(VelObject* self) { return ++AsFields(self)->refs; }
int FieldsRelease(VelObject* self) {
  FieldContainer* f = AsFields(self);
  int n = --f->refs;
  if (n == 0) {
    std::erase(f->owner->containers, f);
    ReleaseObject(f->owner);
    delete f;
  }
  return n;
}

// At the end of a run: the containers the program still held go with their object.
void DropContainers(BtVar* v) {
  for (FieldContainer* f : v->containers) delete f;
  v->containers.clear();
}
int FieldsSetByName(VelObject* self, const char* name, const Value* value, int* index) {
  return VarSetByName(&AsFields(self)->owner->head, name, value, index);
}
int FieldsSetByIndex(VelObject* self, int index, const Value* value) {
  return VarSetByIndex(&AsFields(self)->owner->head, index, value);
}
int FieldsGetByName(VelObject* self, const char* name, Value* result, int* index) {
  return VarGetByName(&AsFields(self)->owner->head, name, result, index);
}
int FieldsGetByIndex(VelObject* self, int index, Value* result) {
  return VarGetByIndex(&AsFields(self)->owner->head, index, result);
}
// `r.item(1)`: the field of that index (or name).
int FieldsCallByIndex(VelObject* self, int index, Call* call) {
  Value result;
  if (FieldsGetByIndex(self, index, &result) != 0) return -1;
  ReturnValueCopy(*call, &result);
  ValueFree(&result);
  return 0;
}
const char* FieldsClassName(VelObject*) { return "TRecord"; }
const void* FieldsIdentity(VelObject* self) { return Desc(AsFields(self)->owner); }

const ObjectOps kFieldsOps = {
    sizeof(ObjectOps), FieldsAddRef, FieldsRelease, FieldsSetByName, FieldsSetByIndex, FieldsGetByName,
    FieldsGetByIndex,  nullptr,      FieldsCallByIndex, nullptr,     nullptr,          FieldsClassName,
    FieldsIdentity,    nullptr,      nullptr,       nullptr,         nullptr,          nullptr,
};

VelObject* NewFields(BtVar* owner) {
  auto* f = new FieldContainer;
  f->head.ops = &kFieldsOps;
  f->owner = owner;
  ++owner->refs;
  owner->containers.push_back(f);
  return &f->head;
}

// Member codes of TBFile and TRecHandler (the procedures of the same
// meaning serve the methods).
enum Member : int {
  kMFldNumber, kMFldIndex, kMFldName, kMFldOffset, kMRecSize, kMClear, kMNext, kMPrev, kMGetPos, kMGetDirect,
  kMInsert, kMUpdate, kMDelete, kMGetEQ, kMGetGE, kMGetLE, kMGetGT, kMGetLT, kMRewind, kMNRecords, kMVarSize,
  kMPackVarBuff, kMUnPackVarBuff, kMWriteBlob, kMReadBlob, kMFileName, kMItem, kMRec, kMDicName, kMTblName,
  kMKeyNum, kMemberCount,
};

const char* const kMemberNames[kMemberCount] = {
    "fldnumber", "fldindex", "fldname",  "fldoffset", "RecSize",  "Clear",    "next",       "prev",
    "getpos",    "getdirect", "insert",  "update",    "delete",   "getEQ",    "getGE",      "getLE",
    "getGT",     "getLT",    "rewind",   "nrecords",  "VarSize",  "PackVarBuff", "UnPackVarBuff", "WriteBlob",
    "ReadBlob",  "FileName", "item",     "rec",       "DicName",  "TblName",  "KeyNum",
};

bool IsProperty(int m) {
  switch (m) {
    case kMRecSize: case kMNRecords: case kMVarSize: case kMFileName: case kMItem: case kMRec: case kMDicName:
    case kMTblName: case kMKeyNum:
      return true;
    default:
      return false;
  }
}

int MemberOf(const char* name) {
  for (int i = 0; i < kMemberCount; ++i)
    if (strcasecmp(name, kMemberNames[i]) == 0) return i;
  return -1;
}

void PrGetEQ(Call& call);
void PrGetGE(Call& call);
void PrGetLE(Call& call);
void PrGetGT(Call& call);
void PrGetLT(Call& call);
void PrPackVarBuff(Call& call);
void PrUnPackVarBuff(Call& call);
void PrWriteBlob(Call& call);
void PrReadBlob(Call& call);

// The procedure serving a method (argument 0 of a method call is the object).
FileProcedure MethodProcedure(int m) {
  switch (m) {
    case kMFldNumber: return PrFldNumber;
    case kMFldIndex: return PrFldIndex;
    case kMFldName: return PrFldName;
    case kMFldOffset: return PrFldOffset;
    case kMClear: return PrClearRecord;
    case kMNext: return PrNext;
    case kMPrev: return PrPrev;
    case kMGetPos: return PrGetPos;
    case kMGetDirect: return PrGetDirect;
    case kMInsert: return PrInsert;
    case kMUpdate: return PrUpdate;
    case kMDelete: return PrDelete;
    case kMGetEQ: return PrGetEQ;
    case kMGetGE: return PrGetGE;
    case kMGetLE: return PrGetLE;
    case kMGetGT: return PrGetGT;
    case kMGetLT: return PrGetLT;
    case kMRewind: return PrRewind;
    case kMPackVarBuff: return PrPackVarBuff;
    case kMUnPackVarBuff: return PrUnPackVarBuff;
    case kMWriteBlob: return PrWriteBlob;
    case kMReadBlob: return PrReadBlob;
    default: return nullptr;
  }
}

Interp* ObjInterp(BtVar* v) { return v->rs ? v->rs->interp : nullptr; }

int GetProperty(BtVar* v, int m, Value* result) {
  Interp* interp = ObjInterp(v);
  ValueFree(result);
  switch (m) {
    case kMRecSize:
      Ensure(interp, v, true);
      *result = MakeInteger(Desc(v)->record_size);
      return 0;
    case kMNRecords: *result = MakeInteger(RecordCount(interp, v)); return 0;
    case kMVarSize: *result = MakeInteger(v->file ? static_cast<int32_t>(v->file->var_length()) : 0); return 0;
    case kMFileName: *result = MakeString(v->file ? v->file->path() : v->name); return 0;
    case kMDicName: *result = MakeString(v->dict_path.empty() ? InterpDictionary(interp) : v->dict_path); return 0;
    case kMTblName: *result = MakeString(v->name); return 0;
    case kMKeyNum: *result = MakeInteger(v->file ? v->file->key_number() : v->key); return 0;
    case kMItem:
    case kMRec:
      Ensure(interp, v, true);
      *result = AdoptObjectValue(NewFields(v));
      return 0;
    default: return -1;
  }
}

int ObjAddRef(VelObject* self) { return ++AsVar(self)->refs; }

void ReleaseObject(BtVar* v) {
  if (--v->refs > 0) return;
  if (v->rs) std::erase(v->rs->live_objects, v);
  BtVar* window = v->window_ref ? v->window : nullptr;
  DestroyVar(v);
  if (window) ReleaseObject(window);
}

int ObjRelease(VelObject* self) {
  BtVar* v = AsVar(self);
  int n = v->refs - 1;
  ReleaseObject(v);
  return n;
}

int ObjGetByIndex(VelObject* self, int index, Value* result) {
  if (index < 0 || index >= kMemberCount || !IsProperty(index)) return -1;
  return GetProperty(AsVar(self), index, result);
}

int ObjGetByName(VelObject* self, const char* name, Value* result, int* index) {
  int m = MemberOf(name);
  if (m < 0) return -1;
  *index = m;
  if (!IsProperty(m)) return 1;
  return GetProperty(AsVar(self), m, result);
}

int ObjSetByIndex(VelObject* self, int index, const Value* value) {
  if (index != kMKeyNum) return -1;
  BtVar* v = AsVar(self);
  ScopedValue k(*value);
  if (!ConvertValue(&k.value, ValueType::Integer)) return -1;
  v->key = k.value.i;
  if (v->file) v->file->SetKeyNumber(k.value.i);
  return 0;
}

int ObjSetByName(VelObject* self, const char* name, const Value* value, int* index) {
  int m = MemberOf(name);
  if (m < 0) return -1;
  *index = m;
  if (!IsProperty(m)) return 1;
  return ObjSetByIndex(self, m, value);
}

int ObjCallByIndex(VelObject* self, int index, Call* call);

int ObjCallByName(VelObject* self, const char* name, int* index, Call* call) {
  int m = MemberOf(name);
  if (m < 0) return -1;
  *index = m;
  return ObjCallByIndex(self, m, call);
}

const char* ObjClassName(VelObject* self) { return AsVar(self)->record ? "TRecHandler" : "TBFile"; }
const void* ObjIdentity(VelObject* self) { return AsVar(self)->record ? &kMemberNames[1] : &kMemberNames[0]; }
int ObjMemberNumber(VelObject*, const char* name) { return MemberOf(name); }
int ObjMemberKind(VelObject*, int number, int* index) {
  if (number < 0 || number >= kMemberCount) return -1;
  *index = number;
  return IsProperty(number) ? 1 : 0;
}

// ---- Creating the objects ----

BtVar* NewObject(Interp* interp, bool record) {
  auto* v = new BtVar;
  v->head.ops = &kObjOps;
  v->rs = StateOf(interp);
  v->record = record;
  v->refs = 1;
  v->rs->live_objects.push_back(v);
  return v;
}

std::string TextAt(Call& call, int n) {
  std::string t;
  TextArg(call, n, &t);
  return t;
}

// TBFile(name, mode letters, key number, path, dictionary), the arguments
// from `first` on.
void InitFile(Call& call, BtVar* v, int first) {
  v->name = TextAt(call, first);
  if (v->name.find('.') == std::string::npos && v->name.size() < 22) v->name += ".dbt";
  std::string mode = TextAt(call, first + 1);
  bool create = false, always = false;
  v->open_mode = 0;
  for (size_t i = 0; i < mode.size(); ++i) {
    switch (mode[i]) {
      case 'W': case 'w': v->open_mode = 0; break;
      case 'R': case 'r': v->open_mode = -2; break;
      case 'E': case 'e': v->open_mode = -4; break;
      case 'A': case 'a': v->open_mode = -1; break;
      case 'B': case 'b': v->stream = true; break;
      case 'C': case 'c':
        create = true;
        if (i + 1 < mode.size() && mode[i + 1] == '+') always = true, ++i;
        break;
      default: break;
    }
  }
  int32_t key = 0;
  if (IntArg(call, first + 2, &key)) v->key = key;
  v->path = TextAt(call, first + 3);
  v->dict_path = TextAt(call, first + 4);
  DbkContext* c = ContextOrRaise(call.interp, v);
  std::string name;
  DbkStruct* d = LoadDescription(v->rs, c, v->name, &name);
  if (!d) RaiseError(call, kErrNoFileStructure, DeclName(v));
  dict::StrucRelease(d);
  // "C" creates a missing file only; "C+" makes it anew in any case.
  if (create && (always || !Ensure(call.interp, v, false))) {
    v->rs->quiet = true;
    int st = dict::dbkCreateFile(c, name, v->path.empty() ? nullptr : v->path.c_str());
    v->rs->quiet = false;
    if (st != 0) RaiseError(call, kErrCannotCreateFile, DeclName(v));
  }
  Ensure(call.interp, v, true);
}

// Lays record `v` over the buffer of the open file `file` at index × record
// size + offset, counted from the start of the variable part, or of the
// record when the flag (argument n + 2) is true; error 50 when it does not fit.
void PlaceRecord(Call& call, BtVar* v, BtVar* file, int n) {
  int32_t index = 0, offset = 0;
  IntArg(call, n, &index);
  IntArg(call, n + 1, &offset);
  bool from_start = BoolArg(call, n + 2);
  int64_t at = int64_t(index) * v->desc->record_size + offset +
               (from_start ? 0 : int64_t(file->file->fixed_length()));
  if (index < 0 || at < 0 || at + v->desc->record_size > int64_t(file->file->record_capacity()))
    RaiseError(call, kErrOutsideRecord, DeclName(v));
  if (v->window_ref) ReleaseObject(v->window);
  v->window_ref = false;
  if (!v->window) g_windowed.push_back(v);
  v->window = file;
  v->window_offset = static_cast<uint32_t>(at);
}

// SetRecordAddr(file, record, index, offset, from-start flag).
void PrSetRecordAddr(Call& call) {
  BtVar* file;
  FileArg(call, &file);
  BtVar* rec = VarArg(call, 1);
  if (!rec || !rec->record) return ReturnBool(call, false);
  Ensure(call.interp, rec, true);
  PlaceRecord(call, rec, file, 2);
  if (file->refs > 0 && rec->refs > 0) {
    ++file->refs;
    rec->window_ref = true;
  }
  ReturnBool(call, true);
}

// setbuff(file, record): the record becomes the file's record buffer, from
// the start of the record.
void PrSetBuff(Call& call) {
  BtVar* file;
  FileArg(call, &file);
  BtVar* rec = VarArg(call, 1);
  if (!rec || !rec->record) return ReturnBool(call, false);
  Ensure(call.interp, rec, true);
  if (rec->desc->record_size > int(file->file->record_capacity())) RaiseError(call, kErrOutsideRecord, DeclName(rec));
  if (rec->window_ref) ReleaseObject(rec->window);
  rec->window_ref = false;
  if (!rec->window) g_windowed.push_back(rec);
  rec->window = file;
  rec->window_offset = 0;
  if (file->refs > 0 && rec->refs > 0) {
    ++file->refs;
    rec->window_ref = true;
  }
  std::vector<uint8_t>().swap(rec->own);
  ReturnBool(call, true);
}

// PackVarBuff / UnPackVarBuff(file, length): the variable part of that
// length (default the current one) packed or expanded in place.
void PrPackVar(Call& call, bool pack) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  int32_t length;
  if (IntArg(call, 1, &length)) {
    if (length < 0) return ReturnInt(call, -1);
    f->SetVarLength(static_cast<uint32_t>(length));
  }
  ReturnInt(call, pack ? f->PackVarPart() : f->UnpackVarPart());
}

void PrPackVarBuff(Call& call) { PrPackVar(call, true); }
void PrUnPackVarBuff(Call& call) { PrPackVar(call, false); }

// clone(file, path, error flag): a new empty file with the open file's own
// specification at the path (".dbt" added to a name without extension; a
// bare name lies beside the file), and the variable reopened on it. An
// existing file at the path is left alone (the clone fails).
void PrClone(Call& call) {
  FORWARD(clone);
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  std::string path;
  bool ok = TextArg(call, 1, &path) && !path.empty();
  if (ok) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.find('.') == std::string::npos) path += ".dbt";
    if (slash == std::string::npos) {
      size_t dir = f->path().find_last_of('/');
      if (dir != std::string::npos) path = f->path().substr(0, dir + 1) + path;
    }
    std::vector<uint8_t> stat(dict::kStatResultSize);
    ok = f->handle()->Stat(stat.data()) == 0 &&
         dict::BtrvFile::Create(path, stat.data(), static_cast<uint32_t>(stat.size()), -1) == 0;
  }
  if (ok) {
    DbkContext* c = ContextOrRaise(call.interp, v);
    std::string name;
    DbkStruct* d = LoadDescription(v->rs, c, v->name, &name);
    std::unique_ptr<Bfile> reopened = d ? Bfile::Open(c, name, v->open_mode, v->key, path.c_str()) : nullptr;
    if (d) dict::StrucRelease(d);
    ok = reopened != nullptr;
    if (ok) {
      v->file = std::move(reopened);
      v->path = path;
    }
  }
  if (!ok && BoolArg(call, 2)) RaiseError(call, kErrCannotCreateFile, DeclName(v));
  ReturnBool(call, ok);
}

// ---- Values in the variable-part stream ----

// Opens the stream in `mode` when it is closed; a failure raises 55.
void OpenStream(Call& call, Bfile* f, int mode) {
  if (!f->has_stream()) RaiseError(call, kErrBtrieve, dict::BtrvStatusText(dict::kStatusBadParameter));
  if (f->stream_mode() != dict::kStreamClosed) return;
  int st = f->StreamOpen(mode);
  if (st != 0) RaiseError(call, kErrBtrieve, dict::BtrvStatusText(st));
}

// WriteBlob(file, value): the type byte, then the payload.
void PrWriteBlob(Call& call) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  Value* a;
  if (!GetParm(call, 1, &a)) return ReturnBool(call, false);
  OpenStream(call, f, dict::kStreamWrite);
  std::vector<uint8_t> out{static_cast<uint8_t>(TypeIndex(a->type))};
  auto raw = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  switch (a->type) {
    case ValueType::Integer: case ValueType::Date: case ValueType::Time: raw(&a->bits, 4); break;
    case ValueType::Money: case ValueType::Double: case ValueType::DateTime: raw(&a->bits, 8); break;
    case ValueType::MoneyL: case ValueType::DoubleL: {
      uint8_t x[10];
      WriteExtended(x, ExtendedOf(*a));
      raw(x, 10);
      break;
    }
    case ValueType::Bool: out.push_back(a->b ? 1 : 0); break;
    case ValueType::String: {
      size_t n = a->s ? std::strlen(a->s) : 0;
      if (n > 0xFFFE) n = 0xFFFE;
      auto length = static_cast<uint16_t>(n + 1);
      raw(&length, 2);
      if (n) raw(a->s, n);
      out.push_back(0);
      break;
    }
    default: break;
  }
  if (f->StreamWrite(out.data(), static_cast<uint32_t>(out.size())) != out.size())
    RaiseError(call, kErrBtrieve, dict::BtrvStatusText(dict::LastStatus()));
  ReturnBool(call, true);
}

// ReadBlob(file, variable): the next value into the variable; false at the
// end of the stream. Texts over 1024 bytes keep their first 1023.
void PrReadBlob(Call& call) {
  BtVar* v;
  Bfile* f = FileArg(call, &v);
  OpenStream(call, f, dict::kStreamRead);
  uint8_t type;
  if (f->StreamRead(&type, 1) != 1) return ReturnBool(call, false);
  auto need = [&](void* p, uint32_t n) {
    if (f->StreamRead(p, n) != n) RaiseError(call, kErrBtrieve, dict::BtrvStatusText(kStatusEnd));
  };
  Value value;
  auto t = static_cast<ValueType>(type);
  switch (t) {
    case ValueType::Integer: case ValueType::Date: case ValueType::Time:
      value.type = t;
      need(&value.bits, 4);
      break;
    case ValueType::Money: case ValueType::Double: case ValueType::DateTime:
      value.type = t;
      need(&value.bits, 8);
      break;
    case ValueType::MoneyL: case ValueType::DoubleL: {
      uint8_t x[10];
      need(x, 10);
      value = t == ValueType::MoneyL ? MakeMoneyL(ReadExtended(x)) : MakeDoubleL(ReadExtended(x));
      break;
    }
    case ValueType::Bool: {
      uint8_t b;
      need(&b, 1);
      value = MakeBool(b != 0);
      break;
    }
    case ValueType::String: {
      uint16_t length;
      need(&length, 2);
      std::string text(length, '\0');
      if (length) need(text.data(), length);
      text.resize(std::min<size_t>(strnlen(text.c_str(), text.size()), 1023));
      value = MakeString(text);
      break;
    }
    default: break;
  }
  SetParmValue(call, 1, &value);
  ValueFree(&value);
  ReturnBool(call, true);
}

// TRecHandler(name, dictionary, file object, index, offset, from-start flag).
void InitRecord(Call& call, BtVar* v, int first) {
  v->name = TextAt(call, first);
  if (v->name.find('.') == std::string::npos && v->name.size() < 22) v->name += ".dbt";
  v->dict_path = TextAt(call, first + 1);
  Ensure(call.interp, v, true);
  BtVar* file = VarArg(call, first + 2);
  if (!file || file->record) return;
  Ensure(call.interp, file, true);
  PlaceRecord(call, v, file, first + 3);
  if (file->refs > 0) {
    ++file->refs;
    v->window_ref = true;
  }
}

int ObjCallByIndex(VelObject* self, int index, Call* call) {
  BtVar* v = AsVar(self);
  if (index == -3) {
    // GenObject: the arguments after the class name.
    if (v->record) InitRecord(*call, v, 1);
    else InitFile(*call, v, 1);
    return 0;
  }
  if (index < 0 || index >= kMemberCount) return -1;
  if (IsProperty(index)) {
    // A property read as a call: `f.item(2)` gives that field.
    Value result;
    if (GetProperty(v, index, &result) != 0) return -1;
    Value* a;
    if ((index == kMItem || index == kMRec) && ParmCount(*call) > 1 && GetParm(*call, 1, &a)) {
      VelObject* fields = result.obj;
      Value field;
      int r;
      if (a->type == ValueType::String) {
        int unused;
        r = FieldsGetByName(fields, a->s ? a->s : "", &field, &unused);
      } else {
        ScopedValue n(*a);
        r = ConvertValue(&n.value, ValueType::Integer) ? FieldsGetByIndex(fields, n.value.i, &field) : -1;
      }
      ValueFree(&result);
      if (r != 0) return -1;
      result = field;
    }
    ReturnValueCopy(*call, &result);
    ValueFree(&result);
    return 0;
  }
  FileProcedure p = MethodProcedure(index);
  if (!p) return -1;
  p(*call);
  return 0;
}

const ObjectOps kObjOps = {
    sizeof(ObjectOps), ObjAddRef,       ObjRelease,     ObjSetByName, ObjSetByIndex, ObjGetByName,
    ObjGetByIndex,     ObjCallByName,   ObjCallByIndex, nullptr,      nullptr,       ObjClassName,
    ObjIdentity,       nullptr,         ObjMemberNumber, ObjMemberKind, nullptr,     nullptr,
};

void PrTBFile(Call& call) {
  BtVar* v = NewObject(call.interp, false);
  ScopedValue held;  // the creation reference: dropped when the opening raises
  held.value = AdoptObjectValue(&v->head);
  InitFile(call, v, 0);
  ReturnValueCopy(call, &held.value);
}

void PrTRecHandler(Call& call) {
  BtVar* v = NewObject(call.interp, true);
  ScopedValue held;
  held.value = AdoptObjectValue(&v->head);
  InitRecord(call, v, 0);
  ReturnValueCopy(call, &held.value);
}

// GenObject("TBFile", …) and GenObject("TRecHandler", …).
VelObject* CreateByName(void* interp, const char* name) {
  if (strcasecmp(name, "TBFile") == 0) return &NewObject(static_cast<Interp*>(interp), false)->head;
  if (strcasecmp(name, "TRecHandler") == 0) return &NewObject(static_cast<Interp*>(interp), true)->head;
  return nullptr;
}

// The two classes as bases of macro classes. Every member code is a
// property number, so that the fields of a derived class, numbered after
// them, never stand for a member; the methods have no slots of their own
// (they are reached by name through the extension object).
int DescribedMember(const char* name, int* number) {
  int m = MemberOf(name);
  if (m < 0) return -1;
  if (number) *number = m;
  return IsProperty(m) ? 1 : 0;
}
int DescribedProperties() { return kMemberCount; }
int DescribedMethods() { return 0; }
int Derivable() { return 1; }
const char* FileClassName(const SelfInfoRecord*, void*, int, int) { return "TBFile"; }
const char* RecordClassName(const SelfInfoRecord*, void*, int, int) { return "TRecHandler"; }

const SelfInfoRecord kFileInfo = {sizeof(SelfInfoRecord), DescribedMember, DescribedProperties, DescribedMethods,
                                  Derivable,              nullptr,         FileClassName};
const SelfInfoRecord kRecordInfo = {sizeof(SelfInfoRecord), DescribedMember, DescribedProperties, DescribedMethods,
                                    Derivable,              nullptr,         RecordClassName};

const void* DescribeClass(void*, const char* name) {
  if (strcasecmp(name, "TBFile") == 0) return &kFileInfo;
  if (strcasecmp(name, "TRecHandler") == 0) return &kRecordInfo;
  return nullptr;
}

// A procedure whose first argument is an instance of a macro class derived
// from TRecHandler or TBFile goes to the instance's own member of the
// procedure's member code (a method, or a field read) when its class has
// one; otherwise, and while that very member runs on that instance (its
// way to the native behaviour), the native handler serves it on the
// extension object. True when the member served it.
bool ForwardToDerived(Call& call, int member) {
  Value* a;
  if (!GetParm(call, 0, &a) || a->type != ValueType::Object || !a->obj) return false;
  VelObject* o = a->obj;
  if (o->ops == &kObjOps || !HasExtendedOps(o) || !o->ops->memberNumber) return false;
  VelObject* ext = ExtensionObjectOf(o);
  if (!ext || ext->ops != &kObjOps) return false;
  const char* name = kMemberNames[member];
  if (o->ops->memberNumber(o, name) < 0) return false;
  if (MethodRunning(call, o, name)) return false;
  // The instance sees a method call: itself as argument 0, the procedure's
  // further arguments after it.
  ScopedValue held(*a);  // the instance stays while its member runs
  Value result;
  int index = -1;
  int r = o->ops->getPropByName ? o->ops->getPropByName(o, name, &result, &index) : -1;
  if (r == 0) {
    ReturnValueCopy(call, &result);
    ValueFree(&result);
    return true;
  }
  ValueFree(&result);
  if (r == 1 && o->ops->callByIndex && o->ops->callByIndex(o, index, &call) >= 0) return true;
  RaiseError(call, kErrMethodCall, name);
  return true;
}

// The procedures that have a member code: their entry forwards first.
struct CodedProcedure {
  const char* name;
  ValueType result;
  int member;
  FileProcedure handler;
};

void PrCoded(Call& call) {
  const auto* p = static_cast<const CodedProcedure*>(NativeData(call));
  if (!ForwardToDerived(call, p->member)) p->handler(call);
}

// ---- The macro library ----

// btrmac.ddf: macro modules kept in a record file, read-only under the
// owner name 3909, key 0 (name, part). Records:
//   OFFSET SIZE  MEANING
//   0      25    module name, upper case, zero-padded
//   25     2     part number, from 1
//   27     2     length of the text in this record (signed)
//   29     4     CRC-32 of the text
//   39     1     flags: 0x10 = not module text
//   41     …     the text
constexpr const char* kLibraryName = "btrmac.ddf";
constexpr const char* kLibraryOwner = "3909";
constexpr uint32_t kLibraryVarLength = 4096;
constexpr uint32_t kLibraryNameSize = 25;
constexpr uint32_t kLibraryTextOffset = 41;
constexpr uint8_t kLibraryNotText = 0x10;

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The library along the macro directories, opened for the run; a library
// found but not opened is remembered (imports then fail with error 30).
void OpenLibrary(RunState* rs) {
  rs->library.reset();
  rs->library_path = InterpFindModule(rs->interp, kLibraryName);
  if (rs->library_path.empty()) return;
  dict::LastCall before = dict::SaveLastCall();
  std::unique_ptr<dict::BtrvFile> f;
  if (dict::BtrvFile::OpenByStat(&f, rs->library_path, -2, 0, false, kLibraryVarLength, kLibraryOwner) == 0 &&
      f->fixed_length() >= kLibraryTextOffset)
    rs->library = std::move(f);
  dict::RestoreLastCall(before);
}

// A module's text from the library: its parts in order, the records that
// are not text skipped; 0 when the library does not hold it, -31 when a
// part's text does not match its CRC-32, -30 when the library is not open.
int LibrarySource(Interp* interp, const std::string& module, std::string* file_name, std::string* text, void*) {
  RunState* rs = StateOf(interp);
  if (rs->library_path.empty()) return 0;
  if (!rs->library) {
    *file_name = rs->library_path;
    return -kErrCannotOpenMacroFile;
  }
  // The name part of the module's file name, upper case.
  std::string name = module.substr(module.find_last_of("/\\") == std::string::npos ? 0 : module.find_last_of("/\\") + 1);
  if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (char& ch : name) ch = static_cast<char>(dict::DictUpper(static_cast<uint8_t>(ch)));
  if (name.empty() || name.size() >= kLibraryNameSize) return 0;
  dict::BtrvFile* f = rs->library.get();
  dict::LastCall before = dict::SaveLastCall();
  std::memset(f->key(), 0, f->key_length());
  std::memcpy(f->key(), name.data(), name.size());
  int16_t first = 1;
  if (f->key_length() >= kLibraryNameSize + 2) std::memcpy(f->key() + kLibraryNameSize, &first, 2);
  f->set_key_number(0);
  int answer = 0;
  for (int st = f->Read(engine::kOpGetEqual); st == 0; st = f->Read(engine::kOpGetNext)) {
    const uint8_t* rec = f->record();
    uint32_t length = f->data_length();
    if (strnlen(reinterpret_cast<const char*>(rec), kLibraryNameSize) != name.size() ||
        std::memcmp(rec, name.data(), name.size()) != 0)
      break;
    answer = 1;
    if (rec[39] & kLibraryNotText) continue;
    int16_t size;
    uint32_t crc;
    std::memcpy(&size, rec + 27, 2);
    std::memcpy(&crc, rec + 29, 4);
    uint32_t n = size > 0 ? static_cast<uint32_t>(size) : 0;
    if (kLibraryTextOffset + n > length || Crc32(rec + kLibraryTextOffset, n) != crc) {
      answer = -kErrMacroFileRead;
      break;
    }
    text->append(reinterpret_cast<const char*>(rec + kLibraryTextOffset), n);
  }
  dict::RestoreLastCall(before);
  if (answer < 0) *file_name = name;
  else if (answer > 0) *file_name = module.find('.') == std::string::npos ? module + ".mac" : module;
  return answer;
}

// ---- Registration ----

void Register(Interp* interp) {
  RunState* rs = StateOf(interp);
  g_current = rs;
  InterpSetVariableFactory(interp, lang::SymbolKind::kBtrFile, MakeFileVar);
  InterpSetVariableFactory(interp, lang::SymbolKind::kRecord, MakeRecordVar);
  OpenLibrary(rs);
  InterpSetModuleSource(interp, LibrarySource, nullptr);
  // In the order of registration, with the member code a derived class's
  // member may take the procedure over with (-1: none).
  static const CodedProcedure kProcedures[] = {
      {"next", ValueType::Bool, kMNext, PrNext},
      {"prev", ValueType::Bool, kMPrev, PrPrev},
      {"getpos", ValueType::Integer, kMGetPos, PrGetPos},
      {"getdirect", ValueType::Bool, kMGetDirect, PrGetDirect},
      {"insert", ValueType::Bool, kMInsert, PrInsert},
      {"update", ValueType::Bool, kMUpdate, PrUpdate},
      {"delete", ValueType::Bool, kMDelete, PrDelete},
      {"getEQ", ValueType::Bool, kMGetEQ, PrGetEQ},
      {"getGE", ValueType::Bool, kMGetGE, PrGetGE},
      {"getLE", ValueType::Bool, kMGetLE, PrGetLE},
      {"getGT", ValueType::Bool, kMGetGT, PrGetGT},
      {"getLT", ValueType::Bool, kMGetLT, PrGetLT},
      {"rewind", ValueType::Undefined, kMRewind, PrRewind},
      {"open", ValueType::Bool, -1, PrOpen},
      {"close", ValueType::Bool, -1, PrClose},
      {"fldnumber", ValueType::Integer, kMFldNumber, PrFldNumber},
      {"fldindex", ValueType::Integer, kMFldIndex, PrFldIndex},
      {"fldname", ValueType::String, kMFldName, PrFldName},
      {"fldoffset", ValueType::Integer, kMFldOffset, PrFldOffset},
      {"setbuff", ValueType::Bool, -1, PrSetBuff},
      {"keynum", ValueType::Integer, kMKeyNum, PrKeyNum},
      {"copy", ValueType::Bool, -1, PrCopy},
      {"clone", ValueType::Bool, -1, PrClone},
      {"status", ValueType::Integer, -1, PrStatus},
      {"create", ValueType::Bool, -1, PrCreate},
      {"nrecords", ValueType::Integer, kMNRecords, PrNRecords},
      {"filename", ValueType::String, kMFileName, PrFileName},
      {"SetRecordAddr", ValueType::Bool, -1, PrSetRecordAddr},
      {"GetRecordSize", ValueType::Integer, kMRecSize, PrGetRecordSize},
      {"GetVarSize", ValueType::Integer, kMVarSize, PrGetVarSize},
      {"ClearRecord", ValueType::Undefined, kMClear, PrClearRecord},
      {"ProcessTrn", ValueType::Bool, -1, PrProcessTrn},
      {"AbortTrn", ValueType::Bool, -1, PrAbortTrn},
      {"ViewFile", ValueType::Integer, -1, PrViewFile},
      {"PackVarBuff", ValueType::Integer, kMPackVarBuff, PrPackVarBuff},
      {"UnPackVarBuff", ValueType::Integer, kMUnPackVarBuff, PrUnPackVarBuff},
      {"WriteBlob", ValueType::Bool, kMWriteBlob, PrWriteBlob},
      {"ReadBlob", ValueType::Bool, kMReadBlob, PrReadBlob},
      {"TBFile", ValueType::Object, -1, PrTBFile},
      {"TRecHandler", ValueType::Object, -1, PrTRecHandler},
      {"ProcessConTrn", ValueType::Bool, -1, PrProcessConTrn},
  };
  for (const CodedProcedure& e : kProcedures) {
    if (e.member >= 0) AddNativeBuiltin(interp, e.result, e.name, PrCoded, const_cast<CodedProcedure*>(&e));
    else AddBuiltin(interp, e.result, e.name, e.handler);
  }
  ObjectFactory factory;
  factory.create = CreateByName;
  factory.self_info = DescribeClass;
  factory.data = interp;
  AddObjectFactory(interp, factory);
  // The contexts of a run close once its variables (and so their files) are gone.
  // The run's state goes with them: the next run of this interpreter (or a
  // new interpreter at the same address) starts from a fresh one.
  InterpWhenModulesGone(interp, [](void* data) { ForgetRun(static_cast<RunState*>(data)); }, rs);
}

}  // namespace

void RegisterFileKind(ValueType ref_type, const FileKindHandlers& handlers) { g_kinds[ref_type] = handlers; }

bool BtrieveReadField(Call& call, int n, const std::string& name, Value* out) {
  BtVar* v = VarArg(call, n);
  if (!v) return false;
  Ensure(call.interp, v, true);
  const DbkStruct* d = Desc(v);
  int i = d ? dict::StrucFieldIndex(d, name) : -1;
  if (i < 0) return false;
  *out = ReadField(d, Buffer(v), i);
  return true;
}

bool BtrieveWriteField(Call& call, int n, const std::string& name, const Value* value) {
  BtVar* v = VarArg(call, n);
  if (!v) return false;
  Ensure(call.interp, v, true);
  const DbkStruct* d = Desc(v);
  int i = d ? dict::StrucFieldIndex(d, name) : -1;
  return i >= 0 && WriteField(d, Buffer(v), i, value);
}

bool DictionaryFields(Interp* interp, const std::string& name, std::vector<DictFieldInfo>* out) {
  RunState* rs = StateOf(interp);
  DbkContext* c = ContextFor(rs, "");
  if (!c) return false;
  DbkStruct* d = LoadDescription(rs, c, name, nullptr);
  if (!d) return false;
  out->clear();
  for (int i = 0; i < d->field_count; ++i) {
    const dict::DbkField& f = d->fields[i];
    out->push_back({dict::StrucFieldName(d, i), f.type, f.size, f.point});
  }
  dict::StrucRelease(d);
  return true;
}

void EnableBtrieveModule(Interp* interp) {
  static bool hooks_installed = false;
  if (!hooks_installed) {
    hooks_installed = true;
    HandleHooks file_inst;
    file_inst.destroy = DestroyFileValue;
    SetHandleHooks(ValueType::BtFileInst, file_inst);
    HandleHooks file_ref;
    file_ref.names = VarNames;
    SetHandleHooks(ValueType::BtFileRef, file_ref);
    HandleHooks rec_inst;
    rec_inst.destroy = DestroyRecordValue;
    rec_inst.object = RecordObject;
    SetHandleHooks(ValueType::StrucInst, rec_inst);
    SetHandleHooks(ValueType::StrucRef, file_ref);
  }
  InterpAddLibrary(interp, Register);
  EnableFileKinds(interp);
}

}  // namespace vel::macrodb
