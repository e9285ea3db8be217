/* A small extension library written against vel_ext.h: the builtin
 * ExtTwice(n), the native class TCounter (data field Step, property Count,
 * method Add), object factories that make counters under other class names
 * and the builtins ExtMake and ExtCall, which reach objects through the
 * generic member services. */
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

static void Init(void* data, int new_object) {
  if (new_object) ((Counter*)data)->count = 0;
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
  vel->add_factory(FactoryInit, NULL, CreateTally);
  vel->add_factory_self_info(FactoryInit, NULL, CreateGauge, GaugeSelfInfo);
  vel->add_factory_self_info_object(FactoryInit, NULL, CreateMeter, MeterSelfInfoObject);
}
