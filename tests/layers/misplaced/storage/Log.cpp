// Reaches up into the core, and down (allowed) into the platform.
#include "storage/Log.h"
#include "platform/Clock.h"
  #  include "core/Start.h"  // up
