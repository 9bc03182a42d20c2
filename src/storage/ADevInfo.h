// One attached device: its record, its interface class, its settings, and
// the operations to load, validate and save it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/DBSettings.h"
#include "storage/Records.h"

namespace tavrix {

class TDBS;

enum class TIfClass : std::uint8_t { USB, ETH, BT, INT, WEB, COM, SER, UNKNOWN };

// Derived from an interface identifier, ignoring case.
TIfClass IfClassOf(const std::string& AIfID);

namespace dauth {
inline constexpr const char* OnlyFromPackage = "D2AAB514-33E5-431F-8443-73D2137F256B";
inline constexpr const char* OnlyFromLocal = "FEE8B314-A385-4EB6-B65E-3812658B9921";
inline constexpr const char* DefaultFromPackage = "DA556A32-2C5A-405B-AF08-8C93824D0042";
}  // namespace dauth

class TADevInfo {
 public:
  // A new device with a fresh braced GUID, code page cp437 and default settings.
  explicit TADevInfo(TDBS& ADBS);
  // A stored device: the record as read, settings loaded, not modified.
  TADevInfo(TDBS& ADBS, const ADevRec& AD);
  // The one device with this code: e301NoDevCode / e302NotUniqCode otherwise.
  static std::unique_ptr<TADevInfo> CreateRead(TDBS& ADBS, const std::string& ACode);

  const ADevRec& DevRec() const { return FADevRec; }
  TIfClass IfClass() const { return FIfClass; }
  TADevSettings& Settings() { return *FSettings; }
  const TADevSettings& Settings() const { return *FSettings; }
  bool IsModif() const { return FIsModif; }
  void SetIsModif(bool AValue) { FIsModif = AValue; }

  const std::string& ID() const { return FADevRec.ID; }
  const std::string& Code() const { return FADevRec.Code; }
  const std::string& ManID() const { return FADevRec.ManID; }
  const std::string& ManName() const { return FADevRec.ManName; }
  const std::string& DevID() const { return FADevRec.DevID; }
  const std::string& DevName() const { return FADevRec.DevName; }
  const std::string& ProtID() const { return FADevRec.ProtID; }
  const std::string& ProtName() const { return FADevRec.ProtName; }
  bool IsFis() const { return FADevRec.IsFis; }
  bool IsDoc() const { return FADevRec.IsDoc; }
  bool IsPay() const { return FADevRec.IsPay; }
  bool IsScl() const { return FADevRec.IsScl; }
  const std::string& IfID() const { return FADevRec.IfID; }
  const std::string& IfName() const { return FADevRec.IfName; }
  const std::string& IfDet() const { return FADevRec.IfDet; }
  const std::string& DAuth() const { return FADevRec.DAuth; }
  const std::string& DUser() const { return FADevRec.DUser; }
  const std::string& DPwd() const { return FADevRec.DPwd; }
  const std::string& CPageID() const { return FADevRec.CPageID; }
  std::int32_t RFontNw() const { return FADevRec.RFontNw; }
  std::int32_t RFontSw() const { return FADevRec.RFontSw; }
  std::int32_t AFontNw() const { return FADevRec.AFontNw; }
  std::int32_t AFontSw() const { return FADevRec.AFontSw; }
  const std::string& FisID() const { return FADevRec.FisID; }
  const std::string& SpcConf() const { return FADevRec.SpcConf; }
  bool GenFCode() const { return FADevRec.GenFCode; }

  // Every write marks the device modified, even with an unchanged value.
  void SetCode(const std::string& V) { Set(FADevRec.Code, V); }
  void SetIfDet(const std::string& V) { Set(FADevRec.IfDet, V); }
  void SetDAuth(const std::string& V) { Set(FADevRec.DAuth, V); }
  void SetDUser(const std::string& V) { Set(FADevRec.DUser, V); }
  void SetDPwd(const std::string& V) { Set(FADevRec.DPwd, V); }
  void SetAFontNw(std::int32_t V) { Set(FADevRec.AFontNw, V); }
  void SetAFontSw(std::int32_t V) { Set(FADevRec.AFontSw, V); }
  void SetFisID(const std::string& V) { Set(FADevRec.FisID, V); }
  void SetSpcConf(const std::string& V) { Set(FADevRec.SpcConf, V); }
  void SetGenFCode(bool V) { Set(FADevRec.GenFCode, V); }

  // Picker choices: AItems as FillStrings builds them, AIndex the selection.
  void SetManFromPB(const TStrList& AItems, int AIndex);
  void SetDevFromPB(const TStrList& AItems, int AIndex);
  void SetProtFromPB(const TStrList& AItems, int AIndex);
  void SetIfFromPB(const TStrList& AItems, int AIndex);
  void SetCPageFromPB(const TStrList& AItems, int AIndex);
  void SetDAuthFromPB(const TStrList& AItems, int AIndex);

  // DAuth, or "Only from package" when empty.
  std::string GetDAuth() const;
  // The identifier without braces, then "-" and APostfix when given.
  std::string GUID(const std::string& APostfix) const;
  // Empty when the device may be saved, else the first failing rule.
  std::string CheckCorrect() const;
  // Validates and writes the device with its settings in one transaction;
  // returns the validation message (empty on success); e905SaveADev on failure.
  std::string Save();

 private:
  template <typename T>
  void Set(T& AField, const T& AValue) {
    AField = AValue;
    FIsModif = true;
  }

  ADevRec FADevRec;
  TIfClass FIfClass = TIfClass::UNKNOWN;
  bool FIsModif = true;
  TDBS& FDBS;
  std::unique_ptr<TADevSettings> FSettings;
};

}  // namespace tavrix
