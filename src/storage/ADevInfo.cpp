/*
 * Keeps one attached device's record in memory, fills it from picker choices, validates it and
 * writes it back together with its settings. A new TADevInfo gets a fresh identifier, code page
 * 437 and its own settings object. The second constructor delegates to the first, then overwrites
 * the record, derives the interface class and reloads the settings under the stored identifier.
 * The picker setters change nothing when the chosen identifier equals the current one (ignoring
 * case). A new manufacturer clears the model and protocol, and a new model clears the protocol, so
 * picking in another order throws away earlier choices. Save runs the code-uniqueness check, the
 * insert and the settings write inside one transaction.
 */
#include "storage/ADevInfo.h"

#include <strings.h>

#include "storage/DBS.h"
#include "storage/DBSMigrations.h"
#include "tasks/IntException.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

// strcasecmp stops at the first NUL of either string; identifiers differing only in letter case
// count as equal.
bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The identifier of the selected item, or nothing for no valid selection.
const TStrItem* Item(const TStrList& AItems, int AIndex) {
  // A negative index (nothing selected) or one past the end gives nullptr. The sign is checked
  // before the cast, so -1 never wraps to a huge size_t.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= AItems.size()) return nullptr;
  return &AItems[static_cast<size_t>(AIndex)];
}

}  // namespace

// Linear case-insensitive search over the seven catalog interface identifiers; any other
// identifier, including an empty one, yields UNKNOWN.
TIfClass IfClassOf(const std::string& AIfID) {
  static constexpr struct {
    const char* Id;
    TIfClass Class;
  } CClasses[] = {
      {catalog::IntfUSB, TIfClass::USB},      {catalog::IntfEthernet, TIfClass::ETH},
      {catalog::IntfBluetooth, TIfClass::BT}, {catalog::IntfInternal, TIfClass::INT},
      {catalog::IntfWeb, TIfClass::WEB},      {catalog::IntfCOM, TIfClass::COM},
      {catalog::IntfSerial, TIfClass::SER},
  };
  for (const auto& c : CClasses)
    if (SameText(AIfID, c.Id)) return c.Class;
  return TIfClass::UNKNOWN;
}

// Only this constructor creates FSettings, so the delegating constructor relies on it having run;
// the settings start bound to the freshly generated identifier.
TADevInfo::TADevInfo(TDBS& ADBS) : FDBS(ADBS) {
  FADevRec.ID = TUtils::NewGUID();
  FADevRec.CPageID = catalog::CPage437;
  FSettings = std::make_unique<TADevSettings>(FDBS, FADevRec.ID);
}

// The whole record is replaced, so the fresh identifier and default code page set by the delegated
// constructor give way to the stored values.
TADevInfo::TADevInfo(TDBS& ADBS, const ADevRec& AD) : TADevInfo(ADBS) {
  FADevRec = AD;
  FIfClass = IfClassOf(AD.IfID);
  // A new device starts modified (the member default); one just read matches the database.
  FIsModif = false;
  // The settings were created under the throwaway identifier and must be rebound to the stored one
  // before Load runs.
  FSettings->SetGRID(AD.ID);
  FSettings->Load();
}

std::unique_ptr<TADevInfo> TADevInfo::CreateRead(TDBS& ADBS, const std::string& ACode) {
  // An empty ACode makes LoadADev return every device, so it succeeds here only when exactly one
  // device exists.
  const ADevArr found = ADBS.LoadADev(ACode);
  if (found.empty()) throw EIntException::CreateArg(TIntErr::e301NoDevCode, {ACode});
  if (found.size() > 1) throw EIntException::CreateArg(TIntErr::e302NotUniqCode, {ACode});
  return std::make_unique<TADevInfo>(ADBS, found.front());
}

void TADevInfo::SetManFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  // No selection, or the same manufacturer again, leaves the record untouched and not marked
  // modified.
  if (!it || SameText(it->Id, FADevRec.ManID)) return;
  FADevRec.ManName = it->Text;
  FADevRec.ManID = it->Id;
  // Model, protocol, special configuration and the model's capability flags were all chosen under
  // the old manufacturer, so they are cleared.
  FADevRec.DevID.clear();
  FADevRec.DevName.clear();
  FADevRec.ProtID.clear();
  FADevRec.ProtName.clear();
  FADevRec.SpcConf.clear();
  FADevRec.IsFis = FADevRec.IsDoc = FADevRec.IsPay = FADevRec.IsScl = false;
  FADevRec.GenFCode = false;
  FIsModif = true;
}

void TADevInfo::SetDevFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  // A different model refreshes the capability flags and the model fonts from rdev below.
  // LoadDevProperties throws e202DB when the identifier matches no rdev row or more than one.
  if (!it || SameText(it->Id, FADevRec.DevID)) return;
  FADevRec.DevName = it->Text;
  FADevRec.DevID = it->Id;
  FADevRec.ProtID.clear();
  FADevRec.ProtName.clear();
  FDBS.LoadDevProperties(FADevRec);
  FIsModif = true;
}

void TADevInfo::SetProtFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  // Unlike the other pickers, no selection is accepted and clears the protocol. It marks the
  // device modified only if a protocol had been set.
  const std::string id = it ? it->Id : std::string();
  if (SameText(id, FADevRec.ProtID)) return;
  FADevRec.ProtName = it ? it->Text : std::string();
  FADevRec.ProtID = id;
  FIsModif = true;
}

void TADevInfo::SetIfFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  if (!it || SameText(it->Id, FADevRec.IfID)) return;
  FADevRec.IfName = it->Text;
  FADevRec.IfID = it->Id;
  // The class follows the identifier, so it is recomputed with every new interface.
  FIfClass = IfClassOf(FADevRec.IfID);
  FIsModif = true;
}

void TADevInfo::SetCPageFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  // Only the identifier is kept; the record holds no code page name.
  if (!it || SameText(it->Id, FADevRec.CPageID)) return;
  FADevRec.CPageID = it->Id;
  FIsModif = true;
}

void TADevInfo::SetDAuthFromPB(const TStrList& AItems, int AIndex) {
  const TStrItem* it = Item(AItems, AIndex);
  // Through SetDAuth, so even re-choosing the current value marks the device modified. No
  // selection stores an empty string, which GetDAuth reports as the only-from-package default.
  SetDAuth(it ? it->Id : std::string());
}

std::string TADevInfo::GetDAuth() const { return FADevRec.DAuth.empty() ? dauth::OnlyFromPackage : FADevRec.DAuth; }

std::string TADevInfo::GUID(const std::string& APostfix) const {
  std::string id = FADevRec.ID;
  // Strips every leading and trailing brace: "{AB-CD}" with postfix "x" gives "AB-CD-x". An
  // identifier that is empty or braces only gives "", and with postfix "x" then "-x".
  const size_t b = id.find_first_not_of("{}");
  const size_t e = id.find_last_not_of("{}");
  id = b == std::string::npos ? std::string() : id.substr(b, e - b + 1);
  return APostfix.empty() ? id : id + "-" + APostfix;
}

std::string TADevInfo::CheckCorrect() const {
  // Checked in this order and only the first failing rule is reported; whether the code is unique
  // is left to Save.
  if (FADevRec.ID.empty()) return "Device ID not found";
  if (FADevRec.ManID.empty()) return "Device manufacturer is not selected";
  if (FADevRec.DevID.empty()) return "Device model is not selected";
  if (FADevRec.ProtID.empty()) return "Device protocol is not selected";
  if (FADevRec.IfID.empty()) return "Interface is not selected";
  if (FADevRec.Code.empty()) return "Device code is empty";
  return {};
}

std::string TADevInfo::Save() {
  // A validation message is returned before any database work, without throwing.
  if (std::string msg = CheckCorrect(); !msg.empty()) return msg;
  // The command is only built here; nothing touches the database until the transaction starts.
  const ADevRec& r = FADevRec;
  // Every text travels as a parameter; interface details and the
  // configuration JSON are the first two.
  const TSqlCmd cmd = TDBS::SQLP_Insert(
      "adev", {TDBS::FV("rid", r.ID), TDBS::FV("status", "1", false), TDBS::FV("code", r.Code),
               TDBS::FV("man_id", r.ManID), TDBS::FV("dev_id", r.DevID), TDBS::FV("prot_id", r.ProtID),
               TDBS::FV("if_id", r.IfID), TDBS::FV("ifdet", ":p0", false), TDBS::FV("dauth", r.DAuth),
               TDBS::FV("duser", r.DUser), TDBS::FV("dpwd", r.DPwd), TDBS::FV("cp_id", r.CPageID),
               TDBS::FV("fontnw", std::to_string(r.AFontNw)), TDBS::FV("fontsw", std::to_string(r.AFontSw)),
               TDBS::FV("fisid", r.FisID), TDBS::FV("gen_fcode", r.GenFCode ? "1" : "0", false),
               TDBS::FV("spec_conf", ":p1", false)},
      {r.IfDet, r.SpcConf});
  try {
    FDBS.StartTransaction();
    // Tasks find a device by its code: a second device with the same code
    // would make both unreachable. Checked inside the write's transaction
    // (taken for writing at once), so another program cannot slip one in.
    if (FDBS.GetDataSet("SELECT rid FROM adev WHERE code = :p0 AND rid <> :p1", {r.Code, r.ID}).RecordCount() > 0) {
      // The early return bypasses the catch, so the rollback must happen here; a duplicate code is
      // reported as a message, not thrown.
      FDBS.RollbackTransaction();
      return "Device code \"" + r.Code + "\" is already used by another device";
    }
    // false runs the insert inside this transaction instead of one of its own.
    FDBS.ExecCmds({cmd}, false);
    FSettings->SetGRID(r.ID);
    // Written before the commit, so a failure here reaches the catch and rolls back the device row
    // as well.
    FSettings->Save(false);
    FDBS.CommitTransaction();
    // Cleared only after a successful commit; any failure leaves the device marked modified.
    FIsModif = false;
  } catch (const std::exception& e) {
    // Reached by any failure after BEGIN, including BEGIN itself when the busy time-out runs out;
    // RollbackTransaction does nothing when no transaction is open.
    FDBS.RollbackTransaction();
    throw EIntException::CreateArg(TIntErr::e905SaveADev, {e.what()});
  }
  return {};
}

}  // namespace tavrix
