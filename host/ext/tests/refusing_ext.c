/* An extension library that answers VelSetCallBacks outside 1-309: the
 * interpreter must unload it and fail the import with error 60. */
#include "vel_ext.h"

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  return table ? VEL_EXT_ANSWER_MAX + 1 : 0;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {}
