/*
 * Simulates the framed protocol of an Excellio fiscal printer and provides the "excellio" mode on
 * a pseudo-terminal or TCP. OnBytes buffers incoming bytes, cuts out frames, checks their BCC and
 * passes each good command to Handle. Handle records it and applies any scripted fault: silence,
 * garbage, NAK, busy SYN bytes, an error flag or a lost answer. Otherwise it lets Perform carry
 * out the command against the receipt state. Answer frames the reply with the status bytes from
 * Status. Commands, Codes and LastPrinted let tests read back what arrived.
 */
#include "tools/sim/ExcellioSim.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocols/transport/CodePages.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {
constexpr std::uint8_t kPre = 0x01, kPost = 0x05, kSep = 0x04, kEnd = 0x03, kNak = 0x15, kSyn = 0x16;

// Commands (decimal codes) the printer knows.
constexpr std::uint8_t kOpenSale = 48, kOpenReturn = 85, kText = 54, kDefine = 107, kSell = 58, kPay = 53,
                       kClose = 56, kCancel = 57, kCash = 70, kReport = 69, kCopy = 109, kStatus = 90;

// Payment modes: cash, check, credit, card.
constexpr char kModes[] = "PCND";

// Splits into at most AMaxParts parts, and separators past the limit stay in the last part:
// "1,1,1,0,a,b" with a limit of 5 ends in "a,b". An empty text gives one empty part.
std::vector<std::string> Split(const std::string& AText, char ASep, size_t AMaxParts = std::string::npos) {
  std::vector<std::string> parts(1);
  for (char c : AText) {
    if (c == ASep && parts.size() < AMaxParts) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// A decimal number as the printer reads it: optional minus, digits, "." and digits.
bool IsNumber(const std::string& AText, bool ASigned) {
  // Needs at least one digit, so "." alone fails while "1." and ".5" pass; a minus sign is only
  // allowed when ASigned is set, and a plus sign never.
  size_t i = 0;
  if (ASigned && i < AText.size() && AText[i] == '-') ++i;
  bool digits = false, point = false;
  for (; i < AText.size(); ++i) {
    if (AText[i] >= '0' && AText[i] <= '9') digits = true;
    else if (AText[i] == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

// Digits only, and at least one of them.
bool IsDigits(const std::string& AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// Command data is read as code page 1251.
std::string TExcellioPrinterSim::TCommand::Text() const { return TCodePages::Decode(Data, 1251); }

// A 16-bit sum of the bytes, written as four nibbles with the high one first, each offset by 0x30:
// a sum of 0x01AB gives 0x30 0x31 0x3A 0x3B.
TBytes TExcellioPrinterSim::Bcc(const TBytes& ABytes) {
  unsigned sum = 0;
  for (std::uint8_t b : ABytes) sum = (sum + b) & 0xFFFF;
  return {static_cast<std::uint8_t>(0x30 + (sum >> 12)), static_cast<std::uint8_t>(0x30 + ((sum >> 8) & 0xF)),
          static_cast<std::uint8_t>(0x30 + ((sum >> 4) & 0xF)), static_cast<std::uint8_t>(0x30 + (sum & 0xF))};
}

// The length byte counts itself, the sequence, the code, the data, the separator, the six status
// bytes and the postamble, which makes 11 plus the data. The BCC covers everything from the length
// byte to the postamble.
TBytes TExcellioPrinterSim::Answer(std::uint8_t ASeq, std::uint8_t ACode, const TBytes& AData, const TBytes& AStatus,
                                   bool ABadBcc) {
  TBytes summed{static_cast<std::uint8_t>(0x20 + 11 + AData.size()), ASeq, ACode};
  summed.insert(summed.end(), AData.begin(), AData.end());
  summed.push_back(kSep);
  summed.insert(summed.end(), AStatus.begin(), AStatus.end());
  summed.push_back(kPost);
  TBytes bcc = Bcc(summed);
  // Flipping the lowest bit of the last BCC byte makes the checksum fail to match.
  if (ABadBcc) bcc[3] ^= 0x01;
  TBytes f{kPre};
  f.insert(f.end(), summed.begin(), summed.end());
  f.insert(f.end(), bcc.begin(), bcc.end());
  f.push_back(kEnd);
  return f;
}

// Builds a frame as the host sends it: the length is 0x20 + 4 + data size, the same layout OnBytes
// expects.
TBytes TExcellioPrinterSim::Request(std::uint8_t ASeq, std::uint8_t ACode, const TBytes& AData) {
  TBytes summed{static_cast<std::uint8_t>(0x20 + 4 + AData.size()), ASeq, ACode};
  summed.insert(summed.end(), AData.begin(), AData.end());
  summed.push_back(kPost);
  const TBytes bcc = Bcc(summed);
  TBytes f{kPre};
  f.insert(f.end(), summed.begin(), summed.end());
  f.insert(f.end(), bcc.begin(), bcc.end());
  f.push_back(kEnd);
  return f;
}

// One entry per command code. ANth picks which occurrence of that code fails, counted in FSeen,
// and only that one: FailOn(56, flags, 2) fails only the second close.
void TExcellioPrinterSim::FailOn(std::uint8_t ACode, std::vector<TFlag> AFlags, int ANth) {
  auto g = Lock();
  FFailures[ACode] = {std::move(AFlags), ANth};
}

void TExcellioPrinterSim::NakOn(std::uint8_t ACode, int ANth) {
  auto g = Lock();
  FNaks[ACode] = ANth;
}

// The command is still performed and changes the state, but no answer is written.
void TExcellioPrinterSim::LoseAnswerOf(std::uint8_t ACode, int ANth) {
  auto g = Lock();
  FLost[ACode] = ANth;
}

namespace {

// "12.5" in units of 10^-ADigits; false for anything but digits, one "."
// and a leading "-".
bool Decimal(const std::string& AText, int ADigits, std::int64_t& AValue) {
  // "12.5" with two digits builds 125, and the loop below multiplies it once more to get 1250.
  // "1.234" with two digits fails at the third fraction digit. An empty text or a lone "-" gives
  // false because no digit was seen.
  std::int64_t v = 0;
  int fraction = -1;
  bool negative = false, any = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '-' && i == 0) negative = true;
    else if (c == '.' && fraction < 0) fraction = 0;
    else if (c >= '0' && c <= '9') {
      if (fraction >= ADigits) return false;  // more digits than the printer keeps
      v = v * 10 + (c - '0');
      any = true;
      if (fraction >= 0) ++fraction;
    } else return false;
  }
  for (int i = fraction < 0 ? 0 : fraction; i < ADigits; ++i) v *= 10;
  AValue = negative ? -v : v;
  return any;
}

}  // namespace

// Starts at the last open sale or open return recorded and sums the sales and payments after it.
// Every recorded command counts, including ones Perform or a scripted failure turned down.
TPrintedReceipt TExcellioPrinterSim::LastPrinted() const {
  const auto cmds = Commands();
  size_t from = 0;
  for (size_t i = 0; i < cmds.size(); ++i)
    if (cmds[i].Code == 48 || cmds[i].Code == 85) from = i;
  TPrintedReceipt p;
  for (size_t i = from; i < cmds.size(); ++i) {
    // The raw bytes are used without code page decoding, since only digits and separators are
    // read.
    const std::string t(cmds[i].Data.begin(), cmds[i].Data.end());
    if (cmds[i].Code == 58) {  // article[*qty]#price[;discount]
      const size_t hash = t.find('#');
      if (hash == std::string::npos) continue;
      const size_t star = t.find('*');
      const size_t semi = t.find(';', hash);
      // Quantities are kept in thousandths, so the default of 1000 means one piece.
      std::int64_t qty = 1000, price = 0, disc = 0;
      if (star != std::string::npos && star < hash) Decimal(t.substr(star + 1, hash - star - 1), 3, qty);
      Decimal(t.substr(hash + 1, semi == std::string::npos ? std::string::npos : semi - hash - 1), 2, price);
      if (semi != std::string::npos) Decimal(t.substr(semi + 1), 2, disc);
      // Cents times thousandths, rounded half up: 2.5 pieces at 1.99 give (199 * 2500 + 500) /
      // 1000 = 498.
      const std::int64_t line = (price * qty + 500) / 1000;  // a half up
      p.Rows.push_back(line - disc);
      p.Total += line - disc;
    } else if (cmds[i].Code == 53 && t.size() > 2) {  // TAB, mode, amount
      std::int64_t sum = 0;
      if (Decimal(t.substr(2), 2, sum)) p.Paid += sum;
    }
  }
  p.Change = p.Paid - p.Total;
  return p;
}

std::vector<TExcellioPrinterSim::TCommand> TExcellioPrinterSim::Commands() const {
  auto g = Lock();
  return FCommands;
}

std::vector<std::uint8_t> TExcellioPrinterSim::Codes() const {
  std::vector<std::uint8_t> out;
  for (const auto& c : Commands()) out.push_back(c.Code);
  return out;
}

// Data may arrive in pieces. The loop takes out every complete frame in the buffer and leaves a
// partial one for the next call.
bool TExcellioPrinterSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  auto g = Lock();
  FBuffer.insert(FBuffer.end(), AData.begin(), AData.end());
  for (;;) {
    // bytes before a preamble are line noise
    FBuffer.erase(FBuffer.begin(), std::find(FBuffer.begin(), FBuffer.end(), kPre));
    // The length byte is needed before the frame size is known.
    if (FBuffer.size() < 2) return true;
    const size_t len = FBuffer[1];
    // 0x24 is 0x20 plus the length, sequence, code and postamble bytes of a request with no data.
    if (len < 0x24) {  // no request is that short: skip the preamble and look for the next
      ++FBadFrames;
      FBuffer.erase(FBuffer.begin());
      continue;
    }
    // 01, LEN - 0x20 bytes from LEN to 05, the BCC and 03
    const size_t total = 1 + (len - 0x20) + 4 + 1;
    if (FBuffer.size() < total) return true;
    const TBytes frame(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(total));
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(total));
    // The summed part runs from the length byte to the postamble and leaves out the preamble, the
    // BCC and the end byte.
    const TBytes summed(frame.begin() + 1, frame.end() - 5);
    const TBytes bcc(frame.end() - 5, frame.end() - 1);
    // A bad frame is answered with a single NAK and dropped, and parsing goes on with the rest of
    // the buffer.
    if (summed.back() != kPost || frame.back() != kEnd || Bcc(summed) != bcc) {
      ++FBadFrames;
      AWrite(TBytes{kNak});
      continue;
    }
    TCommand c;
    c.Seq = summed[1];
    c.Code = summed[2];
    // The data lies between the code byte and the postamble.
    c.Data.assign(summed.begin() + 3, summed.end() - 1);
    Handle(c, AWrite);
  }
}

TBytes TExcellioPrinterSim::Status(const std::vector<TFlag>& AFlags) const {
  // Bit 7 of every byte is set: it means nothing to the hub. The fiscal
  // memory bytes tell a registered printer with its numbers programmed.
  TBytes s{0x80, 0x80, 0x80, 0x80, 0x80 | 0x04, 0x80 | 0x78};
  // Each flag sets one bit of one status byte. The open-receipt and paper flags are added on top
  // of whatever flags were asked for.
  auto set = [&](TFlag f) { s[static_cast<size_t>(f.Byte)] |= static_cast<std::uint8_t>(1u << f.Bit); };
  for (TFlag f : AFlags) set(f);
  if (FReceiptOpen) set(CFiscalOpen);
  if (FReceiptOpen && FReturn) set(CReturnOpen);
  if (FPaperOut) set(CPaperOut);
  return s;
}

// The command is recorded and counted before any fault applies, so silenced, NAKed or lost
// commands still show in Commands and count toward the occurrence numbers.
void TExcellioPrinterSim::Handle(const TCommand& ACmd, const TWrite& AWrite) {
  FCommands.push_back(ACmd);
  const int n = ++FSeen[ACmd.Code];
  if (FOnCommand) FOnCommand(ACmd.Code, n);
  // From the FSilentFrom-th recorded command on, nothing is written; SilentFrom(1) silences
  // everything.
  if (FSilentFrom > 0 && static_cast<int>(FCommands.size()) >= FSilentFrom) return;
  // With garbage set, the same fixed bytes replace every answer.
  if (FGarbage) {
    AWrite(TBytes{0x41, 0x54, 0x2B, 0x0D});
    return;
  }
  if (auto k = FNaks.find(ACmd.Code); k != FNaks.end() && k->second == n) {
    AWrite(TBytes{kNak});
    return;
  }
  // FSynCount SYN bytes, FSynPauseMs apart, are sent before the answer; FBusyStopped ends them
  // early. The sleep happens with the lock held.
  for (int i = 0; i < FSynCount && !FBusyStopped; ++i) {
    AWrite(TBytes{kSyn});
    std::this_thread::sleep_for(std::chrono::milliseconds(FSynPauseMs));
  }
  std::string answer;
  std::vector<TFlag> flags;
  // A scripted failure takes the place of Perform, so the command leaves the receipt state
  // unchanged, and CError is added to the chosen flags.
  if (auto f = FFailures.find(ACmd.Code); f != FFailures.end() && f->second.second == n) {
    flags = f->second.first;
    flags.push_back(CError);
  } else {
    flags = Perform(ACmd, answer);
  }
  // Checked after Perform, so a lost answer still leaves its effect on the state.
  if (auto l = FLost.find(ACmd.Code); l != FLost.end() && l->second == n) return;
  AWrite(Answer(ACmd.Seq, ACmd.Code, TCodePages::Encode(answer, 1251), Status(flags), FBadBcc));
}

// With paper out, every command but status and cancel gets just the error flag, before any syntax
// check.
std::vector<TExcellioPrinterSim::TFlag> TExcellioPrinterSim::Perform(const TCommand& ACmd, std::string& AAnswer) {
  const std::vector<TFlag> invalid{CError, CInvalidCommand}, syntax{CError, CSyntaxError};
  const std::string text = ACmd.Text();
  const bool printing = ACmd.Code != kStatus && ACmd.Code != kCancel;
  if (FPaperOut && printing) return {CError};
  switch (ACmd.Code) {
    case kStatus:
      AAnswer = "ExcellioFP " + FVersion + " 15.03.21 1200,ЕП40001234";
      return {};
    case kOpenSale:
    case kOpenReturn: {
      const auto f = Split(text, ',');
      // Opening needs three comma-separated fields: a non-empty first one and a third that is
      // exactly "1".
      if (f.size() != 3 || f[0].empty() || f[2] != "1") return syntax;
      if (FReceiptOpen) return invalid;
      FReceiptOpen = true;
      FReturn = ACmd.Code == kOpenReturn;
      FItems.clear();
      // The number is the next receipt's, given twice; it only goes up at the close.
      AAnswer = std::to_string(FReceiptNo + 1) + "," + std::to_string(FReceiptNo + 1);
      return {};
    }
    case kText:
      return FReceiptOpen ? std::vector<TFlag>{} : invalid;
    case kDefine: {
      // "P" + tax letter (0xC0…) + article, "1", "1", "00000000", name
      if (ACmd.Data.size() < 3 || ACmd.Data[0] != 'P' || ACmd.Data[1] < 0xC0) return syntax;
      // The limit of five parts keeps commas inside the name.
      const auto f = Split(TCodePages::Decode(TBytes(ACmd.Data.begin() + 2, ACmd.Data.end()), 1251), ',', 5);
      if (f.size() != 5 || !IsDigits(f[0]) || f[1] != "1" || f[2] != "1" || f[3] != "00000000") return syntax;
      FItems[f[0]] = TCodePages::Decode(TBytes{ACmd.Data[1]}, 1251) + " " + f[4];
      return {};
    }
    case kSell: {
      // article[*qty]#price[;discount]
      if (!FReceiptOpen) return invalid;
      const auto hash = Split(text, '#');
      if (hash.size() != 2) return syntax;
      const auto star = Split(hash[0], '*');
      const auto semi = Split(hash[1], ';');
      // Price and quantity must be unsigned and the discount may be negative. A well-formed sale
      // of an article that was never defined is answered as invalid, not as a syntax error.
      if (star.size() > 2 || semi.size() > 2 || !IsNumber(semi[0], false)) return syntax;
      if (star.size() == 2 && !IsNumber(star[1], false)) return syntax;
      if (semi.size() == 2 && !IsNumber(semi[1], true)) return syntax;
      if (!FItems.count(star[0])) return invalid;
      return {};
    }
    case kPay: {
      // TAB, mode, amount
      if (!FReceiptOpen) return invalid;
      if (ACmd.Data.size() < 3 || ACmd.Data[0] != '\t') return syntax;
      // The mode byte must be one of the kModes letters; the end is taken one short so the
      // string's terminating zero does not count.
      if (std::find(std::begin(kModes), std::end(kModes) - 1, static_cast<char>(ACmd.Data[1])) == std::end(kModes) - 1)
        return syntax;
      if (!IsNumber(text.substr(2), false)) return syntax;
      return {};
    }
    case kClose:
      if (!FReceiptOpen) return invalid;
      // FCloseKeepsOpen leaves the receipt open after the close, and the receipt number still goes
      // up.
      FReceiptOpen = FCloseKeepsOpen;
      ++FReceiptNo;
      AAnswer = std::to_string(FReceiptNo) + "," + std::to_string(FReceiptNo);
      return {};
    case kCancel:
      // Cancel works at any time, even with paper out or no receipt open.
      FReceiptOpen = false;
      return {};
    case kCash:
      if (FReceiptOpen) return invalid;
      // Cash in or out needs no open receipt and takes a signed amount.
      if (!IsNumber(text, true)) return syntax;
      AAnswer = "P,0.00,0.00,0.00";
      return {};
    case kReport:
      if (FReceiptOpen) return invalid;
      // Only these two exact texts are accepted.
      if (text != "00000000,0" && text != "00000000,2") return syntax;
      AAnswer = std::to_string(FReceiptNo) + ",0.00,0.00,0.00,0.00,0.00";
      return {};
    case kCopy:
      return FReceiptOpen ? invalid : std::vector<TFlag>{};
    default:
      return invalid;
  }
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// --fail 56 answers the first close with the error flag; --fail 58=2 the
// second sale. --tcp listens on a loopback port (9100 by default).
int RunExcellio(const TSimArgs& A) {
  // --fail scripts CInvalidCommand, and Handle adds CError to it; an empty NTH means the first
  // occurrence.
  TExcellioPrinterSim fp;
  fp.PaperOut(A.Has("--paperout"));
  fp.Garbage(A.Has("--garbage"));
  fp.BadBcc(A.Has("--badbcc"));
  if (A.Has("--silent")) fp.SilentFrom(1);
  fp.Busy(std::stoi(A.Get("--busy", "0")));
  fp.Version(A.Get("--version", "2.11UA"));
  auto code = [](const std::string& c) { return static_cast<std::uint8_t>(std::stoi(c)); };
  auto nth = [](const std::string& n) { return n.empty() ? 1 : std::stoi(n); };
  for (const auto& [c, n] : A.Pairs("--fail")) fp.FailOn(code(c), {TExcellioPrinterSim::CInvalidCommand}, nth(n));
  for (const auto& [c, n] : A.Pairs("--nak")) fp.NakOn(code(c), nth(n));
  if (A.Has("--tcp")) {
    TTcpServer srv(fp, Echo(), A.Port("9100"));
    Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
    return 0;
  }
  // Without --tcp, the printer is served on a pseudo-terminal whose path is printed.
  TPtyServer srv(fp, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

}  // namespace

// Mode name, usage line and the function that runs it.
const TSimMode CExcellioMode{"excellio",
    "[--tcp [--port N]] [--fail CMD[=NTH]] [--nak CMD[=NTH]] [--paperout] [--silent] [--garbage] [--badbcc] "
     "[--busy N] [--version V]  an Excellio fiscal printer on a pseudo-terminal or TCP",
    RunExcellio};

}  // namespace tavrix::sim
