// Extension libraries: shared objects a macro imports by name. `import NAME`
// looks for NAME.d32 (the name's case ignored) along the macro search list
// before it looks for NAME.mac; `import "NAME.d32"` names one directly, and a
// name with another extension is never taken for a library. The library is
// loaded with dlopen, handed the services table of host/ext/vel_ext.h, and
// its AddModuleObjects registers its builtins and native classes into a
// module of the library's name. A module that registered object factories,
// or whose classes still have live objects when the run ends, is kept for
// the next run of the same interpreter and taken back by its import; any
// other is destroyed, and its library unloaded, when the run's modules go
// (at the interpreter's next run or its end); kept ones when the
// interpreter ends.
#pragma once

#include "lang/exec.h"

namespace vel {

// Lets the interpreter's imports load extension libraries.
void EnableExtensionLibraries(Interp* interp);

}  // namespace vel
