#include "storage/SetupEdit.h"

#include <algorithm>
#include <cctype>

#include "storage/Catalog.h"
#include "storage/DBSettings.h"
#include "storage/DBS.h"
#include "storage/Setup.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"

namespace tavrix {

const std::vector<TSetupKeyDef>& SetupDialogKeys() {
  static const std::vector<TSetupKeyDef> keys = [] {
    std::vector<TSetupKeyDef> k = {
        {"supmail", "Support E-Mail to send database if needed", TSetupKind::Text, 0, 0, ""},
        {"logdays", "Autoclean event log in days", TSetupKind::Integer, 1, 36500, "7"},
        {"journaldays", "Keep answered tasks in the task journal, days", TSetupKind::Integer, 1, 36500, "7", true},
    };
    // Then the update's and the support upload's settings, from their table.
    for (const TGlobalSetting& g : GlobalSettings()) {
      const std::string key = g.Key;
      TSetupKeyDef d{key, g.Caption, TSetupKind::Text, 0, 0, g.Default};
      if (g.Secret) d.Kind = TSetupKind::Secret;
      else if (key == setkey::FtpPort) d = {key, g.Caption, TSetupKind::Integer, 1, 65535, g.Default};
      else if (key == setkey::FtpPlain) d = {key, g.Caption, TSetupKind::Integer, 0, 1, g.Default};
      else if (key == setkey::UpdKey) d.Kind = TSetupKind::MultiLine;
      d.ProgramDefault = true;
      k.push_back(std::move(d));
    }
    return k;
  }();
  return keys;
}

TSetupEdit::TSetupEdit(TDBS& ADBS, std::vector<TSetupKeyDef> AKeys)
    : FDBS(ADBS), FKeys(std::move(AKeys)), FValues(FKeys.size()), FStored(FKeys.size()) {}

int TSetupEdit::IndexOf(const std::string& AKey) const {
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (FKeys[i].Key == AKey) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> TSetupEdit::Load() {
  std::vector<std::string> notes;
  TSetup setup(FDBS);
  for (size_t i = 0; i < FKeys.size(); ++i) {
    const TSetupKeyDef& k = FKeys[i];
    std::string text = setup.GetStr(k.Key);
    if (k.Kind == TSetupKind::Integer) {
      if (text.empty()) {
        text = k.Default;  // never stored yet
      } else if (auto v = TJSONTools::StrToInt64(text)) {
        text = std::to_string(*v);
      } else {
        notes.push_back("The stored value of \"" + k.Caption + "\" is not a number (\"" + text +
                        "\"); the default " + k.Default + " is shown");
        text = k.Default;
      }
    } else if (text.empty()) {
      text = k.Default;
    }
    FValues[i] = text;
    FStored[i] = setup.GetStr(k.Key);
  }
  return notes;
}

std::string TSetupEdit::Check() const {
  for (size_t i = 0; i < FKeys.size(); ++i) {
    const TSetupKeyDef& k = FKeys[i];
    if (k.Kind != TSetupKind::Integer) continue;
    const auto v = TJSONTools::StrToInt64(FValues[i]);
    if (!v || *v < k.Min || *v > k.Max)
      return "\"" + k.Caption + "\" must be a whole number from " + std::to_string(k.Min) + " to " +
             std::to_string(k.Max) + ", not \"" + FValues[i] + "\"";
  }
  return {};
}

void TSetupEdit::Save() {
  if (const std::string msg = Check(); !msg.empty())
    throw EIntException::CreateArg(TIntErr::e902SaveSetup, {msg});
  std::vector<TSqlCmd> cmds;
  for (size_t i = 0; i < FKeys.size(); ++i) {
    std::string text = FValues[i];
    if (FKeys[i].Kind == TSetupKind::Integer) text = std::to_string(*TJSONTools::StrToInt64(text));  // trimmed form
    if (text == FStored[i]) continue;  // as stored: nothing to write
    if (FKeys[i].ProgramDefault && text == FKeys[i].Default) {
      if (!FStored[i].empty()) cmds.push_back({"DELETE FROM setup WHERE k = :p0", {FKeys[i].Key}});
      continue;
    }
    cmds.push_back(TDBS::SQLP_InsertSetupRec(FKeys[i].Key, text));
  }
  if (cmds.empty()) return;
  try {
    FDBS.ExecCmds(cmds, true);
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e902SaveSetup, {e.what()});
  }
}

bool TSetupEdit::SupportMailEdited(const std::string& AText) {
  if (FWasEnabledDesktopProvider) return false;
  std::string lower = AText;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find(CTriggerWord) == std::string::npos) return false;
  FWasEnabledDesktopProvider = true;
  try {
    FDBS.ExecCmds({{"UPDATE manuf SET status = 1 WHERE rid = :p0", {std::string(catalog::ManufDesktop)}}}, true);
  } catch (...) {
    // the switch never reports anything
  }
  return true;
}

}  // namespace tavrix
