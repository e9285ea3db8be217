/* An extension library with a native class and no object factory: its
 * module is destroyed at the end of a run unless the library itself still
 * holds an object of its class (PlainHold), which keeps it for the next run. */
#include <stdio.h>

#include "vel_ext.h"

static const VelServices* vel;
static VelClass* plain;
static VelObject* held;
static int adds, attached, detached;

static VelMember plain_members[] = {{.name = NULL}};
static VelClassTable plain_class = {.name = "TPlain", .data_size = 8, .members = plain_members};

/* PlainHold(): the library keeps an object of its class. */
static void PlainHold(void) {
  if (!held) held = vel->create_native(plain, NULL);
}

/* PlainDrop(): it lets the object go. */
static void PlainDrop(void) {
  if (held) held->ops->release(held);
  held = NULL;
}

/* PlainLife(): "AddModuleObjects calls/VelAttach(1) calls/VelAttach(0) calls/classes found". */
static void PlainLife(void) {
  char text[64];
  snprintf(text, sizeof text, "%d/%d/%d/%d", adds, attached, detached, vel->find_class("TPlain") == plain);
  vel->return_value(VEL_T_STRING, text);
}

VEL_EXT_EXPORT void VelAttach(int attach) {
  if (attach) ++attached;
  else ++detached;
}

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {
  ++adds;
  plain = vel->register_class(&plain_class, 1);
  vel->add_builtin(0, "PlainHold", PlainHold, 0);
  vel->add_builtin(0, "PlainDrop", PlainDrop, 0);
  vel->add_builtin(VEL_T_STRING, "PlainLife", PlainLife, 0);
}
