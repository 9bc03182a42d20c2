/*
 * Builds the register's JSON request bodies, judges its answers and runs each fiscal task as one
 * HTTP request. TGeraHTTPUtils does only the formatting and parsing: amounts as strings, receipt
 * and cash bodies, error-code lookup, answer checks and reading the last document number.
 * TProtGeraHTTP routes every task through PostRequest or GetRequest, then Document, then Send.
 * Document first asks for the register's last document number and notes it in the task journal,
 * and AskCutOff later compares that note with the current number. mCasher and mPwd are shared
 * state: each request stores the task's credentials there, and Send and AskLastDocNo copy them
 * into the web client's authentication.
 */
#include "protocols/fiscal/ProtGeraHTTP.h"

#include <strings.h>

#include <charconv>
#include <string_view>

#include "protocols/base/CutOffAnswers.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/fiscal/HttpRegister.h"
#include "storage/ADevInfo.h"
#include "storage/DBS.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

// A namespace-scope object, so it is built during static initialization; its constructor receives
// the catalog entry ProtGeraHTTP.
const TRegisterProt<TProtGeraHTTP> CRegGera{catalog::ProtGeraHTTP};

// One row of CErrors: the code as the register writes it and its message. ErrorText compares Code
// without regard to case.
struct TErrText {
  const char* Code;
  const char* Text;
};

// The register's error codes and their messages, searched from the top.
constexpr TErrText CErrors[] = {
    {"x01", "Цена не указана"},
    {"x02", "Количество не указано"},
    {"x03", "Отдел не указан"},
    {"x04", "Группа не указана"},
    {"x25", "Нет бумаги"},
    {"x31", "Пользователь уже зарегистрирован"},
    {"x32", "Неверный пароль"},
    {"x33", "Неверный номер таблицы"},
    {"x34", "Доступ к таблице запрещен"},
    {"x35", "Умолчание не найдено"},
    {"x36", "Неверный индекс"},
    {"x37", "Неверное поле"},
    {"x38", "Таблица переполнена"},
    {"x39", "Неверная длина двоичных данных"},
    {"x3A", "Попытка модификации поля только для чтения"},
    {"x3B", "Неверное значение поля"},
    {"x3C", "Товар уже существует"},
    {"x3D", "По товару были продажи"},
    {"x3E", "Запрос запрещен"},
    {"x3F", "Неверная закладка"},
    {"x40", "Ключ не найден"},
    {"x41", "Процедура уже исполняется"},
    {"x42", "Количество товара отрицательно"},
    {"x43", "Включено перенаправление с карты памяти"},
    {"x87", "Ошибка фискальной памяти"},
    {"x88", "Ошибка карты памяти"},
    {"x89", "Переполнение карты памяти"},
    {"x8B", "Нет бумаги"},
    {"x8C", "Переполнение фискальной памяти"},
    {"x8D", "Выдача сдачи запрещена"},
    {"xA3", "Операция прекращена устройством"},
    {"xA5", "Дневной отчет не найден"},
    {"xA7", "MMC запрещено"},
    {"xBB", "Лента не пуста"},
    {"xBC", "Режим тренировки"},
    {"xBD", "Текущая дата неверна"},
    {"xBE", "Запрещено изменение времени"},
    {"xC1", "Неверный номер налога"},
    {"xC2", "Неверный параметр у процедуры"},
    {"xC3", "Режим фискального принтера не активен"},
    {"xC4", "Изменялось название товара или его налог"},
    {"xC5", "Необходима персонализация"},
    {"xC6", "Отсутствует обмен с сервером НСМЭП на протяжении 72 часов"},
    {"xC7", "Запрещено обнуление данных ЭКЛ"},
    {"xC8", "Запрещена работа с GPRS модемом"},
    {"xC9", "Ошибка в хранилище данных"},
    {"xCB", "Запрещена операция продажи"},
    {"xCC", "Начата операция возврата"},
    {"xCE", "Не установлены налоговые ставки"},
    {"xCF", "Не выведен отчет Z1"},
    {"xD0", "Не сделана инкассация денег"},
    {"xD1", "Сейф не закрыт"},
    {"xD2", "Печать ленты прервана"},
    {"xD3", "Достигнут конец текущей смены, или изменилась дата"},
    {"xD4", "Не указано значение процентной скидки по умолчанию"},
    {"xD5", "Не указано значение скидки по умолчанию"},
    {"xD6", "Дневной отчет не выведен"},
    {"xD7", "Дневной отчет уже выведен (и пуст)"},
    {"xD8", "Нельзя отменить товар на который сделана скидка без ее предварительной отмены"},
    {"xD9", "Товар не продавался в этом чеке"},
    {"xDA", "Нечего отменять"},
    {"xDB", "Отрицательная сумма продажи товара"},
    {"xDC", "Неверный процент"},
    {"xDD", "Нет ни одной продажи"},
    {"xDE", "Скидки запрещены"},
    {"xDF", "Неверная сумма платежа"},
    {"xE0", "Тип оплаты не предполагает введения кода клиента"},
    {"xE1", "Неверная сумма платежа"},
    {"xE2", "Идет оплата чека"},
    {"xE3", "Товар закончился"},
    {"xE4", "Номер группы не может меняться"},
    {"xE5", "Неверная группа"},
    {"xE6", "Номер отдела не может меняться"},
    {"xE7", "Неверный отдел"},
    {"xE8", "Нулевое произведение количества на цену"},
    {"xE9", "Переполнение внутренних сумм"},
    {"xEA", "Дробное количество запрещено"},
    {"xEB", "Неверное количество"},
    {"xEC", "Цена не может быть изменена"},
    {"xED", "Неверная цена"},
    {"xEE", "Товар не существует"},
    {"xEF", "Начат чек внесения-изъятия денег"},
    {"xF0", "Чек содержит продажи"},
    {"xF1", "Не существующий или запрещенный тип оплаты"},
    {"xF2", "Поле в строке переполнено"},
    {"xF3", "Отрицательная сумма по дневному отчету"},
    {"xF4", "Отрицательная сумма по чеку"},
    {"xF5", "Чек переполнен"},
    {"xF6", "Дневной отчет переполнен"},
    {"xF7", "Чек для копии не найден"},
    {"xF8", "Оплата чека не завершена"},
    {"xF9", "Кассир не зарегистрирован"},
    {"xFA", "У кассира нет прав на эту операцию"},
    {"xFB", "Нефискальный чек не открыт"},
    {"xFC", "Чек не открыт"},
    {"xFD", "Нефискальный чек уже открыт"},
    {"xFE", "Чек уже открыт"},
    {"xFF", "Переполнение ленты"},
};
// Breaks the build when an entry is added or dropped without this count being changed with it.
static_assert(std::size(CErrors) == 98);

// A negated amount; never "-0".
double Negated(double AValue) { return 0.0 - AValue; }

}  // namespace

// ---------------------------------------------------------------- TGeraHTTPUtils

std::string TGeraHTTPUtils::Num(double AValue) {
  // Two steps: the amount is first rounded to whole kopecks by ToPenny, and that integer is then
  // written in its shortest form with CPennyDigits decimals.
  return TMoney::ShortText(TMoney::ToPenny(AValue), TMoney::CPennyDigits);
}

// Works like Num, but in thousandths: 0.5 becomes 500 thousandths and is written "0.5"; 2 becomes
// 2000 and is written "2".
std::string TGeraHTTPUtils::Qty(double ACount) {
  return TMoney::ShortText(TMoney::ToThousandths(ACount), TMoney::CQuantityDigits);
}

// Each row becomes an "S" item, followed right away by a "D" item when the row has a discount. All
// "P" items come after the last row, one per pay row, in the order of R.Pays.
TJson TGeraHTTPUtils::ReceiptBody(const TFisReceipt& R, bool AIsBack, const std::vector<std::int32_t>& APayCodes) {
  TJson items = TJson::array();
  for (const TFisReceiptRow& row : R.Rows) {
    TJson s = TJson::object();
    s["name"] = row.Name;
    s["price"] = Num(row.Price);
    s["code"] = std::to_string(row.Code);
    s["qty"] = Qty(row.Cnt);
    s["tax"] = std::to_string(row.TaxGrp);
    items.push_back(TJson{{"S", std::move(s)}});
    // The discount is computed with the same Limits() this protocol reports, so the "D" line
    // matches how the register computes the line. It is sent negated: a discount of 500 kopecks
    // goes out as "-5". A zero discount writes no "D" item.
    if (const std::int64_t disc = TReceiptCheck::DiscountPenny(row, Limits())) {
      TJson d = TJson::object();
      d["sum"] = TMoney::ShortText(-disc, TMoney::CPennyDigits);
      d["tax"] = std::to_string(row.TaxGrp);
      items.push_back(TJson{{"D", std::move(d)}});
    }
  }
  for (size_t i = 0; i < R.Pays.size(); ++i) {
    TJson p = TJson::object();
    p["sum"] = Num(R.Pays[i].Sum);
    // A pay row beyond the end of APayCodes gets the code 0 rather than failing.
    p["no"] = std::to_string(i < APayCodes.size() ? APayCodes[i] : 0);
    items.push_back(TJson{{"P", std::move(p)}});
  }
  TJson body = TJson::object();
  // The whole body is one member holding the item array: "R" for a return, "F" for a sale.
  body[AIsBack ? "R" : "F"] = std::move(items);
  return body;
}

// The cash record is wrapped twice, an array under "IO" that holds an object whose own key is
// "IO". For a cash-out the sum is negated, so 150.25 goes out as "-150.25".
TJson TGeraHTTPUtils::CashBody(const TFisPayRow& APay, bool AIsCashOut, std::int32_t APayCode) {
  TJson io = TJson::object();
  io["sum"] = Num(AIsCashOut ? Negated(APay.Sum) : APay.Sum);
  io["no"] = std::to_string(APayCode);
  TJson body = TJson::object();
  body["IO"] = TJson::array({TJson{{"IO", std::move(io)}}});
  return body;
}

// A linear scan that returns the first match, so "xf9" finds the entry "xF9". A code the table
// lacks, including a serialized JSON value, comes back unchanged as its own message.
std::string TGeraHTTPUtils::ErrorText(const std::string& ACode) {
  for (const TErrText& e : CErrors)
    if (strcasecmp(e.Code, ACode.c_str()) == 0) return e.Text;
  return ACode;
}

// The checks run in a fixed order: parse, not JSON, not an object, an "err" member, then the HTTP
// status. An "err" member therefore yields e430DevError even on a non-2xx status, and a JSON
// object without "err" on a 401 yields e403DevAnsw.
void TGeraHTTPUtils::CheckAnswer(const std::string& AText, long AStatus) {
  TJson v;
  try {
    // A failed parse is turned into a discarded value so that the not-JSON branch below handles
    // it. Only an exception thrown by the parser itself is reported with that exception's message.
    if (!TJSONTools::TryParse(AText, v)) v = TJson(TJson::value_t::discarded);
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e403DevAnsw, {std::string(e.what()) + "(" + BoundedText(AText) + ")"});
  }
  const bool statusOk = AStatus >= 200 && AStatus <= 299;
  if (v.is_discarded()) {
    // Not JSON: the text tells what went wrong, with the status when that
    // is a failure too (an error page of the register's web server).
    throw EIntException::CreateArg(TIntErr::e403DevAnsw,
                                   {statusOk ? BoundedText(AText) : "HTTP " + std::to_string(AStatus) + ": " + BoundedText(AText)});
  }
  if (!v.is_object()) throw EIntException::CreateArg(TIntErr::e403DevAnsw, {"???"});
  const auto err = v.find("err");
  // "err": null counts as no error, and the answer then goes on to the status check.
  if (err != v.end() && !err->is_null()) {
    std::string code;
    // The code is taken as follows: {"err":{"e":"xF9"}} gives "xF9"; an object without "e", or an
    // array, is serialized whole; a scalar gives its text. Serialized forms find no table entry
    // and pass through ErrorText unchanged.
    if (err->is_object()) {
      const auto e = err->find("e");
      code = e == err->end() ? TJSONTools::ToJSON(*err)
                             : (e->is_structured() ? TJSONTools::ToJSON(*e) : TJSONTools::ScalarText(*e));
    } else {
      code = err->is_structured() ? TJSONTools::ToJSON(*err) : TJSONTools::ScalarText(*err);
    }
    throw EIntException::CreateArg(TIntErr::e430DevError, {BoundedText(ErrorText(code))});
  }
  // A refusal of the web server (wrong cashier credentials answer 401) is
  // not a document the register made.
  if (!statusOk)
    throw EIntException::CreateArg(TIntErr::e403DevAnsw, {"HTTP " + std::to_string(AStatus) + ": " + BoundedText(AText)});
}

namespace {
// A document number written out whole: digits only.
std::optional<std::int64_t> DocNo(std::string_view AText) {
  // Accepts only a string made wholly of digits. "41" gives 41. "41a" stops early and is refused,
  // " 41" fails because from_chars does not skip spaces, "-3" parses but is refused by n < 0, and
  // a number too large for int64 gives an error code.
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), n);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size() || n < 0) return std::nullopt;
  return n;
}
}  // namespace

// Reads the "no" member of the answer. A non-negative JSON integer or a digit string is accepted;
// an unparsable answer, a non-object, a missing "no", a negative number or any other type gives
// nullopt.
std::optional<std::int64_t> TGeraHTTPUtils::LastDocNo(const std::string& AText) {
  TJson v;
  if (!TJSONTools::TryParse(AText, v) || !v.is_object()) return std::nullopt;
  const auto no = v.find("no");
  if (no == v.end()) return std::nullopt;
  if (no->is_number_integer() && no->get<std::int64_t>() >= 0) return no->get<std::int64_t>();
  if (no->is_string()) return DocNo(no->get<std::string>());
  return std::nullopt;
}

// ---------------------------------------------------------------- TProtGeraHTTP

std::int32_t TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType APayType) {
  // Cash maps to 1, check to 2, credit to 3 and card to 4. Any other pay type throws
  // e323UnknownPayType, naming the type and this class.
  switch (APayType) {
    case TPayType::Cash: return 1;
    case TPayType::Check: return 2;
    case TPayType::Credit: return 3;
    case TPayType::Card: return 4;
    default:
      throw EIntException::CreateArg(TIntErr::e323UnknownPayType,
                                     {PayTypeName(APayType), std::string("Protocol: ") + CClassName});
  }
}

std::string TProtGeraHTTP::GetSpecConfigJsonTemplate() { return THttpRegister::SpecConfigTemplate(); }

// The traits do not depend on the device or the task; each call returns THttpRegister's traits
// under the tag "GeraHTTP".
TDriverTraits TProtGeraHTTP::Traits(const TADevInfo&, TTaskType) { return THttpRegister::Traits("GeraHTTP"); }

// The credentials start as the incoming packet's cashier and password. Every PostRequest or
// GetRequest later replaces them with the task's own.
TProtGeraHTTP::TProtGeraHTTP(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish),
      // the packet's cashier, also for asking about a cut-off document
      mCasher(AIncTask.FisTavTask.Casher),
      mPwd(AIncTask.FisTavTask.CPwd) {
  // Only an Ethernet interface is accepted. Any other throws e305ProtIfWrong before a web client
  // is built.
  if (ADevInfo.IfClass() != TIfClass::ETH)
    throw EIntException::CreateArg(TIntErr::e305ProtIfWrong, {ADevInfo.ProtName(), ADevInfo.IfName()});
  TWebClient::TConfig web;
  web.Options.ContentType.clear();  // the register takes the body as it comes
  // The per-request timeout is read from the device's special config and falls back to
  // THttpOptions' default.
  web.Options.TimeOutMs = THttpRegister::TimeOutOf(ADevInfo.SpcConf(), THttpOptions::CDefaultTimeOutMs);
  web.ResponseLog = "Device answer: {body}";
  FWeb = MakeWebClient(std::move(web));
  // The base URL is built from the interface details with the "http" scheme; every path such as
  // CCheckPath is resolved against it.
  FWeb->SetBaseUrl(TWebClient::Address(ADevInfo.IfDet(), "", "http"));
}

// CheckAnswer throws on every failure. On success the register's body is dropped, and the task is
// answered with a standard fiscal answer stamped with the current time and marked as printed.
TJson TProtGeraHTTP::ParseDeviceAnswer(const std::string& AText, long AStatus) {
  TGeraHTTPUtils::CheckAnswer(AText, AStatus);
  TTavTasks::TAnswFisc a;
  a.DateTime = TDateTime::Now();
  a.IsPrint = true;
  return TTavTasks::CreateJSON_Answ_Fisc(a);
}

TJson TProtGeraHTTP::Send(const std::string& AMethod, const std::string& APath, const std::string& ABody) {
  // The credentials are applied on every send, because PostRequest and GetRequest change them per
  // task.
  FWeb->Options().User = mCasher;
  FWeb->Options().Password = mPwd;
  // The register prints while it answers: once a document has gone out, a
  // cancel waits for its answer instead of leaving its fate unknown.
  const TCancelShield finishTheDocument(*this);
  // The shield stays alive until the end of the function, so it covers both the request and the
  // parsing of its answer.
  const THttpReply reply = FWeb->Request(AMethod, APath, ABody);
  return ParseDeviceAnswer(reply.Body, reply.Status);
}

TJson TProtGeraHTTP::PostRequest(const std::string& ACasher, const std::string& APwd, const std::string& ABody,
                                 const std::string& APath) {
  // Stored in the members because Document calls AskLastDocNo before Send, and both read the
  // credentials from there.
  mCasher = ACasher;
  mPwd = APwd;
  return Document("POST", APath, ABody, ABody);
}

TJson TProtGeraHTTP::GetRequest(const std::string& ACasher, const std::string& APwd, const std::string& AQuery,
                                const std::string& APath) {
  mCasher = ACasher;
  mPwd = APwd;
  // The query is joined after "?", so a Z report requests "/cgi/proc/printreport?0". The body
  // stays empty, and only the query is logged.
  return Document("GET", APath + "?" + AQuery, "", AQuery);
}

std::optional<TJson> TProtGeraHTTP::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                     const std::string&) {
  return PostRequest(Casher, Pwd, TGeraHTTPUtils::ZeroBody(), TGeraHTTPUtils::CCheckPath);
}

std::optional<TJson> TProtGeraHTTP::TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                                    const std::string&, const TFisReceipt& Receipt, bool isBack) {
  // One code per pay row, in the same order, so ReceiptBody can pair them by index.
  std::vector<std::int32_t> codes;
  for (const TFisPayRow& p : Receipt.Pays) codes.push_back(TaskFIS_PayTypeCode(p.PType));
  const TJson body = TGeraHTTPUtils::ReceiptBody(Receipt, isBack, codes);
  return PostRequest(Casher, Pwd, TJSONTools::ToJSON(body), TGeraHTTPUtils::CCheckPath);
}

std::optional<TJson> TProtGeraHTTP::TaskFIS_Cash(const std::string& Casher, const std::string& Pwd,
                                                 const std::string&, const TFisPayRow& PAY, bool isCashOut) {
  const TJson body = TGeraHTTPUtils::CashBody(PAY, isCashOut, TaskFIS_PayTypeCode(PAY.PType));
  return PostRequest(Casher, Pwd, TJSONTools::ToJSON(body), TGeraHTTPUtils::CCheckPath);
}

std::optional<TJson> TProtGeraHTTP::TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd,
                                                      const std::string&, bool isZ) {
  return GetRequest(Casher, Pwd, TGeraHTTPUtils::ReportQuery(isZ), TGeraHTTPUtils::CReportPath);
}

// Sent directly rather than through Document, so it writes no journal note and has no cancel
// shield. It relies on mCasher and mPwd already holding the credentials to use. Errors from
// CheckAnswer pass through, and an answer without a readable number becomes e403DevAnsw.
std::int64_t TProtGeraHTTP::AskLastDocNo() {
  ProtLog(FormatMsg("Send to device: %s", {TGeraHTTPUtils::CLastDocBody}));
  FWeb->Options().User = mCasher;
  FWeb->Options().Password = mPwd;
  const THttpReply reply = FWeb->Request("POST", TGeraHTTPUtils::CCheckPath, TGeraHTTPUtils::CLastDocBody);
  TGeraHTTPUtils::CheckAnswer(reply.Body, reply.Status);
  const std::optional<std::int64_t> no = TGeraHTTPUtils::LastDocNo(reply.Body);
  if (!no)
    throw EIntException::CreateArg(TIntErr::e403DevAnsw,
                                   {"the last document carries no number: " + BoundedText(reply.Body)});
  return *no;
}

// The steps run in order: note the last number, check for a cancel, log, then send. Because
// CheckCancel comes after the number query, a cancel that arrives during that query stops the task
// before the document goes out.
TJson TProtGeraHTTP::Document(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                              const std::string& ALogged) {
  // Noted before the document leaves: a task cut off from here on is looked
  // up by it. A register that cannot tell its last number still prints; a
  // cut-off document of it stays unknown.
  try {
    // The note reads, for example, "last document 41". AskCutOff parses it back with the same
    // prefix.
    JournalNote(CNoteLastDoc + std::to_string(AskLastDocNo()));
  } catch (const EIntException& e) {
    // Only a register that answered, without a number, is given the
    // document; the line's failures end the task before it leaves.
    if (e.IntErr() != TIntErr::e430DevError && e.IntErr() != TIntErr::e403DevAnsw) throw;
    ProtLog(std::string("The register's last document number cannot be read: ") + e.what());
    // With this note, a later cut-off check of the task ends in e437OutcomeUnknown, because
    // "unknown" is not a number.
    JournalNote(CNoteUnknown);
  }
  CheckCancel();
  ProtLog(FormatMsg("Send to device: %s", {ALogged}));
  return Send(AMethod, APath, ABody);
}

TDevProt::TCutOffOutcome TProtGeraHTTP::AskCutOff(const TCutOffTask& ATask) {
  // When UnnotedCutOff returns an outcome, that outcome is the answer. The code past this line
  // dereferences ATask.Note, relying on that check.
  if (auto unnoted = UnnotedCutOff(ATask, "the register")) return *unnoted;
  const std::string_view note = *ATask.Note;
  const std::string_view prefix = CNoteLastDoc;
  // The note must start with CNoteLastDoc, and the rest must be digits. "last document 41" gives
  // 41, while CNoteUnknown shares the prefix but "unknown" fails DocNo.
  const std::optional<std::int64_t> noted =
      note.substr(0, prefix.size()) == prefix ? DocNo(note.substr(prefix.size())) : std::nullopt;
  if (!noted)
    return CutOffError(ATask, TIntErr::e437OutcomeUnknown,
                       "the register's last document number before it could not be read: its fate cannot be told");
  const std::int64_t before = *noted;
  const std::int64_t last = AskLastDocNo();
  ProtLog(FormatMsg("The register's last document was number %s before the cut-off task; it is %s now",
                    {std::to_string(before), std::to_string(last)}));
  // With 41 noted and 41 now, the register made no document, so the task is failed as a device
  // error.
  if (last == before)
    return CutOffError(ATask, TIntErr::e430DevError,
                       FormatMsg("the register's last document is still number %s: nothing was registered",
                                 {std::to_string(before)}));
  // Only exactly one more counts as the task's document. With 41 noted, a current 43, or any
  // number below 41, leaves the outcome unknown.
  if (last != before + 1)
    return CutOffError(ATask, TIntErr::e437OutcomeUnknown,
                       FormatMsg("the register's last document is number %s, it was %s before the task: its fate "
                                 "cannot be told",
                                 {std::to_string(last), std::to_string(before)}));
  // The register made it: answered as the register answers a document, at
  // the task's start (its own answer is gone).
  ProtLog(FormatMsg("The register made the cut-off document: number %s", {std::to_string(last)}));
  TTavTasks::TAnswFisc a;
  // The answer is stamped with the task's start time, read from ATask.Started, not the current
  // time. The second member of the outcome is left empty.
  a.DateTime = TDBS::GetDtFromStr(ATask.Started);
  a.IsPrint = true;
  return {TTavTasks::CreateJSON_Answ_Fisc(a), std::nullopt};
}

// Returns the same limits that ReceiptBody uses to compute its "D" lines.
std::optional<TReceiptLimits> TProtGeraHTTP::ReceiptLimits() const { return TGeraHTTPUtils::Limits(); }

// Lines are priced per unit and rounded half up, and each line is corrected to the row's amount.
TReceiptLimits TGeraHTTPUtils::Limits() {
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::UnitPrice;
  l.LineRounding = TMoney::TRounding::HalfUp;
  l.CorrectsLines = true;
  return l;
}

}  // namespace tavrix
