// Typed per-object settings stored as (owner, name, value) text rows, and
// the table of the global settings (table setup) that have a default.
//
// A settings class lists its values once, in a table of name, type, default
// and member; loading, clearing and saving walk that table.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "storage/DBS.h"

namespace tavrix {

class TDataSet;
class TSetup;

// Keys of the global settings of the maintenance tools (update service and
// support upload). Each has a default in CGlobalSettings below.
namespace setkey {
inline constexpr const char* UpdUrl = "updurl";        // base URL of the update service (scheme://host:port)
inline constexpr const char* UpdPrefix = "updprefix";  // path prefix of its requests
inline constexpr const char* UpdBuild = "updbuild";    // the build word sent with every request
inline constexpr const char* UpdKey = "updkey";        // public key (PEM, Ed25519) that signs new programs
inline constexpr const char* FtpHost = "ftphost";      // the support file server
inline constexpr const char* FtpPort = "ftpport";
inline constexpr const char* FtpUser = "ftpuser";
inline constexpr const char* FtpPwd = "ftppwd";
inline constexpr const char* FtpDir = "ftpdir";      // remote folder, with its trailing "/"
inline constexpr const char* FtpPlain = "ftpplain";  // "1" allows plain FTP when the server offers no TLS
inline constexpr const char* CAFile = "cafile";      // an extra certificate file trusted for HTTPS and FTPS
}  // namespace setkey

// One global setting with a default. Secret values are masked wherever a
// setting is shown, and replaced by "****" in a database sent to support.
struct TGlobalSetting {
  const char* Key;
  const char* Default;
  bool Secret;
  const char* Caption;  // what the settings dialog calls it
};

// The global settings with defaults, in the order a dialog lists them.
std::span<const TGlobalSetting> GlobalSettings();
// The row of AKey, or null.
const TGlobalSetting* FindGlobalSetting(const std::string& AKey);
// The stored text of AKey; its default when the key is absent or empty.
std::string GlobalSettingValue(TSetup& ASetup, const std::string& AKey);

class TDBValueSet {
 public:
  enum class TKind { Int, Text, Bool };
  using TValue = std::variant<std::int64_t, std::string, bool>;
  struct TPropInfo {
    const char* Name;
    TKind Kind;
    TValue Default;
  };

  virtual ~TDBValueSet() = default;

  // Reads every value from the rows (name, value) of ADataSet; a missing row
  // or empty text gives the default, an integer that does not convert too,
  // and a boolean is true only for a text equal to 1.
  void Load(const TDataSet* ADataSet);
  // Every value takes its default.
  void Clear();

 protected:
  // Walks the values and hands each, as text, to WriteValue.
  void SaveValues();
  virtual void WriteValue(const std::string& AName, const std::string& AText) {}

  virtual std::span<const TPropInfo> Props() const = 0;
  virtual TValue GetProp(size_t AIndex) const = 0;
  virtual void SetProp(size_t AIndex, const TValue& AValue) = 0;

  // Defaults of text values, by name (none are declared in this program).
  std::map<std::string, std::string> FDefStrings;

 private:
  std::string DefaultText(const TPropInfo& AProp) const;
  std::string Lookup(const TPropInfo& AProp) const;

  bool FClearMode = false;
  const TDataSet* FDataSet = nullptr;
};

// Settings rows of one owner (GRID) in one table of the database.
class TDBSSettings : public TDBValueSet {
 public:
  TDBSSettings(TDBS& ADBS, std::string ATableName, std::string AGRID);

  using TDBValueSet::Load;
  void Load();
  // Writes every value (insert or replace per (grid, name)).
  void Save(bool AAutoCommit);

  const std::string& GRID() const { return FGRID; }
  void SetGRID(const std::string& AGRID) { FGRID = AGRID; }

 protected:
  void WriteValue(const std::string& AName, const std::string& AText) override;

 private:
  TDBS& FDBS;
  std::string FTableName;
  std::string FGRID;
  std::vector<TSqlCmd> FSaveSQL;
};

// The settings of one attached device.
class TADevSettings : public TDBSSettings {
 public:
  TADevSettings(TDBS& ADBS, const std::string& AGRID);

  std::int64_t PayTypeCodeCash = -1;
  std::int64_t PayTypeCodeCard = -1;
  std::int64_t TaskPAY_FictitiousRefund = -1;
  std::string TaskDOC_LogoTopFileName;
  bool TaskDOC_LogoTopActive = false;
  std::string TaskDOC_LogoBottomFileName;
  bool TaskDOC_LogoBottomActive = false;

 protected:
  std::span<const TPropInfo> Props() const override;
  TValue GetProp(size_t AIndex) const override;
  void SetProp(size_t AIndex, const TValue& AValue) override;
};

}  // namespace tavrix
