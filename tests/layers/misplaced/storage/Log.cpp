// Reaches up into the core, and down (allowed) into the platform; a header
// of the standard library is no system header.
#include <string>
#include <unistd.h>
#include "storage/Log.h"
#include "platform/Clock.h"
  #  include "core/Start.h"  // up
