/* The system utility functions are compiled in from the daemon's own unit
 * (velmo_system_utils) and exported as they are. Including both headers here
 * makes the compiler hold the public declarations to the unit's own. */
#include "velmo/velmo_system.h"
#include "velmo_system_utils.h"

typedef int velmo_system_declarations_agree;
