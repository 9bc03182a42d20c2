/*
 * Turns incoming task packets into typed task records, builds answer JSON, builds test and tool
 * packets, and reads answers back. ParseIncomeJSON checks the size and reads the root object and
 * header, then hands the section named after the task type to its own parser. Nested parsers run
 * inside Level, so a path error collects every element name on its way up and becomes one e103 at
 * the top. Answers share one head built by AnswerHead. CheckSign checks a packet signed with a
 * salted double MD5.
 */
#include "tasks/TavTasks.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>

#include "tasks/JSONTools.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

using J = TJSONTools;

// Runs one parser level and prefixes its name to any path error passing
// through, so the final message reads from the outermost element inwards.
template <typename F>
auto Level(const std::string& APath, F&& AFn) -> decltype(AFn()) {
  // The exception is caught by reference and rethrown with a bare throw, so the same object, with
  // this level's name added, reaches the next enclosing Level.
  try {
    return AFn();
  } catch (EParceException& e) {
    e.AddPath(APath);
    throw;
  }
}

// A key that holds JSON null counts as absent, so the refund and cancel key choice in
// ParseJSON_Pay treats {"refundid": null} like a missing key.
bool Has(const TJson& AObj, const char* AKey) {
  auto it = AObj.find(AKey);
  return it != AObj.end() && !it->is_null();
}

// Gives a one-based label with the array size: index 0 of 3 becomes "#1/3".
std::string ElementName(size_t AIndex, size_t ACount) {
  return "#" + std::to_string(AIndex + 1) + "/" + std::to_string(ACount);
}

// Byte- and word-sized fields are range-checked instead of truncated: a tax
// group 257 must not silently become group 1.
std::uint8_t ParseByte(const TJson& AObj, const char* AKey, bool ARequired, std::uint8_t ADefault) {
  return static_cast<std::uint8_t>(J::ParseIntRange(AObj, AKey, ARequired, ADefault, 0, 255));
}

// Holds the field set shared by the pay answers. The sum is stored as the double given, and
// isprint is written as 1 or 0, not as a JSON boolean.
TJson PayLikeObject(const std::string& ADateTime, const std::string& ATermId, const std::string& APayId,
                    const std::string& ACancelId, const std::string& ARefundId, const std::string& ACardMask,
                    double ASum, const std::string& ACurr, const std::string& AResTxt, const std::string& ASlipTxt,
                    bool AIsPrint) {
  TJson o = TJson::object();
  o["dt"] = ADateTime;
  o["termid"] = ATermId;
  o["payid"] = APayId;
  o["cancelid"] = ACancelId;
  o["refundid"] = ARefundId;
  o["cardmask"] = ACardMask;
  o["sum"] = ASum;
  o["curr"] = ACurr;
  o["restxt"] = AResTxt;
  o["sliptxt"] = ASlipTxt;
  o["isprint"] = AIsPrint ? 1 : 0;
  return o;
}

// The packet text as a JSON object. A text that is not JSON, or a JSON value
// that is not an object (no packet at all), is AErr with the whole text (its
// passwords masked: error texts are answered and logged); when the parser
// itself gives up, its message is the argument instead.
TJson ParseRootObject(const std::string& AText, TIntErr AErr) {
  TJson root;
  std::string why;
  const bool ok = J::TryParse(AText, root, &why);
  // A parser message wins, so the masked packet text is reported only when parsing failed without
  // a message or produced a value that is not an object.
  if (!why.empty()) throw EIntException::CreateArg(AErr, {why});
  if (!ok || !root.is_object()) throw EIntException::CreateArg(AErr, {J::MaskSecrets(AText)});
  return root;
}

// Every answer echoes the device and tag of its request next to the packet version, and carries an
// empty sign.
TJson AnswerHead(const std::string& ADevice, std::int32_t ATag) {
  TJson o = TJson::object();
  o["ver"] = CPacketVersion;
  o["device"] = ADevice;
  o["tag"] = ATag;
  o["sign"] = "";
  return o;
}

}  // namespace

// An unknown code maps to an empty name instead of throwing.
std::string TTavTasks::FisTaskName(std::uint8_t ACode) {
  switch (ACode) {
    case fistask::Zero: return "FIS_0receipt";
    case fistask::Receipt: return "FIS_Receipt";
    case fistask::BackReceipt: return "FIS_BackReceipt";
    case fistask::CashIn: return "FIS_CashIn";
    case fistask::CashOut: return "FIS_CashOut";
    case fistask::ReportX: return "FIS_ReportX";
    case fistask::ReportZ: return "FIS_ReportZ";
    case fistask::LastDoc: return "FIS_LastDoc";
    case fistask::SpecCancel: return "FIS_SpecCancel";
    default: return "";
  }
}

// The accepted codes are listed as numbers. There are 11 of them, and 5–9, 12–19 and anything
// above 23 are refused.
bool TTavTasks::IsFisTaskCode(std::uint8_t ACode) {
  switch (ACode) {
    case 0: case 1: case 2: case 3: case 4: case 10: case 11: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

std::string TTavTasks::PayTaskName(std::uint8_t ACode) {
  switch (ACode) {
    case paytask::Purchase: return "PAY_Purchase";
    case paytask::Refund: return "PAY_Refund";
    case paytask::Cancel: return "PAY_Cancel";
    default: return "";
  }
}

// The same range 1..3 that ParseJSON_Pay enforces before it stores a code.
bool TTavTasks::IsPayTaskCode(std::uint8_t ACode) { return ACode >= 1 && ACode <= 3; }

// ---------------------------------------------------------------- parsing

TIncomeTavTask TTavTasks::ParseIncomeJSON(const std::string& AIncomeJSON) {
  // The size is checked before any parsing, so an oversized packet is refused as e101 without a
  // JSON tree being built.
  if (AIncomeJSON.size() > CMaxPacketBytes)
    throw EIntException::CreateArg(TIntErr::e101IncomeJSON,
                                   {FormatMsg("the packet of %d bytes is larger than the limit of %d bytes",
                                              {AIncomeJSON.size(), CMaxPacketBytes})});
  const TJson root = ParseRootObject(AIncomeJSON, TIntErr::e101IncomeJSON);

  TIncomeTavTask task;
  // Path errors raised below arrive here carrying their full element path, and their message
  // becomes the argument of e103.
  try {
    ParseJSON_Header(root, task);
    // Each type reads its own required section object and passes that section's name as the first
    // level of any error path.
    switch (task.TaskType) {
      case TTaskType::FIS:
        task.FisTavTask = ParseJSON_Fis(*J::ParseObject(root, "fiscal", true), "fiscal");
        break;
      case TTaskType::DOC:
        task.DocTavTask = ParseJSON_Doc(*J::ParseObject(root, "doc", true), "doc");
        break;
      case TTaskType::PAY:
        task.PayTavTask = ParseJSON_Pay(*J::ParseObject(root, "pay", true), "pay");
        break;
      case TTaskType::WEIGHT:
        task.WeightTavTask = ParseJSON_Weight(*J::ParseObject(root, "weight", true), "weight");
        break;
      default:
        break;
    }
  } catch (const EParceException& e) {
    throw EIntException::CreateArg(TIntErr::e103IncorrectJSON, {e.Message()});
  }
  return task;
}

void TTavTasks::ParseJSON_Header(const TJson& AObj, TIncomeTavTask& ATask) {
  // The version is checked first, so a packet of another version is refused before any other field
  // is read.
  const std::int32_t ver = J::ParseInt(AObj, "ver", true);
  if (ver != CPacketVersion) throw EIntException::CreateArg(TIntErr::e102ver, {ver, CPacketVersion});
  ATask.Source = J::ParseString(AObj, "source", true);
  ATask.Device = J::ParseString(AObj, "device", true);
  ATask.Tag = J::ParseInt(AObj, "tag", true);
  ATask.DT = J::ParseString(AObj, "dt", true);
  ATask.Sign = J::ParseString(AObj, "sign", true);
  const std::int32_t type = J::ParseInt(AObj, "type", true);
  // A type outside 1..4 is refused before the cast, so TaskType only ever receives 1..4 from here.
  if (type < 1 || type > 4) throw EIntException::CreateArg(TIntErr::e306TavTaskCode, {type});
  ATask.TaskType = static_cast<TTaskType>(type);
}

TFisTavTask TTavTasks::ParseJSON_Fis(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TFisTavTask f;
    f.Casher = J::ParseString(AObj, "casher", true);
    f.CPwd = J::ParseString(AObj, "cpwd", true);
    f.FisID = J::ParseString(AObj, "fisid", false);
    // A code outside the byte is refused whole rather than cut to its low
    // byte (257 must not become a sale receipt).
    const std::int32_t code = J::ParseInt(AObj, "task", true);
    // The || short-circuits, so the byte cast inside the IsFisTaskCode call only ever sees values
    // 0..255.
    if (code < 0 || code > 255 || !IsFisTaskCode(static_cast<std::uint8_t>(code)))
      throw EIntException::CreateArg(TIntErr::e307FisTaskCode, {code});
    f.FisTaskType = static_cast<std::uint8_t>(code);
    // Only sale and return receipts read a receipt, and only cash-in and cash-out read a cash
    // object. Other valid codes, such as reports, read no section.
    switch (f.FisTaskType) {
      case fistask::Receipt:
      case fistask::BackReceipt:
        f.Receipt = ParseJSON_Receipt(*J::ParseObject(AObj, "receipt", true), "receipt");
        break;
      case fistask::CashIn:
      case fistask::CashOut:
        // A cash object is read with the payment-row parser, so it needs a byte type and a sum
        // just like an entry of pays.
        f.Pay = ParseJSON_Rpay(*J::ParseObject(AObj, "cash", true), "cash");
        break;
      default:
        break;
    }
    return f;
  });
}

TFisReceipt TTavTasks::ParseJSON_Receipt(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TFisReceipt r;
    r.Sum = J::ParseDouble(AObj, "sum", true);
    r.HdTxt = J::ParseString(AObj, "hdtxt", false);
    r.BtmTxt = J::ParseString(AObj, "btmtxt", false);
    // Rows and pays are optional. An absent array gives an empty vector.
    r.Rows = ParseJSON_RRows(J::ParseArray(AObj, "rows", false), "rows");
    r.Pays = ParseJSON_RPays(J::ParseArray(AObj, "pays", false), "pays");
    return r;
  });
}

std::vector<TFisReceiptRow> TTavTasks::ParseJSON_RRows(const TJson* AArr, const std::string& APath) {
  std::vector<TFisReceiptRow> rows;
  // Returning before Level means an absent array adds no path and cannot fail.
  if (!AArr) return rows;
  return Level(APath, [&] {
    rows.reserve(AArr->size());
    const size_t n = AArr->size();
    for (size_t i = 0; i < n; ++i) {
      const TJson& e = (*AArr)[i];
      // A non-object element is reported under its own element label, and the enclosing Level then
      // adds the array name.
      if (!e.is_object()) throw EParceException(ElementName(i, n), TParsingError::eArray);
      rows.push_back(ParseJSON_Rrow(e, ElementName(i, n)));
    }
    return rows;
  });
}

TFisReceiptRow TTavTasks::ParseJSON_Rrow(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TFisReceiptRow r;
    // The code is optional with default 0 and must lie in 0..CMaxArticle. The range check keeps
    // the value non-negative before the unsigned cast.
    r.Code = static_cast<std::uint32_t>(J::ParseIntRange(AObj, "code", false, 0, 0, CMaxArticle));
    r.Name = J::ParseString(AObj, "name", true);
    r.Cnt = J::ParseDouble(AObj, "cnt", true);
    r.Price = J::ParseDouble(AObj, "price", true);
    // A missing discount counts as 0.
    r.Disc = J::ParseDouble(AObj, "disc", false, 0);
    r.TaxGrp = ParseByte(AObj, "taxgrp", true, 0);
    r.Txt = J::ParseString(AObj, "txt", false);
    return r;
  });
}

std::vector<TFisPayRow> TTavTasks::ParseJSON_RPays(const TJson* AArr, const std::string& APath) {
  std::vector<TFisPayRow> pays;
  if (!AArr) return pays;
  return Level(APath, [&] {
    const size_t n = AArr->size();
    pays.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const TJson& e = (*AArr)[i];
      if (!e.is_object()) throw EParceException(ElementName(i, n), TParsingError::eObject);
      pays.push_back(ParseJSON_Rpay(e, ElementName(i, n)));
    }
    return pays;
  });
}

TFisPayRow TTavTasks::ParseJSON_Rpay(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TFisPayRow p;
    // The payment type is range-checked to 0..255 instead of being truncated.
    p.PType = ParseByte(AObj, "type", true, 0);
    p.Sum = J::ParseDouble(AObj, "sum", true);
    return p;
  });
}

TDocTavTask TTavTasks::ParseJSON_Doc(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TDocTavTask d;
    d.Count = J::ParseInt(AObj, "count", true);
    // A document without coms parses as a document with no commands.
    d.Coms = ParseJSON_DocCmds(J::ParseArray(AObj, "coms", false), "coms");
    return d;
  });
}

std::vector<TDocCmd> TTavTasks::ParseJSON_DocCmds(const TJson* AArr, const std::string& APath) {
  std::vector<TDocCmd> cmds;
  if (!AArr) return cmds;
  return Level(APath, [&] {
    const size_t n = AArr->size();
    cmds.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const TJson& e = (*AArr)[i];
      if (!e.is_object()) throw EParceException(ElementName(i, n), TParsingError::eArray);
      cmds.push_back(ParseJSON_DocCmd(e, ElementName(i, n)));
    }
    return cmds;
  });
}

TDocCmd TTavTasks::ParseJSON_DocCmd(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TDocCmd c;
    const std::int32_t t = J::ParseInt(AObj, "t", true);
    if (t == 1) {
      // The line fields are read from the command object, so an error in them is reported under
      // the command's own element label.
      c.Line = ParseJSON_DocLine(AObj, "");
    } else if (t == 2) {
      // A columns command must say which columns: without "cols" it is
      // refused instead of silently printing nothing.
      c.Cols = ParseJSON_DocCols(*J::ParseArray(AObj, "cols", true), "cols");
    } else {
      // Any t other than 1 or 2 is refused as e310 before DocTaskType is set.
      throw EIntException::CreateArg(TIntErr::e310DocCmdCode, {t});
    }
    // Here t is 1 or 2, so the byte cast is exact.
    c.DocTaskType = static_cast<std::uint8_t>(t);
    return c;
  });
}

TDocLine TTavTasks::ParseJSON_DocLine(const TJson& AObj, const std::string& APath) {
  auto parse = [&] {
    TDocLine l;
    l.Txt = J::ParseString(AObj, "txt", true);
    // The defaults are alignment 1 (left in TSDoc), a blank fill, width and height multipliers of
    // 1, no fixed width (0) and weight 1. A column without wd or wt therefore takes an equal share
    // of the free width.
    l.Align = ParseByte(AObj, "a", false, 1);
    l.Fill = J::ParseString(AObj, "f", false, " ");
    l.FontW = J::ParseInt(AObj, "fw", false, 1);
    l.FontH = J::ParseInt(AObj, "fh", false, 1);
    l.WD = J::ParseInt(AObj, "wd", false, 0);
    l.WT = J::ParseInt(AObj, "wt", false, 1);
    return l;
  };
  // A line command is read from the command object itself: no level of its own.
  return APath.empty() ? parse() : Level(APath, parse);
}

// The caller has already required the array, so it arrives as a reference. An empty array gives no
// columns, and FormatCols then emits nothing.
std::vector<TDocLine> TTavTasks::ParseJSON_DocCols(const TJson& AArr, const std::string& APath) {
  return Level(APath, [&] {
    std::vector<TDocLine> cols;
    const size_t n = AArr.size();
    cols.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const TJson& e = AArr[i];
      if (!e.is_object()) throw EParceException(ElementName(i, n), TParsingError::eArray);
      cols.push_back(ParseJSON_DocLine(e, ElementName(i, n)));
    }
    return cols;
  });
}

TPayTavTask TTavTasks::ParseJSON_Pay(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TPayTavTask p;
    // A missing merchant number is 1.
    p.Merch = J::ParseInt(AObj, "merch", false, 1);
    const std::int32_t code = J::ParseInt(AObj, "task", true);
    if (code < 1 || code > 3) throw EIntException::CreateArg(TIntErr::e317PayTaskCode, {code});
    p.PayTaskType = static_cast<std::uint8_t>(code);
    // The sum is read for every pay task and is not checked for sign or size here.
    p.Sum = J::ParseDouble(AObj, "sum", true);
    switch (p.PayTaskType) {
      case paytask::Purchase:
        p.Phone = J::ParseString(AObj, "phone", false);
        p.Txt = J::ParseString(AObj, "txt", false);
        break;
      case paytask::Refund:
        // The id is read from refundid when that key is present, or when payid is absent too, so
        // that the required-field error names refundid. Only a pay object with payid alone falls
        // back to it: {"payid":"7"} gives "7", while {} fails naming refundid.
        p.RefundID = J::ParseString(AObj, Has(AObj, "refundid") || !Has(AObj, "payid") ? "refundid" : "payid", true);
        break;
      case paytask::Cancel:
        // The same choice as for a refund, with cancelid in place of refundid.
        p.CancelID = J::ParseString(AObj, Has(AObj, "cancelid") || !Has(AObj, "payid") ? "cancelid" : "payid", true);
        break;
    }
    return p;
  });
}

TWeightTavTask TTavTasks::ParseJSON_Weight(const TJson& AObj, const std::string& APath) {
  return Level(APath, [&] {
    TWeightTavTask w;
    // The weighing task number is taken as any integer, without a range check.
    w.Task = J::ParseInt(AObj, "task", true);
    return w;
  });
}

// Every occurrence of the sign text is cut out of the received text. The MD5 hex of what remains
// is joined with the salt and hashed again, and the result must equal the sign. A packet carrying
// "sign":"abc" is thus hashed as if it carried "sign":"".
bool TTavTasks::CheckSign(const std::string& AIncome, const std::string& ASalt, const std::string& ASign) {
  // An empty sign is refused up front. find would match an empty needle at every position, and the
  // loop below would never advance.
  if (ASign.empty()) return false;
  std::string text;
  text.reserve(AIncome.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = AIncome.find(ASign, pos);
    if (hit == std::string::npos) break;
    text.append(AIncome, pos, hit - pos);
    // Resuming after the whole match means overlapping occurrences are not cut twice.
    pos = hit + ASign.size();
  }
  // The tail after the last occurrence, or the whole text when there is none, is kept.
  text.append(AIncome, pos, std::string::npos);
  return TUtils::MD5Hex(TUtils::MD5Hex(text) + ASalt) == ASign;
}

// ---------------------------------------------------------------- answers

std::string TTavTasks::CreateJSON_OK(const std::string& ADevice, std::int32_t ATag, const TJson* AInfoObj) {
  TJson o = AnswerHead(ADevice, ATag);
  // A res of 0 marks success. The info object is added only when a pointer is given.
  o["res"] = 0;
  if (AInfoObj) o["info"] = *AInfoObj;
  return J::ToJSON(o);
}

std::string TTavTasks::CreateJSON_Error(const std::string& ADevice, std::int32_t ATag, const EIntException& E) {
  TJson o = AnswerHead(ADevice, ATag);
  // The error code goes into res and its message into errortxt, and ParseAnswJSON requires
  // errortxt whenever res is above 0.
  o["res"] = E.Code();
  o["errortxt"] = E.what();
  if (E.InfoJson()) o["info"] = *E.InfoJson();
  return J::ToJSON(o);
}

TJson TTavTasks::CreateJSON_Answ_Fisc(const TAnswFisc& A) {
  // The optional device info is passed on as a pointer, or as null when empty.
  return CreateJSON_Answ_Fisc(A.DateTime, A.FisID, A.DocNo, A.DocCode, A.CancelID, A.IsPrint,
                              A.DevInfo ? &*A.DevInfo : nullptr);
}

TJson TTavTasks::CreateJSON_Answ_Fisc(const TDateTime& ADateTime, const std::string& AFisID,
                                      const std::string& ADocNo, const std::string& ADocCode,
                                      const std::string& ACancelID, bool AIsPrint, const TJson* ADevInfo) {
  TJson o = TJson::object();
  o["dt"] = DTtoJSON(ADateTime);
  o["fisid"] = AFisID;
  o["docno"] = ADocNo;
  o["doccode"] = ADocCode;
  o["cancelid"] = ACancelID;
  o["isprint"] = AIsPrint ? 1 : 0;
  if (ADevInfo) o["devinfo"] = *ADevInfo;
  return o;
}

TJson TTavTasks::CreateJSON_Answ_Fisc() { return TJson::object(); }

TJson TTavTasks::CreateJSON_Answ_pay(const TAnswPay& A) {
  return CreateJSON_Answ_pay(A.DateTime, A.TermId, A.PayId, A.CancelId, A.RefundId, A.CardMask, A.Sum, A.Curr,
                             A.ResTxt, A.SlipTxt, A.IsPrint, A.DevInfo);
}

TJson TTavTasks::CreateJSON_Answ_pay(const std::string& ADateTime, const std::string& ATermId,
                                     const std::string& APayId, const std::string& ACancelId,
                                     const std::string& ARefundId, const std::string& ACardMask, double ASum,
                                     const std::string& ACurr, const std::string& AResTxt,
                                     const std::string& ASlipTxt, bool AIsPrint, const std::string& ADevInfo) {
  TJson o = PayLikeObject(ADateTime, ATermId, APayId, ACancelId, ARefundId, ACardMask, ASum, ACurr, AResTxt,
                          ASlipTxt, AIsPrint);
  // In the pay answer devinfo is a string, while the fiscal answer stores a JSON object under the
  // same key.
  o["devinfo"] = ADevInfo;
  return o;
}

TJson TTavTasks::CreateJSON_Answ_pay_OLD(const std::string& TermID, const std::string& PayID,
                                         const std::string& CancelID, const std::string& RefundID,
                                         const std::string& Card, const std::string& Curr, const std::string& Slip,
                                         const std::string& ResTxt, double Sum, bool isPrint, const TJson* DevInfo) {
  // The old form takes no date and writes a fixed literal as dt.
  TJson o = PayLikeObject("111", TermID, PayID, CancelID, RefundID, Card, Sum, Curr, ResTxt, Slip, isPrint);
  if (DevInfo) o["devinfo"] = *DevInfo;
  return o;
}

TJson TTavTasks::CreateJSON_Answ_Weight(const TWeight& AWeight) {
  TJson o = TJson::object();
  // Only the weight in grams is sent; the unit and the stability flag are left out. AsGrams throws
  // std::logic_error for an unknown unit.
  o["w"] = AWeight.AsGrams();
  return o;
}

// ---------------------------------------------------------------- packets the hub builds

TJson TTavTasks::CreateJSON_Root(const std::string& ASource, const std::string& ADevice, TTaskType ATaskType,
                                 const std::optional<TDateTime>& ANow) {
  TJson o = TJson::object();
  o["ver"] = CPacketVersion;
  o["source"] = ASource;
  o["device"] = ADevice;
  o["tag"] = 0;
  // Built packets have tag 0 and an empty sign. ANow lets a caller fix the time; otherwise the
  // current time is written.
  o["dt"] = DTtoJSON(ANow ? *ANow : TDateTime::Now());
  o["sign"] = "";
  o["type"] = static_cast<int>(ATaskType);
  return o;
}

std::string TTavTasks::CreateJSON_TestFIS(const std::string& ADevice, const std::string& ACasher,
                                          const std::string& APwd, const std::string& AFisID,
                                          std::uint8_t ATaskCode) {
  TJson o = CreateJSON_Root("Selftest", ADevice, TTaskType::FIS);
  TJson f = TJson::object();
  f["casher"] = ACasher;
  f["cpwd"] = APwd;
  f["fisid"] = AFisID;
  // The task code is written as given and is checked only when the packet is parsed.
  f["task"] = ATaskCode;
  o["fiscal"] = std::move(f);
  return J::ToJSON(o);
}

TJson TTavTasks::CreateJSON_DOCLine(const std::string& AText, std::uint8_t AAlign, char AEmptyChar, std::int32_t AWD,
                                    std::int32_t ASize) {
  TJson o = TJson::object();
  o["t"] = 1;
  o["txt"] = AText;
  // The fill is always a single character, and ASize sets the width and height multipliers alike.
  o["f"] = std::string(1, AEmptyChar);
  o["a"] = AAlign;
  o["fw"] = ASize;
  o["fh"] = ASize;
  // wd is written only when positive, so otherwise the parser default of 0 makes the column share
  // the free width.
  if (AWD > 0) o["wd"] = AWD;
  return o;
}

std::string TTavTasks::CreateJSON_TestDoc(const std::string& ADevice) {
  TJson o = CreateJSON_Root("Selftest", ADevice, TTaskType::DOC);
  auto cols = [](std::initializer_list<TJson> AList) {
    TJson c = TJson::object();
    c["t"] = 2;
    c["cols"] = TJson::array();
    for (const auto& l : AList) c["cols"].push_back(l);
    return c;
  };
  TJson coms = TJson::array();
  // A 60-character ruler shows how many characters fit on one line and where the text wraps.
  coms.push_back(CreateJSON_DOCLine("123456789012345678901234567890123456789012345678901234567890", 1, '.', 0, 1));
  coms.push_back(CreateJSON_DOCLine("-", 1, '-', 0, 1));
  coms.push_back(CreateJSON_DOCLine("Left", 1, '_', 0, 1));
  coms.push_back(CreateJSON_DOCLine("Center", 2, '_', 0, 1));
  coms.push_back(CreateJSON_DOCLine("Right", 3, '_', 0, 1));
  coms.push_back(CreateJSON_DOCLine(" ", 2, ' ', 0, 1));
  // Two columns share the free width equally and the third is fixed at 8. On a paper width of 32
  // that gives 12, 12 and 8.
  coms.push_back(cols({CreateJSON_DOCLine("Column1", 1, ' ', 0, 1), CreateJSON_DOCLine("Column2", 2, '_', 0, 1),
                       CreateJSON_DOCLine("Column3", 3, '*', 8, 1)}));
  // Both columns have width multiplier 2, so FormatCols joins them into one text command per line.
  coms.push_back(cols({CreateJSON_DOCLine("Size", 1, ' ', 0, 2), CreateJSON_DOCLine("2", 3, ' ', 0, 2)}));
  TJson d = TJson::object();
  d["count"] = 1;
  d["coms"] = std::move(coms);
  o["doc"] = std::move(d);
  return J::ToJSON(o);
}

std::string TTavTasks::CreateJSON_TestPay(const std::string& ADevice) {
  TJson o = CreateJSON_Root("Selftest", ADevice, TTaskType::PAY);
  TJson p = TJson::object();
  p["merch"] = 1;
  p["task"] = 1;
  // 0.01 is the smallest amount in kopecks.
  p["sum"] = 0.01;
  p["phone"] = "11111111";
  p["txt"] = "Test payment";
  o["pay"] = std::move(p);
  return J::ToJSON(o);
}

std::string TTavTasks::CreateJSON_TestWeighing(const std::string& ADevice) {
  TJson o = CreateJSON_Root("Selftest", ADevice, TTaskType::WEIGHT);
  o["weight"] = TJson::object({{"task", 1}});
  return J::ToJSON(o);
}

std::string TTavTasks::CreateJSON_PayRefund(const std::string& ADevice, std::int32_t AMerch,
                                            const std::string& APayId, double ASum, std::uint8_t ATaskCode) {
  TJson o = CreateJSON_Root("ExtraTools", ADevice, TTaskType::PAY);
  TJson p = TJson::object();
  p["merch"] = AMerch;
  p["task"] = ATaskCode;
  p["sum"] = ASum;
  // The id goes under refundid or cancelid according to the task code, matching the keys
  // ParseJSON_Pay prefers. Any other code writes neither key.
  if (ATaskCode == paytask::Refund) p["refundid"] = APayId;
  if (ATaskCode == paytask::Cancel) p["cancelid"] = APayId;
  o["pay"] = std::move(p);
  return J::ToJSON(o);
}

// ---------------------------------------------------------------- reading answers back

TAnswRec TTavTasks::ParseAnswJSON(const std::string& AAnswJSON) {
  // Text that is not a JSON object becomes e501, and a missing or wrong field becomes e502.
  const TJson root = ParseRootObject(AAnswJSON, TIntErr::e501AnswJSON);
  TAnswRec a;
  try {
    const std::int32_t ver = J::ParseInt(root, "ver", true);
    if (ver != CPacketVersion) throw EIntException::CreateArg(TIntErr::e102ver, {ver, CPacketVersion});
    a.Device = J::ParseString(root, "device", true);
    a.Tag = J::ParseInt(root, "tag", true);
    a.Sign = J::ParseString(root, "sign", true);
    a.Res = J::ParseInt(root, "res", true);
    // The info object is kept as JSON text for a later parse such as ParseAnswJSON_Weight.
    if (const TJson* info = J::ParseObject(root, "info", false)) a.Info = J::ToJSON(*info);
    // errortxt is required only when res is above 0. A res of 0 or less needs none.
    if (a.Res > 0) a.ErrorTxt = J::ParseString(root, "errortxt", true);
  } catch (const EParceException& e) {
    throw EIntException::CreateArg(TIntErr::e502IncorrectAnswJSON, {e.Message()});
  }
  return a;
}

std::string TTavTasks::ParseAnswJSON_Weight(const std::string& AInfoJSON) {
  try {
    // The info text is parsed again, and its w field is read with ParseString. Any path error
    // becomes e502.
    return J::ParseString(*J::GetObject(AInfoJSON, true), "w", true);
  } catch (const EParceException& e) {
    throw EIntException::CreateArg(TIntErr::e502IncorrectAnswJSON, {e.Message()});
  }
}

std::string TTavTasks::DTtoJSON(const TDateTime& D) {
  char buf[64];
  // Gives 17 digits with no separators: a 4-digit year, 2 digits each for month, day, hour, minute
  // and second, then 3 digits of milliseconds.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second,
                D.MSec);
  return buf;
}

}  // namespace tavrix
