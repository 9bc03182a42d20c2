/*
 * Drives the device editor's state without widgets: Fill clears every picker, loads the visible
 * manufacturers and starts a cascade in which each Changed method stores the picked item into the
 * attached device and refills the pickers below it from the catalog tables. FIsReady is false
 * while Fill runs, so the setters ignore input and the cascade keeps the device's stored line
 * widths and interface details; once it is true, changes reach the device. View derives the
 * visible rows from the device's kinds and its protocol class's SpecStates. Save validates the
 * address before storing, logging and backing up, and TestPacket and TestOutcome build a test task
 * and turn its answer into a message.
 */
#include "core/ADeviceEditLogic.h"

#include <strings.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "protocols/base/ProtUtils.h"
#include "protocols/transport/Transport.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include "tasks/Format.h"
#include "tasks/IntException.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {

// Returns null for -1 or any index past the end, so callers can test the selection without
// checking Index themselves.
const TStrItem* TPickList::Selected() const {
  if (Index < 0 || static_cast<size_t>(Index) >= Items.size()) return nullptr;
  return &Items[static_cast<size_t>(Index)];
}

// Linear search in which the first case-insensitive match wins; an empty id never matches, even
// when an item has an empty Id.
int TPickList::Find(const std::string& AId) const {
  if (AId.empty()) return -1;
  for (size_t i = 0; i < Items.size(); ++i)
    if (strcasecmp(Items[i].Id.c_str(), AId.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// Built once on first call; Fill copies it into the auth picker.
const TStrList& TADeviceEditLogic::AuthModes() {
  static const TStrList modes = {{"Only from package", dauth::OnlyFromPackage},
                                 {"Only from local", dauth::OnlyFromLocal},
                                 {"Default from package", dauth::DefaultFromPackage}};
  return modes;
}

// Null for every other class; InterfaceChanged then keeps the label already shown.
const char* TADeviceEditLogic::DetailsLabelOf(TIfClass AClass) {
  switch (AClass) {
    case TIfClass::USB: return "DID";
    case TIfClass::ETH: return "IP";
    case TIfClass::BT: return "Mac";
    case TIfClass::WEB: return "Web";
    case TIfClass::COM: return "Port";
    default: return nullptr;
  }
}

TADeviceEditLogic::TADeviceEditLogic(TBox& ABox, TADevInfo& ADev) : FBox(ABox), FDev(ADev) {}

// Looked up from the device's protocol id and name on each call, so it follows the latest
// ProtocolChanged; every caller here tests for null.
const TDevProtClass* TADeviceEditLogic::ProtClass() const {
  return TProtUtils::GetProtocolClass(FDev.ProtID(), FDev.ProtName(), false);
}

// False when no protocol class is found, so every feature-gated row is hidden for an unknown
// protocol.
bool TADeviceEditLogic::Feature(TSpecState AState) const {
  const TDevProtClass* cls = ProtClass();
  return cls && cls->SpecStates().Has(AState);
}

void TADeviceEditLogic::Fill() {
  // Cleared first so the cascade below runs in fill mode: ModelChanged then keeps the device's
  // line widths and InterfaceChanged keeps its interface details.
  FIsReady = false;
  FManuf.Clear();
  FModels.Clear();
  FProts.Clear();
  FIntf.Clear();
  FDetailsRow = false;
  FFictitiousRefund = false;

  // Hidden manufacturers (status other than 1) are never offered.
  FBox.DBS().FillStrings(FManuf.Items, "manuf", "name", "manuf.status = 1", "rid");
  // When the device's manufacturer is hidden or absent, no cascade runs and the lower pickers stay
  // empty.
  const int man = FManuf.Find(FDev.ManID());
  if (man >= 0) ManufacturerChanged(man);

  // Needed here too because ProtocolChanged runs only when a protocol is picked; without a
  // protocol class the list stays empty.
  FillCodePages();

  FAuth.Items = AuthModes();
  // A stored mode not in the list leaves the picker at -1.
  FAuth.Index = FAuth.Find(FDev.GetDAuth());

  // -1 is undecided: the check box then keeps the default that ProtocolChanged set, or false when
  // no protocol was picked; 1 checks it and any other value unchecks it.
  const std::int64_t refund = FDev.Settings().TaskPAY_FictitiousRefund;
  if (refund != -1) FFictitiousRefund = refund == 1;
  // Only from here on do the setters and cascade steps act as user edits.
  FIsReady = true;
}

// Lower pickers are cleared before the selection test, so an out-of-range index leaves them empty
// rather than stale.
void TADeviceEditLogic::ManufacturerChanged(int AIndex) {
  FManuf.Index = AIndex;
  FDev.SetManFromPB(FManuf.Items, AIndex);
  FProts.Clear();
  FIntf.Clear();
  FModels.Clear();
  if (!FManuf.Selected()) return;
  FBox.DBS().FillStrings(FModels.Items, "rdev", "name", "man_id = " + TDBS::Quote(FDev.ManID()), "rid");
  int model = FModels.Find(FDev.DevID());
  // A lone model is picked automatically: a manufacturer with exactly one rdev row selects it even
  // when the device had no model; with two or more and no match the picker stays at -1.
  if (model < 0 && FModels.Items.size() == 1) model = 0;
  if (model >= 0) ModelChanged(model);
}

// Code pages are not cleared here; they are refilled only when ProtocolChanged runs.
void TADeviceEditLogic::ModelChanged(int AIndex) {
  FModels.Index = AIndex;
  FDev.SetDevFromPB(FModels.Items, AIndex);
  FProts.Clear();
  FIntf.Clear();
  if (FModels.Selected()) {
    // Joined through prot: a model's row that names a deleted protocol is not offered.
    FBox.DBS().FillStrings(FProts.Items, "devprot,prot", "prot.name",
                           "devprot.mid = " + TDBS::Quote(FDev.DevID()) + " AND devprot.prot_id = prot.rid",
                           "prot.rid");
    int prot = FProts.Find(FDev.ProtID());
    if (prot < 0 && FProts.Items.size() == 1) prot = 0;
    if (prot >= 0) ProtocolChanged(prot);
  }
  // During Fill this is skipped, so a loaded device keeps the widths it has stored; on a user's
  // change the R values are copied into the A values.
  if (FIsReady) {
    // A new model brings its own line widths.
    FDev.SetAFontNw(FDev.RFontNw());
    FDev.SetAFontSw(FDev.RFontSw());
  }
}

void TADeviceEditLogic::ProtocolChanged(int AIndex) {
  FProts.Index = AIndex;
  FDev.SetProtFromPB(FProts.Items, AIndex);
  FIntf.Clear();
  if (FProts.Selected()) {
    // Only interfaces listed for the WIN platform are offered.
    FBox.DBS().FillStrings(FIntf.Items, "intfprot,intf", "intf.name",
                           "intfprot.prot_id = " + TDBS::Quote(FDev.ProtID()) +
                               " AND intfprot.mid = intf.rid AND intfprot.platf = 'WIN'",
                           "intf.rid");
    int intf = FIntf.Find(FDev.IfID());
    // As with models, a single interface is selected automatically.
    if (intf < 0 && FIntf.Items.size() == 1) intf = 0;
    if (intf >= 0) InterfaceChanged(intf);
  }
  // Also runs when no protocol is selected, since the interface picker is then empty and a stored
  // interface has no match.
  if (FIntf.Index < 0 && !FDev.IfID().empty()) {
    // The device's interface is not one this protocol works on: it is
    // dropped, so that the save asks for one instead of storing a pair
    // that cannot work.
    FDev.SetIfFromPB({{"", ""}}, 0);
    FDetailsRow = false;
  }
  // Only an undecided setting takes the new protocol's default; an explicit 0 or 1 stays as set.
  if (FDev.Settings().TaskPAY_FictitiousRefund == -1)
    if (const TDevProtClass* cls = ProtClass()) FFictitiousRefund = cls->TaskPAY_FictitiousRefundDefault();
  FillCodePages();
}

void TADeviceEditLogic::InterfaceChanged(int AIndex) {
  FIntf.Index = AIndex;
  FDev.SetIfFromPB(FIntf.Items, AIndex);
  const TIfClass c = FDev.IfClass();
  // Web devices show their base address too: a non-empty one replaces the
  // protocol's (a test server, a self-hosted cloud).
  FDetailsRow = c == TIfClass::USB || c == TIfClass::ETH || c == TIfClass::BT || c == TIfClass::COM ||
                c == TIfClass::WEB;
  if (const char* label = DetailsLabelOf(c)) FDetailsLabel = label;
  // A change made by hand empties the details, so a value typed for the previous interface class
  // is not kept.
  if (FIsReady) FDev.SetIfDet("");
}

// Each page name serves as both identifier and label. When the device's page is not offered, the
// first page is picked and written into the device, even during Fill; with an empty list Index
// stays -1 and the device's page is left as it is.
void TADeviceEditLogic::FillCodePages() {
  FCPages.Clear();
  const TDevProtClass* cls = ProtClass();
  if (!cls) return;
  std::vector<std::string> pages;
  cls->FillCodePages(pages);
  for (const auto& p : pages) FCPages.Items.push_back({p, p});
  FCPages.Index = FCPages.Find(FDev.CPageID());
  if (FCPages.Index < 0 && !FCPages.Items.empty()) CodePageChanged(0);
}

void TADeviceEditLogic::CodePageChanged(int AIndex) {
  // Stored even while filling: a page the protocol does not offer is replaced.
  FCPages.Index = AIndex;
  FDev.SetCPageFromPB(FCPages.Items, AIndex);
}

void TADeviceEditLogic::Edited() { FDev.SetIsModif(true); }

// Setters do nothing before Fill or after Close, so such values never reach the device.
void TADeviceEditLogic::SetCode(const std::string& V) {
  if (FIsReady) FDev.SetCode(V);
}
void TADeviceEditLogic::SetIfDet(const std::string& V) {
  if (FIsReady) FDev.SetIfDet(V);
}
void TADeviceEditLogic::SetAuth(int AIndex) {
  if (!FIsReady) return;
  FAuth.Index = AIndex;
  FDev.SetDAuthFromPB(FAuth.Items, AIndex);
}
void TADeviceEditLogic::SetDUser(const std::string& V) {
  if (FIsReady) FDev.SetDUser(V);
}
void TADeviceEditLogic::SetDPwd(const std::string& V) {
  if (FIsReady) FDev.SetDPwd(V);
}
void TADeviceEditLogic::SetFisID(const std::string& V) {
  if (FIsReady) FDev.SetFisID(V);
}
void TADeviceEditLogic::SetFontNw(double V) {
  // std::lround rounds halves away from zero: 32.5 becomes 33 and 31.4 becomes 31.
  if (FIsReady) FDev.SetAFontNw(static_cast<std::int32_t>(std::lround(V)));
}
void TADeviceEditLogic::SetFontSw(double V) {
  if (FIsReady) FDev.SetAFontSw(static_cast<std::int32_t>(std::lround(V)));
}
void TADeviceEditLogic::SetGenFCode(bool V) {
  if (FIsReady) FDev.SetGenFCode(V);
}
void TADeviceEditLogic::SetLogoTopActive(bool V) {
  if (!FIsReady) return;
  FDev.Settings().TaskDOC_LogoTopActive = V;
  Edited();
}
void TADeviceEditLogic::SetLogoTopFile(const std::string& V) {
  if (!FIsReady) return;
  FDev.Settings().TaskDOC_LogoTopFileName = V;
  Edited();
}
void TADeviceEditLogic::SetLogoBottomActive(bool V) {
  if (!FIsReady) return;
  FDev.Settings().TaskDOC_LogoBottomActive = V;
  Edited();
}
void TADeviceEditLogic::SetLogoBottomFile(const std::string& V) {
  if (!FIsReady) return;
  FDev.Settings().TaskDOC_LogoBottomFileName = V;
  Edited();
}
// Stores 1 or 0, so once set here the setting is decided and later protocol changes no longer
// replace it.
void TADeviceEditLogic::SetFictitiousRefund(bool V) {
  if (!FIsReady) return;
  FFictitiousRefund = V;
  FDev.Settings().TaskPAY_FictitiousRefund = V ? 1 : 0;
  Edited();
}
// Unlike the other setters, not gated by FIsReady.
void TADeviceEditLogic::SetSpcConf(const std::string& V) { FDev.SetSpcConf(V); }
void TADeviceEditLogic::PaymentTypesChanged() { Edited(); }

// Reads the database generator named by the device's GUID for "CODE".
std::string TADeviceEditLogic::CounterText() const {
  return std::to_string(FBox.DBS().Generator_Value(FDev.GUID("CODE")));
}

std::string TADeviceEditLogic::ConfigTemplate() const { return GetSpcConfT(FDev.ProtID()); }

std::string TADeviceEditLogic::ConfigStartText() const {
  return FDev.SpcConf().empty() ? ConfigTemplate() : FDev.SpcConf();
}

TADevEditView TADeviceEditLogic::View() const {
  TADevEditView v;
  const bool fis = FDev.IsFis(), doc = FDev.IsDoc(), pay = FDev.IsPay(), scl = FDev.IsScl();
  v.SaveEnabled = FDev.IsModif();
  // Extra tools need a ready editor, an unmodified (saved) device and the protocol feature.
  v.ExtraToolsEnabled = FIsReady && !FDev.IsModif() && Feature(TSpecState::IsContainsExtraTools);
  v.TestsEnabled = !FDev.IsModif();
  v.AuthRow = v.DUserRow = v.DPwdRow = fis;
  v.FiscalIdRow = fis && Feature(TSpecState::IsUseFiscalId);
  // Hidden when the protocol generates article codes itself.
  v.ArticleCodeRow = fis && !Feature(TSpecState::IsAutoGenCodes);
  v.CodePageRow = doc && Feature(TSpecState::IsUseCodePage);
  v.SymbolsRow = v.LogoTopRow = v.LogoBottomRow = doc;
  // GetSpcConfT is called again on each View.
  v.ConfigButton = !ConfigTemplate().empty();
  v.PaymentTypesRow = fis && Feature(TSpecState::CanEditPaymentTypes);
  v.FictitiousRefundRow = pay && Feature(TSpecState::IsUseFictitiousRefunds);
  v.TestFIS = v.ImgFIS = fis;
  v.TestDOC = v.ImgDOC = doc;
  v.TestPAY = v.ImgPAY = pay;
  v.TestSCL = v.ImgScale = scl;
  v.IfClass = FDev.IfClass();
  v.DetailsRow = FDetailsRow;
  // Only USB, BT and COM details get a select button; ETH and WEB addresses are typed.
  v.SelectButton = FDetailsRow && (v.IfClass == TIfClass::USB || v.IfClass == TIfClass::BT ||
                                   v.IfClass == TIfClass::COM);
  v.DetailsLabel = FDetailsLabel;
  // Left empty when no protocol class is found.
  if (const TDevProtClass* cls = ProtClass()) v.DetailsPrompt = cls->DefaultEthernetAddress();
  return v;
}

std::string TADeviceEditLogic::AddressProblem(TIfClass AClass, const std::string& AIfDet) {
  if (AIfDet.empty()) return {};  // the protocol's default address, or none needed
  const bool blank = AIfDet.find_first_of(" \t\r\n") != std::string::npos;
  if (AClass == TIfClass::ETH) {
    std::string why = blank ? "blanks inside" : "";
    try {
      if (why.empty() && SplitHostPort(AIfDet).Host.empty()) why = "no host";
    } catch (const std::invalid_argument& e) {
      why = e.what();
    }
    if (!why.empty()) return "Address \"" + AIfDet + "\" is not HOST or HOST:PORT (" + why + ")";
  } else if (AClass == TIfClass::WEB) {
    const size_t scheme = AIfDet.find("://");
    if (blank || scheme == std::string::npos || scheme == 0 || scheme + 3 >= AIfDet.size())
      return "Address \"" + AIfDet + "\" is not a base address such as https://host:port";
  } else if (blank && (AClass == TIfClass::COM || AClass == TIfClass::USB || AClass == TIfClass::BT)) {
    return "Port \"" + AIfDet + "\" has blanks in it";
  }
  return {};
}

std::string TADeviceEditLogic::Save() {
  // Checked before FDev.Save, so a bad address returns without the database being touched.
  if (std::string bad = AddressProblem(FDev.IfClass(), FDev.IfDet()); !bad.empty()) return bad;
  const std::string msg = FDev.Save();
  // A message from FDev.Save also returns before the log entry and the backup.
  if (!msg.empty()) return msg;
  FBox.Log().A("", llInfo, FDev.ID(), "EditDev", "Change fields and successfully save device information");
  FBox.DBS().BackupCreateOnline();
  FBox.Log().Info("Backup created");
  return {};
}

std::string TADeviceEditLogic::TestPacket(TDevTestKind AKind) const {
  switch (AKind) {
    case TDevTestKind::FIS:
      // The fiscal test passes the device's credentials and fiscal id with fistask::Zero.
      return TTavTasks::CreateJSON_TestFIS(FDev.Code(), FDev.DUser(), FDev.DPwd(), FDev.FisID(), fistask::Zero);
    case TDevTestKind::DOC: return TTavTasks::CreateJSON_TestDoc(FDev.Code());
    case TDevTestKind::PAY: return TTavTasks::CreateJSON_TestPay(FDev.Code());
    case TDevTestKind::SCL:
      // A weighing needs its signature; the others are exempt.
      return TUtils::SignCommand(TTavTasks::CreateJSON_TestWeighing(FDev.Code()));
  }
  // Reached only for a value outside the enum.
  return {};
}

std::string TADeviceEditLogic::TestOutcome(TDevTestKind AKind, const std::string& AAnswer, bool& AIsError) {
  // Starts true so every early return reports an error; it turns false only once Res is 0, and a
  // weighing whose weight cannot be parsed sets it back.
  AIsError = true;
  TAnswRec a;
  try {
    a = TTavTasks::ParseAnswJSON(AAnswer);
  } catch (const EIntException& e) {
    return FormatMsg("Error %d executing test task: %s", {e.Code(), std::string(e.what())});
  }
  // Shares the parse failure's format: Res 5 with text "paper" gives "Error 5 executing test task:
  // paper".
  if (a.Res != 0) return FormatMsg("Error %d executing test task: %s", {a.Res, a.ErrorTxt});
  AIsError = false;
  if (AKind == TDevTestKind::SCL) {
    try {
      return FormatMsg("Weight: %s g.", {TTavTasks::ParseAnswJSON_Weight(a.Info)});
    } catch (const EIntException& e) {
      AIsError = true;
      return FormatMsg("Error %d executing test task: %s", {e.Code(), std::string(e.what())});
    }
  }
  return "Successfully done test task";
}

}  // namespace tavrix
