// Services table: TArray objects (153-158, 173, 176).
#include "host/builtins_tarray.h"
#include "host/ext_services_internal.h"
#include "lang/object.h"

namespace vel::ext {
namespace {

// Reinterprets the extension-facing object handle as the interpreter's own object type; the two
// handle types are used interchangeably.
vel::VelObject* Obj(::VelObject* o) { return reinterpret_cast<vel::VelObject*>(o); }

const void* SvcTArrayClass() { return TArrayIdentity(); }

::VelObject* SvcTArrayCreate(int first_chunk, int later_chunk) {
  return reinterpret_cast<::VelObject*>(NewTArrayWith(ServiceInterp(), first_chunk, later_chunk));
}

// Copies element i into out after freeing what out held, so out never keeps a stale value; returns
// 0 when out is null or TArrayElement gives no slot, 1 after a copy.
int SvcTArrayGet(::VelObject* array, int i, ::VelValue* out) {
  if (!out) return 0;
  Value* slot = TArrayElement(Obj(array), i);
  if (!slot) return 0;
  auto* to = reinterpret_cast<Value*>(out);
  ValueFree(to);
  ValueCopy(slot, to);
  return 1;
}

::VelValue* SvcTArrayAt(::VelObject* array, int i) {
  // Unlike SvcTArrayGet, hands back the pointer TArrayElement yields without copying, so writes
  // through it reach the array.
  return reinterpret_cast<::VelValue*>(TArrayElement(Obj(array), i));
}

int SvcTArraySize(::VelObject* array) { return TArraySize(Obj(array)); }

::VelTextBuffer* SvcTextBuffer() {
  Interp* st = ServiceInterp();
  // Yields nullptr when no interpreter is current for the services.
  return st ? reinterpret_cast<::VelTextBuffer*>(InterpTextBuffer(st)) : nullptr;
}

int SvcTArraySetCvt(::VelObject* array, int flag) { return TArraySetCvt(Obj(array), flag != 0) ? 1 : 0; }

::VelObject* SvcTArrayOf(::VelObject* object) {
  return reinterpret_cast<::VelObject*>(TArrayBehind(Obj(object)));
}

}  // namespace

// Installs these functions into their slots of the services table.
void FillArrayServices(VelServices* s) {
  s->tarray_class = SvcTArrayClass;
  s->tarray_create = SvcTArrayCreate;
  s->tarray_get = SvcTArrayGet;
  s->tarray_at = SvcTArrayAt;
  s->tarray_size = SvcTArraySize;
  s->text_buffer = SvcTextBuffer;
  s->tarray_set_cvt = SvcTArraySetCvt;
  s->tarray_of = SvcTArrayOf;
}

}  // namespace vel::ext
