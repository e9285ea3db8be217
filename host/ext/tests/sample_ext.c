/* A small extension library written against vel_ext.h: the builtin
 * ExtTwice(n) and the native class TCounter (data field Step, property
 * Count, method Add). */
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

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  if (table && table->version() < VEL_EXT_VERSION) return 0;
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {
  vel->add_builtin(VEL_T_INTEGER, "ExtTwice", ExtTwice, 0);
  vel->register_class(&counter_class, 1);
}
