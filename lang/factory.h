// Object factories: sources of objects by class name (the interpreter's own
// list, then the lists the modules registered while they were made), the
// generic member access of the object builtins and the native member calls
// extension libraries use.
#pragma once

#include "lang/exec.h"
#include "lang/object.h"

namespace vel {

// One source of objects by class name. `data` is the factory's own word:
// init may set it, every later call receives it.
struct ObjectFactory {
  int (*init)(void** data) = nullptr;                              // once before first use; 0
  void (*done)(void* data) = nullptr;                              // when retired, if init ran
  VelObject* (*create)(void* data, const char* class_name) = nullptr;  // a new object, one reference
  const void* (*self_info)(void* data, const char* class_name) = nullptr;  // a SelfInfoRecord or null
  void* (*self_info_object)(void* data, const char* class_name) = nullptr;  // a ClassObject or null
  void* data = nullptr;
  bool initialised = false;
  const void* owner = nullptr;  // the native module that registered it (kept with it between runs)
};

// The self-info descriptor a factory's self_info answers (pointer-sized words).
struct SelfInfoRecord {
  size_t size;
  int (*member_lookup)(const char* name, int* number);
  int (*property_count)();
  int (*method_count)();
  int (*derivable)();
  VelObject* (*create_with_outer)(void* factory_data, VelObject* outer);
  const char* (*class_name)(const SelfInfoRecord* self, void* factory_data, int a, int b);
};
inline constexpr size_t kSelfInfoMinSize = 7 * sizeof(void*);

// A class-descriptor object as self_info_object answers it: its table.
struct ClassObject;
struct ClassObjectOps {
  size_t size;
  int (*addRef)(ClassObject* self);
  int (*release)(ClassObject* self);
  int (*memberLookup)(ClassObject* self, const char* name, int* number);
  int (*propertyCount)(ClassObject* self);
  int (*methodCount)(ClassObject* self);
  int (*creatable)(ClassObject* self);
  VelObject* (*create)(ClassObject* self, VelObject* outer);
  const char* (*className)(ClassObject* self);
  int (*instanceCount)(ClassObject* self);
};
struct ClassObject {
  const ClassObjectOps* ops;
};

// Registers a factory and runs its init: into the module being set up
// (native code registering a module's objects), or, outside module set-up
// (the host's answer to code 41), into the interpreter's own list. Factories
// of the modules are retired with the program, the interpreter's own at its
// next initialisation and at its end. False when there is no interpreter or
// create is missing; *data (when given) receives the data word init left.
bool AddObjectFactory(Interp* interp, const ObjectFactory& factory, void** data = nullptr);

// A new object of a class by name, one reference for the caller, or null:
// the interpreter's factories in order, the extension classes of the
// program, its macro classes (an instance whose class body has not run),
// then the modules' factories. With an outer object the factories that
// describe the class are asked to create it with that outer object first.
VelObject* CreateObjectByName(Interp* interp, const char* class_name, VelObject* outer);

// The object builtins' member access on the current call (object, name
// [, value], further arguments): the object sees a method call with itself
// as argument 0 and the further arguments after it. how: 0 set, 1 get, 2 run.
void GenericMemberAccess(Call& call, int how);

// Calls (how 0), gets (1), sets from *result (2) or gets-else-calls (3)
// member `number` of object with arguments (this = the object), as the host
// does; the object's answer, -1 after an error (0 after `Exit`), which has
// been reported. count -1: args is a list of (type, raw) pairs ended by
// type 100.
int CallObjectMemberNumber(Interp* interp, VelObject* object, int number, int how, int count, const void* args,
                           Value* result);

}  // namespace vel

namespace vel::lang {
struct ExtClassSymbol;
}  // namespace vel::lang

namespace vel {

// Extension classes as bases of macro classes.

// Fills the extension class the module being set up has just declared under
// `name` from its class-descriptor object: a base for macro classes, its
// member counts and names, its objects made with an outer object. False
// when there is no such class.
bool DescribeNativeClass(Interp* interp, const char* name, ClassObject* descriptor);

// The extension class that a factory describes by name (a self-info object,
// else a self-info record; the interpreter's factories, then the modules'),
// made for `module` (which owns it) but declared nowhere, not creatable;
// null when no factory describes the name.
lang::ExtClassSymbol* DescribeExtClass(Interp* interp, const char* name, lang::ModuleSymbol* module);

// The extension object of a new instance of a macro class whose base chain
// ends in `ext`, made with the instance as its outer object (one reference
// for the instance); null when it cannot be made.
VelObject* CreateExtensionObject(Interp* interp, const lang::ExtClassSymbol* ext, VelObject* outer);

// The extension object of a macro-class instance (borrowed), or null.
VelObject* ExtensionObjectOf(VelObject* object);

// The call context of the member access on `object` under way, when the
// current frame was built for reaching a member of `object` (or of the
// macro-class instance whose extension object it is) and holds the access's
// arguments after `this`: `t.Value(3) = x`, GenGetProp(t, "Value", 3).
// False otherwise (a macro's own frame, no frame).
bool MemberAccessCall(Interp* interp, VelObject* object, Call* call);

}  // namespace vel

namespace vel {

// `GenAttach`: attaches the procedure (a String naming a global macro, or a
// ProcRef to a macro declared at module level) as method `method` of the
// object; true when the object took it.
bool AttachProcedure(Interp* interp, VelObject* object, const char* method, const Value* procedure);

}  // namespace vel
