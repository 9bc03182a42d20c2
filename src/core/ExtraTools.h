// What the device's small tool windows decide, without a widget: the service
// operations a driver offers beyond the normal tasks and the packets they
// send (extra tools), the device's two payment-type codes, and the form of
// typed fields over a driver's configuration JSON. It lives in the core
// because it needs the driver registry (which operations, which defaults)
// and builds signed task packets; the windows only show and forward.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/IntException.h"

namespace tavrix {

class TADevInfo;

enum class TExtraOp : std::uint8_t {
  None,
  PineCancelById,
  PineCancelAll,
  SmartPayCancelById,
  PrivatRefund,
  CancelOpenCheck,
  OpenShift,
  CloseShift,
  ZReport,
};

struct TExtraRow {
  enum class TKind : std::uint8_t { Value, Button };
  TKind Kind = TKind::Value;
  std::string Label;
  std::string Key;      // a value row's key (its label unless another is given)
  std::string Prefill;  // a value row's first text
  TExtraOp Op = TExtraOp::None;  // a button row's operation
};

class TExtraTools {
 public:
  explicit TExtraTools(const TADevInfo& ADev);

  static std::string Title(const std::string& ACode) { return "Extra Tools for device " + ACode; }
  // The rows of the device's driver class, top to bottom; none for a driver
  // without service operations (or a protocol without a driver).
  const std::vector<TExtraRow>& Rows() const { return FRows; }
  const std::string& DriverClass() const { return FClass; }

  // The question asked before an operation, empty when it runs unasked.
  static std::string Question(TExtraOp AOp);
  // The signed packet of an operation from the texts of the value rows (by
  // key). A bad input throws std::invalid_argument with the message to
  // show, and nothing runs.
  std::string Packet(TExtraOp AOp, const std::function<std::string(const std::string&)>& ATextByKey) const;
  // The message for an operation's answer: ok false with "Error %d executing
  // test task: %s", or ok true with "Successfully done test task".
  static std::string ResultText(const std::string& AAnswer, bool& AOk);

 private:
  const TADevInfo& FDev;
  std::string FClass;
  std::vector<TExtraRow> FRows;
};

// The device's two payment-type codes (its settings, in memory only: the
// device editor saves them with the device).
class TPayTypesEdit {
 public:
  // e303ProtNotReg when no driver class is registered for the device's protocol.
  explicit TPayTypesEdit(TADevInfo& ADev);
  std::string Title() const;
  // What an empty field means: "Use the device's default (cash)", with
  // ", code N" when the driver names its own code.
  std::string CashPrompt() const;
  std::string CardPrompt() const;
  // The stored codes; empty when -1 (the driver's default applies).
  std::string CashText() const;
  std::string CardText() const;
  // Trims both; empty is -1, else a whole number from -1 up. Stores both and
  // returns the empty text, or returns the message and changes nothing.
  std::string Apply(const std::string& ACash, const std::string& ACard);

 private:
  TADevInfo& FDev;
  std::int32_t FCashDefault = -1, FCardDefault = -1;
};

// One field of the configuration form.
struct TJsonField {
  enum class TKind : std::uint8_t { Number, String, Bool, Object };
  std::string Key;
  TKind Kind = TKind::String;
  std::string Text;         // Number, String, Object (compact JSON)
  bool Checked = false;     // Bool
  std::string SubTemplate;  // Object: the template's sub-object as JSON text
  bool Secret = false;      // shown masked
};

class TJsonConfigEdit {
 public:
  static constexpr const char* CTitle = "Config";
  // Builds the fields of the template, filled from the data. Returns the
  // error to show, empty when both were read; the fields built so far stay.
  // Data that cannot be read leaves the template's fields with their
  // template values, so a damaged configuration can be written anew.
  std::string Load(const std::string& ATemplate, const std::string& AData);
  bool TemplateRead() const { return FTemplateRead; }
  std::vector<TJsonField>& Fields() { return FFields; }
  const std::vector<TJsonField>& Fields() const { return FFields; }
  // The confirmed configuration as compact JSON: the template's keys in its
  // order with the fields' values; keys the template lacks are dropped. A
  // number field that holds no whole number throws std::invalid_argument
  // with the message to show.
  std::string Result() const;
  // Keys whose values are secrets (passwords, tokens).
  static bool IsSecretKey(std::string_view AKey);

 private:
  std::vector<TJsonField> FFields;
  std::string FTemplate;  // compact, as read
  bool FTemplateRead = false;
};

}  // namespace tavrix
