/*
 * Simulates a fiscal register on a byte stream. OnBytes buffers incoming bytes and waits for two
 * wake bytes in a row before it answers READY. It then cuts request frames between the start and
 * end bytes, checks their CRC when CRC mode is on, and passes the four-character code and its
 * parameters to Handle. Handle records and counts each command, then writes a chain of answer
 * frames built by Frame, applying any scripted failure, silence or busy waits. One mutex guards
 * all state, and Commands, Codes and LastPrinted read the recorded history.
 */
#include "tools/sim/MariaSim.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocols/transport/CodePages.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {
// kStart and kEnd delimit every frame in both directions; kWake is the byte counted in pairs to
// wake the register.
constexpr std::uint8_t kStart = 0xFD, kEnd = 0xFE, kWake = 0x55;
// What the register says to "CONf": its registration data, 160 characters.
const char* const kConf =
    "6007000012XXXXXXXXXX\xD0\xA2\xD0\x9E\xD0\x92 999999999                       20191009105045?31test"
    "0000000000265000000001253CONFUMTM2005020832423423412341234 201310252\xD0\x93\xD1\x80\xD0\xBDT11_20121001";
}  // namespace

// Each byte goes in low bit first: it is XORed into the low byte, then shifted eight times, and
// the polynomial is XORed in whenever the bit shifted out is 1. An empty input returns 0.
std::uint16_t TMariaRegisterSim::Crc(const TBytes& ABytes) {
  // bit by bit, reflected polynomial 0x8408, start 0
  std::uint16_t crc = 0;
  for (std::uint8_t b : ABytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// Layout is start byte, encoded text, a length byte equal to the encoded size plus one, and the
// end byte; the CRC covers all of these and follows low byte first. For example, text encoding to
// 5 bytes gets length byte 6 and an 8-byte frame before the CRC.
TBytes TMariaRegisterSim::Frame(const std::string& AText, bool AWithCrc, bool ABadCrc) {
  const TBytes data = TCodePages::Encode(AText, 866);
  TBytes f{kStart};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(static_cast<std::uint8_t>(data.size() + 1));
  f.push_back(kEnd);
  if (AWithCrc) {
    std::uint16_t c = Crc(f);
    // Flipping bits of the correct CRC makes the receiver's check fail; this has no effect when
    // AWithCrc is false.
    if (ABadCrc) c ^= 0x5A5A;
    f.push_back(static_cast<std::uint8_t>(c & 0xFF));
    f.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return f;
}

// A later call for the same code replaces the earlier one, so one scripted failure is kept per
// code; ANth is compared with the per-code count that Handle keeps.
void TMariaRegisterSim::FailOn(const std::string& ACode, const std::string& AError, int ANth) {
  auto g = Lock();
  FFailures[ACode] = {AError, ANth};
}

namespace {

// The rest of AText after ACount UTF-8 characters.
std::string AfterChars(const std::string& AText, size_t ACount) {
  // Each step skips a lead byte and then its continuation bytes (top bits 10). If the text holds
  // fewer characters, the result is empty. For example, 24 two-byte letters skip 48 bytes.
  size_t i = 0;
  for (size_t n = 0; n < ACount && i < AText.size(); ++n) {
    ++i;
    while (i < AText.size() && (static_cast<unsigned char>(AText[i]) & 0xC0) == 0x80) ++i;
  }
  return AText.substr(i);
}

std::int64_t Digits(const std::string& AText) {
  // Only decimal digits are collected; spaces, signs and dots are ignored, so " 12.50" gives 1250
  // and text with no digits gives 0.
  std::int64_t v = 0;
  for (char c : AText)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

}  // namespace

TPrintedReceipt TMariaRegisterSim::LastPrinted() const {
  const auto cmds = Commands();
  // Scanning starts at the last PREP, or at the first command if there is none; a later COMP
  // overwrites Total and Paid, so only the last one counts.
  size_t from = 0;
  for (size_t i = 0; i < cmds.size(); ++i)
    if (cmds[i].Code == "PREP") from = i;
  TPrintedReceipt p;
  for (size_t i = from; i < cmds.size(); ++i) {
    const std::string& t = cmds[i].Params;
    if ((cmds[i].Code == "FICD" || cmds[i].Code == "BFCD") && t.size() >= 23) {
      // name (24 characters), sum (9) ... discount (the last 23)
      std::int64_t row = Digits(AfterChars(t, 24).substr(0, 9));
      // The sum is nine characters after the 24-character name, counted in characters because the
      // name may hold multi-byte letters. The sign is the first of the last 23 bytes, and its
      // amount is the 9 bytes from offset 14. For example, sum 000001250 with a '-' tail ending
      // 000000050 gives a row of 1200.
      const std::string disc = t.substr(t.size() - 23);
      if (disc[0] == '-') row -= Digits(disc.substr(14));
      if (disc[0] == '+') row += Digits(disc.substr(14));
      p.Rows.push_back(row);
    } else if (cmds[i].Code == "COMP" && t.size() >= 60) {
      // For example, a sale of 1200 and pays of 1000 and 500 give Total 1200, Paid 1500 and Change
      // 300.
      p.Total = Digits(t.substr(0, 10)) + Digits(t.substr(10, 10));  // the sale or the return
      p.Paid = Digits(t.substr(40, 10)) + Digits(t.substr(50, 10));
    }
  }
  p.Change = p.Paid - p.Total;
  return p;
}

std::vector<TMariaRegisterSim::TCommand> TMariaRegisterSim::Commands() const {
  // The copy is taken under the lock, so callers can read it while OnBytes appends on another
  // thread.
  auto g = Lock();
  return FCommands;
}

std::vector<std::string> TMariaRegisterSim::Codes() const {
  std::vector<std::string> out;
  for (const auto& c : Commands()) out.push_back(c.Code);
  return out;
}

void TMariaRegisterSim::Answer(const TWrite& AWrite, const std::string& AText) {
  // A bad CRC is sent only in CRC mode; outside it the frame carries no CRC to spoil.
  AWrite(Frame(AText, FUseCrc, FBadCrc && FUseCrc));
}

bool TMariaRegisterSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  // The lock is held for the whole call, including Handle and its busy pauses, so setters on other
  // threads wait for the chunk. Every path returns true.
  auto g = Lock();
  FBuffer.insert(FBuffer.end(), AData.begin(), AData.end());
  for (;;) {
    if (!FIsInit) {
      // two wake bytes in a row; anything else starts the count again
      size_t i = 0;
      // FWakeCount carries across calls, so a wake byte ending one chunk and another starting the
      // next still wake it. With FNoWake the count climbs past 2 and never matches. The increment
      // runs once more after waking, so the erase removes both wake bytes.
      for (; i < FBuffer.size() && !FIsInit; ++i) {
        if (FBuffer[i] != kWake) {
          FWakeCount = 0;
          continue;
        }
        if (++FWakeCount == 2 && !FNoWake) {
          FIsInit = true;
          FWakeCount = 0;
          AWrite(Frame("READY", false));
        }
      }
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(i));
      if (!FIsInit) return true;
      continue;
    }
    // A request frame. Bytes before its start are stray (the CRC of a request
    // sent outside CRC mode) unless they are two wake bytes: a driver that
    // opened the line again starts over, as with DSR on a real port.
    auto start = std::find(FBuffer.begin(), FBuffer.end(), kStart);
    // Only bytes before the start byte are scanned. A wake pair here turns CRC mode off, as on a
    // freshly opened line, and answers READY unless FNoWake is set.
    for (auto it = FBuffer.begin(); it != start; ++it) {
      FWakeCount = *it == kWake ? FWakeCount + 1 : 0;
      if (FWakeCount == 2) {
        FWakeCount = 0;
        FUseCrc = false;
        if (!FNoWake) AWrite(Frame("READY", false));
      }
    }
    // The count is reset only when a start byte was found, so a lone trailing wake byte stays
    // counted for the next chunk.
    if (start != FBuffer.end()) FWakeCount = 0;
    FBuffer.erase(FBuffer.begin(), start);
    auto end = std::find(FBuffer.begin(), FBuffer.end(), kEnd);
    if (end == FBuffer.end()) return true;
    const size_t frameLen = static_cast<size_t>(end - FBuffer.begin()) + 1;
    // In CRC mode the frame waits until both CRC bytes after the end byte have arrived.
    if (FUseCrc && FBuffer.size() < frameLen + 2) return true;
    TBytes frame(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(frameLen));
    bool crcOk = true;
    if (FUseCrc) {
      // The CRC arrives low byte first and covers the start byte through the end byte, as Frame
      // writes it.
      const std::uint16_t got = static_cast<std::uint16_t>(FBuffer[frameLen] | (FBuffer[frameLen + 1] << 8));
      crcOk = got == Crc(frame);
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(frameLen + 2));
    } else {
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(frameLen));
    }
    // A frame under three bytes has no room for a length byte. Such frames and bad-CRC frames are
    // already removed from the buffer, and parsing goes on with the next frame.
    if (!crcOk || frame.size() < 3) continue;  // an unreadable frame is never answered
    const TBytes data(frame.begin() + 1, frame.end() - 2);  // without the length byte and the end
    const std::string text = TCodePages::Decode(data, 866);
    // The code is the first four decoded characters, or fewer if the text is shorter; the rest
    // becomes the parameters.
    const size_t codeLen = std::min<size_t>(4, text.size());
    Handle(text.substr(0, codeLen), text.substr(codeLen), AWrite);
  }
}

void TMariaRegisterSim::Handle(const std::string& ACode, const std::string& AParams, const TWrite& AWrite) {
  // The command is recorded and counted first, so silent and failed commands still appear in
  // Commands, and the callback sees a count that includes this one. Answers run WAIT, then
  // FBusyCount more WAITs, then one of: the error and READY, SOFTCOMMAN and READY, or the
  // command's own answer, PRN where printed, DONE and READY.
  FCommands.push_back({ACode, AParams});
  const int n = ++FSeen[ACode];
  if (FOnCommand) FOnCommand(ACode, n);
  if (FSilent) return;
  Answer(AWrite, "WAIT");
  for (int i = 0; i < FBusyCount; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(FBusyPauseMs));
    Answer(AWrite, "WAIT");
  }
  // This fires only on the exact Nth occurrence. For example, FailOn("FICD", "SOFTPARAM", 2) fails
  // the second FICD while the first and third run normally. A failed CSIN leaves CRC mode
  // unchanged.
  if (auto f = FFailures.find(ACode); f != FFailures.end() && f->second.second == n) {
    Answer(AWrite, f->second.first);
    Answer(AWrite, "READY");
    return;
  }
  // The new mode already applies to this command's DONE and READY but not to its earlier WAITs;
  // any parameter other than "1" turns CRC off.
  if (ACode == "CSIN") FUseCrc = AParams == "1";
  if (ACode == "SYNC") Answer(AWrite, "SYNC" + AParams);
  if (ACode == "CONf") Answer(AWrite, std::string("CONf") + kConf);
  if (ACode == "CONF") Answer(AWrite, "CONF" + std::string(160, '0'));
  static const char* const kKnown[] = {"CSIN", "SYNC", "CONf", "CONF", "UPAS", "NULL", "CAIO", "ZREP", "NREP",
                                       "COPY", "CANC", "CTXT", "PREP", "TEXT", "FINF", "FICD", "BFCD", "COMP"};
  if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return ACode == k; }) ==
      std::end(kKnown)) {
    Answer(AWrite, "SOFTCOMMAN");
    Answer(AWrite, "READY");
    return;
  }
  if (ACode == "NULL" || ACode == "ZREP" || ACode == "NREP" || ACode == "COMP") Answer(AWrite, "PRN");
  Answer(AWrite, "DONE");
  Answer(AWrite, "READY");
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

int RunMaria(const TSimArgs& A) {
  // A --fail pair without an error text uses SOFTPARAM, and every failure it sets targets the
  // first occurrence; srv lives until Serve returns.
  TMariaRegisterSim reg;
  reg.SilentAfterWake(A.Has("--silent"));
  reg.NoWake(A.Has("--nowake"));
  reg.BadCrc(A.Has("--badcrc"));
  for (const auto& [code, error] : A.Pairs("--fail")) reg.FailOn(code, error.empty() ? "SOFTPARAM" : error);
  TPtyServer srv(reg, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

}  // namespace

const TSimMode CMariaMode{"maria",
    "[--fail CODE=ERROR] [--silent] [--nowake] [--badcrc]  a Maria 304x register on a pseudo-terminal",
    RunMaria};

}  // namespace tavrix::sim
