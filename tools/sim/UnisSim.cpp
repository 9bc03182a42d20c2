/*
 * Simulates a Unis fiscal printer behind a byte stream. OnBytes gathers bytes into FBuffer, cuts
 * out framed requests and checks their CRC. HandleFrame records each request and applies the
 * scripted failures, faults, busy answers and part sizes. Do carries out the command against the
 * printer state: the goods base, the open receipt, the cashier, the drawer and the printed
 * documents. OnBytes and the public accessors take FLock, while HandleFrame, Do, SendParts, Print
 * and State expect it already held. A mode at the end builds the simulator from command-line
 * options and serves it on a pseudo-terminal or over TCP.
 */
#include "tools/sim/UnisSim.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocols/transport/CodePages.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

// The only bytes a request may start with; OnBytes drops anything in front of one.
constexpr std::uint8_t kRequest = 0x1B, kContinue = 0x0C;
// Largest command-plus-data length that is accepted; a larger length field is taken as noise.
constexpr size_t kMaxRequest = 4096;

// Little-endian read of ACount bytes from AAt: bytes 34 12 with ACount 2 give 0x1234. The caller
// checks the bounds.
std::uint64_t LE(const TBytes& B, size_t AAt, size_t ACount) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < ACount; ++i) v |= static_cast<std::uint64_t>(B[AAt + i]) << (8 * i);
  return v;
}

// Low byte first: ToLE(6, 2) gives 06 00.
TBytes ToLE(std::uint64_t AValue, size_t ACount) {
  TBytes b;
  for (size_t i = 0; i < ACount; ++i) b.push_back(static_cast<std::uint8_t>(AValue >> (8 * i)));
  return b;
}

// Kopecks as whole.fraction with two digits: 12345 gives "123.45" and -5 gives "-0.05".
std::string Money(std::int64_t APenny) {
  const std::int64_t a = APenny < 0 ? -APenny : APenny;
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (APenny < 0 ? "-" : "") + std::to_string(a / 100) + "." + frac;
}

// Thousandths with the trailing zeros of the fraction dropped: 1500 gives "1.5", 1025 gives
// "1.025" and 2000 gives "2".
std::string Quantity(std::int64_t AThousandths) {
  if (AThousandths % 1000 == 0) return std::to_string(AThousandths / 1000);
  std::string frac = std::to_string(AThousandths % 1000);
  frac.insert(0, 3 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return std::to_string(AThousandths / 1000) + "." + frac;
}

}  // namespace

// The length counts only the command and the data. ABadCrc flips one bit in each CRC byte, so the
// receiver's check fails.
TBytes TUnisPrinterSim::Frame(std::uint8_t AId, const std::string& ACmd, const TBytes& AData, bool ABadCrc) {
  TBytes f{AId};
  const TBytes len = ToLE(ACmd.size() + AData.size(), 2);
  f.insert(f.end(), len.begin(), len.end());
  f.insert(f.end(), ACmd.begin(), ACmd.end());
  f.insert(f.end(), AData.begin(), AData.end());
  std::uint16_t crc = TMariaRegisterSim::Crc(f);  // the same CRC-16/KERMIT
  if (ABadCrc) crc ^= 0x0101;
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

// A later call for the same command replaces the earlier rule; FaultOn and Busy work the same way.
void TUnisPrinterSim::FailOn(const std::string& ACmd, std::uint8_t AKind, std::uint16_t ACode, int ANth) {
  auto g = Lock();
  FFailures[ACmd] = {AKind, ACode, ANth};
}

void TUnisPrinterSim::FaultOn(const std::string& ACmd, TFault AFault, int ANth) {
  auto g = Lock();
  FFaults[ACmd] = {AFault, ANth};
}

void TUnisPrinterSim::Busy(const std::string& ACmd, int ACount, int APauseMs) {
  auto g = Lock();
  FBusy[ACmd] = ACount;
  FBusyPauseMs[ACmd] = APauseMs;
}

void TUnisPrinterSim::Partial(const std::string& ACmd, size_t ASize) {
  auto g = Lock();
  // A size of 0 becomes 1, so each part carries at least one byte.
  FPartial[ACmd] = std::max<size_t>(ASize, 1);
}

void TUnisPrinterSim::Program(std::uint32_t ACode, const std::string& AName, std::uint8_t AFlags) {
  auto g = Lock();
  FGoods[ACode] = {AName, AFlags};
}

std::vector<TUnisPrinterSim::TRequest> TUnisPrinterSim::Requests() const {
  auto g = Lock();
  return FRequests;
}

std::vector<std::string> TUnisPrinterSim::Cmds() const {
  std::vector<std::string> out;
  // Continuations have Req 0C and an empty Cmd, so checking Req leaves them out. Requests() takes
  // the lock once for the copy.
  for (const auto& r : Requests())
    if (r.Req == kRequest) out.push_back(r.Cmd);
  return out;
}

std::map<std::uint32_t, TUnisPrinterSim::TGoods> TUnisPrinterSim::Goods() const {
  auto g = Lock();
  return FGoods;
}

std::vector<std::vector<std::string>> TUnisPrinterSim::Documents() const {
  auto g = Lock();
  return FDocuments;
}

std::uint8_t TUnisPrinterSim::StateByte() const {
  auto g = Lock();
  return State();
}

std::int64_t TUnisPrinterSim::Drawer() const {
  auto g = Lock();
  return FDrawer;
}

// Bits: 80 shift open, 40 receipt at its pay stage or 20 at its goods stage, 10 a return (only
// while a receipt is open), 02 and 01 the two blocks. A return still taking goods with the shift
// open gives 0xB0.
std::uint8_t TUnisPrinterSim::State() const {
  std::uint8_t s = 0;
  if (FShiftOpen) s |= 0x80;
  if (FReceiptOpen) {
    s |= FPayStage ? 0x40 : 0x20;
    if (FReceiptBack) s |= 0x10;
  }
  if (FBlockUnReg) s |= 0x02;
  if (FBlock72) s |= 0x01;
  return s;
}

// Counts documents that have a line starting with the pay name used for pay code 0 and no
// annulment line. A receipt paid only with pay codes 1 or 2 is not counted.
int TUnisPrinterSim::CompletedReceipts() const {
  int n = 0;
  for (const auto& doc : Documents()) {
    bool paid = false, annulled = false;
    for (const auto& l : doc) {
      paid = paid || l.rfind("ГОТІВКА ", 0) == 0;
      annulled = annulled || l == "ЧЕК АНУЛЬОВАНО";
    }
    n += paid && !annulled;
  }
  return n;
}

// Documents are only ever appended, and OF copies the last one.
void TUnisPrinterSim::Print(std::vector<std::string> ALines) { FDocuments.push_back(std::move(ALines)); }

// Requests: 1B (a command) or 0C (a continuation), the length of command and
// data (2 bytes, low first), the command's two letters, the data, and the
// CRC-16/KERMIT of everything before it (low first).
bool TUnisPrinterSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  auto g = Lock();
  FBuffer.insert(FBuffer.end(), AData.begin(), AData.end());
  for (;;) {
    // bytes that cannot start a request are line noise
    auto start = std::find_if(FBuffer.begin(), FBuffer.end(),
                              [](std::uint8_t b) { return b == kRequest || b == kContinue; });
    FBuffer.erase(FBuffer.begin(), start);
    // The start byte and both length bytes must be present before the length can be read.
    if (FBuffer.size() < 3) return true;
    const size_t len = static_cast<size_t>(LE(FBuffer, 1, 2));
    // A length that is too large drops only the start byte, so a real request after a stray 1B or
    // 0C is still found on the next pass.
    if (len > kMaxRequest) {
      FBuffer.erase(FBuffer.begin());
      continue;
    }
    // Waits for start, length, len bytes and two CRC bytes. A GS request has len 3 (two letters
    // and one data byte), so it needs 8 bytes.
    if (FBuffer.size() < 3 + len + 2) return true;
    const TBytes body(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(3 + len));
    const bool crcOk = LE(FBuffer, 3 + len, 2) == TMariaRegisterSim::Crc(body);
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(3 + len + 2));
    // With a length below 2 the command is empty; HandleFrame answers that with NAC0 5 unless the
    // frame is a continuation.
    const std::string cmd = len >= 2 ? std::string(body.begin() + 3, body.begin() + 5) : std::string();
    // A frame with a wrong CRC is consumed and answered, but it is never recorded in FRequests.
    if (!crcOk) {
      if (!FSilent) AWrite(Frame(kNAC0, cmd, ToLE(6, 2), FBadCrc));  // error receiving the data
      continue;
    }
    const TBytes data = len > 2 ? TBytes(body.begin() + 5, body.end()) : TBytes();
    HandleFrame(body[0], cmd, data, AWrite);
  }
}

// Sends the next part, of at most FPartSize bytes. The last part goes out as ACK0 and clears
// FPartCmd; earlier parts go out as ACK2. With 70 bytes and size 32, the parts are 32, 32 and 6
// bytes, sent as ACK2, ACK2, ACK0.
void TUnisPrinterSim::SendParts(const TWrite& AWrite) {
  const size_t n = std::min(FPartSize, FPartRest.size());
  const TBytes part(FPartRest.begin(), FPartRest.begin() + static_cast<std::ptrdiff_t>(n));
  FPartRest.erase(FPartRest.begin(), FPartRest.begin() + static_cast<std::ptrdiff_t>(n));
  // Copied before clearing, so the last part still carries the command letters.
  const std::string cmd = FPartCmd;
  if (FPartRest.empty()) FPartCmd.clear();
  AWrite(Frame(FPartCmd.empty() ? kACK0 : kACK2, cmd, part, FPartBadCrc));
}

void TUnisPrinterSim::HandleFrame(std::uint8_t AReq, const std::string& ACmd, const TBytes& AData,
                                  const TWrite& AWrite) {
  // Recorded before the silence check, so a silent printer still lists what it was sent.
  FRequests.push_back({AReq, ACmd, AData});
  if (FSilent) return;
  // A continuation is not counted in FSeen. It sends the next part of a pending answer, or NAC0 2
  // when none is pending.
  if (AReq == kContinue) {
    if (!FPartCmd.empty()) SendParts(AWrite);
    else AWrite(Frame(kNAC0, "", ToLE(2, 2), FBadCrc));  // nothing left to continue
    return;
  }
  if (ACmd.size() < 2) {
    AWrite(Frame(kNAC0, ACmd, ToLE(5, 2), FBadCrc));
    return;
  }
  // The count starts at 1 and is taken before any rule is looked up, so the Nth of FailOn and
  // FaultOn is compared with this n. Refused and faulted commands are counted too.
  const int n = ++FSeen[ACmd];
  if (FOnCommand) FOnCommand(ACmd, n);
  TAnswer a;
  // A failure whose Nth is 0 or equals n takes the place of Do, so the printer state does not
  // change.
  if (auto f = FFailures.find(ACmd); f != FFailures.end() && (f->second.Nth == 0 || f->second.Nth == n))
    a = {f->second.Kind, ToLE(f->second.Code, 2)};
  else
    a = Do(ACmd, AData);
  bool bad = FBadCrc;
  // Faults are applied after Do has run, so the state changes even when the answer is held back or
  // spoiled. Silence also stops every later answer through FSilent.
  if (auto f = FFaults.find(ACmd); f != FFaults.end() && (f->second.second == 0 || f->second.second == n)) {
    switch (f->second.first) {
      case TFault::Silence:
        FSilent = true;
        return;
      case TFault::Garbage:
        AWrite(Hex("55 01 00"));  // a length no answer can have
        return;
      case TFault::BadCrc:
        bad = true;
        break;
    }
  }
  // Busy answers are ACK1 with no data, each after an optional pause, and they go out before the
  // real answer. OC and OF have one by default.
  if (auto b = FBusy.find(ACmd); b != FBusy.end())
    for (int i = 0; i < b->second; ++i) {
      if (const int pause = FBusyPauseMs[ACmd]; pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      AWrite(Frame(kACK1, ACmd, {}, bad));
    }
  // Only an ACK0 answer whose data is longer than the part size is split: with OF's default of 32,
  // a 20-byte copy goes out whole.
  if (auto p = FPartial.find(ACmd); p != FPartial.end() && a.Id == kACK0 && a.Data.size() > p->second) {
    FPartCmd = ACmd;
    FPartRest = a.Data;
    FPartSize = p->second;
    // The CRC choice is kept, so every later part carries the same fault.
    FPartBadCrc = bad;
    SendParts(AWrite);
    return;
  }
  AWrite(Frame(a.Id, ACmd, a.Data, bad));
}

TUnisPrinterSim::TAnswer TUnisPrinterSim::Do(const std::string& C, const TBytes& D) {
  // ok answers ACK0 with optional data; nac0 and nac1 carry a two-byte code.
  auto ok = [](TBytes AData = {}) { return TAnswer{kACK0, std::move(AData)}; };
  auto nac0 = [](std::uint16_t ACode) { return TAnswer{kNAC0, ToLE(ACode, 2)}; };
  auto nac1 = [](std::uint16_t ACode) { return TAnswer{kNAC1, ToLE(ACode, 2)}; };
  // 4 too much data, 5 too little
  auto size = [&](size_t AWant) -> std::optional<TAnswer> {
    // An empty result means D has exactly AWant bytes and the command goes on.
    if (D.size() == AWant) return std::nullopt;
    return nac0(D.size() > AWant ? 4 : 5);
  };

  if (C == "GS") {
    if (auto e = size(1)) return *e;
    // The one data byte GS requires is not used.
    return ok({State()});
  }
  if (C == "OB") {  // cashier number, password
    if (auto e = size(5)) return *e;
    // Cashier numbers 0 to 31 are accepted. The password is checked only after CashierPassword has
    // been called.
    if (D[0] > 31) return nac1(36);
    if (FCheckCashierPwd && LE(D, 1, 4) != FCashierPwd) return nac1(45);
    FCashier = D[0];
    return ok();
  }
  if (C == "O8") {  // 00 sale, 01 return
    if (auto e = size(1)) return *e;
    // The checks run in this order, so a blocked printer refuses before a missing cashier or an
    // open receipt is noticed.
    if (D[0] > 1) return nac1(21);
    if (FBlock72) return nac1(60);
    if (FBlockUnReg) return nac1(61);
    if (FCashier < 0) return nac1(15);
    if (FReceiptOpen) return nac1(14);
    FReceiptOpen = true;
    FReceiptBack = D[0] == 1;
    FPayStage = false;
    FItems.clear();
    FLines = {FReceiptBack ? "ЧЕК ПОВЕРНЕННЯ" : "ФІСКАЛЬНИЙ ЧЕК"};
    FTotal = FPaid = FPaidCash = 0;
    FPrinting = {};
    // Opening a receipt also opens the shift.
    FShiftOpen = true;
    return ok();
  }
  if (C == "O5") {  // length, flags, text
    if (D.size() < 2) return nac0(5);
    // D[0] must equal the text length. D = 03 00 41 42 has 2 bytes of text, so D[0] 3 gives 5.
    if (D[0] != D.size() - 2) return nac0(D[0] > D.size() - 2 ? 5 : 4);
    // The text is decoded from code page 1251. With a receipt open it joins the receipt's lines;
    // otherwise it prints at once as a one-line document.
    const std::string text = TCodePages::Decode(TBytes(D.begin() + 2, D.end()), 1251);
    if (FReceiptOpen) FLines.push_back(text);
    else Print({text});
    return ok();
  }
  if (C == "30") {  // an article of the goods base
    if (auto e = size(70)) return *e;
    // Only the code in bytes 0-3, the flags in byte 4 and the name in bytes 18-65 (cut at the
    // first zero) are read.
    const auto code = static_cast<std::uint32_t>(LE(D, 0, 4));
    if (code > 999999) return nac1(27);
    const std::uint8_t flags = D[4];
    if ((flags & 0x07) > 5) return nac1(23);
    TBytes name(D.begin() + 18, D.begin() + 66);
    name.erase(std::find(name.begin(), name.end(), 0), name.end());
    const TGoods goods{TCodePages::Decode(name, 1251), flags};
    // an article sold in the open receipt cannot change
    const auto old = FGoods.find(code);
    const bool sold = std::any_of(FItems.begin(), FItems.end(), [&](const TItem& i) { return i.Code == code; });
    // Changing the name or flags of an article already sold in the open receipt is refused.
    // Reprogramming it unchanged, or changing an unsold article, replaces the entry.
    if (FReceiptOpen && sold && old != FGoods.end() && (old->second.Name != goods.Name || old->second.Flags != flags))
      return nac1(22);
    FGoods[code] = goods;
    return ok();
  }
  if (C == "O1") {  // 04, quantity in thousandths, code, price in kopecks
    if (auto e = size(13)) return *e;
    if (D[0] != 0x04) return nac1(21);
    if (!FReceiptOpen || FPayStage) return nac1(14);
    const auto count = static_cast<std::int32_t>(LE(D, 1, 4));
    const auto code = static_cast<std::uint32_t>(LE(D, 5, 4));
    const auto price = static_cast<std::int32_t>(LE(D, 9, 4));
    const auto goods = FGoods.find(code);
    if (goods == FGoods.end()) return nac1(27);
    if (count <= 0) return nac1(17);
    if (price <= 0) return nac1(20);
    // A fractional quantity needs the weighed flag 08, so 1500 thousandths of an unweighed article
    // is refused.
    if (count % 1000 != 0 && !(goods->second.Flags & 0x08)) return nac1(28);
    // Rounds half up to kopecks: 1500 thousandths at 1999 gives (2998500 + 500) / 1000 = 2999.
    const std::int64_t sum = (static_cast<std::int64_t>(count) * price + 500) / 1000;
    FItems.push_back({code, count, price, sum});
    FTotal += sum;
    FPrinting.Rows.push_back(sum);
    FLines.push_back(goods->second.Name + " " + Quantity(count) + " x " + Money(price) + " = " + Money(sum));
    return ok();
  }
  if (C == "O3") {  // 80 discount or 00 mark-up, amount
    if (auto e = size(6)) return *e;
    if (!FReceiptOpen || FPayStage || FItems.empty()) return nac1(14);
    const auto amount = static_cast<std::int64_t>(LE(D, 1, 5));
    const bool discount = D[0] & 0x80;
    // A discount may not exceed the last sale's sum. A discount or a mark-up changes both the
    // total and that sale's row.
    if (discount && amount > FItems.back().Sum) return nac1(16);
    FTotal += discount ? -amount : amount;
    FPrinting.Rows.back() += discount ? -amount : amount;
    FLines.push_back(std::string(discount ? "ЗНИЖКА -" : "НАДБАВКА +") + Money(amount));
    return ok();
  }
  if (C == "O2") {  // pay code, amount; answers the change (8 bytes)
    if (auto e = size(6)) return *e;
    if (!FReceiptOpen) return nac1(14);
    if (D[0] > 2) return nac1(19);
    const auto amount = static_cast<std::int64_t>(LE(D, 1, 5));
    // The total line is printed only before the first pay.
    if (!FPayStage) FLines.push_back("СУМА " + Money(FTotal));
    static const char* const kPayNames[] = {"ГОТІВКА ", "ЧЕК ", "КАРТКА "};
    // Overpay counting this pay. On a total of 5000, a pay-code-2 pay of 3000 gives -2000 and the
    // receipt stays open; a cash pay of 2500 after it gives 500, which that cash covers.
    const std::int64_t change = FPaid + amount - FTotal;
    // For example, a pay-code-1 pay of 6000 on a total of 5000 with no cash paid is refused.
    if (change > 0 && change > FPaidCash + (D[0] == 0 ? amount : 0)) return nac1(34);  // change only from cash
    FPayStage = true;
    FPaid += amount;
    if (D[0] == 0) FPaidCash += amount;
    FLines.push_back(kPayNames[D[0]] + Money(amount));
    // A short pay leaves the receipt open and answers a change of 0; an exact pay (change 0) goes
    // on and closes it.
    if (change < 0) return ok(ToLE(0, 8));
    FLines.push_back("РЕШТА " + Money(change));
    // The drawer gains the cash kept, which is cash paid minus change; on a return receipt that
    // amount leaves the drawer instead.
    FDrawer += (FReceiptBack ? -1 : 1) * (FPaidCash - change);
    FReceiptOpen = FPayStage = false;
    // FPrinting holds one row per sale; the closed receipt's total, pays and change are added for
    // LastPrinted.
    FLastPrinted = FPrinting;
    FLastPrinted.Total = FTotal;
    FLastPrinted.Paid = FPaid;
    FLastPrinted.Change = change;
    Print(FLines);
    return ok(ToLE(static_cast<std::uint64_t>(change), 8));
  }
  if (C == "O4") {  // cancel the open receipt
    if (auto e = size(0)) return *e;
    // Cancelling with no receipt open succeeds; after the first pay it is refused.
    if (!FReceiptOpen) return ok();
    if (FPayStage) return nac1(48);
    FLines.push_back("ЧЕК АНУЛЬОВАНО");
    Print(FLines);
    FReceiptOpen = false;
    return ok();
  }
  if (C == "O6") {  // pay code (cash in) or 80 (cash out), amount
    if (auto e = size(6)) return *e;
    if (FReceiptOpen) return nac1(14);
    if (FBlock72) return nac1(60);
    if (FCashier < 0) return nac1(15);
    const bool out = D[0] & 0x80;
    const auto amount = static_cast<std::int64_t>(LE(D, 1, 5));
    // Cash out may not exceed what is in the drawer.
    if (out && amount > FDrawer) return nac1(16);
    FDrawer += out ? -amount : amount;
    FShiftOpen = true;
    Print({out ? "СЛУЖБОВА ВИДАЧА" : "СЛУЖБОВЕ ВНЕСЕННЯ", Money(amount)});
    return ok();
  }
  if (C == "OC") {  // 01 Z or 00 X, report password
    if (auto e = size(5)) return *e;
    if (D[0] > 1) return nac1(21);
    // The password is checked first, then the cashier, then the open receipt.
    if (LE(D, 1, 4) != kReportPassword) return nac1(57);
    if (FCashier < 0) return nac1(15);
    if (FReceiptOpen) return nac1(14);
    Print({D[0] ? "Z-ЗВІТ" : "X-ЗВІТ", "ГОТІВКА В КАСІ " + Money(FDrawer)});
    // A Z report also closes the shift and empties the drawer; an X report only prints.
    if (D[0]) {
      FShiftOpen = false;
      FDrawer = 0;
    }
    return ok();
  }
  if (C == "OF") {  // a copy of the last document
    if (auto e = size(0)) return *e;
    // The last document's lines, each ended by a newline and encoded in 1251. The default FBusy
    // and FPartial entries make the copy arrive after one busy answer and in 32-byte parts.
    if (FDocuments.empty()) return nac1(69);
    std::string text;
    for (const auto& l : FDocuments.back()) text += l + "\n";
    return ok(TCodePages::Encode(text, 1251));
  }
  return nac0(3);  // no such command
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// Options of the Unis printer, several of each: --fail O1=NAC1:27,
// --busy OC=3, --partial GS=1, --garbage O2, --goods 5=Хліб.
int RunUnis(const TSimArgs& A) {
  // All options are set before serving starts, so every rule is in place for the first byte.
  TUnisPrinterSim printer;
  printer.Silent(A.Has("--silent"));
  printer.BadCrc(A.Has("--badcrc"));
  printer.Block72(A.Has("--block72"));
  if (A.Has("--cpwd")) printer.CashierPassword(static_cast<std::uint32_t>(std::stoul(A.Get("--cpwd"))));
  for (const auto& [cmd, value] : A.Pairs("--fail")) {
    const size_t colon = value.find(':');
    const bool nac0 = value.rfind("NAC0", 0) == 0;
    // O1=NAC1:27 gives NAC1 27. A value starting with NAC0 and no colon gives NAC0 8; any other
    // value without a colon gives NAC1 14. FailOn's default ANth of 1 refuses only the first such
    // command.
    const int code = colon == std::string::npos ? (nac0 ? 8 : 14) : std::stoi(value.substr(colon + 1));
    printer.FailOn(cmd, nac0 ? TUnisPrinterSim::kNAC0 : TUnisPrinterSim::kNAC1, static_cast<std::uint16_t>(code));
  }
  // A bare --busy O1 means one busy answer.
  for (const auto& [cmd, n] : A.Pairs("--busy")) printer.Busy(cmd, n.empty() ? 1 : std::stoi(n));
  for (const auto& [cmd, n] : A.Pairs("--partial")) printer.Partial(cmd, n.empty() ? 1 : std::stoul(n));
  for (const auto& [cmd, unused] : A.Pairs("--garbage")) printer.FaultOn(cmd, TUnisPrinterSim::TFault::Garbage);
  for (const auto& [code, name] : A.Pairs("--goods"))
    printer.Program(static_cast<std::uint32_t>(std::stoul(code)), name, 0x20);
  if (A.Has("--tcp")) {
    // The server object stays alive in this block while Serve waits for the signal.
    TTcpServer srv(printer, Echo(), A.Port("21700"));
    Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  } else {
    TPtyServer srv(printer, Echo());
    Serve("port " + srv.PeerPath());
  }
  return 0;
}

}  // namespace

// A static object, so the mode is registered at startup and tavrix-sim finds it without any other
// line.
const TSimMode CUnisMode{"unis",
    "[--tcp [--port N]] [--fail CMD=NAC1:CODE] [--busy CMD=N] [--partial CMD=N] [--garbage CMD] [--goods CODE=NAME]\n"
     "       [--cpwd N] [--block72] [--silent] [--badcrc]  a Unis fiscal printer on a pseudo-terminal or TCP",
    RunUnis};

}  // namespace tavrix::sim
