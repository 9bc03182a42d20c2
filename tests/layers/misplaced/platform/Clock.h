// Included from above: allowed.
#pragma once
#include <sys/time.h>  // the platform folder may
