/* An extension library with the optional entry points InitExec and
 * DoneExec. InitExec runs when the program's execution reaches the
 * library's module: it notes how many modules the program has then
 * (ExecModules(), -1 before) and prints a line into the macro output. Both
 * append their name to the file the environment variable VEL_EXEC_EXT_LOG
 * names, when it is set. */
#include <stdio.h>
#include <stdlib.h>

#include "vel_ext.h"

static const VelServices* vel;
static int modules = -1;

static void Log(const char* what) {
  const char* path = getenv("VEL_EXEC_EXT_LOG");
  FILE* f;
  if (!path || !(f = fopen(path, "a"))) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

/* ExecModules(): the program's modules when InitExec ran. */
static void ExecModules(void) { vel->return_value(VEL_T_INTEGER, &modules); }

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  if (table && table->version() < VEL_EXT_VERSION) return 0;
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) { vel->add_builtin(VEL_T_INTEGER, "ExecModules", ExecModules, 0); }

VEL_EXT_EXPORT void InitExec(void) {
  modules = vel->module_count(vel->current_interp());
  vel->print("InitExec: %d modules\r\n", modules);
  Log("InitExec");
}

VEL_EXT_EXPORT void DoneExec(void) { Log("DoneExec"); }
