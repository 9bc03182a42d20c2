// The task journal: one row per packet that may move money or make a fiscal
// document, keyed by the packet's identity, so that a packet sent again (a
// caller that did not hear the answer, a second caller with the same packet)
// is answered from the journal instead of running twice.
//
//   received --(the driver starts on the device)--> started --> answered
//                                                           \-> unknown
//
// A row left "started" by a process that died, or "unknown" (the device's
// outcome was not learnt), is never run blindly again: the device is asked
// what became of it where it can say, else the caller is told to ask it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tasks/TavTasks.h"

namespace tavrix {

class TDBS;

enum class TJournalState : std::uint8_t { Received = 0, Started = 1, Answered = 2, Unknown = 3 };
const char* JournalStateName(TJournalState AState);

struct TJournalEntry {
  std::string Ident;
  std::string Device;
  std::string Task;
  TJournalState State = TJournalState::Received;
  std::int64_t Pid = 0;  // the process that ran it last
  std::string Received, Started, Answered;  // 17-digit times; empty when not yet
  std::int64_t Res = 0;
  std::string Answer;
  // What the driver noted before its document left: empty when nothing was;
  // none for a row started by a program that kept no notes.
  std::optional<std::string> Note;
};

class TJournal {
 public:
  explicit TJournal(TDBS& ADBS) : FDBS(ADBS) {}

  // Tasks that may move money or make a fiscal document: sales, returns,
  // cash in and out, the zero receipt, the day's Z report, the special
  // commands, and every payment. A reading (X report, the last document,
  // a weighing) and a document print are run each time they are sent.
  static bool Journaled(const TIncomeTavTask& ATask);
  // A signed packet is its device, "dt" and "sign"; an unsigned one the
  // digest of its whole text.
  static std::string Identity(const std::string& APacket, const TIncomeTavTask& ATask);

  std::optional<TJournalEntry> Find(const std::string& AIdent);
  // Writes the packet as received, or, when its identity is already there,
  // leaves the row as it is and answers it (one statement, one commit).
  std::optional<TJournalEntry> Begin(const std::string& AIdent, const std::string& ADevice,
                                     const std::string& ATask, std::int64_t APid);
  // Takes over a row a dead process left (received or started) for this process.
  void TakeOver(const std::string& AIdent, std::int64_t APid);
  void Started(const std::string& AIdent);
  // What the driver tells of the task before its document leaves (the
  // number it carries): what the device can later be asked about.
  void Note(const std::string& AIdent, const std::string& ANote);
  void Answered(const std::string& AIdent, std::int64_t ARes, const std::string& AAnswer, bool AOutcomeUnknown);
  // The rows of ADevice that another process left started and never
  // answered, the newest first. Only one process runs tasks at a time: the
  // one asking holds the lock, so those processes have ended, cut off on
  // the device.
  std::vector<TJournalEntry> CutOff(const std::string& ADevice, std::int64_t APid);
  // Rows answered before the cut, at most AMaxRows of them.
  void DeleteOlder(const std::string& ACut, int AMaxRows);
  // The newest rows first, optionally of one device.
  std::vector<TJournalEntry> List(const std::string& ADevice = "", int ALimit = 200);

 private:
  TDBS& FDBS;
};

}  // namespace tavrix
