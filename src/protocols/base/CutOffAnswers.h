// Answers about a document a cut-off task may have left on a device, for
// the drivers that look such a document up by what they noted before it
// left (TDevProt::JournalNote).
#pragma once

#include <optional>
#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The error answer of the cut-off task: AText after "the task started at …
// was cut off; ".
inline TDevProt::TCutOffOutcome CutOffError(const TDevProt::TCutOffTask& ATask, TIntErr AErr,
                                            const std::string& AText) {
  return {std::nullopt,
          EIntException::CreateArg(AErr, {"the task started at " + ATask.Started + " was cut off; " + AText})};
}

// The answer when there is no note to look the document up by: none kept
// (a program older than the notes ran it) is unknown; an empty one means the
// task was cut off before its document left for AWhere, so nothing was
// registered. Nothing when there is a note to read.
inline std::optional<TDevProt::TCutOffOutcome> UnnotedCutOff(const TDevProt::TCutOffTask& ATask,
                                                            const std::string& AWhere) {
  if (!ATask.Note)
    return CutOffError(ATask, TIntErr::e437OutcomeUnknown, "the program that ran it noted nothing of its document");
  if (ATask.Note->empty())
    return CutOffError(ATask, TIntErr::e430DevError,
                       "its document was never sent to " + AWhere + ": nothing was registered");
  return std::nullopt;
}

}  // namespace tavrix
