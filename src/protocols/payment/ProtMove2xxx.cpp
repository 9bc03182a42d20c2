/*
 * Builds and parses the terminal's semicolon-separated request and answer texts, wraps each
 * request in an STX, length, text and XOR frame, and runs the purchase and cancel exchanges over
 * the byte link. Each task sends one framed request with Send. ReceiveAnswer then waits for the
 * single ACK byte and polls for the answer frame under a cancel shield, returning an empty text
 * when none came. The task splits that text with Items and reads RC; a purchase also acknowledges
 * the answer and confirms by invoice before its items become the pay answer. FTiming holds the
 * waits, which the constructor may adjust from the device's configuration JSON.
 */
#include "protocols/payment/ProtMove2xxx.h"

#include <cmath>
#include <cstdio>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

// Static registration of the driver under its catalog entry, done once when the program starts.
const TRegisterProt<TProtMove2xxx> CRegMove2xxx{catalog::ProtMove2xxx};

// Two uppercase hex digits, e.g. 0x1A gives "1A"; the four-byte buffer holds both digits and the
// terminating NUL.
std::string Hex2(std::uint8_t AByte) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", AByte);
  return buf;
}

// Any text StrToInt64 rejects, or a value outside int32 such as "3000000000", throws
// std::invalid_argument naming the field.
std::int32_t ToInt(const std::string& AName, const std::string& AValue) {
  const auto v = TJSONTools::StrToInt64(AValue);
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    throw std::invalid_argument("'" + AValue + "' is not a valid integer value (" + AName + ")");
  return static_cast<std::int32_t>(*v);
}

}  // namespace

// ---------------------------------------------------------------- frames

std::int64_t TMove2xxxUtils::Cents(double ASum) { return TMoney::PositivePenny(ASum); }

// The amount goes out as whole cents and MID as a decimal number, e.g. a MID of 7 gives
// "REQ=PUR;AMOUNT=1234;MID=7;".
std::string TMove2xxxUtils::PurchaseText(double ASum, std::int32_t AMerch) {
  return "REQ=PUR;AMOUNT=" + std::to_string(Cents(ASum)) + ";MID=" + std::to_string(AMerch) + ";";
}

std::string TMove2xxxUtils::CancelText(const std::string& AInvoice, std::int32_t AMerch) {
  // With a signed char, bytes from 0x80 up are negative and fail the 0x20 test; with an unsigned
  // char they fail the 0x7E test, so non-ASCII bytes are rejected either way.
  for (const char c : AInvoice)
    if (c == ';' || c == '=' || c < 0x20 || c > 0x7E)
      throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                     {"cancelid", AInvoice, "no invoice number of the terminal"});
  return "REQ=CAN;INVOICE=" + AInvoice + ";MID=" + std::to_string(AMerch) + ";";
}

// Sent after a successful purchase answer; the invoice is the one the terminal returned.
std::string TMove2xxxUtils::ConfirmText(const std::string& AInvoice) { return "REQ=CON;INVOICE=" + AInvoice + ";"; }

// The frame is always the text's length plus 5 bytes: STX, two length bytes, the text, the XOR
// byte and a closing 0x00.
TBytes TMove2xxxUtils::Frame(const std::string& AText) {
  TBytes f;
  f.reserve(AText.size() + 5);
  f.push_back(CSTX);
  // Big-endian length: a 300-byte text gives 0x01 then 0x2C.
  f.push_back(static_cast<std::uint8_t>((AText.size() >> 8) & 0xFF));
  f.push_back(static_cast<std::uint8_t>(AText.size() & 0xFF));
  // The checksum covers the text only; STX and the length bytes are not part of it.
  std::uint8_t x = 0;
  for (const char c : AText) {
    f.push_back(static_cast<std::uint8_t>(c));
    x ^= static_cast<std::uint8_t>(c);
  }
  f.push_back(x);
  f.push_back(0x00);
  return f;
}

// Log form only; bytes are joined by two spaces, e.g. {0x02, 0x00} gives "02  00".
std::string TMove2xxxUtils::HexText(const TBytes& ABytes) {
  std::string s;
  for (size_t i = 0; i < ABytes.size(); ++i) {
    if (i) s += "  ";
    s += Hex2(ABytes[i]);
  }
  return s;
}

// Example "RC=0;INVOICE=12;": pass one takes "RC=0", pass two "INVOICE=12", pass three takes the
// empty tail after the last ';' and skips it, then pos 17 passes the size and the loop stops.
TMove2xxxUtils::TItems TMove2xxxUtils::Items(const std::string& AText) {
  TItems items;
  size_t pos = 0;
  // The <= admits one last pass for the text after the final ';', so a text with no ';' at all
  // still yields its single item.
  while (pos <= AText.size()) {
    size_t end = AText.find(';', pos);
    if (end == std::string::npos) end = AText.size();
    const std::string item = AText.substr(pos, end - pos);
    const size_t eq = item.find('=');
    // Only the first '=' splits, so "A=B=C" gives A with "B=C"; a piece without '=' is dropped,
    // and a repeated name keeps its first value because emplace does not overwrite.
    if (eq != std::string::npos) items.emplace(item.substr(0, eq), item.substr(eq + 1));
    pos = end + 1;
  }
  return items;
}

// An empty answer text has no items, so a missing answer reaches the callers as -1.
std::int32_t TMove2xxxUtils::ResultCode(const TItems& AItems) {
  const auto rc = AItems.find("RC");
  return rc == AItems.end() ? -1 : ToInt("RC", rc->second);
}

TTavTasks::TAnswPay TMove2xxxUtils::Answer(const TItems& AItems) {
  auto get = [&](const char* AName) {
    const auto i = AItems.find(AName);
    return i == AItems.end() ? std::string() : i->second;
  };
  TTavTasks::TAnswPay a;
  a.CancelId = get("INVOICE");
  a.DateTime = get("DATETIM");
  a.TermId = get("TID");
  a.PayId = get("RRN");
  // The RRN serves both as payment id and refund id.
  a.RefundId = a.PayId;
  a.CardMask = get("PAN");
  if (const auto amount = AItems.find("AMOUNT"); amount != AItems.end())
    a.Sum = TMoney::FromPenny(ToInt("AMOUNT", amount->second));
  return a;
}

// ---------------------------------------------------------------- driver

TDriverTraits TProtMove2xxx::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "Move/2500";
  t.Connection = TConnectionType::ETH_Def;
  t.TcpPort = CDefaultPort;
  t.PayTasks = {paytask::Purchase, paytask::Refund, paytask::Cancel};
  return t;
}

TProtMove2xxx::TProtMove2xxx(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // FConfig is loaded from the full configuration text; the timing keys below are read from the
  // same text separately.
  FConfig.Load(ADevInfo.SpcConf());
  if (!ADevInfo.SpcConf().empty()) {
    // Optional timing keys (a test bench, a slow link); absent ones keep the terminal's own.
    TJson root;
    if (TJSONTools::TryParse(ADevInfo.SpcConf(), root) && root.is_object()) {
      try {
        auto read = [&](const char* AKey, int& AValue) {
          // Each key is optional, keeps the current default when absent, and must lie between 1
          // and 600000.
          AValue = static_cast<int>(TJSONTools::ParseIntRange(root, AKey, false, AValue, 1, 600000));
        };
        read("AckTimeOutMs", FTiming.AckTimeOutMs);
        read("PollCount", FTiming.PollCount);
        read("PollPauseMs", FTiming.PollPauseMs);
        read("PollReadMs", FTiming.PollReadMs);
      } catch (const EParceException& e) {
        // A present but unreadable or out-of-range timing key is reported as a settings read
        // error.
        throw EIntException::CreateArg(TIntErr::e205ReadSett, {e.Message()});
      }
    }
  }
}

void TProtMove2xxx::Send(const std::string& AText) {
  const TBytes frame = TMove2xxxUtils::Frame(AText);
  SendBytes(frame);
  ProtLog("[>>>] DATA: [" + TMove2xxxUtils::HexText(frame) + "]");
}

// ANoAnswer stays true on every path that returns an empty text and turns false only when an
// answer frame was read.
std::string TProtMove2xxx::ReceiveAnswer(bool AIsPurchase, bool& ANoAnswer) {
  ANoAnswer = true;
  // From the request on, the terminal may hold a transaction: a cancel no
  // longer ends the task at once but the polling below (checked once a poll
  // after the acknowledgement), so that the terminal is told before the task
  // ends. The acknowledgement itself is waited for (its own short limit).
  TCancelShield shield(*this);
  TBytes b;
  // A missing ACK within AckTimeOutMs ends the task as a link time-out before any polling starts.
  if (!ReceiveBytes(b, 1, FTiming.AckTimeOutMs))
    throw EIntException::CreateArg(TIntErr::e434ProtConnTimeOut, {TMove2xxxUtils::CNoLink});
  if (b[0] != TMove2xxxUtils::CACK) {
    // The terminal refused the request: for a cancel, too, that is no success.
    throw EIntException::CreateArg(TIntErr::e504IncorrectData, {Hex2(b[0]) + TMove2xxxUtils::CBadPacket});
  }
  // The cardholder's time.
  for (int poll = 0; poll < FTiming.PollCount; ++poll) {
    // Checked before each poll, so a cancel is seen within about one pause and one read.
    if (CancelRequested) {
      ProtLog("Cancel requested while waiting for the terminal");
      return {};
    }
    if (PastTaskLimit()) {
      ProtLog("The task's limit ended the wait for the terminal");
      return {};
    }
    Pause(FTiming.PollPauseMs);
    try {
      // A read that times out or a frame that does not start with STX only costs this poll; the
      // loop tries again until PollCount is spent.
      if (!ReceiveBytes(b, 3, FTiming.PollReadMs) || b[0] != TMove2xxxUtils::CSTX) continue;
      // Big-endian length from the two header bytes, e.g. 0x01 0x2C gives 300 bytes of text to
      // read.
      const int length = 256 * b[1] + b[2];
      if (!ReceiveBytes(b, length, FTiming.PollReadMs)) continue;
    } catch (const EIntException& e) {
      // Only a broken receive becomes e435; any other internal error propagates unchanged.
      if (e.IntErr() != TIntErr::e410_ReceiveBytes) throw;
      // The line dropped while the terminal held the transaction: its outcome is unknown.
      ProtLog(std::string("The line dropped while waiting for the answer: ") + e.what());
      throw EIntException(TIntErr::e435ConnBroken);
    }
    const std::string text(b.begin(), b.end());
    ProtLog("[>>>] DATA: [" + text + "]");
    // Only the purchase acknowledges the answer frame; the cancel exchange sends nothing back.
    if (AIsPurchase) SendBytes({TMove2xxxUtils::CACK});
    ANoAnswer = false;
    return text;
  }
  ProtLog("No answer from the terminal");
  return {};
}

// Flow: request, answer, RC check; a zero RC leads to confirmation by the returned invoice, and a
// non-zero RC ends in e403 carrying the code.
std::optional<TJson> TProtMove2xxx::TaskPAY_Purchase(const TPayTavTask& Task) {
  Send(TMove2xxxUtils::PurchaseText(Task.Sum, Task.Merch));
  bool noAnswer = true;
  const std::string text = ReceiveAnswer(true, noAnswer);
  // On no answer the text is empty, the items are empty and the invoice stays "".
  const TMove2xxxUtils::TItems items = TMove2xxxUtils::Items(text);
  const std::string invoice = items.count("INVOICE") ? items.at("INVOICE") : std::string();
  const std::int32_t rc = TMove2xxxUtils::ResultCode(items);
  if (rc != 0) {
    // EOT goes out only when no answer came, so that the terminal drops the pending transaction;
    // an answer with a non-zero RC needs none.
    if (noAnswer) {
      {
        // The shield keeps a pending cancel from interrupting the EOT; a failed send is only
        // logged so that the task's own error below still goes out.
        TCancelShield shield(*this);
        try {
          SendBytes({TMove2xxxUtils::CEOT});
          Flush();
        } catch (const std::exception& e) {
          ProtLog(std::string("EOT not sent: ") + e.what());
        }
      }
      // the terminal told: a wait the task's limit ended answers the time-out
      if (PastTaskLimit() && !CancelRequested) CheckCancel();
    }
    // Reached after CheckCancel only if that call did not throw; with no answer at all the code
    // carried is -1.
    throw EIntException::CreateArg(TIntErr::e403DevAnsw, {std::to_string(rc)});
  }
  // Any failure while confirming or building the answer, including a bad AMOUNT, is reported as no
  // link, even though the terminal already returned RC 0.
  try {
    TCancelShield shield(*this);
    Send(TMove2xxxUtils::ConfirmText(invoice));
    Flush();
    return TTavTasks::CreateJSON_Answ_pay(TMove2xxxUtils::Answer(items));
  } catch (const std::exception& e) {
    ProtLog(std::string("Confirmation failed: ") + e.what());
    throw EIntException::CreateArg(TIntErr::e434ProtConnTimeOut, {TMove2xxxUtils::CNoLink});
  }
}

std::optional<TJson> TProtMove2xxx::TaskPAY_Refund(const TPayTavTask& Task) {
  // The base class supplies a fictitious refund when the device allows one; an empty result means
  // none.
  auto fictitious = TDevProt::TaskPAY_Refund(Task);
  // The terminal takes no refunds over this link: without a fictitious
  // refund nothing was refunded, which is no success.
  if (!fictitious)
    throw EIntException::CreateArg(TIntErr::e308NotSupportTask,
                                   {mADevInfo.Code(), mADevInfo.ProtName(), mADevInfo.IfName(), "PAY_Refund"});
  return fictitious;
}

std::optional<TJson> TProtMove2xxx::TaskPAY_Cancel(const TPayTavTask& Task) {
  // CancelText throws e324 before anything is sent when the id could inject items.
  Send(TMove2xxxUtils::CancelText(Task.CancelID, Task.Merch));
  bool noAnswer = true;
  const std::string text = ReceiveAnswer(false, noAnswer);
  const TMove2xxxUtils::TItems items = TMove2xxxUtils::Items(text);
  // Empty text gives -1, so a lost answer or a stopped wait is reported as e601.
  const std::int32_t rc = TMove2xxxUtils::ResultCode(items);
  // No result code (no answer, or the wait was stopped) leaves the
  // cancellation unknown: it is reported as not done.
  if (rc != 0) throw EIntException::CreateArg(TIntErr::e601ErrCancelInv, {std::to_string(rc)});
  return TTavTasks::CreateJSON_Answ_pay(TMove2xxxUtils::Answer(items));
}

}  // namespace tavrix
