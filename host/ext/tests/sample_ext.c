/* A small extension library written against vel_ext.h: the builtin
 * ExtTwice(n), the native class TCounter (data field Step, property Count,
 * method Add), object factories that make counters under other class names
 * (one of them, TTotal, a base for macro classes), the builtins ExtMake and
 * ExtCall, which reach objects through the generic member services, and the
 * enumerator "$TEnumArray" that TArray's createEnum asks for, built on the
 * TArray services. */
#include "vel_ext.h"

static const VelServices* vel;

typedef struct Counter {
  VelValue step;
  int32_t count;
} Counter;

static void ExtTwice(void) {
  VelValue* a;
  if (vel->get_parm(0, &a) && a->type == VEL_T_INTEGER) {
    int32_t twice = a->u.i * 2;
    vel->return_value(VEL_T_INTEGER, &twice);
  }
}

static int GetCount(void* data, VelValue* result) {
  vel->value_free(result);
  vel->value_set(result, VEL_T_INTEGER, &((Counter*)data)->count);
  return 0;
}

static int SetCount(void* data, const VelValue* value) {
  if (value->type != VEL_T_INTEGER) return -1;
  ((Counter*)data)->count = value->u.i;
  return 0;
}

/* Add([by]): adds by (default 1) and answers the new count; argument 0 is
 * the object itself. */
static void Add(void* data, VelValue* result) {
  Counter* counter = (Counter*)data;
  VelValue* by;
  counter->count += vel->get_parm(1, &by) && by->type == VEL_T_INTEGER ? by->u.i : 1;
  vel->value_free(result);
  vel->value_set(result, VEL_T_INTEGER, &counter->count);
}

/* TCounter([start [, step]]): a new counter starts at start (default 0),
 * its Step set to step when given. */
static void Init(void* data, int new_object) {
  Counter* counter = (Counter*)data;
  VelValue *start, *step;
  if (!new_object) return;
  counter->count = vel->get_parm(1, &start) && start->type == VEL_T_INTEGER ? start->u.i : 0;
  if (vel->get_parm(2, &step) && step->type == VEL_T_INTEGER) vel->value_copy(step, &counter->step);
}

static VelMember counter_members[] = {
    {.name = "Step", .number = -1, .kind = VEL_KIND_FIELD, .value_type = VEL_T_INTEGER,
     .offset = offsetof(Counter, step)},
    {.name = "Count", .number = -1, .kind = VEL_KIND_PROPERTY, .fn.getter = GetCount, .fn2.setter = SetCount},
    {.name = "Add", .number = -1, .kind = VEL_KIND_METHOD, .fn.method = Add},
    {.name = "Init", .number = VEL_MEMBER_INIT, .kind = VEL_KIND_METHOD, .fn.init = Init},
    {.name = NULL},
};

static VelClassTable counter_class = {
    .name = "TCounter", .data_size = sizeof(Counter), .members = counter_members};

/* Writes a decimal number at text + *n. */
static void PutNumber(char* text, int* n, int v) {
  char digits[12];
  int d = 0;
  unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
  if (v < 0) text[(*n)++] = '-';
  do digits[d++] = (char)('0' + u % 10);
  while ((u /= 10) > 0);
  while (d > 0) text[(*n)++] = digits[--d];
}

/* ---- factories ---- */

static VelClass* counter_cls;
static int made; /* objects the factories made */

static int SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a;
    char y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return 0;
  }
  return *a == *b;
}

/* The data word of every factory is the creation count. */
static int FactoryInit(void** data) {
  *data = &made;
  return 0;
}

static VelObject* Make(void* data, const char* name, const char* wanted) {
  if (!SameName(name, wanted)) return NULL;
  ++*(int*)data;
  return vel->create_native(counter_cls, NULL);
}

static VelObject* CreateTally(void* data, const char* name) { return Make(data, name, "TTally"); }
static VelObject* CreateGauge(void* data, const char* name) { return Make(data, name, "TGauge"); }
static VelObject* CreateMeter(void* data, const char* name) { return Make(data, name, "TMeter"); }

static int GaugeLookup(const char* name, int* number) {
  (void)name;
  (void)number;
  return -1;
}
static int Zero(void) { return 0; }
static const char* GaugeName(const VelSelfInfo* self, void* data, int a, int b) {
  (void)self;
  (void)data;
  (void)a;
  (void)b;
  return "TGauge";
}
static const VelSelfInfo gauge_info = {sizeof(VelSelfInfo), GaugeLookup, Zero, Zero, Zero, NULL, GaugeName};

static const VelSelfInfo* GaugeSelfInfo(void* data, const char* name) {
  (void)data;
  return SameName(name, "TGauge") || SameName(name, VEL_SELF_INFO_PREFIX "0") ? &gauge_info : NULL;
}

static VelClass* MeterSelfInfoObject(void* data, const char* name) {
  (void)data;
  return SameName(name, "TMeter") ? counter_cls : NULL;
}

/* TTotal: a counter that macro classes may derive from; the derived
 * instance is the counter's outer object. */
static VelObject* CreateTotal(void* data, const char* name) { return Make(data, name, "TTotal"); }

static int TotalLookup(const char* name, int* number) {
  return counter_cls->ops->member_lookup(counter_cls, name, number);
}
static int TotalProperties(void) { return counter_cls->ops->property_count(counter_cls); }
static int TotalMethods(void) { return counter_cls->ops->method_count(counter_cls); }
static int One(void) { return 1; }
static VelObject* TotalWithOuter(void* data, VelObject* outer) {
  ++*(int*)data;
  return vel->create_native(counter_cls, outer);
}
static const char* TotalName(const VelSelfInfo* self, void* data, int a, int b) {
  (void)self;
  (void)data;
  (void)a;
  (void)b;
  return "TTotal";
}
static const VelSelfInfo total_info = {sizeof(VelSelfInfo), TotalLookup, TotalProperties, TotalMethods,
                                       One,                 TotalWithOuter, TotalName};

static const VelSelfInfo* TotalSelfInfo(void* data, const char* name) {
  (void)data;
  return SameName(name, "TTotal") ? &total_info : NULL;
}

/* ---- the TArray enumerator ---- */

/* An enumerator over the TArray behind the object it was made for (a
 * TArray, or a macro-class instance derived from TArray), which it holds in
 * its field Source (a field: the interpreter drops it with the object, also
 * when the run's objects go all at once): Next() moves to the next element and answers whether there is one,
 * Current and Index are the element and its position, Item(i) is element i,
 * Reset() starts again,
 * Rest() answers a new TArray with the elements after the current one, and
 * Text() describes the position. */
typedef struct Enumerator {
  VelValue source; /* Source: the object it was made for */
  int32_t index;   /* -1 before the first Next() */
} Enumerator;

static VelClass* enum_cls;

static VelObject* EnumArray(Enumerator* e) {
  return e->source.type == VEL_T_OBJECT && e->source.u.obj ? vel->tarray_of(e->source.u.obj) : NULL;
}

/* Made by createEnum in its own call: argument 0 is the array. */
static void EnumInit(void* data, int new_object) {
  Enumerator* e = (Enumerator*)data;
  VelValue* source;
  VelObject* array;
  (void)new_object;
  e->index = -1;
  if (!vel->get_parm(0, &source) || source->type != VEL_T_OBJECT || !source->u.obj) return;
  array = vel->tarray_of(source->u.obj);
  if (!array || array->ops->type_identity(array) != vel->tarray_class()) return;
  vel->value_copy(source, &e->source);
}

static void EnumNext(void* data, VelValue* result) {
  Enumerator* e = (Enumerator*)data;
  VelObject* array = EnumArray(e);
  int size = array ? vel->tarray_size(array) : 0;
  int32_t more;
  if (e->index < size) ++e->index;
  more = e->index < size;
  vel->value_free(result);
  vel->value_set(result, VEL_T_BOOL, &more);
}

static void EnumReset(void* data, VelValue* result) {
  (void)result;
  ((Enumerator*)data)->index = -1;
}

static int EnumCurrent(void* data, VelValue* result) {
  Enumerator* e = (Enumerator*)data;
  VelObject* array = EnumArray(e);
  vel->value_free(result);
  if (array && e->index >= 0 && e->index < vel->tarray_size(array)) vel->tarray_get(array, e->index, result);
  return 0;
}

static int EnumIndex(void* data, VelValue* result) {
  vel->value_free(result);
  vel->value_set(result, VEL_T_INTEGER, &((Enumerator*)data)->index);
  return 0;
}

/* Item(i): element i of the array, an indexed property (the index is
 * argument 1 of the member access: GenGetProp(e, "Item", i), e.Item(i) = v). */
static int ItemIndex(Enumerator* e, VelObject** array) {
  VelValue* index;
  *array = EnumArray(e);
  if (!*array || !vel->get_parm(1, &index) || index->type != VEL_T_INTEGER || index->u.i < 0) return -1;
  return index->u.i;
}

static int GetItem(void* data, VelValue* result) {
  VelObject* array;
  int i = ItemIndex((Enumerator*)data, &array);
  if (i < 0) return -1;
  return vel->tarray_get(array, i, result) ? 0 : -1;
}

static int SetItem(void* data, const VelValue* value) {
  VelObject* array;
  int i = ItemIndex((Enumerator*)data, &array);
  VelValue* slot = i < 0 ? NULL : vel->tarray_at(array, i);
  if (!slot) return -1;
  vel->value_free(slot);
  vel->value_copy(value, slot);
  return 0;
}

static int ReadOnly(void* data, const VelValue* value) {
  (void)data;
  (void)value;
  return -1;
}

/* The elements after the current one in a new TArray, which keeps the
 * source's CvtToSafeArray flag. */
static void EnumRest(void* data, VelValue* result) {
  Enumerator* e = (Enumerator*)data;
  VelObject* array = EnumArray(e);
  VelObject* rest = vel->tarray_create(4, 4);
  int size = array ? vel->tarray_size(array) : 0;
  int i, n = 0;
  if (!rest) return;
  for (i = e->index + 1; i < size; ++i) {
    VelValue* to = vel->tarray_at(rest, n++);
    VelValue element = {0};
    if (!to || !vel->tarray_get(array, i, &element)) continue;
    vel->value_move(&element, to);
  }
  if (array) {
    int flag = vel->tarray_set_cvt(array, 0);
    vel->tarray_set_cvt(array, flag);
    vel->tarray_set_cvt(rest, flag);
  }
  vel->value_free(result);
  vel->value_set(result, VEL_T_OBJECT, rest); /* the result takes over the creation reference */
}

/* "element i of n" in the interpreter's scratch buffer. */
static void EnumText(void* data, VelValue* result) {
  Enumerator* e = (Enumerator*)data;
  VelObject* array = EnumArray(e);
  VelTextBuffer* buffer = vel->text_buffer();
  int n = 0;
  const char* word = "element ";
  while (*word) buffer->text[n++] = *word++;
  PutNumber(buffer->text, &n, e->index);
  word = " of ";
  while (*word) buffer->text[n++] = *word++;
  PutNumber(buffer->text, &n, array ? vel->tarray_size(array) : -1);
  buffer->text[n] = 0;
  buffer->length = n;
  vel->value_free(result);
  vel->value_set(result, VEL_T_STRING, buffer->text);
}

static VelMember enum_members[] = {
    {.name = "Source", .number = -1, .kind = VEL_KIND_FIELD, .value_type = VEL_T_OBJECT,
     .offset = offsetof(Enumerator, source)},
    {.name = "Current", .number = -1, .kind = VEL_KIND_PROPERTY, .fn.getter = EnumCurrent, .fn2.setter = ReadOnly},
    {.name = "Index", .number = -1, .kind = VEL_KIND_PROPERTY, .fn.getter = EnumIndex, .fn2.setter = ReadOnly},
    {.name = "Item", .number = -1, .kind = VEL_KIND_PROPERTY, .fn.getter = GetItem, .fn2.setter = SetItem},
    {.name = "Next", .number = -1, .kind = VEL_KIND_METHOD, .fn.method = EnumNext},
    {.name = "Reset", .number = -1, .kind = VEL_KIND_METHOD, .fn.method = EnumReset},
    {.name = "Rest", .number = -1, .kind = VEL_KIND_METHOD, .fn.method = EnumRest},
    {.name = "Text", .number = -1, .kind = VEL_KIND_METHOD, .fn.method = EnumText},
    {.name = "Init", .number = VEL_MEMBER_INIT, .kind = VEL_KIND_METHOD, .fn.init = EnumInit},
    {.name = NULL},
};

static VelClassTable enum_class = {
    .name = "$TEnumArray", .data_size = sizeof(Enumerator), .members = enum_members};

static VelObject* CreateEnumerator(void* data, const char* name) {
  (void)data;
  return SameName(name, "$TEnumArray") ? vel->create_native(enum_cls, NULL) : NULL;
}

/* ExtMake(class name): an object made by name through the interpreter's
 * factories, or nothing. */
static void ExtMake(void) {
  VelValue* name;
  if (!vel->get_parm(0, &name) || name->type != VEL_T_STRING) return;
  VelObject* object = vel->create_by_name(name->u.s, NULL);
  if (!object) return;
  vel->return_value(VEL_T_OBJECT, object); /* the result holds its own reference */
  object->ops->release(object);
}


/* ExtCall(object, member [, argument]): the member's kind, number and what
 * getting (else calling) it by number answered, as "kind/number/answer/value"
 * (value only when an Integer). */
static void ExtCall(void) {
  VelValue *object, *name, *argument;
  if (!vel->get_parm(0, &object) || object->type != VEL_T_OBJECT || !vel->get_parm(1, &name) ||
      name->type != VEL_T_STRING)
    return;
  int index;
  int kind = vel->member_kind_by_name(object->u.obj, name->u.s, &index);
  int number = vel->member_number(object->u.obj, name->u.s);
  int given = vel->get_parm(2, &argument);
  VelValue result = {0};
  int answer = vel->call_member(object->u.obj, number, 3, given ? 1 : 0, argument, &result);
  char text[64];
  int n = 0;
  PutNumber(text, &n, kind);
  text[n++] = '/';
  PutNumber(text, &n, number);
  text[n++] = '/';
  PutNumber(text, &n, answer);
  text[n++] = '/';
  if (result.type == VEL_T_INTEGER) PutNumber(text, &n, result.u.i);
  text[n] = 0;
  vel->value_free(&result);
  vel->return_value(VEL_T_STRING, text);
}

/* ExtMade(): how many objects the factories made. */
static void ExtMade(void) { vel->return_value(VEL_T_INTEGER, &made); }

/* ExtLive(): how many counters live now. */
static void ExtLive(void) {
  int live = counter_cls->ops->instance_count(counter_cls);
  vel->return_value(VEL_T_INTEGER, &live);
}

/* ExtNative(object): the counter behind an object (the object itself, or
 * the counter part of a macro-class instance derived from a counter class),
 * or nothing. */
static void ExtNative(void) {
  VelValue* object;
  VelObject* native;
  if (!vel->get_parm(0, &object) || object->type != VEL_T_OBJECT || !object->u.obj) return;
  native = vel->native_of("TCounter", object->u.obj, NULL);
  if (native) vel->return_value(VEL_T_OBJECT, native);
}

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  if (table && table->version() < VEL_EXT_VERSION) return 0;
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {
  vel->add_builtin(VEL_T_INTEGER, "ExtTwice", ExtTwice, 0);
  counter_cls = vel->register_class(&counter_class, 1);
  /* Factories and the generic member services, where the table has them. */
  if (!counter_cls || !vel->add_factory || !vel->add_factory_self_info || !vel->add_factory_self_info_object ||
      !vel->create_by_name || !vel->member_kind_by_name || !vel->member_number || !vel->call_member)
    return;
  vel->add_builtin(VEL_T_OBJECT, "ExtMake", ExtMake, 0);
  vel->add_builtin(VEL_T_STRING, "ExtCall", ExtCall, 0);
  vel->add_builtin(VEL_T_INTEGER, "ExtMade", ExtMade, 0);
  if (vel->native_of) {
    vel->add_builtin(VEL_T_INTEGER, "ExtLive", ExtLive, 0);
    vel->add_builtin(VEL_T_OBJECT, "ExtNative", ExtNative, 0);
  }
  vel->add_factory(FactoryInit, NULL, CreateTally);
  vel->add_factory_self_info(FactoryInit, NULL, CreateGauge, GaugeSelfInfo);
  vel->add_factory_self_info_object(FactoryInit, NULL, CreateMeter, MeterSelfInfoObject);
  vel->add_factory_self_info(FactoryInit, NULL, CreateTotal, TotalSelfInfo);
  /* The enumerator, where the table has the TArray services. */
  if (!vel->tarray_class || !vel->tarray_create || !vel->tarray_get || !vel->tarray_at || !vel->tarray_size ||
      !vel->text_buffer || !vel->tarray_set_cvt || !vel->tarray_of)
    return;
  enum_cls = vel->register_class(&enum_class, 0);
  if (enum_cls) vel->add_factory(NULL, NULL, CreateEnumerator);
}
