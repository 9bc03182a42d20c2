/*
 * Speaks the service's JSON protocol. TBBVWebUtils turns receipts into JSON and reads answers back
 * without any I/O, and TProtBBVweb sends them through its web client. Each receipt starts with
 * Auth, which stores the token in mToken. The receipt then goes to the close path, the checked
 * answer is signed and sent back there, and the second answer becomes the fiscal answer. Every log
 * line passes through Log, which masks mToken; the sign-in answer is masked by MaskToken before
 * that.
 */
#include "protocols/fiscal/ProtBBVWeb.h"

#include <stdexcept>

#include "protocols/base/ProtUtils.h"
#include "protocols/fiscal/HttpRegister.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtBBVweb> CRegBBV{catalog::ProtBBVWeb};

// Pay sums added in hundredths: 0.1 + 0.2 is 0.3, not 0.30000000000000004.
double Hundredths(std::int64_t APenny) { return TMoney::FromPenny(APenny); }

// Reads ACount decimal digits from AFrom as one number, so "0712" reads as 712; any other
// character throws std::invalid_argument. Indexes are not range-checked here, so the caller must
// make sure the text is long enough.
int Digits(const std::string& AText, size_t AFrom, size_t ACount) {
  int v = 0;
  for (size_t i = AFrom; i < AFrom + ACount; ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') throw std::invalid_argument("'" + AText + "' is not a valid date and time");
    v = v * 10 + (c - '0');
  }
  return v;
}

// Gregorian rule: a year divisible by 100 is leap only when it is also divisible by 400.
bool IsLeap(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

}  // namespace

// ---------------------------------------------------------------- TBBVWebUtils

std::string TBBVWebUtils::SignInBody(const std::string& AUser, const std::string& APassword) {
  TJson o = TJson::object();
  o["username"] = AUser;
  o["password"] = APassword;
  return TJSONTools::ToJSON(o);
}

TJson TBBVWebUtils::PositionJSON(const TFisReceiptRow& ARow) {
  // Every amount in whole kopecks: the row is price x quantity as written,
  // rounded once; its amount is that less the discount.
  const std::int64_t raw = TMoney::RowPenny(ARow.Price, ARow.Cnt);
  // Example: price 10, count 2 and disc 1.5 give raw 2000 and discount 150 kopecks, and an amount
  // of 1850; they are written as 20, 1.5 and 18.5.
  const std::int64_t discount = TMoney::ToPenny(ARow.Disc, "disc");
  TJson o = TJson::object();
  o["ean"] = ARow.Code;
  o["change_amount"] = Hundredths(discount);
  // The count goes through thousandths and back, so it is rounded to three decimals.
  o["count"] = TMoney::FromThousandths(TMoney::ToThousandths(ARow.Cnt));
  o["raw_amount"] = Hundredths(raw);
  o["amount"] = Hundredths(raw - discount);
  // Constant members that the format carries for every position.
  o["operands"] = "0";
  o["change_percent"] = 0;
  o["tag"] = 0;
  return o;
}

TJson TBBVWebUtils::ReceiptJSON(const std::string& AFisID, const TFisReceipt& AReceipt) {
  // Pays are summed in kopecks by type: 0 is cash, 1 is card and any other type is other. The
  // total is the sum of the pays, not of the rows.
  std::int64_t total = 0, cash = 0, card = 0, other = 0;
  for (const TFisPayRow& p : AReceipt.Pays) {
    const std::int64_t sum = p.AsPenny();
    total += sum;
    if (p.PType == 0) cash += sum;
    else if (p.PType == 1) card += sum;
    else other += sum;
  }
  TJson positions = TJson::array();
  for (const TFisReceiptRow& row : AReceipt.Rows) positions.push_back(PositionJSON(row));
  TJson o = TJson::object();
  o["account_number"] = AFisID;
  o["currency"] = CCurrency;
  o["total_amount"] = Hundredths(total);
  o["change_percent"] = 0;
  o["change_amount"] = 0;
  // Deposit and cash both carry the cash pays. For example, pays of 30 cash, 20 card and 5 of type
  // 2 give a total of 55, deposit and cash 30, card 20 and another 5.
  o["deposit_amount"] = Hundredths(cash);
  o["cash_amount"] = Hundredths(cash);
  o["card_amount"] = Hundredths(card);
  o["another_amount"] = Hundredths(other);
  o["positions"] = std::move(positions);
  return o;
}

TJson TBBVWebUtils::CheckAnswerJSON(const std::string& AText) {
  TJson v;
  try {
    // Text that is not JSON, or JSON that is not an object, both end as e501AnswJSON. The
    // EIntException handler comes first so that this throw leaves unchanged instead of being
    // wrapped again below.
    if (!TJSONTools::TryParse(AText, v) || !v.is_object())
      throw EIntException::CreateArg(TIntErr::e501AnswJSON, {std::string()});
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    // A parser failure thrown as an exception keeps its message inside the e501AnswJSON error.
    throw EIntException::CreateArg(TIntErr::e501AnswJSON, {e.what()});
  }
  try {
    // error_code is checked before detail; an empty string in either counts as no error.
    const std::string code = TJSONTools::ParseString(v, "error_code", false);
    if (!code.empty()) throw EIntException::CreateArg(TIntErr::e430DevError, {BoundedText(code)});
    const std::string detail = TJSONTools::ParseString(v, "detail", false);
    if (!detail.empty()) throw EIntException::CreateArg(TIntErr::e430DevError, {BoundedText(detail)});
  } catch (const EParceException& e) {
    // an error member that is an object or array: shown as its JSON
    throw EIntException::CreateArg(TIntErr::e430DevError, {BoundedText(e.what())});
  }
  return v;
}

std::string TBBVWebUtils::Token(const TJson& AAnswer) {
  try {
    const auto t = AAnswer.find("token");
    // A missing or non-string token is raised as EParceException so that the handler below gives
    // it the e501AnswJSON form.
    if (t == AAnswer.end() || !t->is_string()) throw EParceException("", TParsingError::eKey, {"token"});
    return t->get<std::string>();
  } catch (const EParceException& e) {
    throw EIntException::CreateArg(TIntErr::e501AnswJSON, {e.what()});
  }
}

std::string TBBVWebUtils::MaskToken(const std::string& AText) {
  TJson v;
  try {
    // Text that does not parse, or is not an object with a token, is logged as it came.
    if (!TJSONTools::TryParse(AText, v) || !v.is_object() || !v.contains("token")) return AText;
  } catch (const std::exception&) {
    return AText;
  }
  // Only the token's value is replaced; the rest of the object is kept and serialised again.
  v["token"] = "****";
  return TJSONTools::ToJSON(v);
}

TJson TBBVWebUtils::Signed(TJson AAnswer) {
  // The answer is taken by value, so the caller's object is left as it is.
  AAnswer["sign"] = CSign;
  return AAnswer;
}

TDateTime TBBVWebUtils::IssuedAtToDateTime(const std::string& AText) {
  // 19 characters cover YYYY-MM-DDTHH:MM:SS. The separators at offsets 4, 7, 10, 13 and 16 are
  // never examined, and anything from offset 19 on is ignored.
  if (AText.size() < 19) throw std::invalid_argument("'" + AText + "' is not a valid date and time");
  TDateTime d;
  d.Year = Digits(AText, 0, 4);
  d.Month = Digits(AText, 5, 2);
  d.Day = Digits(AText, 8, 2);
  d.Hour = Digits(AText, 11, 2);
  d.Minute = Digits(AText, 14, 2);
  d.Second = Digits(AText, 17, 2);
  static constexpr int CDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day only in a leap year. && stops at the first false, so the month is
  // range-checked before it indexes CDays.
  const bool dateOk = d.Year >= 1 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1 &&
                      d.Day <= CDays[d.Month - 1] + (d.Month == 2 && IsLeap(d.Year) ? 1 : 0);
  if (!dateOk || d.Hour > 23 || d.Minute > 59 || d.Second > 59)
    throw std::invalid_argument("'" + AText + "' is not a valid date and time");
  return d;
}

TJson TBBVWebUtils::FiscalAnswer(const std::string& AFisID, const TJson& AClosed) {
  // All three members are required: ParseString with true raises when one is missing.
  const std::string docNo = TJSONTools::ParseString(AClosed, "document_number", true);
  const std::string code = TJSONTools::ParseString(AClosed, "unique_code", true);
  const std::string issued = TJSONTools::ParseString(AClosed, "issued_at", true);
  TTavTasks::TAnswFisc a;
  a.DateTime = IssuedAtToDateTime(issued);
  a.FisID = AFisID;
  a.DocNo = docNo;
  a.DocCode = code;
  // The unique code serves as both the document code and the cancel identifier.
  a.CancelID = code;
  a.IsPrint = false;
  // The whole second answer goes along as the device info.
  a.DevInfo = AClosed;
  return TTavTasks::CreateJSON_Answ_Fisc(a);
}

// ---------------------------------------------------------------- TProtBBVweb

std::string TProtBBVweb::GetSpecConfigJsonTemplate() { return THttpRegister::SpecConfigTemplate(); }

TDriverTraits TProtBBVweb::Traits(const TADevInfo&, TTaskType) { return THttpRegister::Traits("BBVweb"); }

TProtBBVweb::TProtBBVweb(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                         TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // The catalog offers the service on the Web interface; Ethernet is taken
  // as well, the way the Gera register is reached.
  if (ADevInfo.IfClass() != TIfClass::WEB && ADevInfo.IfClass() != TIfClass::ETH)
    throw EIntException::CreateArg(TIntErr::e305ProtIfWrong, {ADevInfo.ProtName(), ADevInfo.IfName()});
  TWebClient::TConfig web;
  web.Setting = CUrlSetting;
  // The time-out comes from the device's configuration, with THttpOptions::CDefaultTimeOutMs as
  // the default. An unfit value throws e324IncorrectValue, and the driver is not built.
  web.Options.TimeOutMs = THttpRegister::TimeOutOf(ADevInfo.SpcConf(), THttpOptions::CDefaultTimeOutMs);
  // the driver logs its requests itself, the token masked
  FWeb = MakeWebClient(std::move(web));
  // The global setting is read with CDefaultUrl as its default, and an empty value also falls back
  // to it.
  std::string setting = ABox.Setup().GetStr(CUrlSetting, CDefaultUrl);
  if (setting.empty()) setting = CDefaultUrl;
  // The device's interface details give the address, the setting is the fallback, and https is the
  // scheme when none is named.
  FWeb->SetBaseUrl(TWebClient::Address(ADevInfo.IfDet(), setting, "https"));
}

void TProtBBVweb::Log(const std::string& AText) {
  // Before sign-in there is no token to hide, and searching for an empty string would match at
  // every position.
  if (mToken.empty()) {
    ProtLog(BoundedText(AText));
    return;
  }
  std::string t = BoundedText(AText);
  // Each occurrence becomes "****". The next search starts 4 past the replacement's start, right
  // after the mask, so the mask itself is never searched again.
  for (size_t at = t.find(mToken); at != std::string::npos; at = t.find(mToken, at + 4)) t.replace(at, mToken.size(), "****");
  ProtLog(t);
}

std::string TProtBBVweb::PostJSON(const std::string& APath, const std::string& ABody, const THeaders& AHeaders) {
  // Only the body is passed on; CheckAnswerJSON judges it.
  return FWeb->Request("POST", APath, ABody, AHeaders).Body;
}

std::string TProtBBVweb::PostJSONWithToken(const std::string& APath, const std::string& ABody) {
  // The token goes in a header named token, not in the body.
  return PostJSON(APath, ABody, {{"token", mToken}});
}

void TProtBBVweb::Auth(const std::string& ACasher, const std::string& APwd) {
  // The token is cleared first, so a failed sign-in leaves no token from an earlier one behind.
  mToken.clear();
  // The body holds the password: it is sent, never logged.
  const std::string answer = PostJSON(TBBVWebUtils::CAuthPath, TBBVWebUtils::SignInBody(ACasher, APwd), {});
  Log("AUTH1 response: " + TBBVWebUtils::MaskToken(answer));
  // The answer is checked for error members before the token is taken; from here on, Log masks the
  // new token.
  mToken = TBBVWebUtils::Token(TBBVWebUtils::CheckAnswerJSON(answer));
}

std::optional<TJson> TProtBBVweb::TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                                  const std::string& FisID, const TFisReceipt& Receipt, bool) {
  // Every receipt gets a fresh sign-in. The shield is set only after it, so the sign-in itself is
  // not shielded.
  Auth(Casher, Pwd);
  const std::string url = TBBVWebUtils::CClosePath;
  // Once the receipt goes out the service may register it: a cancel waits
  // for the answers instead of leaving the receipt's fate unknown.
  const TCancelShield finishTheReceipt(*this);
  const std::string receipt = TJSONTools::ToJSON(TBBVWebUtils::ReceiptJSON(FisID, Receipt));
  Log("RECEIPT1 send: " + receipt);
  const std::string answer1 = PostJSONWithToken(url, receipt);
  Log("RECEIPT1 response: " + answer1);
  // The first answer must pass CheckAnswerJSON. It then becomes the second request's body, with
  // the sign member added.
  const std::string signedText = TJSONTools::ToJSON(TBBVWebUtils::Signed(TBBVWebUtils::CheckAnswerJSON(answer1)));
  Log("RECEIPT2 send: " + signedText);
  const std::string answer2 = PostJSONWithToken(url, signedText);
  Log("RECEIPT2 response: " + answer2);
  // The checked second answer supplies the document number, the code and the issue time.
  return TBBVWebUtils::FiscalAnswer(FisID, TBBVWebUtils::CheckAnswerJSON(answer2));
}

std::optional<TJson> TProtBBVweb::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                   const std::string& FisID) {
  // An empty receipt has no pays and no rows, so every amount is 0 and positions is empty.
  return TaskFIS_Receipt(Casher, Pwd, FisID, TFisReceipt{}, false);
}

std::optional<TReceiptLimits> TProtBBVweb::ReceiptLimits() const {
  // Each position carries its amount; pay type 0 is cash. The pays are the
  // receipt's total: the service takes no change.
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::RowAmount;
  l.CashPayType = 0;
  l.CashChange = false;
  return l;
}

}  // namespace tavrix
