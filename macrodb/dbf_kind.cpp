// dBASE and text file variables of macros: `file f("name") dbf` and
// `file t("name") txt N` declarations get an object over the dBASE engine or
// a text file, opened on first use, and the procedures of the module serve
// them through RegisterFileKind. Fields are members by name or index.
#include <strings.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "dbf/dbf_file.h"
#include "dbf/text_file.h"
#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/interp.h"
#include "lang/native.h"
#include "lang/object.h"
#include "lang/value_hooks.h"
#include "lang/value_ops.h"
#include "macrodb/btrieve_module.h"
#include "macrodb/call_args.h"

namespace vel::macrodb {
namespace {

struct KindVar;

// What one run holds: the objects still alive.
struct KindRun {
  Interp* interp = nullptr;
  std::set<KindVar*> live;
};

std::map<Interp*, KindRun*> g_runs;
KindRun* g_making = nullptr;  // the run whose variables are being made

struct KindVar {
  VelObject head;
  KindRun* run = nullptr;
  const lang::FileSymbol* sym = nullptr;
  bool text = false;
  bool tried = false;  // opened (or failed to) once: no more implicit opening
  DbfFile dbf;
  std::unique_ptr<TxtFile> txt;
};

std::string (*g_delimiters)(Interp*) = nullptr;

// The field delimiters of text lines: the host's SetDelim set when it keeps one.
std::string Delimiters(KindRun* run) {
  if (g_delimiters && run && run->interp) return g_delimiters(run->interp);
  return std::string(kDefaultDelimiters);
}

KindVar* AsKind(VelObject* o) { return reinterpret_cast<KindVar*>(o); }

std::string g_dbf_dirs;
std::string g_txt_dirs;

std::string DataDirs(KindRun* run) { return run && run->interp ? InterpDataDirs(run->interp) : std::string(); }
std::string DbfDirs(KindRun* run) { return g_dbf_dirs.empty() ? DataDirs(run) : g_dbf_dirs; }
std::string TxtDirs(KindRun* run) { return g_txt_dirs.empty() ? DataDirs(run) : g_txt_dirs; }

// Opens the variable's file under `name` (the declared one when empty).
bool OpenVar(KindVar* v, const std::string& name) {
  v->tried = true;
  const lang::FileDecl& d = v->sym->decl;
  std::string n = name.empty() ? d.name : name;
  if (v->text) {
    int mode = d.append ? TxtFile::kAppend : d.writable ? TxtFile::kWrite : TxtFile::kRead;
    if (!v->txt) v->txt = std::make_unique<TxtFile>(d.record_length > 1 ? d.record_length : kDefaultLineLength);
    return v->txt->Open(FindDataFile(n, TxtDirs(v->run), ".txt"), mode);
  }
  return v->dbf.Open(FindDataFile(n, DbfDirs(v->run), ".dbf"), d.writable) == kDbfOk;
}

bool IsOpen(KindVar* v) { return v->text ? v->txt && v->txt->is_open() : v->dbf.is_open(); }

// Opens the file on first use; false when it is not open.
bool Ensure(KindVar* v) {
  if (!IsOpen(v) && !v->tried) OpenVar(v, "");
  return IsOpen(v);
}

// ---- Fields as members ----

bool ReadDbfField(KindVar* v, int index, Value* out) {
  if (!Ensure(v)) return false;
  std::optional<DbfValue> got = v->dbf.GetField(index);
  if (!got) return false;
  if (auto* s = std::get_if<std::string>(&*got)) *out = MakeString(*s);
  else if (auto* d = std::get_if<double>(&*got)) *out = MakeDouble(*d);
  else if (auto* b = std::get_if<bool>(&*got)) *out = MakeBool(*b);
  else {
    const DbfDate& dt = std::get<DbfDate>(*got);
    *out = MakeDate(dt.day, dt.month, dt.year);
  }
  return true;
}

// A time in a number field (the N 6 that time fields become) reads as the
// digits HHMMSS.
double TimeDigits(const Value& t) { return t.time.hours * 10000.0 + t.time.minutes * 100.0 + t.time.seconds; }

Value TimeOfDigits(double digits) {
  auto n = static_cast<int64_t>(digits);
  if (n < 0 || n > 235959 || n % 100 > 59 || n / 100 % 100 > 59) return Value{};
  return MakeTime(static_cast<int>(n / 10000), static_cast<int>(n / 100 % 100), static_cast<int>(n % 100), 0);
}

bool WriteDbfField(KindVar* v, int index, const Value* value) {
  if (!Ensure(v)) return false;
  const DbfField* f = v->dbf.Field(index);
  if (!f) return false;
  ScopedValue c(*value);
  switch (DbfKindOf(f->type)) {
    case DbfKind::kNumber: {
      if (c.value.type == ValueType::Time) return v->dbf.SetField(index, DbfValue(TimeDigits(c.value)));
      // Money holds hundredths and keeps them through the conversion: the
      // table stores the amount.
      bool money = c.value.type == ValueType::Money || c.value.type == ValueType::MoneyL;
      if (!ConvertValue(&c.value, ValueType::Double)) return false;
      return v->dbf.SetField(index, DbfValue(money ? c.value.d / 100 : c.value.d));
    }
    case DbfKind::kDate:
      if (!ConvertValue(&c.value, ValueType::Date)) return false;
      return v->dbf.SetField(index, DbfValue(DbfDate{c.value.date.year, c.value.date.month, c.value.date.day}));
    case DbfKind::kBool: {
      if (!ConvertValue(&c.value, ValueType::Bool)) return false;
      return v->dbf.SetField(index, DbfValue(c.value.b != 0));
    }
    case DbfKind::kText:
      if (!ConvertValue(&c.value, ValueType::String)) return false;
      return v->dbf.SetField(index, DbfValue(std::string(c.value.s ? c.value.s : "")));
  }
  return false;
}

int KindGetByIndex(VelObject* self, int index, Value* result) {
  KindVar* v = AsKind(self);
  if (v->text) {
    if (!Ensure(v)) return -1;
    *result = MakeString(v->txt->Field(index, Delimiters(v->run)));
    return 0;
  }
  return ReadDbfField(v, index, result) ? 0 : -1;
}

int KindGetByName(VelObject* self, const char* name, Value* result, int* index) {
  KindVar* v = AsKind(self);
  if (index) *index = -1;  // the member layout follows the open table: not cached
  if (v->text || !Ensure(v)) return -1;
  int i = v->dbf.FieldIndex(name);
  if (i < 0) return -1;
  return ReadDbfField(v, i, result) ? 0 : -1;
}

// A field that exists but cannot take the value (it does not convert to
// the field's type): error 38 with the field's name.
int RefuseValue(KindVar* v, int index) {
  if (v->run && v->run->interp && v->dbf.Field(index))
    RaiseError(v->run->interp, kErrCannotAssign, v->dbf.FieldName(index).c_str());
  return -1;
}

int KindSetByIndex(VelObject* self, int index, const Value* value) {
  KindVar* v = AsKind(self);
  if (v->text) {
    if (index != 0 && index != -1) return -1;
    if (!Ensure(v)) return -1;
    ScopedValue c(*value);
    if (!ConvertValue(&c.value, ValueType::String)) return -1;
    v->txt->SetLine(c.value.s ? c.value.s : "");
    return 0;
  }
  return WriteDbfField(v, index, value) ? 0 : RefuseValue(v, index);
}

int KindSetByName(VelObject* self, const char* name, const Value* value, int* index) {
  KindVar* v = AsKind(self);
  if (index) *index = -1;
  if (v->text || !Ensure(v)) return -1;
  int i = v->dbf.FieldIndex(name);
  if (i < 0) return -1;
  return WriteDbfField(v, i, value) ? 0 : RefuseValue(v, i);
}

const char* KindClassName(VelObject* self) { return AsKind(self)->text ? "TxtFile" : "DbfFile"; }

const ObjectOps kKindOps = {
    sizeof(ObjectOps), nullptr, nullptr, KindSetByName, KindSetByIndex, KindGetByName, KindGetByIndex, nullptr,
    nullptr,           nullptr, nullptr, KindClassName, nullptr,        nullptr,       nullptr,        nullptr,
    nullptr,           nullptr,
};

// ---- Variables ----

void MakeVar(const lang::VarSymbol* variable, Value* slot, bool text) {
  auto* v = new KindVar;
  v->head.ops = &kKindOps;
  v->run = g_making;
  v->sym = static_cast<const lang::FileSymbol*>(variable);
  v->text = text;
  if (v->run) v->run->live.insert(v);
  Value val;
  val.type = text ? ValueType::TxtFileInst : ValueType::DbfFileInst;
  val.ptr = &v->head;
  *slot = val;
}

void MakeDbfVar(const lang::VarSymbol* variable, Value* slot) { MakeVar(variable, slot, false); }
void MakeTxtVar(const lang::VarSymbol* variable, Value* slot) { MakeVar(variable, slot, true); }

void DestroyKindVar(KindVar* v) {
  if (v->run) v->run->live.erase(v);
  delete v;  // the engine and the text file close themselves
}

void DestroyKindValue(Value* value) {
  auto* o = static_cast<VelObject*>(value->ptr);
  if (o && o->ops == &kKindOps) DestroyKindVar(AsKind(o));
}

void KindNames(const Value* value, const char** first, const char** second) {
  auto* o = static_cast<VelObject*>(value->ptr);
  if (!o || o->ops != &kKindOps) return;
  *first = AsKind(o)->sym->name.c_str();
  *second = AsKind(o)->sym->decl.name.c_str();
}

void ForgetKindRun(void* data) {
  auto* run = static_cast<KindRun*>(data);
  std::set<KindVar*> left;
  left.swap(run->live);
  for (KindVar* v : left) {
    v->run = nullptr;
    delete v;
  }
  auto it = g_runs.find(run->interp);
  if (it != g_runs.end() && it->second == run) g_runs.erase(it);
  if (g_making == run) g_making = nullptr;
  delete run;
}

// ---- Procedures ----

KindVar* Arg0(Call& call) {
  Value* a;
  if (!GetParm(call, 0, &a)) return nullptr;
  auto* o = static_cast<VelObject*>(a->ptr);
  if (!o || o->ops != &kKindOps) return nullptr;
  return AsKind(o);
}

void ReturnInt(Call& call, int64_t i) {
  Value v = MakeInteger(static_cast<int32_t>(i));
  ReturnValueCopy(call, &v);
}

bool TextArg(Call& call, int n, std::string* out) {
  Value* a;
  if (!GetParm(call, n, &a) || a->type == ValueType::Undefined) return false;
  ScopedValue v(*a);
  if (!ConvertValue(&v.value, ValueType::String)) return false;
  *out = v.value.s ? v.value.s : "";
  return true;
}

// The open variable of the first argument; null (after a false result is
// set) when it cannot be opened.
KindVar* OpenArg(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || !Ensure(v)) {
    ReturnBool(call, false);
    return nullptr;
  }
  return v;
}

void KNext(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  if (v->text) {
    int32_t count = 0;
    IntArg(call, 1, &count);
    return ReturnBool(call, v->txt->Next(count));
  }
  ReturnBool(call, v->dbf.Next());
}

void KPrev(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  ReturnBool(call, !v->text && v->dbf.Prev());
}

void KGetPos(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || v->text || !Ensure(v)) return ReturnInt(call, 0);
  ReturnInt(call, v->dbf.GetPos());
}

void KGetDirect(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  int32_t n = 0;
  IntArg(call, 1, &n);
  ReturnBool(call, !v->text && v->dbf.GetDirect(n));
}

void KInsert(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  if (v->text) {
    std::string text;
    bool has_text = TextArg(call, 1, &text);
    int32_t count = 0;
    std::optional<int> n;
    if (IntArg(call, 2, &count)) n = count;
    return ReturnBool(call, v->txt->Insert(has_text ? &text : nullptr, n, BoolArg(call, 3)));
  }
  ReturnBool(call, v->dbf.Insert());
}

void KUpdate(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  ReturnBool(call, !v->text && v->dbf.Update());
}

void KDelete(Call& call) {
  KindVar* v = OpenArg(call);
  if (!v) return;
  ReturnBool(call, !v->text && v->dbf.Delete());
}

void KRewind(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || !Ensure(v)) return;
  if (v->text) v->txt->Rewind();
  else v->dbf.Rewind();
}

// open(file [, name [, unused [, raise]]]): (re)opens the file, under the
// given name when there is one; error 47 on failure when asked.
void KOpen(Call& call) {
  KindVar* v = Arg0(call);
  if (!v) return ReturnBool(call, false);
  std::string name;
  TextArg(call, 1, &name);
  bool ok = OpenVar(v, name);
  if (!ok && BoolArg(call, 3)) RaiseError(call, kErrFileNotOpen, v->sym->decl.name.c_str());
  ReturnBool(call, ok);
}

void KClose(Call& call) {
  KindVar* v = Arg0(call);
  if (!v) return ReturnBool(call, false);
  bool ok = v->text ? (!v->txt || v->txt->Close()) : v->dbf.Close() == kDbfOk;
  v->tried = true;  // closed on purpose: stays closed until opened again
  ReturnBool(call, ok);
}

void KClearRecord(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || !Ensure(v)) return;
  if (v->text) v->txt->SetLine("");
  else v->dbf.ClearRecord();
}

void KNRecords(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || v->text || !Ensure(v)) return ReturnInt(call, 0);
  ReturnInt(call, v->dbf.NRecords());
}

void KFldNumber(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || !Ensure(v)) return ReturnInt(call, 0);
  ReturnInt(call, v->text ? v->txt->FieldCount(Delimiters(v->run)) : v->dbf.FieldCount());
}

void KFldIndex(Call& call) {
  KindVar* v = Arg0(call);
  std::string name;
  if (!v || v->text || !Ensure(v) || !TextArg(call, 1, &name)) return ReturnInt(call, -1);
  ReturnInt(call, v->dbf.FieldIndex(name));
}

void KFldName(Call& call) {
  KindVar* v = Arg0(call);
  int32_t i = 0;
  IntArg(call, 1, &i);
  if (!v || v->text || !Ensure(v)) return ReturnText(call, "");
  ReturnText(call, v->dbf.FieldName(i));
}

void KFileName(Call& call) {
  KindVar* v = Arg0(call);
  if (!v || !Ensure(v)) return ReturnText(call, "");
  ReturnText(call, v->text ? v->txt->FileName() : v->dbf.FileName());
}

// clone(file, path [, raise]): an empty table with the same fields at the
// path, the object reopened on it; error 49 on failure when asked.
void KClone(Call& call) {
  KindVar* v = Arg0(call);
  std::string path;
  bool ok = v && !v->text && Ensure(v) && TextArg(call, 1, &path) && !path.empty() &&
            v->dbf.Clone(FindDataFile(path, DbfDirs(v->run), ".dbf")) == kDbfOk;
  if (!ok && BoolArg(call, 2)) RaiseError(call, kErrCannotCreateFile, v ? v->sym->decl.name.c_str() : "");
  ReturnBool(call, ok);
}

KindVar* KindAt(Call& call, int n) {
  Value* a;
  if (!GetParm(call, n, &a)) return nullptr;
  auto* o = static_cast<VelObject*>(a->ptr);
  bool ours = a->type == ValueType::DbfFileRef || a->type == ValueType::DbfFileInst;
  return ours && o && o->ops == &kKindOps ? AsKind(o) : nullptr;
}

// copy(to, from): field by field by name between a dBASE table and a
// Btrieve file or record (or another table), with conversion.
void KCopy(Call& call) {
  KindVar* to = KindAt(call, 0);
  KindVar* from = KindAt(call, 1);
  if ((to && !Ensure(to)) || (from && !Ensure(from)) || (!to && !from)) return ReturnBool(call, false);
  if (to && from) {
    to->dbf.ClearRecord();
    for (int i = 0; i < to->dbf.FieldCount(); ++i) {
      int j = from->dbf.FieldIndex(to->dbf.FieldName(i));
      Value v;
      if (j >= 0 && ReadDbfField(from, j, &v)) {
        WriteDbfField(to, i, &v);
        ValueFree(&v);
      }
    }
    return ReturnBool(call, true);
  }
  if (to) {
    to->dbf.ClearRecord();
    for (int i = 0; i < to->dbf.FieldCount(); ++i) {
      Value v;
      if (!BtrieveReadField(call, 1, to->dbf.FieldName(i), &v)) continue;
      WriteDbfField(to, i, &v);
      ValueFree(&v);
    }
    return ReturnBool(call, true);
  }
  bool any = false;
  for (int i = 0; i < from->dbf.FieldCount(); ++i) {
    Value v;
    if (!ReadDbfField(from, i, &v)) continue;
    // A number into a money field: the amount, not hundredths; into a time
    // field: the digits HHMMSS.
    Value target;
    if (v.type == ValueType::Double && BtrieveReadField(call, 0, from->dbf.FieldName(i), &target)) {
      if (target.type == ValueType::Money || target.type == ValueType::MoneyL) v = MakeMoney(v.d * 100);
      else if (target.type == ValueType::Time) v = TimeOfDigits(v.d);
      ValueFree(&target);
    }
    any = BtrieveWriteField(call, 0, from->dbf.FieldName(i), &v) || any;
    ValueFree(&v);
  }
  ReturnBool(call, any);
}

// create(file, path [, raise]): a dBASE table made from the dictionary
// description of the declared name at the path (the declared name when
// none); error 49 on failure when asked.
void KCreate(Call& call) {
  KindVar* v = Arg0(call);
  bool ok = false;
  if (v && !v->text && v->run && v->run->interp) {
    std::string name = v->sym->decl.name;
    size_t dot = name.find_last_of('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string path;
    if (!TextArg(call, 1, &path) || path.empty()) path = name;
    std::vector<DictFieldInfo> fields;
    std::vector<DbfFieldSpec> specs;
    ok = DictionaryFields(v->run->interp, base, &fields) && !fields.empty();
    for (size_t i = 0; ok && i < fields.size(); ++i) {
      std::optional<DbfFieldSpec> f = DbfFieldFromDictionary(fields[i].type, fields[i].size, fields[i].point, fields[i].name);
      if (f) specs.push_back(*f);
      else ok = false;
    }
    ok = ok && DbfCreate(FindDataFile(path, DbfDirs(v->run), ".dbf"), specs) == kDbfOk;
  }
  if (!ok && BoolArg(call, 2)) RaiseError(call, kErrCannotCreateFile, v ? v->sym->decl.name.c_str() : "");
  ReturnBool(call, ok);
}


void RegisterKinds(Interp* interp) {
  auto* run = new KindRun;
  run->interp = interp;
  auto old = g_runs.find(interp);
  if (old != g_runs.end()) old->second->interp = nullptr;  // a stale run of an earlier program
  g_runs[interp] = run;
  g_making = run;
  InterpSetVariableFactory(interp, lang::SymbolKind::kDbfFile, MakeDbfVar);
  InterpSetVariableFactory(interp, lang::SymbolKind::kTextFile, MakeTxtVar);
  InterpWhenModulesGone(interp, ForgetKindRun, run);
}

}  // namespace

void SetTextDelimiterSource(std::string (*source)(Interp* interp)) { g_delimiters = source; }

void SetFileKindDirs(std::string dbf_dirs, std::string txt_dirs) {
  g_dbf_dirs = std::move(dbf_dirs);
  g_txt_dirs = std::move(txt_dirs);
}

void EnableFileKinds(Interp* interp) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    FileKindHandlers h{};
    h.next = KNext;
    h.prev = KPrev;
    h.getpos = KGetPos;
    h.getdirect = KGetDirect;
    h.insert = KInsert;
    h.update = KUpdate;
    h.del = KDelete;
    h.rewind = KRewind;
    h.open = KOpen;
    h.close = KClose;
    h.fldnumber = KFldNumber;
    h.fldindex = KFldIndex;
    h.fldname = KFldName;
    h.nrecords = KNRecords;
    h.filename = KFileName;
    h.clone = KClone;
    h.create = KCreate;
    h.copy = KCopy;
    h.clear_record = KClearRecord;
    RegisterFileKind(ValueType::DbfFileRef, h);
    RegisterFileKind(ValueType::TxtFileRef, h);
    HandleHooks inst;
    inst.destroy = DestroyKindValue;
    SetHandleHooks(ValueType::DbfFileInst, inst);
    SetHandleHooks(ValueType::TxtFileInst, inst);
    HandleHooks ref;
    ref.names = KindNames;
    SetHandleHooks(ValueType::DbfFileRef, ref);
    SetHandleHooks(ValueType::TxtFileRef, ref);
  }
  InterpAddLibrary(interp, RegisterKinds);
}

}  // namespace vel::macrodb
