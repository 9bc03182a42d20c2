// The task journal as text, for an administrator at a terminal
// (`tavrix --journal [DEVICE]`).
#pragma once

#include <string>
#include <vector>

#include "storage/Journal.h"

namespace tavrix {

// "20261213093015250" as "2026-12-13 09:30:15"; "-" for an empty text,
// anything else as it is.
std::string ReadableStamp(const std::string& ADt);

// One line a row, newest last, with a heading: when received and answered,
// the device, the task, its state, the answer's code and the packet's
// identity (a signed packet's date and the start of its signature).
std::string JournalText(const std::vector<TJournalEntry>& ANewestFirst);

}  // namespace tavrix
