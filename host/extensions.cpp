// Extension libraries: loading, the services table, native classes and their
// objects (see extensions.h).
#include "host/extensions.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/path.h"
#include "host/ext_services_internal.h"
#include "lang/factory.h"
#include "lang/interp.h"
#include "lang/native.h"
#include "lang/object.h"

namespace vel {

namespace ext {

// Per-thread context that the service functions act on; CallScope installs it around each call
// into extension code and restores it afterwards.
thread_local Call* current_call = nullptr;
thread_local Interp* current_interp = nullptr;
// Set elsewhere; while non-null it overrides both the call's interpreter and current_interp in
// ServiceInterp.
thread_local Interp* switched_interp = nullptr;
// Holds the call stack top recorded when the current CallScope began.
thread_local const Value* call_floor = nullptr;

// Precedence: a switched interpreter first, then the interpreter of the current call, then
// current_interp, which loading and Started set when no call is under way.
Interp* ServiceInterp() {
  if (switched_interp) return switched_interp;
  return current_call ? current_call->interp : current_interp;
}

// Saves all four thread-locals and installs the call's, so nested scopes unwind in reverse order;
// switched_interp is cleared so a switch made outside does not leak into this call.
CallScope::CallScope(Call* call)
    : call_(current_call), interp_(current_interp), switched_(switched_interp), floor_(call_floor) {
  current_call = call;
  current_interp = call->interp;
  switched_interp = nullptr;
  call_floor = CallStackTop(*call);
}

CallScope::~CallScope() {
  current_call = call_;
  current_interp = interp_;
  switched_interp = switched_;
  call_floor = floor_;
}

// Measures with a copy of the va_list because vsnprintf consumes it, then formats into a buffer
// one byte larger for the terminator; e.g. "%d" with 42 gives n = 2, a 3-byte buffer, then a
// resize to 2.
std::string Format(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  // An empty result and an encoding error (negative n) both yield "".
  if (n <= 0) return "";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Writes at most size - 1 characters and always terminates; returns true only when the whole text
// fit, e.g. "hello" into size 4 leaves "hel" and returns false.
bool CopyOut(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return false;
  size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n == text.size();
}

}  // namespace ext

namespace {

using ext::CallScope;
using ext::current_call;
using ext::current_interp;
using ext::Format;
using ext::ServiceInterp;

// The reinterpret_casts between ::VelValue and Value below rely on the two having the same size.
static_assert(sizeof(::VelValue) == sizeof(Value), "an extension's values are the interpreter's");

Value* AsValue(::VelValue* v) { return reinterpret_cast<Value*>(v); }
const Value* AsValue(const ::VelValue* v) { return reinterpret_cast<const Value*>(v); }

// The library whose AddModuleObjects runs.
struct Library;
// Set only while a library's module is being created in LoadLibrary or while Started runs;
// SvcRegisterClass and AddFactory refuse to work without it.
thread_local Library* current_library = nullptr;

// ---- native classes and objects ----------------------------------------------

struct NativeClass;

// One resolved member of a class table: the entry and the base links that
// lead from the object's data to the data the entry works on.
struct Member {
  const VelMember* entry;
  // Special members (init, destroy, create hook, validate) keep their negative numbers.
  int number;  // as objects report it: properties and fields first, then methods
  // The base links walked from the object's data to this entry's table; empty for the class
  // table's own entries.
  std::vector<const VelMember*> path;
};

// header is the first member so that a ::VelClass* handed out can be cast back to the NativeClass
// (see ClassOf).
struct NativeClass {
  ::VelClass header;
  VelClassTable* table;
  Library* library;
  // Objects of this class not yet freed; ClassesInUse reads it to decide whether the module must
  // be kept.
  int live = 0;
  int properties = 0;  // property numbers (fields and properties)
  int methods = 0;
  std::vector<Member> members;
};

// An object made with an outer object (the extension part of a macro-class
// instance) counts its references in the outer object, so that it lives
// exactly as long as that; its inner interface (object query 1), through
// which the outer object holds it, counts its own.
struct NativeObject {
  // Must stay first: CreateObject returns the NativeObject itself as a ::VelObject*, and Native
  // casts back.
  vel::VelObject header;
  // Second interface with its own ops table; Native recognises it by that table and subtracts its
  // offset to find the object.
  vel::VelObject inner;
  NativeClass* cls;
  // Doubly linked into Library::live so the library can find its objects when its module is
  // destroyed.
  NativeObject* prev;  // the library's live objects
  NativeObject* next;
  // References counted here: those to the inner interface when there is an outer object, all of
  // them otherwise.
  int refs;
  // Cleared once the destroy members have run, so Kill runs them at most once.
  bool alive;
  ::VelObject* outer;
  // What the create hook returned; query selector 3 and SvcNativeOf hand it out.
  void* user;
  // The extension's instance data, allocated past the header with the class table's data_size.
  alignas(16) unsigned char data[1];
};

// Each base link either maps the pointer through its function or adds its assigned offset, so a
// base entry sees the data laid out for its own table.
void* DataOf(NativeObject* o, const Member& m) {
  void* data = o->data;
  for (const VelMember* link : m.path)
    data = link->value_type == VEL_BASE_BY_FUNCTION ? link->fn2.map_data(data)
                                                     : static_cast<char*>(data) + link->assigned;
  return data;
}

// Numbers a table: the base first, then the entries in order; properties and
// fields share one counter, methods have their own. Special members keep
// their negative numbers.
void NumberTable(VelClassTable* table, std::vector<const VelMember*>* path, NativeClass* cls, int* props,
                 int* methods) {
  // Stops at the first entry without a name, or at once when the table has no members.
  for (VelMember* m = table->members; m && m->name; ++m) {
    if (m->kind == VEL_KIND_BASE) {
      // A base link with no base table is skipped; otherwise the link is pushed so the base's
      // members record how to reach their data, and popped afterwards.
      if (m->fn.base) {
        path->push_back(m);
        NumberTable(const_cast<VelClassTable*>(m->fn.base), path, cls, props, methods);
        path->pop_back();
      }
      continue;
    }
    int number = m->number;
    // Special numbers below -1 are kept as they are and use up no counter value.
    if (number < -1) {
      cls->members.push_back(Member{m, number, *path});
      continue;
    }
    // -1 asks for the next free number; an explicit number at or above the counter moves the
    // counter past it, e.g. entries -1, 5, -1 get 0, 5 and 6.
    int* counter = m->kind == VEL_KIND_METHOD ? methods : props;
    if (number == -1) number = (*counter)++;
    else if (number >= *counter) *counter = number + 1;
    m->assigned = number;
    // Tables marked write_back also get the assigned number stored back into their entry.
    if (table->write_back) m->number = static_cast<int8_t>(number);
    cls->members.push_back(Member{m, number, *path});
  }
  table->numbered = 1;
}

// Objects report properties and fields as 0 … P-1 (P including the numbers
// reserved for the extra-member handler) and methods as P + their number.
void NumberClass(NativeClass* cls) {
  std::vector<const VelMember*> path;
  int props = 0;
  int methods = 0;
  NumberTable(cls->table, &path, cls, &props, &methods);
  VelClassTable* t = cls->table;
  // Properties here include the numbers reserved for the extra-member handler, so methods are
  // numbered after them.
  cls->properties = props + t->extra_count;
  cls->methods = methods;
  // Shifts methods past all property numbers, e.g. 3 properties and extra_count 2 make properties
  // 5, so method 0 becomes 5 and method 1 becomes 6.
  for (Member& m : cls->members)
    if (m.entry->kind == VEL_KIND_METHOD && m.number >= 0) m.number += cls->properties;
  // The extra-member handler's numbers start right after the counted properties: 3 and 4 in the
  // example above.
  t->first_extra = props;
  t->properties = props;
  t->methods = methods;
  t->property_numbers = cls->properties;
}

// Special members are found by number only.
bool Named(const Member& m, const char* name) { return m.number >= 0 && strcasecmp(m.entry->name, name) == 0; }

// The table's own entries come before its base's, so the first match wins.
const Member* FindMember(NativeClass* cls, const char* name) {
  // Two passes let an own entry win even when a base link comes earlier in the table; the match
  // ignores case.
  if (!name) return nullptr;
  for (const Member& m : cls->members)
    if (m.path.empty() && Named(m, name)) return &m;
  for (const Member& m : cls->members)
    if (Named(m, name)) return &m;
  return nullptr;
}

// Linear scan; the first member with that number wins, and special members are found by their
// negative numbers.
const Member* MemberByNumber(NativeClass* cls, int number) {
  for (const Member& m : cls->members)
    if (m.number == number) return &m;
  return nullptr;
}

extern const ObjectOps kNativeInnerOps;

// Anything whose ops are not the inner table is taken to be the object's header.
NativeObject* Native(vel::VelObject* self) {
  if (self->ops == &kNativeInnerOps)
    return reinterpret_cast<NativeObject*>(reinterpret_cast<char*>(self) - offsetof(NativeObject, inner));
  return reinterpret_cast<NativeObject*>(self);
}

bool HasOuter(const NativeObject* o) { return o->outer != reinterpret_cast<const ::VelObject*>(o); }

void Link(NativeObject* o);
void Unlink(NativeObject* o);

// Runs the object's destroy member once.
void Kill(NativeObject* o) {
  // Idempotent: Destroyed kills every object first, and DestroyObject calls Kill again without
  // effect.
  if (!o->alive) return;
  o->alive = false;
  for (const Member& m : o->cls->members)
    if (m.number == VEL_MEMBER_DESTROY && m.entry->fn.destroy) m.entry->fn.destroy(DataOf(o, m));
}

// Frees the object; `release_fields`: the values of its data fields are
// released too (not when the run's objects are dropped together).
void DestroyObject(NativeObject* o, bool release_fields = true) {
  NativeClass* cls = o->cls;
  Kill(o);
  // Releases the values stored in data fields; with release_fields false, object-typed values are
  // left as they are and only other values are freed.
  for (const Member& m : cls->members) {
    if (m.entry->kind != VEL_KIND_FIELD) continue;
    auto* v = reinterpret_cast<Value*>(static_cast<char*>(DataOf(o, m)) + m.entry->offset);
    if (release_fields || v->type != ValueType::Object) ValueFree(v);
  }
  // The class count drops and the object leaves the library's list before its memory is freed, so
  // no list still points at it.
  --cls->live;
  Unlink(o);
  std::free(o);
}

int ObjAddRef(vel::VelObject* self) {
  NativeObject* o = Native(self);
  // Only the header forwards to the outer object, which then keeps this one alive; the inner
  // interface counts in refs.
  if (self == &o->header && HasOuter(o)) return o->outer->ops->add_ref(o->outer);
  return ++o->refs;
}

int ObjRelease(vel::VelObject* self) {
  NativeObject* o = Native(self);
  if (self == &o->header && HasOuter(o)) return o->outer->ops->release(o->outer);
  int refs = --o->refs;
  // When the count reaches zero the object is destroyed at once and 0 is returned.
  if (refs == 0) DestroyObject(o);
  return refs;
}

Value* FieldOf(NativeObject* o, const Member& m) {
  return reinterpret_cast<Value*>(static_cast<char*>(DataOf(o, m)) + m.entry->offset);
}

int SetMember(NativeObject* o, const Member* m, const Value* value) {
  switch (m->entry->kind) {
    case VEL_KIND_FIELD: {
      // Works on a copy, so the caller's value is never altered by the conversion.
      Value copy;
      ValueCopy(value, &copy);
      auto type = static_cast<ValueType>(m->entry->value_type);
      // A value_type of 0 accepts any type; when conversion fails the copy is freed, -1 is
      // returned and the field keeps its old value.
      if (m->entry->value_type != 0 && copy.type != type && !ConvertValue(&copy, type)) {
        ValueFree(&copy);
        return -1;
      }
      ValueMove(&copy, FieldOf(o, *m));
      return 0;
    }
    // A property without a setter is read-only and yields -1.
    case VEL_KIND_PROPERTY:
      return m->entry->fn2.setter ? m->entry->fn2.setter(DataOf(o, *m), reinterpret_cast<const ::VelValue*>(value))
                                  : -1;
    // Methods and other kinds cannot be assigned.
    default:
      return -1;
  }
}

int GetMember(NativeObject* o, const Member* m, Value* result) {
  switch (m->entry->kind) {
    case VEL_KIND_FIELD:
      ValueCopy(FieldOf(o, *m), result);
      return 0;
    case VEL_KIND_PROPERTY:
      // A property without a getter yields -1.
      return m->entry->fn.getter ? m->entry->fn.getter(DataOf(o, *m), reinterpret_cast<::VelValue*>(result)) : -1;
    default:
      return -1;
  }
}

Interp* LibraryInterp(const Library* lib);

// Runs an accessor by name: within the member access on the object under
// way (`o.Prop(i) = v`, GenGetProp(o, "Prop", i)) the services act on that
// call, so that an indexed property reads its index with get_parm.
template <class Accessor>
int InAccess(vel::VelObject* self, NativeObject* o, Accessor&& accessor) {
  // Without a member access under way the accessor runs with the services' current context
  // unchanged.
  Call call;
  if (!MemberAccessCall(LibraryInterp(o->cls->library), self, &call)) return accessor();
  CallScope scope(&call);
  return accessor();
}

int ObjSetByName(vel::VelObject* self, const char* name, const Value* value, int* index) {
  NativeObject* o = Native(self);
  const Member* m = FindMember(o->cls, name);
  if (!m) return -1;
  // The number is reported even for a method, so the caller can then call it by number.
  if (index) *index = m->number;
  // 1 tells the caller the name is a method rather than something to assign.
  if (m->entry->kind == VEL_KIND_METHOD) return 1;
  return InAccess(self, o, [&] { return SetMember(o, m, value); });
}

int ObjSetByIndex(vel::VelObject* self, int index, const Value* value) {
  NativeObject* o = Native(self);
  const Member* m = MemberByNumber(o->cls, index);
  // Access by number runs outside InAccess, so the services keep the caller's context.
  return m ? SetMember(o, m, value) : -1;
}

int ObjGetByName(vel::VelObject* self, const char* name, Value* result, int* index) {
  NativeObject* o = Native(self);
  const Member* m = FindMember(o->cls, name);
  if (!m) return -1;
  if (index) *index = m->number;
  if (m->entry->kind == VEL_KIND_METHOD) return 1;
  return InAccess(self, o, [&] { return GetMember(o, m, result); });
}

int ObjGetByIndex(vel::VelObject* self, int index, Value* result) {
  NativeObject* o = Native(self);
  const Member* m = MemberByNumber(o->cls, index);
  if (!m) return -1;
  // Reports 1 for methods, as access by name does.
  if (m->entry->kind == VEL_KIND_METHOD) return 1;
  return GetMember(o, m, result);
}

// Runs every init member, the table's own and its bases', passing new_object through.
void RunInit(NativeObject* o, int new_object) {
  for (const Member& m : o->cls->members)
    if (m.number == VEL_MEMBER_INIT && m.entry->fn.init) m.entry->fn.init(DataOf(o, m), new_object);
}

int CallMethod(NativeObject* o, const Member* m, Call* call) {
  // Calling the init member by number runs all init members with the flag set to 1, not just this
  // one.
  if (m->number == VEL_MEMBER_INIT) {
    CallScope scope(call);
    RunInit(o, 1);
    return 0;
  }
  // Fields, properties and methods without a function cannot be called.
  if (m->entry->kind != VEL_KIND_METHOD || !m->entry->fn.method) return -1;
  CallScope scope(call);
  ScopedValue result;
  // The method writes into a scoped value, which is then copied into the call's return value.
  m->entry->fn.method(DataOf(o, *m), reinterpret_cast<::VelValue*>(&result.value));
  ReturnValueCopy(*call, &result.value);
  return 0;
}

int ObjCallByName(vel::VelObject* self, const char* name, int* index, Call* call) {
  NativeObject* o = Native(self);
  const Member* m = FindMember(o->cls, name);
  if (!m || m->entry->kind != VEL_KIND_METHOD) return -1;
  if (index) *index = m->number;
  return CallMethod(o, m, call);
}

int ObjCallByIndex(vel::VelObject* self, int index, Call* call) {
  NativeObject* o = Native(self);
  // -3 and -2 both run the init members, with new_object 1 and 0 respectively.
  if (index == -3 || index == -2) {
    CallScope scope(call);
    RunInit(o, index == -3 ? 1 : 0);
    return 0;
  }
  const Member* m = MemberByNumber(o->cls, index);
  return m ? CallMethod(o, m, call) : -1;
}

const char* ObjClassName(vel::VelObject* self) { return Native(self)->cls->table->name; }

const void* ObjIdentity(vel::VelObject* self) { return Native(self)->cls; }

int ObjMemberNumber(vel::VelObject* self, const char* name) {
  const Member* m = FindMember(Native(self)->cls, name);
  return m ? m->number : -1;
}

int ObjMemberKind(vel::VelObject* self, int number, int* index) {
  const Member* m = MemberByNumber(Native(self)->cls, number);
  if (!m) return -1;
  if (index) *index = number;
  // Special members report 2, methods 0, properties and fields 1.
  if (number < 0) return 2;
  return m->entry->kind == VEL_KIND_METHOD ? 0 : 1;
}

void* ObjQuery(vel::VelObject* self, int selector) {
  NativeObject* o = Native(self);
  switch (selector) {
    // Selector 0 gives the class header, 1 the inner interface (only when there is an outer
    // object), 2 the NativeObject itself, 3 the user data; others yield nullptr.
    case 0: return &o->cls->header;
    case 1: return HasOuter(o) ? &o->inner : nullptr;
    case 2: return o;
    case 3: return o->user;
    default: return nullptr;
  }
}

// The first field gives the table's size; null slots are operations these objects do not provide.
const ObjectOps kNativeObjectOps = {
    sizeof(ObjectOps), ObjAddRef,     ObjRelease,     ObjSetByName,    ObjSetByIndex, ObjGetByName,
    ObjGetByIndex,     ObjCallByName, ObjCallByIndex, nullptr,         nullptr,       ObjClassName,
    ObjIdentity,       nullptr,       ObjMemberNumber, ObjMemberKind,  nullptr,       ObjQuery,
};

// The same operations on the inner interface: its references are the
// object's own.
const ObjectOps kNativeInnerOps = {
    sizeof(ObjectOps), ObjAddRef,     ObjRelease,     ObjSetByName,    ObjSetByIndex, ObjGetByName,
    ObjGetByIndex,     ObjCallByName, ObjCallByIndex, nullptr,         nullptr,       ObjClassName,
    ObjIdentity,       nullptr,       ObjMemberNumber, ObjMemberKind,  nullptr,       ObjQuery,
};

::VelObject* CreateObject(NativeClass* cls, ::VelObject* outer) {
  // A zero data_size still allocates one byte of data; calloc zeroes everything, so links, user
  // and the data fields start zeroed.
  size_t size = offsetof(NativeObject, data) + (cls->table->data_size ? cls->table->data_size : 1);
  auto* o = static_cast<NativeObject*>(std::calloc(1, size));
  if (!o) return nullptr;
  o->header.ops = &kNativeObjectOps;
  o->inner.ops = &kNativeInnerOps;
  o->cls = cls;
  o->refs = 1;
  o->alive = true;
  o->outer = outer ? outer : reinterpret_cast<::VelObject*>(o);
  ++cls->live;
  Link(o);
  // Each create-hook member runs in turn; with several, the last one's result is kept as user
  // data.
  for (const Member& m : cls->members)
    if (m.number == VEL_MEMBER_CREATE_HOOK && m.entry->fn.create_hook) o->user = m.entry->fn.create_hook(DataOf(o, m));
  // Validation runs only when no hook supplied user data; a non-zero answer frees the object and
  // yields nullptr.
  if (!o->user) {
    for (const Member& m : cls->members) {
      if (m.number == VEL_MEMBER_VALIDATE && m.entry->fn.validate && m.entry->fn.validate(DataOf(o, m)) != 0) {
        // Cleared first so that DestroyObject's Kill skips the destroy members of an object that
        // never became valid.
        o->alive = false;
        DestroyObject(o);
        return nullptr;
      }
    }
  }
  return reinterpret_cast<::VelObject*>(o);
}

// A macro creates an instance: the new object, initialised.
vel::VelObject* CreateForMacro(void* factory) {
  auto* cls = static_cast<NativeClass*>(factory);
  ::VelObject* o = CreateObject(cls, nullptr);
  // The cast is sound because header is the first member of NativeObject.
  if (o) RunInit(reinterpret_cast<NativeObject*>(o), 1);
  return reinterpret_cast<vel::VelObject*>(o);
}

// Creation by class name: the caller initialises the object.
vel::VelObject* CreateBare(void* factory) {
  return reinterpret_cast<vel::VelObject*>(CreateObject(static_cast<NativeClass*>(factory), nullptr));
}

NativeClass* ClassOf(::VelClass* self) { return reinterpret_cast<NativeClass*>(self); }
// Classes live as long as their library, so their reference counts are not kept.
int ClassAddRef(::VelClass*) { return 1; }
int ClassRelease(::VelClass*) { return 1; }
int ClassLookup(::VelClass* self, const char* name, int* number) {
  const Member* m = FindMember(ClassOf(self), name);
  if (!m) return -1;
  if (number) *number = m->number;
  // Returns 0 for a method, 1 for anything else, -1 when the name is unknown.
  return m->entry->kind == VEL_KIND_METHOD ? 0 : 1;
}
int ClassProperties(::VelClass* self) { return ClassOf(self)->properties; }
int ClassMethods(::VelClass* self) { return ClassOf(self)->methods; }
int ClassCreatable(::VelClass* self) { return ClassOf(self)->table->creatable; }
::VelObject* ClassCreate(::VelClass* self, ::VelObject* outer) { return CreateObject(ClassOf(self), outer); }
const char* ClassName(::VelClass* self) { return ClassOf(self)->table->name; }
int ClassInstances(::VelClass* self) { return ClassOf(self)->live; }

// The order of these functions must follow the fields of VelClassOps.
const VelClassOps kClassOps = {sizeof(VelClassOps), ClassAddRef,     ClassRelease,    ClassLookup,
                               ClassProperties,     ClassMethods,    ClassCreatable,  ClassCreate,
                               ClassName,           ClassInstances};

// ---- libraries -----------------------------------------------------------------

struct Library {
  void* handle = nullptr;
  std::string name;
  // Entry points looked up in the library; each stays null when it does not export it.
  VelDllMainFn dll_main = nullptr;
  VelSetCallBacksFn set_callbacks = nullptr;
  AddModuleObjectsFn add_objects = nullptr;
  InitExecFn init_exec = nullptr;
  DoneExecFn done_exec = nullptr;
  VelAttachFn attach = nullptr;
  bool accepted = false;  // VelSetCallBacks took the table
  // Set just before InitExec runs; Destroyed calls DoneExec only when this is set, so the two pair
  // up.
  bool initialised = false;
  bool created = false;      // AddModuleObjects ran for its module
  Interp* interp = nullptr;  // the interpreter whose module it is
  bool attached = true;      // its module is in the program (not released): its classes are registered
  std::vector<std::unique_ptr<NativeClass>> classes;
  // Head of the list threaded through NativeObject::prev and next.
  NativeObject* live = nullptr;  // objects of its classes not yet freed
};

Interp* LibraryInterp(const Library* lib) { return lib->interp; }

// Libraries loaded now, by any interpreter of the process.
std::vector<Library*> loaded;

// Pushes the object at the head of its library's list.
void Link(NativeObject* o) {
  Library* lib = o->cls->library;
  o->prev = nullptr;
  o->next = lib->live;
  if (lib->live) lib->live->prev = o;
  lib->live = o;
}

void Unlink(NativeObject* o) {
  // Removing the head moves the library's head pointer to the next object.
  if (o->prev) o->prev->next = o->next;
  else o->cls->library->live = o->next;
  if (o->next) o->next->prev = o->prev;
}

// ---- the services table --------------------------------------------------------

int SvcPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  // Without an interpreter the text is dropped, though its length is still returned.
  if (Interp* st = ServiceInterp()) OutputText(st, text.c_str());
  return static_cast<int>(text.size());
}

void SvcStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  if (Interp* st = ServiceInterp()) HostMessage(st, kMsgStatusText, text.data());
}

void SvcMessageBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  if (Interp* st = ServiceInterp()) HostMessage(st, kMsgMessageBox, text.data());
}

// Handed out when no call is under way; it is reset each time so an earlier value never shows
// through.
thread_local Value no_argument;

int SvcGetParm(int n, ::VelValue** value) {
  if (!current_call) {
    no_argument = Value{};
    *value = reinterpret_cast<::VelValue*>(&no_argument);
    return 0;
  }
  Value* v = nullptr;
  // Returns 1 only when GetParm succeeds; value receives whatever pointer GetParm set.
  bool ok = GetParm(*current_call, n, &v);
  *value = reinterpret_cast<::VelValue*>(v);
  return ok ? 1 : 0;
}

int SvcSetParm(int n, int type, const void* raw) {
  // Yields 1 only when a call is under way and SetParm succeeds.
  return current_call && SetParm(*current_call, n, static_cast<ValueType>(type), raw) ? 1 : 0;
}

int SvcParmCount() { return current_call ? ParmCount(*current_call) : 0; }

void SvcReturnValue(int type, const void* raw) {
  if (current_call) ReturnValue(*current_call, static_cast<ValueType>(type), raw);
}

void ExtBuiltin(Call& call) {
  // The extension's handler was stored as the builtin's native data by SvcAddBuiltin; the scope
  // makes the services act on this call while it runs.
  auto fn = reinterpret_cast<VelBuiltinFn>(NativeData(call));
  CallScope scope(&call);
  if (fn) fn();
}

void SvcAddBuiltin(int result_type, const char* name, VelBuiltinFn handler, int) {
  // Works only while current_interp is set, as during loading, and ignores the last argument;
  // otherwise the request is silently dropped.
  if (current_interp && name && handler)
    AddNativeBuiltin(current_interp, static_cast<ValueType>(result_type), name, ExtBuiltin,
                     reinterpret_cast<void*>(handler));
}

void SvcRaiseError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  // The error goes to the current call when there is one, else to the interpreter; with neither,
  // it is dropped.
  if (current_call) RaiseError(*current_call, kErrRuntime, text.c_str());
  else if (current_interp) RaiseError(current_interp, kErrRuntime, text.c_str());
}

void SvcValueInit(::VelValue* v, int type) { ValueInit(AsValue(v), static_cast<ValueType>(type)); }
void SvcValueFree(::VelValue* v) { ValueFree(AsValue(v)); }
void SvcValueCopy(const ::VelValue* src, ::VelValue* dst) { ValueCopy(AsValue(src), AsValue(dst)); }
int SvcValueNe(const ::VelValue* a, const ::VelValue* b) {
  // Values of different types count as unequal without being compared.
  return a->type != b->type ? 1 : ValueNotEqual(AsValue(a), AsValue(b));
}
void SvcValueMove(::VelValue* src, ::VelValue* dst) { ValueMove(AsValue(src), AsValue(dst)); }
void SvcValueSet(::VelValue* v, int type, const void* raw) { ValueSet(AsValue(v), static_cast<ValueType>(type), raw); }

int SvcSetParmValue(int n, const ::VelValue* v) {
  return current_call && SetParmValue(*current_call, n, AsValue(v)) ? 1 : 0;
}

void SvcReturnValueCopy(const ::VelValue* v) {
  if (current_call) ReturnValueCopy(*current_call, AsValue(v));
}

int SvcVersion() { return VEL_EXT_VERSION; }

// A zero size is raised to 1, so a successful request always yields a usable pointer.
void* SvcAllocZeroed(size_t size) { return std::calloc(1, size ? size : 1); }
void* SvcAlloc(size_t size) { return std::malloc(size ? size : 1); }
void SvcFree(void* p) { std::free(p); }

VelInterp* SvcCurrentInterp() { return reinterpret_cast<VelInterp*>(ServiceInterp()); }

int SvcHostMessage(int code, void* argument) {
  Interp* st = ServiceInterp();
  return st ? HostMessage(st, code, argument) : 0;
}

::VelClass* SvcRegisterClass(VelClassTable* table, int creatable) {
  // Only works while a library's AddModuleObjects runs, because the class is tied to
  // current_library.
  if (!current_interp || !current_library || !table || !table->name) return nullptr;
  auto cls = std::make_unique<NativeClass>();
  cls->header.ops = &kClassOps;
  cls->table = table;
  cls->library = current_library;
  table->creatable = creatable ? 1 : 0;
  // Numbering comes first so the counts and member numbers are ready before the interpreter sees
  // the class.
  NumberClass(cls.get());
  // If registration fails, the unique_ptr frees the class on return.
  if (!AddNativeClass(current_interp, table->name, creatable != 0, cls.get(), CreateForMacro, CreateBare))
    return nullptr;
  // Macro classes may derive from it.
  DescribeNativeClass(current_interp, table->name, reinterpret_cast<ClassObject*>(&cls->header));
  current_library->classes.push_back(std::move(cls));
  // The class's address stays fixed as the vector grows, because each class is held by its own
  // unique_ptr.
  return &current_library->classes.back()->header;
}

::VelObject* SvcCreateNative(::VelClass* cls, ::VelObject* outer) {
  // The ops check rejects class handles not made by SvcRegisterClass.
  return cls && cls->ops == &kClassOps ? CreateObject(ClassOf(cls), outer) : nullptr;
}

int SvcInitNative(::VelObject* object, int flag) {
  // Accepts only an object's header, not its inner interface or a foreign object.
  if (!object || reinterpret_cast<vel::VelObject*>(object)->ops != &kNativeObjectOps) return -1;
  auto* o = reinterpret_cast<NativeObject*>(object);
  // Unlike RunInit, only the first init member found runs; -1 when the class has none.
  for (const Member& m : o->cls->members)
    if (m.number == VEL_MEMBER_INIT && m.entry->fn.init) {
      m.entry->fn.init(DataOf(o, m), flag);
      return 0;
    }
  return -1;
}

// The registered classes are those of the libraries whose modules the
// current interpreter's program holds.
::VelClass* SvcFindClass(const char* name) {
  Interp* st = ServiceInterp();
  if (!name) return nullptr;
  for (Library* lib : loaded) {
    // Skips libraries of other interpreters and those set aside; the first case-insensitive name
    // match in load order wins.
    if (lib->interp != st || !lib->attached) continue;
    for (const auto& c : lib->classes)
      if (strcasecmp(c->table->name, name) == 0) return &c->header;
  }
  return nullptr;
}

::VelObject* SvcCreateNativeEx(::VelClass* cls, ::VelObject* outer, void** user_data) {
  ::VelObject* o = SvcCreateNative(cls, outer);
  // user_data gets the create hook's result, or nullptr when creation failed.
  if (user_data) *user_data = o ? reinterpret_cast<NativeObject*>(o)->user : nullptr;
  return o;
}

::VelClass* SvcClassOf(::VelObject* object) {
  auto* o = reinterpret_cast<vel::VelObject*>(object);
  // Returns what the object's query selector 0 gives, which for native objects is the class
  // header.
  if (!o || !HasExtendedOps(o) || !o->ops->query) return nullptr;
  return static_cast<::VelClass*>(o->ops->query(o, 0));
}

::VelObject* SvcNativeOf(const char* class_name, ::VelObject* object, void** user_data) {
  if (user_data) *user_data = nullptr;
  auto* o = reinterpret_cast<vel::VelObject*>(object);
  if (!o || !class_name || !HasExtendedOps(o) || !o->ops->query) return nullptr;
  // Query 2 gives the NativeObject only for native objects; the ops check rejects any other
  // answer.
  auto* native = static_cast<NativeObject*>(o->ops->query(o, 2));
  if (!native || native->header.ops != &kNativeObjectOps) return nullptr;
  // The class name must match exactly, ignoring case.
  if (strcasecmp(native->cls->table->name, class_name) != 0) return nullptr;
  if (user_data) *user_data = native->user;
  return reinterpret_cast<::VelObject*>(native);
}

// ---- object factories and generic member access ------------------------------------

static_assert(sizeof(::VelSelfInfo) >= VEL_SELF_INFO_MIN_SIZE && VEL_SELF_INFO_MIN_SIZE == kSelfInfoMinSize);
// The public structs are cast to the internal records, so these offsets must coincide.
static_assert(offsetof(::VelSelfInfo, create_with_outer) == offsetof(SelfInfoRecord, create_with_outer));
static_assert(offsetof(::VelSelfInfo, class_name) == offsetof(SelfInfoRecord, class_name));
static_assert(offsetof(VelClassOps, create) == offsetof(ClassObjectOps, create));

// Registers a factory into the library's module; then, with a self-info
// function, asks it for the classes it announces by number
// ("$VelSelfInfo0", "$VelSelfInfo1" … until the first null).
int AddFactory(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create, VelFactorySelfInfo self_info,
               VelFactorySelfInfoObject self_info_object) {
  if (!current_interp || !current_library || !create) return 0;
  ObjectFactory f;
  f.init = init;
  f.done = done;
  // The extension's function pointers are stored under the interpreter's signatures.
  f.create = reinterpret_cast<vel::VelObject* (*)(void*, const char*)>(create);
  f.self_info = reinterpret_cast<const void* (*)(void*, const char*)>(self_info);
  f.self_info_object = reinterpret_cast<void* (*)(void*, const char*)>(self_info_object);
  void* data = nullptr;
  if (!AddObjectFactory(current_interp, f, &data)) return 0;
  if (self_info || self_info_object) {
    // Asks for the prefix followed by 0, 1, 2 and so on, stopping at the first unknown name or
    // after 1000; the answers are used only to decide when to stop.
    for (int n = 0; n < 1000; ++n) {
      std::string name = VEL_SELF_INFO_PREFIX + std::to_string(n);
      bool known = self_info ? self_info(data, name.c_str()) != nullptr
                             : self_info_object(data, name.c_str()) != nullptr;
      if (!known) break;
    }
  }
  return 1;
}

int SvcAddFactory(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create) {
  return AddFactory(init, done, create, nullptr, nullptr);
}

int SvcAddFactorySelfInfo(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create,
                          VelFactorySelfInfo self_info) {
  return AddFactory(init, done, create, self_info, nullptr);
}

int SvcAddFactorySelfInfoObject(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create,
                                VelFactorySelfInfoObject self_info_object) {
  return AddFactory(init, done, create, nullptr, self_info_object);
}

vel::VelObject* Obj(::VelObject* o) { return reinterpret_cast<vel::VelObject*>(o); }

int SvcMemberNumber(::VelObject* object, const char* name) {
  vel::VelObject* o = Obj(object);
  if (!o || !name || !HasExtendedOps(o) || !o->ops->memberNumber) return -1;
  return o->ops->memberNumber(o, name);
}

int SvcMemberKind(::VelObject* object, int number, int* index) {
  vel::VelObject* o = Obj(object);
  // index is preset to -1 and reset to -1 on failure, so callers never read a stale value.
  if (index) *index = -1;
  if (!o || !HasExtendedOps(o) || !o->ops->memberKind) return -1;
  int kind = o->ops->memberKind(o, number, index);
  if (kind < 0 && index) *index = -1;
  return kind;
}

int SvcMemberKindByName(::VelObject* object, const char* name, int* index) {
  int number = SvcMemberNumber(object, name);
  // A member number of -1 means the name is unknown.
  if (number == -1) {
    if (index) *index = -1;
    return -1;
  }
  return SvcMemberKind(object, number, index);
}

int SvcCallMember(::VelObject* object, int number, int how, int count, const void* args, ::VelValue* result) {
  Interp* st = ServiceInterp();
  // result may be null when the caller does not want the member's value.
  return CallObjectMemberNumber(st, Obj(object), number, how, count, args, result ? AsValue(result) : nullptr);
}

::VelObject* SvcInnerObject(::VelObject* object) {
  vel::VelObject* o = Obj(object);
  // Falls back to the object itself when it has no query operation or no inner interface.
  if (o && HasExtendedOps(o) && o->ops->query)
    if (void* inner = o->ops->query(o, 1)) return static_cast<::VelObject*>(inner);
  return object;
}

::VelObject* SvcCreateByName(const char* class_name, ::VelObject* outer) {
  return reinterpret_cast<::VelObject*>(CreateObjectByName(ServiceInterp(), class_name, Obj(outer)));
}

int SvcLoadLibrary(const char* name);

// The slots this host offers; the others stay null (vel_ext.h names the
// ones an extension must test before use).
VelServices MakeServices() {
  VelServices s;
  // Zeroing first leaves every slot this host does not fill null.
  std::memset(&s, 0, sizeof s);
  s.print = SvcPrint;
  s.status = SvcStatus;
  s.message_box = SvcMessageBox;
  s.get_parm = SvcGetParm;
  s.set_parm = SvcSetParm;
  s.parm_count = SvcParmCount;
  s.return_value = SvcReturnValue;
  s.add_builtin = SvcAddBuiltin;
  s.raise_error = SvcRaiseError;
  s.value_init = SvcValueInit;
  s.value_free = SvcValueFree;
  s.value_copy = SvcValueCopy;
  s.value_ne = SvcValueNe;
  s.value_move = SvcValueMove;
  s.value_set = SvcValueSet;
  s.set_parm_value = SvcSetParmValue;
  s.return_value_copy = SvcReturnValueCopy;
  s.version = SvcVersion;
  s.mem_alloc_zeroed = SvcAllocZeroed;
  s.mem_alloc = SvcAlloc;
  s.mem_free = SvcFree;
  s.current_interp = SvcCurrentInterp;
  s.host_message = SvcHostMessage;
  s.register_class = SvcRegisterClass;
  s.create_native = SvcCreateNative;
  s.native_init = SvcInitNative;
  s.find_class = SvcFindClass;
  s.add_factory = SvcAddFactory;
  s.add_factory_self_info = SvcAddFactorySelfInfo;
  s.add_factory_self_info_object = SvcAddFactorySelfInfoObject;
  s.member_number = SvcMemberNumber;
  s.member_kind = SvcMemberKind;
  s.call_member = SvcCallMember;
  s.member_kind_by_name = SvcMemberKindByName;
  s.inner_object = SvcInnerObject;
  s.create_by_name = SvcCreateByName;
  s.create_native_ex = SvcCreateNativeEx;
  s.class_of = SvcClassOf;
  s.native_of = SvcNativeOf;
  s.load_library = SvcLoadLibrary;
  // The remaining groups of slots are filled by the Fill functions.
  ext::FillGlobalServices(&s);
  ext::FillTextServices(&s);
  ext::FillRunServices(&s);
  ext::FillListServices(&s);
  ext::FillConsoleServices(&s);
  ext::FillRecordServices(&s);
  ext::FillArrayServices(&s);
  ext::FillDictServices(&s);
  return s;
}

// Built once at static initialisation; its address is passed to every library, so it outlives them
// all.
const VelServices services = MakeServices();

// ---- loading and unloading -------------------------------------------------------

void* Entry(void* handle, const char* plain, const char* decorated) {
  // Tries the plain export name first, then the decorated form when one is given.
  void* p = dlsym(handle, plain);
  if (!p && decorated) p = dlsym(handle, decorated);
  return p;
}

// Whether another interpreter has the same library loaded (dlopen shares
// one copy, and with it the library's own state).
bool InUse(void* handle) {
  for (Library* other : loaded)
    if (other->handle == handle) return true;
  return false;
}

void Unload(Library* lib) {
  // Removing the library first lets InUse report whether any other entry still shares the handle.
  for (size_t i = 0; i < loaded.size(); ++i)
    if (loaded[i] == lib) loaded.erase(loaded.begin() + static_cast<std::ptrdiff_t>(i));
  // The last user takes the table back and says goodbye.
  if (!InUse(lib->handle)) {
    // The table is taken back only from a library that accepted it.
    if (lib->accepted && lib->set_callbacks) lib->set_callbacks(nullptr);
    if (lib->dll_main) lib->dll_main(lib->handle, 0, nullptr);
  }
  // Every load is matched by a dlclose, even when other interpreters still share the library.
  dlclose(lib->handle);
  delete lib;
}

// The library's module is destroyed for good (its symbols are gone): the
// objects values still held (values are dropped without releases then) go
// with it, DoneExec runs when InitExec ran, and the library is unloaded.
void Destroyed(void* data) {
  auto* lib = static_cast<Library*>(data);
  // Every object is killed before any is freed, so destroy members run while all objects' data
  // still exists; the objects are then freed without releasing object-typed fields.
  for (NativeObject* o = lib->live; o; o = o->next) Kill(o);
  while (lib->live) DestroyObject(lib->live, false);
  if (lib->initialised && lib->done_exec) lib->done_exec();
  Unload(lib);
}

// End of a run: objects of its classes still live keep the module for the
// next run (as do the factories it registered, which the interpreter sees).
bool ClassesInUse(void* data) {
  // True when any class still has objects not yet freed.
  for (const auto& c : static_cast<Library*>(data)->classes)
    if (c->live > 0) return true;
  return false;
}

// Set aside for a later run: its classes leave the registry.
void Released(void* data) {
  auto* lib = static_cast<Library*>(data);
  // Cleared so SvcFindClass and Active no longer see the library; VelAttach is told with 0.
  lib->attached = false;
  if (lib->attach) lib->attach(0);
}

// Taken back by a later run's import.
void Reattached(void* data) {
  auto* lib = static_cast<Library*>(data);
  // Marked attached again, so its classes are found again; VelAttach is told with 1.
  lib->attached = true;
  if (lib->attach) lib->attach(1);
}

// The program's execution reached the library's module: its InitExec runs
// (once; DoneExec then pairs with it), with the services acting on the
// interpreter that runs the program.
void Started(void* data) {
  auto* lib = static_cast<Library*>(data);
  if (!lib->init_exec) return;
  // Restores the previous interpreter and library when Started returns.
  struct Restore {
    Interp* interp = current_interp;
    Library* library = current_library;
    ~Restore() {
      current_interp = interp;
      current_library = library;
    }
  } restore;
  current_interp = lib->interp;
  current_library = lib;
  // Set before InitExec runs, so DoneExec pairs with it even when InitExec itself loads or
  // registers things.
  lib->initialised = true;
  lib->init_exec();
}

// The order of these hooks must follow the fields of NativeModuleHooks.
const NativeModuleHooks kModuleHooks = {ClassesInUse, Released, Reattached, Destroyed, Started};

void AddObjects(void* data) {
  auto* lib = static_cast<Library*>(data);
  // Records that the callback really ran, which tells LoadLibrary that the module it got back
  // belongs to this library.
  lib->created = true;
  lib->add_objects();
}

// Whether an extension library of that module name serves the interpreter now.
bool Active(Interp* st, const std::string& name) {
  // Matches the module name case-insensitively, counting only attached libraries of that
  // interpreter.
  for (Library* lib : loaded)
    if (lib->interp == st && lib->attached && strcasecmp(lib->name.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Returns 0 when the name is not for this loader or no file is found, -1 when loading fails, 1
// when the module is ready.
int LoadLibrary(Interp* st, const char* name, void*) {
  PathParts parts = SplitPath(name);
  // Only names without an extension or with the d32 extension are handled.
  if (!parts.ext.empty() && strcasecmp(parts.ext.c_str(), "d32") != 0) return 0;
  // A module kept from an earlier run comes back without being made again.
  if (ReattachNativeModule(st, parts.name.c_str())) return 1;
  // A name without an extension gets ".d32" appended before the search.
  std::string path = InterpFindModule(st, parts.ext.empty() ? std::string(name) + ".d32" : std::string(name));
  if (path.empty()) return 0;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return -1;
  // Checked before this library is added to loaded, which would otherwise count itself.
  bool first = !InUse(handle);
  auto* lib = new Library;
  loaded.push_back(lib);
  lib->handle = handle;
  lib->name = parts.name;
  lib->interp = st;
  lib->dll_main = reinterpret_cast<VelDllMainFn>(Entry(handle, "VelDllMain", nullptr));
  lib->set_callbacks = reinterpret_cast<VelSetCallBacksFn>(Entry(handle, "VelSetCallBacks", "_VelSetCallBacks@4"));
  lib->add_objects = reinterpret_cast<AddModuleObjectsFn>(Entry(handle, "AddModuleObjects", "_AddModuleObjects@0"));
  lib->init_exec = reinterpret_cast<InitExecFn>(Entry(handle, "InitExec", "_InitExec@0"));
  lib->done_exec = reinterpret_cast<DoneExecFn>(Entry(handle, "DoneExec", "_DoneExec@0"));
  lib->attach = reinterpret_cast<VelAttachFn>(Entry(handle, "VelAttach", "_VelAttach@4"));
  // VelDllMain is called with 1 only by the first user of a shared handle; Unload calls it with 0
  // for the last.
  if (lib->dll_main && first) lib->dll_main(handle, 1, nullptr);
  if (!lib->set_callbacks) {
    Unload(lib);
    return -1;
  }
  int answer = lib->set_callbacks(&services);
  // Only an answer within the accepted range counts as taking the table; otherwise the library is
  // unloaded.
  lib->accepted = answer >= VEL_EXT_ANSWER_MIN && answer <= VEL_EXT_ANSWER_MAX;
  if (!lib->accepted || !lib->add_objects) {
    Unload(lib);
    return -1;
  }
  Interp* saved_interp = current_interp;
  Library* saved_library = current_library;
  // Set so that register_class and add_factory calls made from AddModuleObjects reach this
  // interpreter and library.
  current_interp = st;
  current_library = lib;
  lang::ModuleSymbol* module = CreateNativeModule(st, lib->name.c_str(), AddObjects, lib, &kModuleHooks);
  current_interp = saved_interp;
  current_library = saved_library;
  // A module of that name that was there already is not this library's.
  if (!module || !lib->created) {
    // Destroyed finds no objects, skips DoneExec because InitExec never ran, and unloads the
    // library.
    Destroyed(lib);
    return -1;
  }
  return 1;
}

// Slot 196: an import made by the library's code.
int SvcLoadLibrary(const char* name) {
  Interp* st = ServiceInterp();
  if (!st || !name || !*name) return 0;
  PathParts parts = SplitPath(name);
  // A library already serving this interpreter counts as loaded without being loaded again.
  if (Active(st, parts.name)) return 1;
  return LoadLibrary(st, name, nullptr) > 0 ? 1 : 0;
}

}  // namespace

// Installs LoadLibrary as the interpreter's loader for native modules.
void EnableExtensionLibraries(Interp* interp) { InterpSetNativeLoader(interp, LoadLibrary, nullptr); }

}  // namespace vel
