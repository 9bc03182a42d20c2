/*
 * Simulates a serial fiscal printer on a byte stream. OnBytes buffers incoming bytes under the
 * lock and cuts out each DLE STX … DLE ETX frame, undoubling DLEs. It checks the byte checksum and
 * the CRC, then answers NAK or passes the body to Handle. Handle records the command and applies
 * any scripted fault or failure; otherwise Perform updates the receipt, shift and drawer. It then
 * writes ACK, optional SYN bytes and a frame built by AnswerFrame. Close moves a paid or cancelled
 * receipt from FCurrent into FReceipts.
 */
#include "tools/sim/ICSSim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "protocols/transport/CodePages.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

constexpr std::uint8_t kDle = 0x10, kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kSyn = 0x16;

// result codes the printer gives for refused commands
constexpr std::uint8_t kForbidden = 16, kNoReceipt = 39, kReceiptOpen = 44, kNoSales = 45, kAfterPayments = 46,
                       kSaleInReturn = 37, kReturnInSale = 38, kDrawerShort = 35, kBadItem = 28;

// Byte sum modulo 256. A valid body, checksum byte included, sums to 0.
std::uint8_t Sum(const TBytes& B) {
  unsigned s = 0;
  for (std::uint8_t b : B) s += b;
  return static_cast<std::uint8_t>(s & 0xFF);
}

// Reads ACount little-endian bytes from APos, which must exist. Example: 10 27 00 gives 10000.
std::uint32_t LE(const TBytes& B, size_t APos, int ACount) {
  std::uint32_t v = 0;
  for (int i = ACount - 1; i >= 0; --i) v = (v << 8) | B[APos + static_cast<size_t>(i)];
  return v;
}

// four bytes: bit 31 the sign, the rest the magnitude
std::int64_t SignMagnitude(const TBytes& B, size_t APos) {
  // Example: 64 00 00 80 gives -100, and 64 00 00 00 gives 100.
  const std::uint32_t v = LE(B, APos, 4);
  const std::int64_t mag = v & 0x7FFFFFFF;
  return (v & 0x80000000u) ? -mag : mag;
}

// A length byte (bit 7 a flag) and that many bytes of 866 text.
bool ReadText(const TBytes& B, size_t& APos, std::string& AText, bool& AFlag) {
  // The length is the low 7 bits, so at most 127 bytes. A text running past the end fails, and
  // APos advances only on success.
  if (APos >= B.size()) return false;
  const size_t len = B[APos] & 0x7F;
  AFlag = (B[APos] & 0x80) != 0;
  if (APos + 1 + len > B.size()) return false;
  AText = TCodePages::Decode(TBytes(B.begin() + static_cast<std::ptrdiff_t>(APos + 1),
                                    B.begin() + static_cast<std::ptrdiff_t>(APos + 1 + len)),
                             866);
  APos += 1 + len;
  return true;
}

}  // namespace

TBytes TICSPrinterSim::AnswerFrame(std::uint8_t ANo, std::uint8_t ACode, std::uint8_t AStatus, std::uint8_t AResult,
                                   std::uint8_t ARezerv, const TBytes& AData, bool ABadCs, bool ABadCrc) {
  TBytes body{ANo, ACode, AStatus, AResult, ARezerv};
  body.insert(body.end(), AData.begin(), AData.end());
  // Makes the body sum to 0 modulo 256; a body summing to 0x37 gets 0xC9.
  std::uint8_t cs = static_cast<std::uint8_t>(0x100 - Sum(body));
  if (ABadCs) cs ^= 0x01;
  body.push_back(cs);
  // The CRC covers the unstuffed body plus ETX. Only body bytes are DLE-doubled; the CRC goes out
  // low byte first, unstuffed.
  TBytes forCrc = body;
  forCrc.push_back(kEtx);
  std::uint16_t crc = TMariaRegisterSim::Crc(forCrc);  // the same CRC-16/KERMIT
  if (ABadCrc) crc ^= 0x0101;
  TBytes f{kDle, kStx};
  for (std::uint8_t b : body) {
    f.push_back(b);
    if (b == kDle) f.push_back(kDle);
  }
  f.insert(f.end(), {kDle, kEtx, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
  return f;
}

void TICSPrinterSim::FailOn(int ACode, std::uint8_t AResult, int ANth, std::uint8_t AStatus, std::uint8_t ARezerv) {
  auto g = Lock();
  // Holds one failure per code, so a new call replaces the earlier one. ACode -1 matches the
  // overall command count instead.
  FFailures[ACode] = {AResult, AStatus, ARezerv, ANth};
}

std::vector<TICSPrinterSim::TCommand> TICSPrinterSim::Commands() const {
  auto g = Lock();
  return FCommands;
}

std::vector<std::uint8_t> TICSPrinterSim::Codes() const {
  std::vector<std::uint8_t> out;
  for (const auto& c : Commands()) out.push_back(c.Code);
  return out;
}

std::vector<TICSPrinterSim::TReceipt> TICSPrinterSim::Receipts() const {
  auto g = Lock();
  return FReceipts;
}

std::uint8_t TICSPrinterSim::Rezerv() const {
  std::uint8_t r = 0x10 | FRezervExtra;  // fiscalised
  if (FShiftOpen) r |= 0x20;
  if (FOpen) r |= 0x40;
  if (FOpen && FCurrent.Return) r |= 0x08;
  return r;
}

bool TICSPrinterSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  auto g = Lock();
  // Bytes may arrive in any pieces. FBuffer keeps a partial frame between calls, and the loop
  // handles several frames in one chunk.
  FBuffer.insert(FBuffer.end(), AData.begin(), AData.end());
  for (;;) {
    // DLE STX starts a request; anything before it is noise
    size_t start = 0;
    while (start + 1 < FBuffer.size() && !(FBuffer[start] == kDle && FBuffer[start + 1] == kStx)) ++start;
    // With no DLE STX, the buffer is dropped except a final DLE, which may start a frame in the
    // next chunk.
    if (start + 1 >= FBuffer.size()) {
      if (!FBuffer.empty() && FBuffer.back() == kDle) FBuffer.erase(FBuffer.begin(), FBuffer.end() - 1);
      else FBuffer.clear();
      return true;
    }
    // the body up to an unpaired DLE ETX, doubled DLEs taken once
    TBytes body;
    size_t i = start + 2;
    bool ended = false;
    while (i < FBuffer.size()) {
      if (FBuffer[i] != kDle) {
        body.push_back(FBuffer[i++]);
        continue;
      }
      if (i + 1 >= FBuffer.size()) break;
      if (FBuffer[i + 1] == kDle) {
        body.push_back(kDle);
        i += 2;
      } else if (FBuffer[i + 1] == kEtx) {
        ended = true;
        i += 2;
        break;
      } else {
        body.push_back(FBuffer[i++]);  // a lone DLE: the checksum will tell
      }
    }
    // Without DLE ETX and both CRC bytes, the frame stays buffered, with any noise before it, and
    // is parsed again next call.
    if (!ended || i + 2 > FBuffer.size()) return true;  // more to come
    const std::uint16_t got = static_cast<std::uint16_t>(FBuffer[i] | (FBuffer[i + 1] << 8));
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(i + 2));
    TBytes forCrc = body;
    forCrc.push_back(kEtx);
    // A body needs at least a number, a code and a checksum. Refused frames change no state, and
    // the loop moves on to later frames.
    if (body.size() < 3 || Sum(body) != 0 || got != TMariaRegisterSim::Crc(forCrc)) {
      ++FRefused;
      AWrite(TBytes{kNak});
      continue;
    }
    Handle(body, AWrite);
  }
}

void TICSPrinterSim::Handle(const TBytes& ABody, const TWrite& AWrite) {
  // Data excludes the number, the code and the final checksum byte.
  TCommand cmd{ABody[0], ABody[1], TBytes(ABody.begin() + 2, ABody.end() - 1)};
  FCommands.push_back(cmd);
  // nth is 1-based per code, and total is 1-based over all commands. Both are counted even when a
  // fault then leaves the command unanswered.
  const int nth = ++FSeen[cmd.Code];
  const int total = static_cast<int>(FCommands.size());
  if (FOnCommand) FOnCommand(cmd.Code, nth);

  // The fault applies from command FFaultFrom on. Silence, Garbage, Nak and AckOnly return here
  // without running the command.
  const TFault fault = total >= FFaultFrom ? FFault : TFault::None;
  switch (fault) {
    case TFault::Silence: return;
    case TFault::Garbage: AWrite(TBytes{0x41, 0x42, 0x43}); return;
    case TFault::Nak: AWrite(TBytes{kNak}); return;
    case TFault::AckOnly: AWrite(TBytes{kAck}); return;
    default: break;
  }

  std::uint8_t status = FStatus, result = 0, extraRezerv = 0;
  TBytes data;
  const auto failure = [&](int AKey, int ANth) {
    const auto f = FFailures.find(AKey);
    return f != FFailures.end() && f->second.Nth == ANth ? &f->second : nullptr;
  };
  // A failure for this code on its nth occurrence wins over one keyed -1. Either one skips
  // Perform, so the books stay unchanged.
  const TFailure* f = failure(cmd.Code, nth);
  if (!f) f = failure(-1, total);
  if (f) {
    result = f->Result;
    status |= f->Status;
    extraRezerv = f->Rezerv;
  } else {
    result = Perform(cmd.Code, cmd.Data, data);
    if (result == kForbidden) status |= 0x80;  // no such command
  }

  // The lock is held through the SYN gaps.
  AWrite(TBytes{kAck});
  for (int k = 0; k < FBusyCount; ++k) {
    if (FBusyGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FBusyGapMs));
    AWrite(TBytes{kSyn});
  }
  if (fault == TFault::AckOnly) return;
  // Rezerv is read after Perform, so the answer shows the state the command left.
  AWrite(AnswerFrame(cmd.No, cmd.Code, status, result, static_cast<std::uint8_t>(Rezerv() | extraRezerv), data,
                     fault == TFault::BadCs, fault == TFault::BadCrc));
}

void TICSPrinterSim::Close(bool ACancelled) {
  // Shift state and the drawer are left as they are.
  FCurrent.Cancelled = ACancelled;
  FReceipts.push_back(FCurrent);
  FCurrent = TReceipt{};
  FOpen = false;
  FPaying = false;
}

std::uint8_t TICSPrinterSim::Perform(std::uint8_t ACode, const TBytes& D, TBytes& AAnswer) {
  switch (ACode) {
    case 0: {  // status: the mode word
      if (FHasStatusData) {
        AAnswer = FStatusData;
        return 0;
      }
      // Two bytes, low first. Alongside the Rezerv bits, 0x0002 marks that payments have begun.
      std::uint16_t mode = 0x1000;  // fiscalised
      if (FPaying) mode |= 0x0002;
      if (FOpen && FCurrent.Return) mode |= 0x0008;
      if (FShiftOpen) mode |= 0x0020;
      if (FOpen) mode |= 0x0040;
      AAnswer = {static_cast<std::uint8_t>(mode & 0xFF), static_cast<std::uint8_t>(mode >> 8)};
      return 0;
    }
    case 6: {  // cashier: password, 00, name or 00
      // D[0..1] hold the password, which is not checked. D[2] must be 0, and the name starts at 3.
      if (D.size() < 4 || D[2] != 0) return kBadItem;
      std::string name;
      bool flag = false;
      size_t pos = 3;
      if (!ReadText(D, pos, name, flag)) return 20;
      FCashier = name;
      return 0;
    }
    case 11: {  // a text line; the first one opens the receipt (bit 7: a return)
      std::string text;
      bool isReturn = false;
      size_t pos = 0;
      // The text must fill the data exactly. Bit 7 counts only on the line that opens the receipt.
      if (!ReadText(D, pos, text, isReturn) || pos != D.size()) return 20;
      if (!FOpen) {
        FOpen = true;
        FCurrent = TReceipt{};
        FCurrent.Return = isReturn;
      }
      FCurrent.Texts.push_back(text);
      return 0;
    }
    case 18:
    case 8: {  // an item: qty(3) flags price(4) 80+tax name article(4) 00 00
      // Code 8 is a return item and 18 a sale item. The first item or text fixes the receipt's
      // kind, and the other kind is refused until the receipt closes.
      const bool isReturn = ACode == 8;
      if (FOpen && FCurrent.Return != isReturn) return isReturn ? kReturnInSale : kSaleInReturn;
      if (FPaying) return kAfterPayments;
      if (D.size() < 9) return kBadItem;
      TItem it;
      it.Return = isReturn;
      it.Quantity = LE(D, 0, 3);
      it.QtyFlags = D[3];
      // Both low flag bits set mean thousandths; otherwise the quantity is whole pieces.
      it.Fractional = (D[3] & 0x03) == 0x03;
      it.UnitPrice = SignMagnitude(D, 4);
      if (!(D[8] & 0x80)) return 23;
      it.Tax = static_cast<std::uint8_t>(D[8] & 0x7F);
      size_t pos = 9;
      bool flag = false;
      // The name must be followed by a 4-byte article and two zero bytes, ending the data exactly.
      if (!ReadText(D, pos, it.Name, flag) || pos + 6 != D.size() || D[pos + 4] != 0 || D[pos + 5] != 0)
        return kBadItem;
      it.Article = LE(D, pos, 4);
      if (it.Quantity == 0) return kBadItem;
      const double qty = it.Fractional ? it.Quantity / 1000.0 : it.Quantity;
      // Example: price 1999 with fractional quantity 1500 gives 1999 × 1.5 = 2998.5, rounded to
      // 2999.
      it.Sum = static_cast<std::int64_t>(std::llround(static_cast<double>(it.UnitPrice) * qty));
      // Every check runs before this point, so a refused item never opens a receipt.
      if (!FOpen) {
        FOpen = true;
        FCurrent = TReceipt{};
        FCurrent.Return = isReturn;
      }
      FCurrent.Items.push_back(it);
      FCurrent.Rows.push_back(it.Sum);
      FCurrent.Total += it.Sum;
      return 0;
    }
    case 35: {  // 01, value (sign and magnitude), 00
      if (!FOpen) return kNoReceipt;
      if (FCurrent.Items.empty()) return kNoSales;
      if (FPaying) return kAfterPayments;
      if (D.size() != 6 || D[0] != 0x01 || D[5] != 0x00) return kBadItem;
      // The signed value goes into the last item's row and into the total.
      const std::int64_t v = SignMagnitude(D, 1);
      FCurrent.Adjustments.push_back(v);
      FCurrent.Rows.back() += v;
      FCurrent.Total += v;
      return 0;
    }
    case 20: {  // pay code, amount(4), 00 00; covering the total closes the receipt
      if (!FOpen) return kNoReceipt;
      if (D.size() != 7 || D[5] != 0 || D[6] != 0) return kBadItem;
      if (D[0] > 10) return 24;
      const std::int64_t amount = LE(D, 1, 4);
      FPaying = true;
      FCurrent.Pays.push_back({D[0], amount});
      FCurrent.Paid += amount;
      // Only pay code 3 moves the drawer: in for sales, out for returns.
      if (D[0] == 3) FDrawer += FCurrent.Return ? -amount : amount;
      // Once payments reach the total, the shift opens and the receipt closes. A receipt with no
      // items and a total of 0 closes on its first payment.
      if (FCurrent.Paid >= FCurrent.Total) {
        FShiftOpen = true;
        Close(false);
      }
      return 0;
    }
    case 15:  // cancel the open receipt
      if (!FOpen) return kNoReceipt;
      Close(true);
      return 0;
    case 16:
    case 24: {  // cash in and out: amount(4)
      // Code 16 puts cash in and 24 takes it out, refused when it exceeds the drawer. Either one
      // opens the shift.
      if (FOpen) return kReceiptOpen;
      if (D.size() != 4) return kBadItem;
      const std::int64_t amount = LE(D, 0, 4);
      if (ACode == 24 && amount > FDrawer) return kDrawerShort;
      FDrawer += ACode == 16 ? amount : -amount;
      FShiftOpen = true;
      return 0;
    }
    case 9:
    case 13:  // X and Z reports: 00 00
      if (FOpen) return kReceiptOpen;
      if (D != TBytes{0x00, 0x00}) return kBadItem;
      // Only the Z report (13) closes the shift.
      if (ACode == 13) FShiftOpen = false;
      return 0;
    case 30:  // copy of the last document
      return FOpen ? kReceiptOpen : 0;
    default: return kForbidden;
  }
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

int RunICS(const TSimArgs& A) {
  TICSPrinterSim printer;
  using TF = TICSPrinterSim::TFault;
  const std::pair<const char*, TF> faults[] = {{"--silent", TF::Silence}, {"--ackonly", TF::AckOnly},
                                               {"--garbage", TF::Garbage}, {"--nak", TF::Nak},
                                               {"--badcs", TF::BadCs},     {"--badcrc", TF::BadCrc}};
  // Flags are applied in array order, so when several are given the last one listed wins.
  for (const auto& [flag, fault] : faults)
    if (A.Has(flag)) printer.Fault(fault);
  if (A.Has("--paperout")) printer.SetStatus(0x01, 0x04);
  // Sends N SYN bytes, 100 ms apart, before each answer.
  if (const std::string busy = A.Get("--busy"); !busy.empty()) printer.Busy(std::stoi(busy), 100);
  for (const auto& [code, result] : A.Pairs("--fail"))  // CODE=RESULT, both decimal
    printer.FailOn(std::stoi(code), static_cast<std::uint8_t>(result.empty() ? 2 : std::stoi(result)));
  TPtyServer srv(printer, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

}  // namespace

// Registers the mode "ics" with its usage line and RunICS.
const TSimMode CICSMode{"ics",
    "[--fail CODE=RESULT] [--paperout] [--busy N] [--silent|--ackonly|--garbage|--nak|--badcs|--badcrc]  an ICS "
     "fiscal printer on a pseudo-terminal",
    RunICS};

}  // namespace tavrix::sim
