// What the device editor decides, without a widget: the contents and order
// of its cascading catalog pickers, which rows each model and protocol shows,
// what a change does to the device, the validation on save, and the test
// packets with the text of their outcome. The window only shows this state
// and forwards the user's changes.
//
// It lives in core because it needs both the storage layer (the catalog, the
// attached device) and the protocol registry's class-level answers
// (SpecStates, code pages, defaults), which sit above storage.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/base/DevProt.h"
#include "storage/ADevInfo.h"
#include "storage/Records.h"

namespace tavrix {

class TBox;
class TDevProtClass;

// One picker: its items in display order and the selected index (-1: none).
struct TPickList {
  TStrList Items;
  int Index = -1;

  const TStrItem* Selected() const;
  // The index of the item whose identifier equals AId ignoring case; -1 when
  // AId is empty or absent.
  int Find(const std::string& AId) const;
  void Clear() {
    Items.clear();
    Index = -1;
  }
};

// Which rows and buttons the editor shows or enables, from the device and
// its protocol class.
struct TADevEditView {
  bool SaveEnabled = false;        // save and OK
  bool ExtraToolsEnabled = false;  // extra tools
  bool TestsEnabled = false;       // the four test buttons
  bool AuthRow = false, DUserRow = false, DPwdRow = false;
  bool FiscalIdRow = false;
  bool ArticleCodeRow = false;
  bool CodePageRow = false;
  bool SymbolsRow = false, LogoTopRow = false, LogoBottomRow = false;
  bool ConfigButton = false;
  bool PaymentTypesRow = false;
  bool FictitiousRefundRow = false;
  bool TestFIS = false, TestDOC = false, TestPAY = false, TestSCL = false;
  bool ImgFIS = false, ImgDOC = false, ImgPAY = false, ImgScale = false;
  // interface details
  bool DetailsRow = false;
  bool SelectButton = false;
  std::string DetailsLabel;
  std::string DetailsPrompt;  // the protocol's default address, shown grey in the empty edit
  TIfClass IfClass = TIfClass::UNKNOWN;

  bool operator==(const TADevEditView&) const = default;
};

enum class TDevTestKind : std::uint8_t { FIS, DOC, PAY, SCL };

class TADeviceEditLogic {
 public:
  // The credential modes, in the order the picker offers them.
  static const TStrList& AuthModes();

  TADeviceEditLogic(TBox& ABox, TADevInfo& ADev);

  // Fills every picker and field from the device (the cascade stores only
  // the pickers' selections); afterwards the user edits.
  void Fill();
  // The window closes: changes are ignored until the next Fill.
  void Close() { FIsReady = false; }
  bool IsReady() const { return FIsReady; }

  TADevInfo& Dev() { return FDev; }
  const TADevInfo& Dev() const { return FDev; }

  const TPickList& Manufacturers() const { return FManuf; }
  const TPickList& Models() const { return FModels; }
  const TPickList& Protocols() const { return FProts; }
  const TPickList& Interfaces() const { return FIntf; }
  const TPickList& CodePages() const { return FCPages; }
  const TPickList& Auth() const { return FAuth; }

  // The cascade: each stores the choice into the device and refills the
  // pickers below it.
  void ManufacturerChanged(int AIndex);
  void ModelChanged(int AIndex);
  void ProtocolChanged(int AIndex);
  void InterfaceChanged(int AIndex);
  void CodePageChanged(int AIndex);

  // Plain fields: ignored until Fill has run; each marks the device modified.
  void SetCode(const std::string& V);
  void SetIfDet(const std::string& V);
  void SetAuth(int AIndex);
  void SetDUser(const std::string& V);
  void SetDPwd(const std::string& V);
  void SetFisID(const std::string& V);
  void SetFontNw(double V);  // rounded to a whole number
  void SetFontSw(double V);
  void SetGenFCode(bool V);
  void SetLogoTopActive(bool V);
  void SetLogoTopFile(const std::string& V);
  void SetLogoBottomActive(bool V);
  void SetLogoBottomFile(const std::string& V);
  void SetFictitiousRefund(bool V);
  // The edited configuration JSON, and payment types changed elsewhere.
  void SetSpcConf(const std::string& V);
  void PaymentTypesChanged();

  // The check box shows the setting, or the protocol's default while the
  // setting is -1 (undecided).
  bool FictitiousRefundChecked() const { return FFictitiousRefund; }
  // The device's fiscal-code counter, in decimal.
  std::string CounterText() const;
  // The protocol's configuration template, and the text the JSON editor
  // starts with (the device's own, or the template when it has none).
  std::string ConfigTemplate() const;
  std::string ConfigStartText() const;

  TADevEditView View() const;

  // Why interface details cannot be an address of AClass; empty when they
  // can (or are empty: the protocol's default then).
  static std::string AddressProblem(TIfClass AClass, const std::string& AIfDet);
  // Validates and saves; the validation message, empty on success. A saved
  // device is logged and the database backed up.
  std::string Save();

  // The packet a test button runs on the saved device.
  std::string TestPacket(TDevTestKind AKind) const;
  // The message for the test's answer; AIsError tells the kind of box.
  static std::string TestOutcome(TDevTestKind AKind, const std::string& AAnswer, bool& AIsError);

  // The details label per interface class (other classes keep the one shown).
  static const char* DetailsLabelOf(TIfClass AClass);

 private:
  const TDevProtClass* ProtClass() const;
  bool Feature(TSpecState AState) const;
  void FillCodePages();
  void Edited();

  TBox& FBox;
  TADevInfo& FDev;
  bool FIsReady = false;
  TPickList FManuf, FModels, FProts, FIntf, FCPages, FAuth;
  std::string FDetailsLabel;
  bool FDetailsRow = false;
  bool FFictitiousRefund = false;
};

}  // namespace tavrix
