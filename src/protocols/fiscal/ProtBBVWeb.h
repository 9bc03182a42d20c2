// The BBV cloud cash register: a service reached over HTTPS with JSON. A
// receipt is a sign-in with the cashier's credentials for a token, the
// receipt sent to the closing endpoint, and the service's answer sent back
// there with its signature member; the second answer names the document.
#pragma once

#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The service's wire format: no I/O, no clock.
//
// Sign-in, POST /apiv2/auth/ (Content-Type application/json):
//   {"username":"anna","password":"..."}      ->  {"token":"..."}
// Receipt, POST /apiv2/receipt/close/ with the header "token":
//   {"account_number":"<fisid>","currency":"BYN","total_amount":55,
//    "change_percent":0,"change_amount":0,
//    "deposit_amount":30,"cash_amount":30,      pay rows of type 0
//    "card_amount":20,                          pay rows of type 1
//    "another_amount":5,                        pay rows of any other type
//    "positions":[{"ean":7,"change_amount":1.5,"count":2,"raw_amount":20,
//                  "amount":18.5,"operands":"0","change_percent":0,"tag":0}]}
// The answer comes back to the same endpoint with "sign":"FUTURE SIGN"
// added; that answer holds "document_number", "unique_code" and
// "issued_at" (YYYY-MM-DDTHH:MM:SS, anything after it ignored).
// Any answer with a non-empty "error_code" (or else "detail") is refused.
class TBBVWebUtils {
 public:
  static constexpr const char* CAuthPath = "/apiv2/auth/";
  static constexpr const char* CClosePath = "/apiv2/receipt/close/";
  static constexpr const char* CCurrency = "BYN";
  static constexpr const char* CSign = "FUTURE SIGN";

  // The credentials as JSON strings (quotes and backslashes escaped).
  static std::string SignInBody(const std::string& AUser, const std::string& APassword);
  static TJson PositionJSON(const TFisReceiptRow& ARow);
  static TJson ReceiptJSON(const std::string& AFisID, const TFisReceipt& AReceipt);
  // The answer as an object: e501AnswJSON when it is not JSON (not an
  // object), e430DevError with "error_code" or else "detail" when one is
  // not empty.
  static TJson CheckAnswerJSON(const std::string& AText);
  // "token" of a sign-in answer; e501AnswJSON when there is none.
  static std::string Token(const TJson& AAnswer);
  // A sign-in answer fit for the log: the value of "token" as "****" (the
  // object rewritten compactly); any other text unchanged.
  static std::string MaskToken(const std::string& AText);
  // The first answer with the signature member added.
  static TJson Signed(TJson AAnswer);
  // std::invalid_argument when the text is too short, not digits where
  // digits belong, or no valid date and time.
  static TDateTime IssuedAtToDateTime(const std::string& AText);
  // The fiscal answer body of the second answer; EParceException when
  // "document_number", "unique_code" or "issued_at" is missing.
  static TJson FiscalAnswer(const std::string& AFisID, const TJson& AClosed);
};

// The service offers no lookup of a receipt once closed: a receipt cut off
// between its two closing steps cannot be asked about, so a replay of it is
// answered "outcome unknown" (CanAskCutOff stays the base's false).
class TProtBBVweb : public TDevProtOf<TProtBBVweb> {
 public:
  static constexpr const char* CClassName = "TProtBBVweb";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  // The global setting with the service's address ("https://host[:port]"),
  // used when the device's interface details are empty.
  static constexpr const char* CUrlSetting = "bbvurl";
  static constexpr const char* CDefaultUrl = "";
  // "timeout": milliseconds one request may take.
  static std::string GetSpecConfigJsonTemplate();

  TProtBBVweb(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

  std::optional<TReceiptLimits> ReceiptLimits() const override;

 protected:
  std::optional<TJson> TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                        const std::string& FisID) override;
  std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                       const TFisReceipt& Receipt, bool isBack) override;

 private:
  std::string PostJSON(const std::string& APath, const std::string& ABody, const THeaders& AHeaders);
  std::string PostJSONWithToken(const std::string& APath, const std::string& ABody);
  void Auth(const std::string& ACasher, const std::string& APwd);
  // Every line of this driver goes through here: the token never reaches
  // the log.
  void Log(const std::string& AText);

  std::string mToken;
  std::unique_ptr<TWebClient> FWeb;
};

}  // namespace tavrix
