/*
 * Keeps one row per journaled packet in table journal and moves it through its states with
 * single-statement updates. Journaled and Identity decide whether a packet is recorded and under
 * which key. Begin returns the stored row or inserts a received one; Started, then Note, then
 * Answered follow for the same ident. CutOff and List read rows back through EntryOf, and
 * DeleteOlder trims finished ones.
 */
#include "storage/Journal.h"

#include "storage/DBS.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

constexpr const char* CColumns = "ident, device, task, state, pid, received, started, answered, res, answer, note";

TJournalEntry EntryOf(const TDataSet& ADs, size_t ARow) {
  TJournalEntry e;
  e.Ident = ADs.AsString(ARow, "ident");
  e.Device = ADs.AsString(ARow, "device");
  e.Task = ADs.AsString(ARow, "task");
  e.State = static_cast<TJournalState>(ADs.AsInt(ARow, "state"));
  e.Pid = ADs.AsInt(ARow, "pid");
  e.Received = ADs.AsString(ARow, "received");
  e.Started = ADs.AsString(ARow, "started");
  e.Answered = ADs.AsString(ARow, "answered");
  e.Res = ADs.AsInt(ARow, "res");
  e.Answer = ADs.AsString(ARow, "answer");
  // A NULL note stays an empty optional, while Started writes '', so a started row reads as an
  // empty string rather than none.
  if (!ADs.IsNull(ARow, "note")) e.Note = ADs.AsString(ARow, "note");
  return e;
}

}  // namespace

const char* JournalStateName(TJournalState AState) {
  switch (AState) {
    case TJournalState::Received:
      return "received";
    case TJournalState::Started:
      return "started";
    case TJournalState::Answered:
      return "answered";
    case TJournalState::Unknown:
      return "outcome unknown";
  }
  return "?";
}

bool TJournal::Journaled(const TIncomeTavTask& ATask) {
  switch (ATask.TaskType) {
    case TTaskType::FIS: {
      // Every FIS task is journaled except the X report and last-document readings, PAY always is,
      // and any other task type never is.
      const std::uint8_t code = ATask.FisTavTask.FisTaskType;
      return code != fistask::ReportX && code != fistask::LastDoc;
    }
    case TTaskType::PAY:
      return true;
    default:
      return false;
  }
}

// With a sign the key is "s:" followed by device, dt and sign joined by a separator byte; without
// one it is "h:" and the MD5 hex of the whole packet, so the prefixes keep the two kinds apart.
std::string TJournal::Identity(const std::string& APacket, const TIncomeTavTask& ATask) {
  // The signature covers the packet's text salted with its "dt": the same
  // signature on the same device and date is the same packet.
  if (!ATask.Sign.empty()) return "s:" + ATask.Device + "\x1F" + ATask.DT + "\x1F" + ATask.Sign;
  return "h:" + TUtils::MD5Hex(APacket);
}

std::optional<TJournalEntry> TJournal::Find(const std::string& AIdent) {
  const TDataSet ds = FDBS.GetDataSet(std::string("SELECT ") + CColumns + " FROM journal WHERE ident = :p0", {AIdent});
  if (ds.RecordCount() == 0) return std::nullopt;
  return EntryOf(ds, 0);
}

std::optional<TJournalEntry> TJournal::Begin(const std::string& AIdent, const std::string& ADevice,
                                             const std::string& ATask, std::int64_t APid) {
  // A found row, whatever its state, is returned untouched and nothing is inserted; nullopt means
  // this call created the row in state 0 with the current time.
  if (auto existing = Find(AIdent)) return existing;
  FDBS.ExecSQL("INSERT INTO journal (ident, device, task, state, pid, received) VALUES (:p0, :p1, :p2, 0, :p3, :p4)",
               {AIdent, ADevice, ATask, APid, TDBS::GetNow()}, true);
  return std::nullopt;
}

void TJournal::TakeOver(const std::string& AIdent, std::int64_t APid) {
  FDBS.ExecSQL("UPDATE journal SET pid = :p1 WHERE ident = :p0", {AIdent, APid}, true);
}

void TJournal::Started(const std::string& AIdent) {
  // This clears any note left by an earlier run of the same row, so Note must come after Started.
  FDBS.ExecSQL("UPDATE journal SET state = 1, started = :p1, note = '' WHERE ident = :p0", {AIdent, TDBS::GetNow()}, true);
}

void TJournal::Note(const std::string& AIdent, const std::string& ANote) {
  FDBS.ExecSQL("UPDATE journal SET note = :p1 WHERE ident = :p0", {AIdent, ANote}, true);
}

void TJournal::Answered(const std::string& AIdent, std::int64_t ARes, const std::string& AAnswer,
                        bool AOutcomeUnknown) {
  // State 3 instead of 2 marks an unlearnt outcome; the result and answer are stored either way.
  FDBS.ExecSQL("UPDATE journal SET state = :p1, answered = :p2, res = :p3, answer = :p4 WHERE ident = :p0",
               {AIdent, static_cast<std::int64_t>(AOutcomeUnknown ? TJournalState::Unknown : TJournalState::Answered),
                TDBS::GetNow(), ARes, AAnswer},
               true);
}

std::vector<TJournalEntry> TJournal::CutOff(const std::string& ADevice, std::int64_t APid) {
  // Only state 1 with a different pid counts, so the asking process never sees its own started
  // rows.
  const TDataSet ds = FDBS.GetDataSet(std::string("SELECT ") + CColumns +
                                          " FROM journal WHERE device = :p0 AND state = 1 AND pid <> :p1 ORDER BY rowid DESC",
                                      {ADevice, APid});
  std::vector<TJournalEntry> out;
  for (size_t i = 0; i < ds.RecordCount(); ++i) out.push_back(EntryOf(ds, i));
  return out;
}

// The subquery picks the AMaxRows oldest rows first and the filters apply after, so unfinished or
// recent rows among them make fewer, possibly none, go.
void TJournal::DeleteOlder(const std::string& ACut, int AMaxRows) {
  // The oldest rows by rowid, a bounded number a task, as the log is cleaned.
  FDBS.ExecSQL(
      "DELETE FROM journal WHERE rowid IN (SELECT rowid FROM journal ORDER BY rowid LIMIT :p1) "
      "AND received < :p0 AND state IN (2, 3)",
      {ACut, static_cast<std::int64_t>(AMaxRows)}, true);
}

std::vector<TJournalEntry> TJournal::List(const std::string& ADevice, int ALimit) {
  // The limit is always :p0 and the device :p1, so dropping the device filter needs no
  // renumbering.
  const std::string where = ADevice.empty() ? "" : " WHERE device = :p1";
  TDBParams params{static_cast<std::int64_t>(ALimit)};
  if (!ADevice.empty()) params.emplace_back(ADevice);
  const TDataSet ds =
      FDBS.GetDataSet(std::string("SELECT ") + CColumns + " FROM journal" + where + " ORDER BY rowid DESC LIMIT :p0",
                      params);
  std::vector<TJournalEntry> out;
  for (size_t i = 0; i < ds.RecordCount(); ++i) out.push_back(EntryOf(ds, i));
  return out;
}

}  // namespace tavrix
