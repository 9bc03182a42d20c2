/*
 * Backs a device's tool dialogs. TExtraTools picks rows of value fields and buttons by the
 * driver's class name, turns a pressed button and the typed texts into a signed test-task packet,
 * and turns the answer into a message. TPayTypesEdit shows and stores the device's cash and card
 * payment-type codes, where -1 means the driver's default. TJsonConfigEdit lays a protocol's JSON
 * template over the stored configuration as editable fields and builds the JSON object back from
 * them. Load must run before Result.
 */
#include "core/ExtraTools.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "protocols/base/DevProt.h"
#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {

using J = TJSONTools;

namespace {

// Strips spaces, tabs, carriage returns and line feeds from both ends; an empty or all-blank text
// gives an empty string, e.g. "  12 \n" gives "12".
std::string Trim(const std::string& AText) {
  const auto b = AText.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return AText.substr(b, AText.find_last_not_of(" \t\r\n") - b + 1);
}

// Each byte goes to tolower as unsigned char, so bytes above 127 are not passed as negative
// values.
std::string Lower(std::string_view AText) {
  std::string s(AText);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "Incorrect %s: \"%s\"" with the key and the text as typed.
[[noreturn]] void Incorrect(const std::string& AKey, const std::string& AText) {
  throw std::invalid_argument("Incorrect " + AKey + ": \"" + AText + "\"");
}

// The trimmed text must parse as a 64-bit integer that also fits 32 bits; "3000000000" throws
// "Incorrect MerchantID: \"3000000000\"", quoting the text as typed.
std::int32_t MerchantOf(const std::string& AText) {
  const auto v = J::StrToInt64(Trim(AText));
  if (!v || *v < INT32_MIN || *v > INT32_MAX) Incorrect("MerchantID", AText);
  return static_cast<std::int32_t>(*v);
}

// A sum typed with the user's decimal separator.
double SumOf(const std::string& AText) {
  // The decimal separator is the user's locale one; the error quotes the trimmed text.
  const std::string t = Trim(AText);
  if (auto d = J::StrToFloat(t, J::LocaleDecimalSeparator())) return *d;
  throw std::invalid_argument("'" + t + "' is not a valid floating point value");
}

// The merchant a Pine Labs device's configuration names, 0 without one.
std::string PineMerchant(const std::string& ASpcConf) {
  TJson root;
  // An empty, unparseable or non-object configuration prefills "0".
  if (ASpcConf.empty() || !J::TryParse(ASpcConf, root) || !root.is_object()) return "0";
  const auto it = root.find("MerchID_DEBUG");
  // Only an integer value counts: a string such as "123" under this key also gives "0".
  if (it == root.end() || !it->is_number_integer()) return "0";
  return std::to_string(it->get<std::int64_t>());
}

// The key defaults to the label, so Value("Sum") is read back under "Sum"; a second row with the
// same label needs a key of its own.
TExtraRow Value(const std::string& ALabel, const std::string& AKey = {}, const std::string& APrefill = {}) {
  return {TExtraRow::TKind::Value, ALabel, AKey.empty() ? ALabel : AKey, APrefill, TExtraOp::None};
}
TExtraRow Button(const std::string& ALabel, TExtraOp AOp) { return {TExtraRow::TKind::Button, ALabel, {}, {}, AOp}; }

}  // namespace

// ---------------------------------------------------------------- TExtraTools

TExtraTools::TExtraTools(const TADevInfo& ADev) : FDev(ADev) {
  // The lookup does not insist on a class; when none is found or the name matches no branch below,
  // FRows gets no rows here.
  if (const TDevProtClass* c = TProtUtils::GetProtocolClass(ADev.ProtID(), ADev.ProtName(), false))
    FClass = c->ClassName();
  const std::string& k = FClass;
  if (k == "TProtPineLabsWeb") {
    const std::string merchant = PineMerchant(ADev.SpcConf());
    // Both merchant fields start from the configuration's merchant; the second is read under
    // "MerchantIDAll" so that cancelling all has its own value.
    FRows = {Value("Sum"),
             Value("MerchantID", {}, merchant),
             Value("PlutusTransactionReferenceID"),
             Button("Cancel transaction", TExtraOp::PineCancelById),
             Value("MerchantID", "MerchantIDAll", merchant),
             Button("Cancel All open transactions", TExtraOp::PineCancelAll)};
  } else if (k == "TProtSmartPay") {
    FRows = {Value("Sum"), Value("CheckNumber"), Button("Cancel transaction", TExtraOp::SmartPayCancelById)};
  } else if (k == "TProtPrivat" || k == "TProtPrivatIngenico") {
    FRows = {Value("Sum"), Value("MerchantID"), Value("RRN"), Button("Refund", TExtraOp::PrivatRefund)};
  } else if (k == "TProtUnisFP" || k == "TProtExcellio" || k == "TProtICS" || k == "TProtMaria") {
    FRows = {Button("Cancel open check", TExtraOp::CancelOpenCheck)};
  } else if (k == "TProtEReceipt") {
    FRows = {Button("Open Shift", TExtraOp::OpenShift), Button("Close Shift", TExtraOp::CloseShift),
             Button("ZReport", TExtraOp::ZReport)};
  }
}

// Operations without a question give an empty text.
std::string TExtraTools::Question(TExtraOp AOp) {
  switch (AOp) {
    case TExtraOp::PineCancelById:
    case TExtraOp::SmartPayCancelById: return "Are you sure you want to cancel the transaction?";
    case TExtraOp::PineCancelAll: return "Are you sure you want to cancel all open transactions??";
    case TExtraOp::PrivatRefund: return "Are you sure you want to return the transaction?";
    default: return {};
  }
}

// ATextByKey returns the typed text of the row with that key; each operation reads only its own
// keys, and every packet is signed before it is returned.
std::string TExtraTools::Packet(TExtraOp AOp, const std::function<std::string(const std::string&)>& ATextByKey) const {
  const std::string& code = FDev.Code();
  std::string packet;
  switch (AOp) {
    case TExtraOp::PineCancelById: {
      const std::string idText = ATextByKey("PlutusTransactionReferenceID");
      const auto id = J::StrToInt64(Trim(idText));
      // The reference must be a positive integer: "0" or "-5" throws with the text as typed.
      if (!id || *id <= 0) Incorrect("PlutusTransactionReferenceID", idText);
      const std::int32_t merchant = MerchantOf(ATextByKey("MerchantID"));
      packet = TTavTasks::CreateJSON_PayRefund(code, merchant, std::to_string(*id), SumOf(ATextByKey("Sum")), 3);
      break;
    }
    case TExtraOp::PineCancelAll:
      // Cancelling all sends reference "0" and sum 0 with the merchant from its own field.
      packet = TTavTasks::CreateJSON_PayRefund(code, MerchantOf(ATextByKey("MerchantIDAll")), "0", 0, 3);
      break;
    case TExtraOp::SmartPayCancelById:
      // The check number goes into the packet as typed, untrimmed and unchecked.
      packet = TTavTasks::CreateJSON_PayRefund(code, 0, ATextByKey("CheckNumber"), SumOf(ATextByKey("Sum")), 2);
      break;
    case TExtraOp::PrivatRefund: {
      const std::string m = Trim(ATextByKey("MerchantID"));
      const auto merchant = J::StrToInt64(m);
      // The same 32-bit range as MerchantOf, but the message quotes the trimmed text in another
      // wording.
      if (!merchant || *merchant < INT32_MIN || *merchant > INT32_MAX)
        throw std::invalid_argument("'" + m + "' is not a valid integer value");
      packet = TTavTasks::CreateJSON_PayRefund(code, static_cast<std::int32_t>(*merchant), ATextByKey("RRN"),
                                               SumOf(ATextByKey("Sum")), 2);
      break;
    }
    case TExtraOp::CancelOpenCheck:
    case TExtraOp::OpenShift:
    case TExtraOp::CloseShift:
    case TExtraOp::ZReport: {
      // ZReport, the only other operation of this group, takes the last branch.
      const std::uint8_t task = AOp == TExtraOp::CancelOpenCheck ? 21
                                : AOp == TExtraOp::OpenShift     ? 22
                                : AOp == TExtraOp::CloseShift    ? 23
                                                                 : 11;
      // These fiscal tasks use the device's stored user, password and fiscal ID, not typed text.
      packet = TTavTasks::CreateJSON_TestFIS(code, FDev.DUser(), FDev.DPwd(), FDev.FisID(), task);
      break;
    }
    case TExtraOp::None: throw std::invalid_argument("No operation");
  }
  return TUtils::SignCommand(packet);
}

// AOk is set on every path: Res 0 is success, and an answer that fails to parse reports the
// exception's own code and text.
std::string TExtraTools::ResultText(const std::string& AAnswer, bool& AOk) {
  try {
    const TAnswRec a = TTavTasks::ParseAnswJSON(AAnswer);
    AOk = a.Res == 0;
    if (!AOk) return "Error " + std::to_string(a.Res) + " executing test task: " + a.ErrorTxt;
    return "Successfully done test task";
  } catch (const EIntException& e) {
    AOk = false;
    return "Error " + std::to_string(e.Code()) + " executing test task: " + e.what();
  }
}

// ---------------------------------------------------------------- TPayTypesEdit

TPayTypesEdit::TPayTypesEdit(TADevInfo& ADev) : FDev(ADev) {
  const TDevProtClass* c = TProtUtils::GetProtocolClass(ADev.ProtID(), ADev.ProtName(), true);
  // a driver without fiscal payments has no default of its own (-1)
  try {
    // If either lookup throws, both defaults become -1, even a cash default already read.
    FCashDefault = c->TaskFIS_PayTypeDefaultCode(TPayType::Cash);
    FCardDefault = c->TaskFIS_PayTypeDefaultCode(TPayType::Card);
  } catch (const EIntException&) {
    FCashDefault = FCardDefault = -1;
  }
}

std::string TPayTypesEdit::Title() const { return "Payment Types for device " + FDev.Code(); }
namespace {
// What an empty field means, in words: the driver's own code for the kind
// of payment, named when the driver has one.
std::string DefaultPrompt(const char* AKind, std::int64_t ACode) {
  // DefaultPrompt("cash", 1) gives "Use the device's default (cash, code 1)"; with -1 it gives
  // "Use the device's default (cash)".
  std::string text = std::string("Use the device's default (") + AKind;
  if (ACode >= 0) text += ", code " + std::to_string(ACode);
  return text + ")";
}
}  // namespace

std::string TPayTypesEdit::CashPrompt() const { return DefaultPrompt("cash", FCashDefault); }
std::string TPayTypesEdit::CardPrompt() const { return DefaultPrompt("card", FCardDefault); }

namespace {
// A stored -1 shows as an empty field, the reverse of Apply, where an empty field stores -1.
std::string CodeText(std::int64_t ACode) { return ACode == -1 ? std::string() : std::to_string(ACode); }
}  // namespace

std::string TPayTypesEdit::CashText() const { return CodeText(FDev.Settings().PayTypeCodeCash); }
std::string TPayTypesEdit::CardText() const { return CodeText(FDev.Settings().PayTypeCodeCard); }

// Returns an error text, empty on success. Both fields are checked before either is stored, so a
// bad card code also leaves the cash code unchanged; values run from -1 to INT32_MAX, so "-2" is
// rejected.
std::string TPayTypesEdit::Apply(const std::string& ACash, const std::string& ACard) {
  std::int64_t codes[2] = {-1, -1};
  const std::string* texts[2] = {&ACash, &ACard};
  const char* names[2] = {"Cash code", "Card code"};
  for (int i = 0; i < 2; ++i) {
    const std::string t = Trim(*texts[i]);
    if (t.empty()) continue;
    const auto v = J::StrToInt64(t);
    if (!v || *v < -1 || *v > INT32_MAX) return std::string("Incorrect ") + names[i] + ": \"" + *texts[i] + "\"";
    codes[i] = *v;
  }
  FDev.Settings().PayTypeCodeCash = codes[0];
  FDev.Settings().PayTypeCodeCard = codes[1];
  // Only a successful apply marks the device modified.
  FDev.SetIsModif(true);
  return {};
}

// ---------------------------------------------------------------- TJsonConfigEdit

bool TJsonConfigEdit::IsSecretKey(std::string_view AKey) {
  // Matching is by substring, ignoring case: "ApiToken" becomes "apitoken", which contains
  // "token", so it is secret.
  const std::string k = Lower(AKey);
  for (const char* w : {"password", "pwd", "token", "secret", "passphrase"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

// Returns an error text, empty when all went well. Stored data that is not a JSON object only adds
// a warning, and the fields show the template's values; a template that is not an object ends the
// load with no fields and FTemplateRead false.
std::string TJsonConfigEdit::Load(const std::string& ATemplate, const std::string& AData) {
  FFields.clear();
  FTemplate.clear();
  FTemplateRead = false;
  std::string error;
  TJson data = TJson::object();
  if (!AData.empty()) {
    if (!J::TryParse(AData, data) || !data.is_object()) {
      error = "The stored configuration is not a JSON object; its values are not shown";
      data = TJson::object();
    }
  }
  TJson tmpl;
  if (!J::TryParse(ATemplate, tmpl) || !tmpl.is_object())
    return error.empty() ? "The protocol's configuration template is not a JSON object" : error;
  FTemplate = J::ToJSON(tmpl);
  for (auto it = tmpl.begin(); it != tmpl.end(); ++it) {
    const std::string& key = it.key();
    const TJson& tv = it.value();
    const auto d = data.find(key);
    const bool has = d != data.end();
    TJsonField f;
    f.Key = key;
    f.Secret = IsSecretKey(key);
    // A stored scalar that is not null wins; otherwise the template's own number is shown.
    if (tv.is_number()) {
      f.Kind = TJsonField::TKind::Number;
      f.Text = J::ScalarText(has && !d->is_structured() && !d->is_null() ? *d : tv);
    } else if (tv.is_string()) {
      f.Kind = TJsonField::TKind::String;
      // A string field never takes the template's text: without a stored scalar it is empty.
      f.Text = has && !d->is_structured() && !d->is_null() ? J::ScalarText(*d) : std::string();
    } else if (tv.is_boolean()) {
      f.Kind = TJsonField::TKind::Bool;
      // Only a stored boolean counts; any other stored value falls back to the template's.
      f.Checked = has && d->is_boolean() ? d->get<bool>() : tv.get<bool>();
    } else if (tv.is_object()) {
      f.Kind = TJsonField::TKind::Object;
      f.SubTemplate = J::ToJSON(tv);
      // The nested editor starts from the stored object, or from the template's sub-object when
      // none is stored.
      f.Text = has && d->is_object() ? J::ToJSON(*d) : f.SubTemplate;
    } else {
      if (!error.empty()) error += "\n";
      // An array or null in the template stops the load: the fields read so far stay,
      // FTemplateRead stays false, and an earlier data warning comes first, one line above.
      return error + "Unsupported json type: \"" + tv.type_name() + "\"";
    }
    FFields.push_back(std::move(f));
  }
  FTemplateRead = true;
  return error;
}

// Builds the object from the fields in template order; a number field whose text does not parse as
// an integer, such as "abc", throws naming its key.
std::string TJsonConfigEdit::Result() const {
  TJson out = TJson::object();
  TJson tmpl;
  // Without a completed Load the template is not read, and object fields that do not parse become
  // empty objects.
  if (FTemplateRead) J::TryParse(FTemplate, tmpl);
  for (const TJsonField& f : FFields) {
    switch (f.Kind) {
      case TJsonField::TKind::Number: {
        const auto v = J::StrToInt64(Trim(f.Text));
        if (!v) throw std::invalid_argument("Incorrect number for \"" + f.Key + "\": \"" + f.Text + "\"");
        out[f.Key] = *v;
        break;
      }
      case TJsonField::TKind::String: out[f.Key] = f.Text; break;
      case TJsonField::TKind::Bool: out[f.Key] = f.Checked; break;
      case TJsonField::TKind::Object: {
        // what the nested editor confirmed, else the template's own
        TJson sub;
        // The fallback order is the edited text, then the template's value for the key, then an
        // empty object.
        if (J::TryParse(f.Text, sub) && sub.is_object()) out[f.Key] = sub;
        else if (tmpl.is_object() && tmpl.contains(f.Key)) out[f.Key] = tmpl[f.Key];
        else out[f.Key] = TJson::object();
        break;
      }
    }
  }
  return J::ToJSON(out);
}

}  // namespace tavrix
