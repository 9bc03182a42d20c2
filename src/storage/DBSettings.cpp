/*
 * Supplies the built-in global settings with their defaults, and the typed machinery that reads
 * and writes settings as name/value text rows. GlobalSettingValue prefers the text stored in
 * TSetup and falls back to the default row here. TDBValueSet walks the property list a subclass
 * returns from Props and converts each value between text and its typed form through GetProp and
 * SetProp. Load reads the values from a data set, Clear gives every value its default, and
 * SaveValues hands the text of each value to WriteValue. TDBSSettings binds this to one table and
 * one GRID, and TADevSettings maps each property index to a member pointer in a single table.
 */
#include "storage/DBSettings.h"

#include <stdexcept>

#include "storage/DBS.h"
#include "storage/Setup.h"
#include "tasks/JSONTools.h"

namespace tavrix {

// ------------------------------------------------------------ global settings

namespace {

// The maker's update-signing public key. Its private half is kept by the
// maker and never leaves the build machine; "updkey" replaces it for a
// service signed with another key.
constexpr const char* CMakerUpdateKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA9TjgrcgAQxF+9JlvYRevsMMBShP8XAo5mlJ9dfnw6C0=\n"
    "-----END PUBLIC KEY-----\n";

// FindGlobalSetting searches these rows in order, and GlobalSettings returns them whole. The
// boolean in each row marks a value as secret.
const TGlobalSetting CGlobalSettingRows[] = {
    {setkey::UpdUrl, "https://update.tavrix.example", false, "Update service address"},
    {setkey::UpdPrefix, "/tavrix/", false, "Update service path prefix"},
    {setkey::UpdBuild, "RELEASE", false, "Build word"},
    {setkey::UpdKey, CMakerUpdateKey, false, "Update signing key (PEM)"},
    {setkey::FtpHost, "ftp.tavrix.example", false, "Support FTP server"},
    {setkey::FtpPort, "3021", false, "Support FTP port"},
    {setkey::FtpUser, "tavrixdump", false, "Support FTP account"},
    {setkey::FtpPwd, "sup7Dump4Tvrx", true, "Support FTP password"},
    {setkey::FtpDir, "dump/", false, "Support FTP folder"},
    {setkey::FtpPlain, "0", false, "Allow plain FTP without TLS (1)"},
    {setkey::CAFile, "", false, "Extra trusted certificate file"},
};

}  // namespace

std::span<const TGlobalSetting> GlobalSettings() { return CGlobalSettingRows; }

// Compares the exact key text in a linear search. With duplicate keys the first row wins, and an
// unknown key gives null.
const TGlobalSetting* FindGlobalSetting(const std::string& AKey) {
  for (const auto& s : CGlobalSettingRows)
    if (AKey == s.Key) return &s;
  return nullptr;
}

std::string GlobalSettingValue(TSetup& ASetup, const std::string& AKey) {
  std::string v = ASetup.GetStr(AKey);
  // An empty stored value counts as absent, so storing an empty text cannot override a non-empty
  // default. A key that has no row here stays empty.
  if (v.empty())
    if (const TGlobalSetting* s = FindGlobalSetting(AKey)) v = s->Default;
  return v;
}


// ---------------------------------------------------------------- TDBValueSet

std::string TDBValueSet::DefaultText(const TPropInfo& AProp) const {
  switch (AProp.Kind) {
    // An Int default comes from the property's own Default, so -1 gives "-1". A Bool always gives
    // "0", and a Text looks only in FDefStrings, so TPropInfo::Default is not consulted for those
    // two kinds.
    case TKind::Int: return std::to_string(std::get<std::int64_t>(AProp.Default));
    case TKind::Bool: return "0";
    case TKind::Text: {
      auto it = FDefStrings.find(AProp.Name);
      return it == FDefStrings.end() ? std::string() : it->second;
    }
  }
  return {};
}

std::string TDBValueSet::Lookup(const TPropInfo& AProp) const {
  // In clear mode no data set is consulted. This lets Clear call Load with null without reaching
  // the throw below.
  if (FClearMode) return DefaultText(AProp);
  if (!FDataSet) throw std::runtime_error("FDataSet = nil");
  // Scans every row for each property, so loading n properties from r rows makes n*r comparisons.
  // The first row with a matching name wins.
  for (size_t i = 0; i < FDataSet->RecordCount(); ++i) {
    if (FDataSet->AsString(i, "name") != AProp.Name) continue;  // names match exactly
    std::string v = FDataSet->AsString(i, "value");
    return v.empty() ? DefaultText(AProp) : v;
  }
  return DefaultText(AProp);
}

void TDBValueSet::Load(const TDataSet* ADataSet) {
  FDataSet = ADataSet;
  // Resets FDataSet to null on every exit, including a throw. The pointer to the caller's data
  // set, often a local as in TDBSSettings::Load, therefore never outlives the call.
  struct TReset {
    const TDataSet*& P;
    ~TReset() { P = nullptr; }
  } reset{FDataSet};
  const auto props = Props();
  for (size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& p = props[i];
    try {
      const std::string text = Lookup(p);
      switch (p.Kind) {
        case TKind::Int:
          // Text that does not parse as an integer falls back to the property's default. For
          // example, "abc" for PayTypeCodeCash gives -1.
          SetProp(i, TJSONTools::StrToInt64(text).value_or(std::get<std::int64_t>(p.Default)));
          break;
        case TKind::Text:
          SetProp(i, text);
          break;
        case TKind::Bool:
          // Only text that parses to exactly 1 gives true. The texts "0" and "2", or unparsable
          // text, all give false.
          SetProp(i, TJSONTools::StrToInt64(text) == 1);
          break;
      }
    } catch (const std::exception& e) {
      // A failure in conversion or in SetProp is rethrown with the property name attached.
      // Properties earlier in the list have already been set by then.
      throw std::runtime_error(std::string("(LoadDBValue) Ошибка преобразования значения ") + p.Name + " (" +
                               e.what() + ")");
    }
  }
}

void TDBValueSet::Clear() {
  // The flag is reset on both the normal and the failing path. Otherwise a failed Clear would
  // leave later Loads ignoring their data set.
  FClearMode = true;
  try {
    Load(nullptr);
  } catch (...) {
    FClearMode = false;
    throw;
  }
  FClearMode = false;
}

void TDBValueSet::SaveValues() {
  const auto props = Props();
  for (size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& p = props[i];
    try {
      const TValue v = GetProp(i);
      std::string text;
      // The text form mirrors Load, with integers in decimal and booleans as 1 or 0. A saved value
      // therefore reads back the same.
      if (auto n = std::get_if<std::int64_t>(&v)) text = std::to_string(*n);
      else if (auto b = std::get_if<bool>(&v)) text = *b ? "1" : "0";
      else text = std::get<std::string>(v);
      WriteValue(p.Name, text);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("(SaveDBValue) Ошибка преобразования значения ") + p.Name + " (" +
                               e.what() + ")");
    }
  }
}

// ---------------------------------------------------------------- TDBSSettings

TDBSSettings::TDBSSettings(TDBS& ADBS, std::string ATableName, std::string AGRID)
    : FDBS(ADBS), FTableName(std::move(ATableName)), FGRID(std::move(AGRID)) {}

void TDBSSettings::Load() {
  // Selects only the owner's rows. The table name is joined into the SQL text, while the GRID is
  // passed as parameter p0.
  const TDataSet ds = FDBS.GetDataSet("SELECT name,value FROM " + FTableName + " WHERE grid = :p0 ", {FGRID});
  TDBValueSet::Load(&ds);
}

void TDBSSettings::Save(bool AAutoCommit) {
  // The command list is emptied first, so each Save runs only the inserts gathered by this call.
  // That is one insert per property, all passed to a single ExecCmds.
  FSaveSQL.clear();
  SaveValues();
  FDBS.ExecCmds(FSaveSQL, AAutoCommit);
}

void TDBSSettings::WriteValue(const std::string& AName, const std::string& AText) {
  // Builds one insert per value through TDBS, carrying the grid, the name and the value text.
  // Nothing runs until Save passes the list to ExecCmds.
  FSaveSQL.push_back(
      TDBS::SQLP_Insert(FTableName, {TDBS::FV("grid", FGRID), TDBS::FV("name", AName), TDBS::FV("value", AText)}));
}

// ---------------------------------------------------------------- TADevSettings

namespace {

using TMember = std::variant<std::int64_t TADevSettings::*, std::string TADevSettings::*, bool TADevSettings::*>;

struct TField {
  TDBValueSet::TPropInfo Info;
  TMember Member;
};

// The device settings, in the order they are loaded and saved.
const TField CADevFields[] = {
    {{"PayTypeCodeCash", TDBValueSet::TKind::Int, std::int64_t{-1}}, &TADevSettings::PayTypeCodeCash},
    {{"PayTypeCodeCard", TDBValueSet::TKind::Int, std::int64_t{-1}}, &TADevSettings::PayTypeCodeCard},
    {{"TaskPAY_FictitiousRefund", TDBValueSet::TKind::Int, std::int64_t{-1}}, &TADevSettings::TaskPAY_FictitiousRefund},
    {{"TaskDOC_LogoTopFileName", TDBValueSet::TKind::Text, std::string()}, &TADevSettings::TaskDOC_LogoTopFileName},
    {{"TaskDOC_LogoTopActive", TDBValueSet::TKind::Bool, false}, &TADevSettings::TaskDOC_LogoTopActive},
    {{"TaskDOC_LogoBottomFileName", TDBValueSet::TKind::Text, std::string()}, &TADevSettings::TaskDOC_LogoBottomFileName},
    {{"TaskDOC_LogoBottomActive", TDBValueSet::TKind::Bool, false}, &TADevSettings::TaskDOC_LogoBottomActive},
};

// Built once from CADevFields in the same order. The index passed to GetProp and SetProp therefore
// names the same field in both arrays.
const std::vector<TDBValueSet::TPropInfo>& ADevProps() {
  static const std::vector<TDBValueSet::TPropInfo> props = [] {
    std::vector<TDBValueSet::TPropInfo> v;
    for (const auto& f : CADevFields) v.push_back(f.Info);
    return v;
  }();
  return props;
}

}  // namespace

TADevSettings::TADevSettings(TDBS& ADBS, const std::string& AGRID) : TDBSSettings(ADBS, "adev_settings", AGRID) {
  // Clear sets each member to its property default before any Load. The object holds defined
  // values without a database read.
  Clear();
}

std::span<const TDBValueSet::TPropInfo> TADevSettings::Props() const { return ADevProps(); }

TDBValueSet::TValue TADevSettings::GetProp(size_t AIndex) const {
  // Reads the member through its pointer, and the TValue alternative follows the member's type.
  // For example, an int64 member yields an int64 TValue.
  return std::visit([this](auto m) -> TValue { return this->*m; }, CADevFields[AIndex].Member);
}

void TADevSettings::SetProp(size_t AIndex, const TValue& AValue) {
  std::visit(
      [&](auto m) {
        using T = std::remove_reference_t<decltype(this->*m)>;
        // std::get throws bad_variant_access if the value's type differs from the member's, such
        // as a bool passed for an Int field. Load's catch wraps that error with the property name.
        this->*m = std::get<T>(AValue);
      },
      CADevFields[AIndex].Member);
}

}  // namespace tavrix
