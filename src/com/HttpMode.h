// "tavrix -HTTP": the automation service's queue, kept running, with the
// local HTTP and WebSocket API in front of it (and the bus names when a
// session bus is there).
#pragma once

#include <string>

#include "com/AutomationService.h"

namespace tavrix {

// Needs a running Qt core application. AOptions says how tasks run (wait
// dialog or headless). Serves until a stop signal; the program's exit code,
// 1 with the reason in AError when it cannot start.
int RunHttpService(TAutomationOptions AOptions, std::string& AError);

}  // namespace tavrix
