// Clickwave: the Apple Remote interface. On this platform no remote exists.
#include "bindings.h"
#include "registration.h"

void ModuleStartup() {}
