// devices, catalog, add, edit, remove, test: the main window's list and the
// device editor's cascade, checks, save and test tasks, through the same
// logic objects the windows use.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <utility>
#include <iostream>
#include <memory>

#include "core/ADeviceEditLogic.h"
#include "core/UIMainFormLogic.h"
#include "ctl/CtlCommands.h"
#include "ctl/CtlHelp.h"
#include "ctl/CtlText.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "storage/Box.h"
#include "storage/SetupEdit.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"

namespace tavrix::ctl {

namespace {

// strcasecmp compares without regard to ASCII case, so "epson" matches "Epson".
bool Same(const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) == 0; }

// The item named AName (its text or identifier, ignoring case); -1 when none.
int FindItem(const TPickList& AList, const std::string& AName) {
  // The first match wins, and the text and the identifier are both tried on each item.
  for (size_t i = 0; i < AList.Items.size(); ++i)
    if (Same(AList.Items[i].Text, AName) || Same(AList.Items[i].Id, AName)) return static_cast<int>(i);
  return -1;
}

std::string Names(const TPickList& AList, const std::string& ANone = "(none)") {
  std::string out;
  // Items are joined with ", "; an empty list gives ANone, which callers set to "" to print
  // nothing.
  for (const auto& item : AList.Items) out += (out.empty() ? "" : ", ") + item.Text;
  return out.empty() ? ANone : out;
}

std::string KindText(const TADevInfo& D) {
  // Each kind the device has is added in the fixed order FIS, DOC, PAY, SCL, comma-separated; a
  // fiscal printer that also prints documents gives "FIS,DOC", and a device with none gives "".
  std::string k;
  auto add = [&](bool AOn, const char* AName) {
    if (AOn) k += (k.empty() ? "" : ",") + std::string(AName);
  };
  add(D.IsFis(), "FIS");
  add(D.IsDoc(), "DOC");
  add(D.IsPay(), "PAY");
  add(D.IsScl(), "SCL");
  return k;
}

// A scratch device walked through the cascade, to look things up in the
// catalog without touching a device being edited.
struct TLookup {
  // Dev is declared before Logic, so it is built first and Logic receives a constructed device;
  // Fill loads the manufacturer list that the lookups start from.
  explicit TLookup(TBox& ABox) : Dev(ABox.DBS()), Logic(ABox, Dev) { Logic.Fill(); }
  TADevInfo Dev;
  TADeviceEditLogic Logic;
};

struct TModelRef {
  std::string ManId, ManName, ModelId, ModelName;
};

// The model AModel (of AManuf when given): refused when the catalog has
// none, or more than one and no manufacturer tells them apart.
TModelRef FindModel(TBox& ABox, const std::string& AManuf, const std::string& AModel) {
  // A fresh scratch lookup each call, so the caller's editor logic keeps its own selection.
  TLookup look(ABox);
  const TPickList& mans = look.Logic.Manufacturers();
  if (!AManuf.empty() && FindItem(mans, AManuf) < 0)
    throw ERefused("No manufacturer \"" + AManuf + "\" in the catalog (tavrix-ctl catalog manufacturers lists them)");
  std::vector<TModelRef> found;
  for (size_t m = 0; m < mans.Items.size(); ++m) {
    if (!AManuf.empty() && static_cast<int>(m) != FindItem(mans, AManuf)) continue;
    // Selecting the manufacturer reloads Models(), which the line below searches.
    look.Logic.ManufacturerChanged(static_cast<int>(m));
    const int i = FindItem(look.Logic.Models(), AModel);
    if (i >= 0) {
      const TStrItem& it = look.Logic.Models().Items[static_cast<size_t>(i)];
      found.push_back({mans.Items[m].Id, mans.Items[m].Text, it.Id, it.Text});
    }
  }
  if (found.empty())
    throw ERefused("No model \"" + AModel + "\"" + (AManuf.empty() ? "" : " of " + AManuf) +
                   " in the catalog (tavrix-ctl catalog models lists them)");
  // A model name found under two manufacturers is refused with both named, instead of picking one
  // of them.
  if (found.size() > 1) {
    std::string makers;
    for (const auto& f : found) makers += (makers.empty() ? "" : ", ") + f.ManName;
    throw ERefused("Model \"" + AModel + "\" is made by " + makers + ": name one with --manufacturer");
  }
  return found.front();
}

// The only keys --set accepts; ApplySetting has a branch for each of them.
constexpr const char* CSetKeys[] = {"user",         "fiscal-id", "auth",     "codepage",          "font-normal",
                                    "font-small",   "article-auto", "logo-top", "logo-bottom", "fictitious-refund",
                                    "config"};

// KEY and VALUE of a --set, its key checked before anything is looked up.
std::pair<std::string, std::string> SetArg(const std::string& AKeyValue) {
  const size_t eq = AKeyValue.find('=');
  if (eq == std::string::npos) throw EUsage("--set needs KEY=VALUE, not \"" + AKeyValue + "\"");
  const std::string key = AKeyValue.substr(0, eq);
  // Checked before the key list so a password gets its own message pointing to --password-file.
  if (key == "password")
    throw EUsage("a password is never taken as an argument: use --password-file FILE (\"-\": standard input)");
  if (std::find(std::begin(CSetKeys), std::end(CSetKeys), key) == std::end(CSetKeys))
    throw EUsage("unknown device setting \"" + key + "\" (see tavrix-ctl add --help)");
  return {key, AKeyValue.substr(eq + 1)};
}

TArgs DeviceArgs(const TCmdArgs& AArgs) {
  TArgs a(AArgs, {"--code", "--model", "--manufacturer", "--protocol", "--interface", "--details", "--password-file",
                  "--set"},
          {});
  // The results are dropped: the call only raises a usage error for a bad --set before the
  // database and catalog are opened.
  for (const std::string& s : a.All("--set")) SetArg(s);  // a usage error before any lookup
  return a;
}

// A whole number within [AMin, AMax] for the --set key AKey.
std::int64_t Whole(const std::string& AKey, const std::string& AValue, std::int64_t AMin, std::int64_t AMax) {
  // StrToInt64 returns an empty value for text that is not a number, which is refused like an
  // out-of-range one.
  const auto v = TJSONTools::StrToInt64(AValue);
  if (!v || *v < AMin || *v > AMax)
    throw ERefused(AKey + " must be a whole number from " + std::to_string(AMin) + " to " + std::to_string(AMax) +
                   ", not \"" + AValue + "\"");
  return *v;
}

bool Switch(const std::string& AKey, const std::string& AValue) {
  // Besides 1 and 0, on/off and yes/no are accepted in any case; anything else is refused.
  if (AValue == "1" || Same(AValue, "on") || Same(AValue, "yes")) return true;
  if (AValue == "0" || Same(AValue, "off") || Same(AValue, "no")) return false;
  throw ERefused(AKey + " must be 0 or 1, not \"" + AValue + "\"");
}

void ApplySetting(TADeviceEditLogic& L, const std::string& AKeyValue) {
  const auto [key, value] = SetArg(AKeyValue);
  if (key == "user") {
    L.SetDUser(value);
  } else if (key == "fiscal-id") {
    L.SetFisID(value);
  } else if (key == "auth") {
    // The three names map to indexes 0, 1 and 2, so "local" gives 1; other text is looked up in
    // the Auth list's own texts and identifiers.
    const char* ids[] = {"package", "local", "default"};
    int idx = -1;
    for (int i = 0; i < 3; ++i)
      if (Same(value, ids[i])) idx = i;
    if (idx < 0) idx = FindItem(L.Auth(), value);
    if (idx < 0) throw ERefused("auth must be package, local or default, not \"" + value + "\"");
    L.SetAuth(idx);
  } else if (key == "codepage") {
    const int idx = FindItem(L.CodePages(), value);
    if (idx < 0)
      throw ERefused("The protocol offers no code page \"" + value + "\"; it offers: " + Names(L.CodePages()));
    L.CodePageChanged(idx);
    // The code page change is marked as a modification here directly.
    L.Dev().SetIsModif(true);
  } else if (key == "font-normal") {
    L.SetFontNw(static_cast<double>(Whole(key, value, 1, 500)));
  } else if (key == "font-small") {
    L.SetFontSw(static_cast<double>(Whole(key, value, 1, 500)));
  } else if (key == "article-auto") {
    L.SetGenFCode(Switch(key, value));
  } else if (key == "logo-top" || key == "logo-bottom") {
    // An empty value or "off" turns the logo off and leaves its stored file name as it was.
    const bool off = Same(value, "off") || value.empty();
    if (!off && !platform::FileExists(value)) throw ERefused("No picture file \"" + value + "\"");
    if (key == "logo-top") {
      L.SetLogoTopActive(!off);
      if (!off) L.SetLogoTopFile(value);
    } else {
      L.SetLogoBottomActive(!off);
      if (!off) L.SetLogoBottomFile(value);
    }
  } else if (key == "fictitious-refund") {
    L.SetFictitiousRefund(Switch(key, value));
  } else if (key == "config") {
    std::string text = value;
    // "@FILE" reads the configuration from FILE, up to 1 << 20 = 1048576 bytes; any other value is
    // the JSON text itself.
    if (!value.empty() && value[0] == '@' && !platform::ReadWholeFile(value.substr(1), text, 1 << 20))
      throw ERefused("Cannot read " + value.substr(1));
    TJson parsed;
    // An empty text is stored without parsing; parsed is only a check, and the original text is
    // what gets saved.
    if (!text.empty() && !TJSONTools::TryParse(text, parsed)) throw ERefused("config is not JSON text");
    L.SetSpcConf(text);
  }
}

// A password from a file or standard input: its first line.
std::string ReadPassword(const std::string& AFile) {
  std::string text;
  if (AFile == "-") {
    // The prompt goes to stderr so stdout stays free for the command's output.
    if (platform::StdInIsTerminal()) std::fputs("Password: ", stderr);
    std::getline(std::cin, text);
  } else if (!platform::ReadWholeFile(AFile, text, 64 * 1024)) {
    throw ERefused("Cannot read the password file " + AFile);
  }
  // Only the first line counts: "secret\r\nrest" gives "secret".
  if (const size_t nl = text.find_first_of("\r\n"); nl != std::string::npos) text.resize(nl);
  return text;
}

// The changes of add and edit, in the device editor's order: the cascade
// from the top, then the fields below it.
void ApplyDeviceArgs(TBox& ABox, TADeviceEditLogic& L, const TArgs& A) {
  // The model is resolved in a scratch lookup, then selected in L by its identifiers, which
  // FindItem also matches.
  if (A.Has("--model") || A.Has("--manufacturer")) {
    if (!A.Has("--model")) throw EUsage("--manufacturer goes with --model");
    const TModelRef m = FindModel(ABox, A.Get("--manufacturer"), A.Get("--model"));
    L.ManufacturerChanged(FindItem(L.Manufacturers(), m.ManId));
    // The model is picked after the manufacturer because the Models list is the one the
    // manufacturer loaded.
    L.ModelChanged(FindItem(L.Models(), m.ModelId));
  }
  // The step below the model, then the one below the protocol: the named
  // item, or the one the cascade picked because it was the only one.
  auto pick = [&](const TPickList& AList, const std::string& AOwner, const std::string& AWhat,
                  void (TADeviceEditLogic::*AChanged)(int)) {
    const std::string option = "--" + AWhat;
    if (A.Has(option)) {
      const int idx = FindItem(AList, A.Get(option));
      if (idx < 0)
        throw ERefused(AOwner + " does not offer " + AWhat + " \"" + A.Get(option) + "\"; it offers: " + Names(AList));
      (L.*AChanged)(idx);
    }
    // Index >= 0 means an item is selected, either by the option above or by the cascade when only
    // one was offered; otherwise the command is refused, listing the choices.
    if (AList.Index >= 0) return;
    if (AList.Items.empty()) throw ERefused(AOwner + " offers no " + AWhat);
    throw ERefused(AOwner + " offers " + Names(AList) + ": choose one with " + option);
  };
  // The protocol comes first because the interface list is the one the chosen protocol offers.
  pick(L.Protocols(), "Model " + L.Dev().DevName(), "protocol", &TADeviceEditLogic::ProtocolChanged);
  pick(L.Interfaces(), "Protocol " + L.Dev().ProtName(), "interface", &TADeviceEditLogic::InterfaceChanged);
  // Details, settings and the password follow in the editor's order, after the cascade has fixed
  // the protocol whose code pages the settings look up.
  if (A.Has("--details")) L.SetIfDet(A.Get("--details"));
  for (const std::string& s : A.All("--set")) ApplySetting(L, s);
  if (A.Has("--password-file")) L.SetDPwd(ReadPassword(A.Get("--password-file")));
  // The device editor marks a device changed on every edit; a cascade alone does too.
  L.Dev().SetIsModif(true);
}

void SaveOrRefuse(TADeviceEditLogic& L) {
  // Save returns an empty text on success and the editor's message on failure, which becomes the
  // refusal.
  if (const std::string msg = L.Save(); !msg.empty()) throw ERefused(msg);
}

std::unique_ptr<TADevInfo> ReadDevice(TBox& ABox, const std::string& ACode) {
  if (ACode.empty()) throw EUsage("a device code is needed");
  try {
    // An internal error, such as an unknown code, is reported as a refusal with its own message.
    return TADevInfo::CreateRead(ABox.DBS(), ACode);
  } catch (const EIntException& e) {
    throw ERefused(e.what());
  }
}

enum class TCatalogDepth : std::uint8_t { Models, Protocols, Interfaces };

// The cascade walked as the editor's pickers offer it, through every item
// that matches its filter (name or identifier; empty: any). The visitor
// sees each model (no protocol) at depth Models, else each protocol of it;
// at depth Interfaces the protocol is picked, so L offers its interfaces.
void WalkCatalog(TADeviceEditLogic& L, TCatalogDepth ADepth, const std::array<std::string, 3>& AFilter,
                 const std::function<void(const TStrItem&, const TStrItem&, const TStrItem*)>& AVisit) {
  auto passes = [](const TStrItem& AItem, const std::string& AFilterText) {
    return AFilterText.empty() || Same(AItem.Text, AFilterText) || Same(AItem.Id, AFilterText);
  };
  // The lists are copied so each loop walks a fixed list while the Changed calls below move L's
  // selection and refill its lists.
  const TPickList mans = L.Manufacturers();
  for (size_t m = 0; m < mans.Items.size(); ++m) {
    if (!passes(mans.Items[m], AFilter[0])) continue;
    L.ManufacturerChanged(static_cast<int>(m));
    const TPickList devs = L.Models();
    for (size_t d = 0; d < devs.Items.size(); ++d) {
      if (!passes(devs.Items[d], AFilter[1])) continue;
      L.ModelChanged(static_cast<int>(d));
      if (ADepth == TCatalogDepth::Models) {
        AVisit(mans.Items[m], devs.Items[d], nullptr);
        continue;
      }
      const TPickList prots = L.Protocols();
      for (size_t p = 0; p < prots.Items.size(); ++p) {
        if (!passes(prots.Items[p], AFilter[2])) continue;
        // Only the Interfaces depth selects the protocol, since only it needs L.Interfaces() for
        // that protocol.
        if (ADepth == TCatalogDepth::Interfaces) L.ProtocolChanged(static_cast<int>(p));
        AVisit(mans.Items[m], devs.Items[d], &prots.Items[p]);
      }
    }
  }
}

}  // namespace

int CmdDevices(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {}, {"--json"});
  // devices takes no positional arguments, only --json.
  A.AtMost(0);
  TBox box(true);
  TUIMainFormLogic list(box);
  // Refresh returns false after it has logged the failure, hence the pointer to the log.
  if (!list.Refresh()) throw ERefused("The attached devices cannot be read (see tavrix-ctl log --level 1)");
  TTable t{{{"CODE", "code", true},
            {"KIND", "kind"},
            {"MANUFACTURER", "manufacturer"},
            {"MODEL", "model"},
            {"PROTOCOL", "protocol"},
            {"INTERFACE", "interface"},
            {"DETAILS", "details", true}},
           {}};
  for (const auto& d : list.Devices())
    t.Rows.push_back({d->Code(), KindText(*d), d->ManName(), d->DevName(), d->ProtName(), d->IfName(), d->IfDet()});
  PrintTable(t, A.Has("--json"));
  return CExitOK;
}

int CmdCatalog(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {"--manufacturer", "--model", "--protocol"}, {"--json"});
  A.AtMost(1);
  // The list name; an empty one passes the check below and is walked like interfaces.
  const std::string what = A.Pos(0);
  TBox box(true);
  TLookup look(box);
  TADeviceEditLogic& L = look.Logic;
  TTable t;
  if (what == "manufacturers") {
    t.Columns = {{"MANUFACTURER", "manufacturer"}, {"ID", "id"}};
    for (const auto& m : L.Manufacturers().Items) t.Rows.push_back({m.Text, m.Id});
    PrintTable(t, A.Has("--json"));
    return CExitOK;
  }
  const bool models = what == "models", protocols = what == "protocols", interfaces = what == "interfaces";
  if (!what.empty() && !models && !protocols && !interfaces)
    throw EUsage("no list \"" + what + "\": manufacturers, models, protocols or interfaces");
  if (interfaces && !A.Has("--model")) throw EUsage("catalog interfaces needs --model");
  // The result is dropped: the call only refuses an unknown or ambiguous model before the walk.
  if (A.Has("--model")) FindModel(box, A.Get("--manufacturer"), A.Get("--model"));  // refuses an unknown one
  if (!A.Has("--model") && A.Has("--manufacturer") && FindItem(L.Manufacturers(), A.Get("--manufacturer")) < 0)
    throw ERefused("No manufacturer \"" + A.Get("--manufacturer") +
                   "\" in the catalog (tavrix-ctl catalog manufacturers lists them)");
  if (models) t.Columns = {{"MANUFACTURER", "manufacturer"}, {"MODEL", "model"}, {"KIND", "kind"}};
  else if (protocols) t.Columns = {{"MANUFACTURER", "manufacturer"}, {"MODEL", "model"}, {"PROTOCOL", "protocol"}};
  else
    t.Columns = {{"MANUFACTURER", "manufacturer"},
                 {"MODEL", "model"},
                 {"PROTOCOL", "protocol"},
                 {"INTERFACES", "interfaces"}};
  // Tells an unmatched --protocol apart from a walk that found nothing at all.
  bool protocolSeen = false;
  // An empty list name reaches the last branch: the Interfaces walk and columns, without the
  // --model check above.
  const TCatalogDepth depth = models ? TCatalogDepth::Models : protocols ? TCatalogDepth::Protocols
                                                                       : TCatalogDepth::Interfaces;
  WalkCatalog(L, depth, {A.Get("--manufacturer"), A.Get("--model"), A.Get("--protocol")},
              [&](const TStrItem& AMan, const TStrItem& AModel, const TStrItem* AProt) {
                if (!AProt) {
                  // The kinds are read from L.Dev() as it stands after the walk selected this
                  // model.
                  t.Rows.push_back({AMan.Text, AModel.Text, KindText(L.Dev())});
                  return;
                }
                protocolSeen = true;
                if (protocols) {
                  t.Rows.push_back({AMan.Text, AModel.Text, AProt->Text});
                  return;
                }
                // A protocol without interfaces shows an empty cell instead of "(none)".
                t.Rows.push_back({AMan.Text, AModel.Text, AProt->Text, Names(L.Interfaces(), "")});
              });
  if (A.Has("--protocol") && !protocolSeen)
    throw ERefused("No protocol \"" + A.Get("--protocol") + "\" among those offered" +
                   (A.Has("--model") ? " by model " + A.Get("--model") : std::string()));
  PrintTable(t, A.Has("--json"));
  return CExitOK;
}

int CmdAdd(const TCmdArgs& AArgs) {
  const TArgs A = DeviceArgs(AArgs);
  A.AtMost(1);
  const std::string code = A.Pos(0);
  if (code.empty()) throw EUsage("add needs the new device's CODE");
  // The code of a new device is its first argument; --code is only for renaming in edit.
  if (A.Has("--code")) throw EUsage("add takes the code as its first argument, not --code");
  if (!A.Has("--model")) throw EUsage("add needs --model (tavrix-ctl catalog models lists them)");
  TBox box(true);
  TADevInfo dev(box.DBS());
  TADeviceEditLogic logic(box, dev);
  logic.Fill();
  // The code is set before the cascade so Save checks the device as a whole.
  logic.SetCode(code);
  ApplyDeviceArgs(box, logic, A);
  SaveOrRefuse(logic);
  std::printf("Device %s added: %s %s, %s on %s%s\n", dev.Code().c_str(), dev.ManName().c_str(),
              dev.DevName().c_str(), dev.ProtName().c_str(), dev.IfName().c_str(),
              dev.IfDet().empty() ? "" : (" " + dev.IfDet()).c_str());
  return CExitOK;
}

int CmdEdit(const TCmdArgs& AArgs) {
  const TArgs A = DeviceArgs(AArgs);
  A.AtMost(1);
  TBox box(true);
  // ReadDevice raises a usage error for a missing code and a refusal for an unknown one.
  auto dev = ReadDevice(box, A.Pos(0));
  TADeviceEditLogic logic(box, *dev);
  logic.Fill();
  // --code renames the device; the new code is what the message below prints.
  if (A.Has("--code")) logic.SetCode(A.Get("--code"));
  ApplyDeviceArgs(box, logic, A);
  SaveOrRefuse(logic);
  std::printf("Device %s saved\n", dev->Code().c_str());
  return CExitOK;
}

int CmdRemove(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {}, {"--yes"});
  A.AtMost(1);
  const std::string code = A.Pos(0);
  if (code.empty()) throw EUsage("remove needs the device's CODE");
  TBox box(true);
  TUIMainFormLogic list(box);
  if (!list.Refresh()) throw ERefused("The attached devices cannot be read");
  // Count() marks "not found"; the loop has no break, so with repeated codes the last matching row
  // is taken.
  size_t row = list.Count();
  for (size_t i = 0; i < list.Count(); ++i)
    if (list.Devices()[i]->Code() == code) row = i;
  if (row == list.Count()) throw ERefused("No device with code \"" + code + "\" (tavrix-ctl devices lists them)");
  if (!A.Has("--yes")) {
    // Without a terminal there is no one to answer, so the command refuses instead of waiting on
    // input.
    if (!platform::StdInIsTerminal()) throw ERefused("Not removed: add --yes to remove without a question");
    std::fprintf(stderr, "%s [y/N] ", list.DeleteQuestion(row).c_str());
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y" or "yes", in any case, removes the device; an empty answer keeps it.
    if (!Same(answer, "y") && !Same(answer, "yes")) {
      std::fputs("Not removed\n", stderr);
      return CExitRefused;
    }
  }
  // Delete logs the removal and reloads the list, so row is not used after this.
  list.Delete(row);
  std::printf("Device %s removed\n", code.c_str());
  return CExitOK;
}

int CmdTest(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {}, {});
  // Up to two positionals: the device code, then the kind of test.
  A.AtMost(2);
  const std::string kind = A.Pos(1);
  if (!kind.empty() && kind != "receipt" && kind != "document" && kind != "payment" && kind != "weighing")
    throw EUsage("no test \"" + kind + "\": receipt, document, payment or weighing");
  TBox box(true);
  auto dev = ReadDevice(box, A.Pos(0));
  struct TKind {
    const char* Name;
    TDevTestKind Kind;
    bool Offered;
  };
  const TKind kinds[] = {{"receipt", TDevTestKind::FIS, dev->IsFis()},
                         {"document", TDevTestKind::DOC, dev->IsDoc()},
                         {"payment", TDevTestKind::PAY, dev->IsPay()},
                         {"weighing", TDevTestKind::SCL, dev->IsScl()}};
  const TKind* chosen = nullptr;
  std::string offered;
  for (const TKind& k : kinds) {
    if (k.Offered) offered += (offered.empty() ? "" : ", ") + std::string(k.Name);
    // With no kind given, the first offered kind in the order receipt, document, payment, weighing
    // is chosen (a document and payment device gets document); a named kind is chosen even when
    // not offered and refused below by name.
    if (A.Pos(1).empty() ? (k.Offered && !chosen) : A.Pos(1) == k.Name) chosen = &k;
  }
  // chosen stays null only when no kind was given and the device offers none.
  if (!chosen || !chosen->Offered)
    throw ERefused("Device " + dev->Code() + " has no " + (chosen ? std::string(chosen->Name) + " " : "") +
                   "test; it offers: " + (offered.empty() ? "none" : offered));
  TADeviceEditLogic logic(box, *dev);
  const std::string packet = logic.TestPacket(chosen->Kind);
  const std::string answer = RunTaskPacket(packet);
  bool isError = true;
  // TestOutcome sets isError from the answer; it starts true so the flag is set before use.
  const std::string text = TADeviceEditLogic::TestOutcome(chosen->Kind, answer, isError);
  std::fprintf(isError ? stderr : stdout, "%s\n", text.c_str());
  return isError ? CExitRefused : CExitOK;
}

int CmdComplete(const TCmdArgs& AArgs) {
  const std::string what = AArgs.empty() ? "" : AArgs[0];
  std::vector<std::string> words;
  if (what == "commands") {
    for (const TCommandHelp& c : Commands()) words.push_back(c.Name);
  } else if (what == "options") {
    const TCommandHelp* c = AArgs.size() > 1 ? FindCommand(AArgs[1]) : nullptr;
    // An unknown or missing command name is a usage error with nothing printed.
    if (!c) return CExitUsage;
    const std::string text = std::string(c->Synopsis) + " " + c->Details + " --help";
    // Every "--" followed by letters, digits or hyphens in the synopsis and details is one option;
    // duplicates are dropped and a bare "--" is skipped by the length check.
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      size_t end = at + 2;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      const std::string opt = text.substr(at, end - at);
      if (opt.size() > 2 && std::find(words.begin(), words.end(), opt) == words.end()) words.push_back(opt);
    }
  } else if (what == "devices") {
    // Never makes a database for a user who has none.
    if (!platform::FileExists(platform::DataDir(false) + "/" + TDBS::CDBFileName)) return CExitOK;
    TBox box(true);
    // Codes come in the order the database returns them.
    for (const ADevRec& d : box.DBS().LoadADev("")) words.push_back(d.Code);
  } else if (what == "manufacturers" || what == "models" || what == "protocols" || what == "interfaces") {
    TBox box(true);
    TLookup look(box);
    TADeviceEditLogic& L = look.Logic;
    // Duplicates are dropped because one model, protocol or interface shows up under several
    // entries of the catalog.
    auto add = [&](const std::string& AText) {
      if (std::find(words.begin(), words.end(), AText) == words.end()) words.push_back(AText);
    };
    if (what == "manufacturers") {
      for (const auto& i : L.Manufacturers().Items) add(i.Text);
    } else {
      const TCatalogDepth depth = what == "models"      ? TCatalogDepth::Models
                                  : what == "protocols" ? TCatalogDepth::Protocols
                                                        : TCatalogDepth::Interfaces;
      WalkCatalog(L, depth, {}, [&](const TStrItem&, const TStrItem& AModel, const TStrItem* AProt) {
        if (!AProt) add(AModel.Text);
        else if (depth == TCatalogDepth::Protocols) add(AProt->Text);
        else
          for (const auto& i : L.Interfaces().Items) add(i.Text);
      });
    }
  } else if (what == "settings") {
    for (const TSetupKeyDef& k : SetupDialogKeys()) words.push_back(k.Key);
  } else {
    return CExitUsage;
  }
  // One word a line, the form the shell's completion reads.
  for (const std::string& w : words) std::printf("%s\n", w.c_str());
  return CExitOK;
}

}  // namespace tavrix::ctl
