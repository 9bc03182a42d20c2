// What the settings dialog edits: the global settings a user may change,
// one row of a table each, read, checked and written here; the dialog only
// shows the rows and forwards the user's texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {

class TDBS;

enum class TSetupKind : std::uint8_t {
  Text,     // free text
  Integer,  // a whole number within [Min, Max]
  Secret,   // text shown masked (passwords, keys)
  MultiLine,  // text of several lines (a PEM key)
};

// One global setting the dialog shows. A new setting is one more row of
// SetupDialogKeys(); the dialog builds its field from the row alone.
struct TSetupKeyDef {
  std::string Key;      // the setup table's key
  std::string Caption;  // the label in the dialog
  TSetupKind Kind = TSetupKind::Text;
  std::int64_t Min = 0, Max = 0;  // Integer only
  std::string Default;  // shown when the key is absent (or, for Integer, not a number)
  // A default of the program: stored only when the user chose another
  // value, so an absent one follows the default of the program running,
  // also a later version's. Set back to the default, the row goes.
  bool ProgramDefault = false;
  // The maintainer's rather than the shopkeeper's (the update and the
  // support upload): the dialog shows it under "Advanced".
  bool Advanced = false;
};

// The settings of the dialog, in the order shown.
const std::vector<TSetupKeyDef>& SetupDialogKeys();

class TSetupEdit {
 public:
  // The trigger of the hidden manufacturer switch: typed anywhere in the
  // support e-mail (any letter case), it makes the on-screen printer
  // manufacturer selectable in the device editor.
  static constexpr const char* CTriggerWord = "desktop";
  static constexpr const char* CSupportMailKey = "supmail";

  explicit TSetupEdit(TDBS& ADBS, std::vector<TSetupKeyDef> AKeys = SetupDialogKeys());

  // Reads every setting; an absent one shows its default. A stored integer
  // that is no number shows its default too and yields a note for the user.
  // e205ReadSett when the database cannot be read.
  std::vector<std::string> Load();

  const std::vector<TSetupKeyDef>& Keys() const { return FKeys; }
  // The texts being edited, one per key.
  const std::string& Value(size_t AIndex) const { return FValues.at(AIndex); }
  void SetValue(size_t AIndex, const std::string& AText) { FValues.at(AIndex) = AText; }
  // -1 when the key is not among the dialog's.
  int IndexOf(const std::string& AKey) const;

  // What is wrong with the text AText for field AIndex, as the reason shown
  // beside it ("not a URL: ..."); empty when it may be saved.
  std::string Problem(size_t AIndex, const std::string& AText) const;
  // Empty when every value may be saved, else the first failing rule's message.
  std::string Check() const;
  // Checks, then writes in one transaction (all or nothing) every value
  // that differs from the stored text. A setting with a program default
  // (the update's and the upload's) is written only when it differs from
  // that default; set back to it, its row is removed.
  // e902SaveSetup ("Error saving settings: %s") on a failing check or write.
  void Save();

  // Called on every change of the support e-mail text: when it holds the
  // trigger word for the first time in this dialog, the hidden manufacturer
  // is enabled (errors ignored). True when the switch fired on this call.
  bool SupportMailEdited(const std::string& AText);

 private:
  TDBS& FDBS;
  std::vector<TSetupKeyDef> FKeys;
  std::vector<std::string> FValues;
  std::vector<std::string> FStored;  // the texts as Load found them ("" when absent)
  bool FWasEnabledDesktopProvider = false;
};

}  // namespace tavrix
