// The one table of error codes every caller sees, and the exceptions that
// carry them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tasks/Format.h"

namespace tavrix {

using TJson = nlohmann::ordered_json;

// Ordinals 0..67; the code shown to callers is the number in the name.
enum class TIntErr : std::uint8_t {
  e100Unknown,
  e101IncomeJSON,
  e102ver,
  e103IncorrectJSON,
  e104Sign,
  e105AlreadyRunning,
  e106UnexpectedError,
  e201DBver,
  e202DB,
  e203SQL,
  e204LoadADev,
  e205ReadSett,
  e206UpgradeDB,
  e301NoDevCode,
  e302NotUniqCode,
  e303ProtNotReg,
  e304IfNotCorrect,
  e305ProtIfWrong,
  e306TavTaskCode,
  e307FisTaskCode,
  e308NotSupportTask,
  e309SumsNotEq,
  e310DocCmdCode,
  e311USB_VID_PID,
  e312NotFindUSBdev,
  e313NotFIS,
  e314NotDOC,
  e315USBperm,
  e316USBpermERR,
  e317PayTaskCode,
  e318NotPAY,
  e319NotAndroid,
  e320ProtNotReg,
  e321WeightTaskCode,
  e322CantFindModel,
  e323UnknownPayType,
  e324IncorrectValue,
  e325LimitExceeded,
  e326FileNotFound,
  e401ProtConnHTTP,
  e402ProtConn,
  e403DevAnsw,
  e404USB_RS232_Open,
  e405USB_RS232_Send,
  e406USB_RS232_Close,
  e407USB_Open,
  e408USB_Send,
  e409USB_Close,
  e410_ReceiveBytes,
  e411_Receive_TimeOut,
  e430DevError,
  e431DevStatusTimeOut,
  e432DevTransCancelWithoutWaiting,
  e433ServiceUnavailable,
  e434ProtConnTimeOut,
  e435ConnBroken,
  e436InitLibrary,
  e437OutcomeUnknown,
  e501AnswJSON,
  e502IncorrectAnswJSON,
  e503IncorrectAnswXML,
  e504IncorrectData,
  e505IncorrectDataReceived,
  e601ErrCancelInv,
  e901PackDB,
  e902SaveSetup,
  e903LoadLog,
  e904Str,
  e905SaveADev,
};

inline constexpr int IntErrCount = 69;

struct TError {
  std::int32_t Code;
  const char* Msg;
};

// The table entry of an error.
const TError& ErrorOf(TIntErr AErr);

// A failure with a code of the table, its formatted message and optional
// details that the answer packet carries as "info".
class EIntException : public std::runtime_error {
 public:
  // The table text unformatted (placeholders stay as they are).
  explicit EIntException(TIntErr Error);

  static EIntException Create(TIntErr Error) { return EIntException(Error); }
  static EIntException CreateInfo(TIntErr Error, TJson InfoJson);
  static EIntException CreateArg(TIntErr Error, const TFmtArgs& Args);
  static EIntException CreateInfoArg(TIntErr Error, const TFmtArgs& Args, TJson InfoJson);

  std::int32_t Code() const { return FError.Code; }
  TIntErr IntErr() const { return FIntErr; }
  // Details for the answer's "info", or null when there are none.
  const TJson* InfoJson() const { return FInfoJson.get(); }

 private:
  EIntException(TIntErr Error, const std::string& Msg);

  TError FError;
  std::shared_ptr<const TJson> FInfoJson;
  TIntErr FIntErr;
};

enum class TParsingError : std::uint8_t { eKey, eNode, eAttr, eInt, eDbl, eObject, eArray, eBool, eStruct };

const char* ParsingErrorText(TParsingError AErr);

// Where in a JSON or XML document a value was missing or malformed. Each
// level of a nested parser prefixes its own element name, so the message
// reads from the outermost element inwards: "fiscal.receipt.rows.#3/4.-> ...".
class EParceException : public std::exception {
 public:
  // APlace + "-> " + the reason with its placeholders left as they are.
  EParceException(const std::string& APlace, TParsingError AErr);
  // APlace + "-> " + the reason filled with AArgs.
  EParceException(const std::string& APlace, TParsingError AErr, const TFmtArgs& AArgs);
  // The filled reason alone, without a place; AddPath then adds no separator.
  EParceException(TParsingError AErr, const TFmtArgs& AArgs);

  void AddPath(const std::string& APath) { FMessage = APath + FPathDiv + FMessage; }

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
  std::string FPathDiv;
};

}  // namespace tavrix
