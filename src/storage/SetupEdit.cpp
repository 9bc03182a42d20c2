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
      d.Advanced = true;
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

namespace {

bool HasSpace(const std::string& AText) {
  return std::any_of(AText.begin(), AText.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// name@host.domain, no spaces
bool LooksLikeMail(const std::string& AText) {
  const size_t at = AText.find('@');
  if (at == 0 || at == std::string::npos || AText.find('@', at + 1) != std::string::npos || HasSpace(AText))
    return false;
  const size_t dot = AText.find('.', at + 2);
  return dot != std::string::npos && dot + 1 < AText.size();
}

// http(s)://host[:port][/path], no spaces
bool LooksLikeUrl(const std::string& AText) {
  for (const char* scheme : {"https://", "http://"})
    if (AText.rfind(scheme, 0) == 0) {
      const std::string rest = AText.substr(std::string(scheme).size());
      return !rest.empty() && rest[0] != '/' && rest[0] != ':' && !HasSpace(AText);
    }
  return false;
}

bool LooksLikePublicKey(const std::string& AText) {
  constexpr const char* CBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr const char* CEnd = "-----END PUBLIC KEY-----";
  const size_t b = AText.find(CBegin), e = AText.find(CEnd);
  if (b == std::string::npos || e == std::string::npos || e <= b) return false;
  const std::string body = AText.substr(b + std::string(CBegin).size(), e - b - std::string(CBegin).size());
  size_t chars = 0;
  for (unsigned char c : body) {
    if (std::isspace(c)) continue;
    if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
    ++chars;
  }
  return chars >= 16;
}

}  // namespace

std::string TSetupEdit::Problem(size_t AIndex, const std::string& AText) const {
  const TSetupKeyDef& k = FKeys.at(AIndex);
  if (k.Kind == TSetupKind::Integer) {
    const auto v = TJSONTools::StrToInt64(AText);
    if (!v || *v < k.Min || *v > k.Max)
      return "a whole number from " + std::to_string(k.Min) + " to " + std::to_string(k.Max);
    return {};
  }
  const std::string& key = k.Key;
  if (key == CSupportMailKey && !AText.empty() && !LooksLikeMail(AText)) return "not an e-mail address (name@shop.example)";
  if (key == setkey::UpdUrl && !LooksLikeUrl(AText)) return "not a URL (https://host or https://host:port)";
  if (key == setkey::UpdPrefix && AText.rfind('/', 0) != 0) return "a path starting with /";
  if (key == setkey::UpdKey && !LooksLikePublicKey(AText))
    return "not a PEM public key (-----BEGIN PUBLIC KEY----- ... -----END PUBLIC KEY-----)";
  if (key == setkey::FtpHost && (AText.empty() || HasSpace(AText) || AText.find('/') != std::string::npos))
    return "a host name or address, without spaces or /";
  if (key == setkey::CAFile && !AText.empty() && AText[0] != '/') return "a full path starting with /";
  return {};
}

std::string TSetupEdit::Check() const {
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (const std::string why = Problem(i, FValues[i]); !why.empty())
      return "\"" + FKeys[i].Caption + "\": " + why + ", not \"" + FValues[i] + "\"";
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
