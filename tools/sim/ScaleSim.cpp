/*
 * Simulates several scale kinds that share one reading model. Take turns the set weight, the
 * remaining settling readings and the scripted fault into a reading, and Frame renders it in the
 * kind's wire format. Polled kinds answer from OnBytes when a request arrives, and the wifi kind
 * answers HTTP in Answer. Streaming kinds are driven by TScaleStreamer, which calls NextReading on
 * a timer while a program holds the pseudo-terminal. Public entry points take FLock; Take and
 * Frame expect it already held.
 */
#include "tools/sim/ScaleSim.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

// ENQ and DC1 are request bytes and ACK answers ENQ; SOH, STX, ETX and EOT frame the framed
// readings.
constexpr std::uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, DC1 = 0x11;
const TBytes CAsk{0x00, 0x00, 0x03};  // what the VAGAR, ICS and PromPrylad scales answer

// Line noise: none of the bytes a frame starts with.
const TBytes CNoise{0x0F, 0xF0, 0x1C, 0xA5, 0x3C, 0x99, 0x00, 0x7E, 0x81,
                    0x2A, 0xC3, 0x18, 0xE7, 0x24, 0x5A, 0xDB, 0x66, 0x0F};

struct TKindName {
  TScaleSim::TKind Kind;
  const char* Name;
};
// This table maps each kind to its command-line name; KindName and KindByName search it in order
// and take the first match.
constexpr TKindName CKinds[] = {
    {TScaleSim::TKind::CasSw2, "cas-sw2"}, {TScaleSim::TKind::CasSw5, "cas-sw5"},
    {TScaleSim::TKind::CasType6, "cas-type6"}, {TScaleSim::TKind::CasPr2, "cas-pr2"},
    {TScaleSim::TKind::Vagar, "vagar"},   {TScaleSim::TKind::IcsNt, "ics-nt"},
    {TScaleSim::TKind::PromPrylad, "vta60"}, {TScaleSim::TKind::Digi, "digi"},
    {TScaleSim::TKind::WiFi, "wifi"},
};

// Digit AIndex (0 = least significant) of AValue as ASCII.
char DigitOf(std::int64_t AValue, int AIndex) {
  // For example, DigitOf(1234, 2) divides twice to 12 and gives '2'; an index beyond the number's
  // digits gives '0'.
  for (int i = 0; i < AIndex; ++i) AValue /= 10;
  return static_cast<char>('0' + AValue % 10);
}

TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

}  // namespace

const char* TScaleSim::KindName(TKind AKind) {
  for (const auto& k : CKinds)
    if (k.Kind == AKind) return k.Name;
  return "?";
}

std::optional<TScaleSim::TKind> TScaleSim::KindByName(const std::string& AName) {
  for (const auto& k : CKinds)
    if (AName == k.Name) return k.Kind;
  return std::nullopt;
}

std::optional<TScaleSim::TFault> TScaleSim::FaultByName(const std::string& AName) {
  if (AName == "none") return TFault::None;
  if (AName == "silence") return TFault::Silence;
  if (AName == "garbage") return TFault::Garbage;
  if (AName == "broken") return TFault::Broken;
  if (AName == "pounds") return TFault::Pounds;
  if (AName == "chatter") return TFault::Chatter;
  return std::nullopt;
}

// Take never counts chatter down, so a nonzero chatter count keeps any kind streaming.
bool TScaleSim::Streams() const {
  std::lock_guard g(FLock);
  if (FFault == TFault::Chatter && FFaultCount != 0) return true;
  return FKind == TKind::CasSw2 || FKind == TKind::CasSw5 || FKind == TKind::Digi;
}

void TScaleSim::SetWeight(double AKg) {
  std::lock_guard g(FLock);
  FKg = AKg;
}

void TScaleSim::SetSettling(int AReadings) {
  std::lock_guard g(FLock);
  FSettling = AReadings;
}

void TScaleSim::SetFault(TFault AFault, int ACount) {
  std::lock_guard g(FLock);
  FFault = AFault;
  FFaultCount = ACount;
}

int TScaleSim::Requests() const {
  std::lock_guard g(FLock);
  return FRequests;
}

std::optional<std::chrono::steady_clock::time_point> TScaleSim::FirstStableAt() const {
  std::lock_guard g(FLock);
  return FFirstStable;
}

TScaleSim::TReading TScaleSim::Take() {
  // Faults other than chatter win over settling and use up one count each, and a negative count
  // never runs out. The time of the first stable reading is stored only once.
  TReading r{FKg, true, TFault::None};
  if (FFaultCount != 0 && FFault != TFault::Chatter) {
    r.Fault = FFault;
    if (FFaultCount > 0) --FFaultCount;
    return r;
  }
  if (FSettling > 0) {
    // the load still swings: a few grams more each reading back
    r.Stable = false;
    // With FSettling at 3 and 1.234 kg, readings are 1.255, 1.248 and 1.241, then 1.234 stable.
    // The wifi kind reports 0 while settling.
    r.Kg = FKind == TKind::WiFi ? 0 : FKg + 0.007 * FSettling;
    --FSettling;
    return r;
  }
  if (!FFirstStable) FFirstStable = std::chrono::steady_clock::now();
  return r;
}

TBytes TScaleSim::NextReading() {
  std::lock_guard g(FLock);
  return Frame(Take());
}

TBytes TScaleSim::Frame(const TReading& R) const {
  // Silence renders as no bytes, so callers send nothing; garbage renders as the noise block for
  // every kind.
  if (R.Fault == TFault::Silence) return {};
  if (R.Fault == TFault::Garbage) return CNoise;
  const bool broken = R.Fault == TFault::Broken;
  const char sign = R.Kg < 0 ? '-' : ' ';
  const double kg = std::fabs(R.Kg);
  switch (FKind) {
    case TKind::CasSw2: {
      // S, sign, one kilogram digit, four decimals
      const auto n = static_cast<std::int64_t>(std::llround(kg * 10000));
      std::string t = "S";
      t += sign;
      t += DigitOf(n, 4);
      t += '.';
      for (int i = 3; i >= 0; --i) t += DigitOf(n, i);
      // The pounds fault changes only the unit text, and broken ends the line with two CRs instead
      // of CR LF.
      t += R.Fault == TFault::Pounds ? "lb" : "kg";
      t += broken ? "\r\r" : "\r\n";
      return Bytes(t);
    }
    case TKind::CasSw5: {
      // 1.234 kg gives "S  1.234kg\r\n".
      const auto n = static_cast<std::int64_t>(std::llround(kg * 1000));
      std::string t = "S ";
      t += sign;
      t += DigitOf(n, 3);
      t += '.';
      for (int i = 2; i >= 0; --i) t += DigitOf(n, i);
      t += R.Fault == TFault::Pounds ? "lb" : "kg";
      t += broken ? "\r\r" : "\r\n";
      return Bytes(t);
    }
    case TKind::CasType6:
    case TKind::CasPr2: {
      const auto n = static_cast<std::int64_t>(std::llround(kg * 1000));
      // S means stable and U settling. 1.234 kg renders as SOH, STX, 'S', sign, space, "1.234kg ",
      // ETX and EOT.
      TBytes f{SOH, STX, static_cast<std::uint8_t>(R.Stable ? 'S' : 'U'), static_cast<std::uint8_t>(sign)};
      f.push_back(n >= 10000 ? static_cast<std::uint8_t>(DigitOf(n, 4)) : ' ');  // no leading zero
      f.push_back(static_cast<std::uint8_t>(DigitOf(n, 3)));
      f.push_back('.');
      for (int i = 2; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(DigitOf(n, i)));
      // A broken frame repeats ETX where EOT belongs.
      f.insert(f.end(), {'k', 'g', ' ', ETX, broken ? ETX : EOT});
      return f;
    }
    case TKind::Vagar:
    case TKind::IcsNt:
    case TKind::PromPrylad: {
      // grams, least significant digit first; the twelve digits after them
      // (price and sum on the scale's display) stay zero here
      const auto grams = static_cast<std::int64_t>(std::llround(std::max(R.Kg, 0.0) * 1000));
      const bool raw = FKind == TKind::PromPrylad;
      TBytes f(18, raw ? 0 : '0');
      for (int i = 0; i < 6; ++i) f[static_cast<size_t>(i)] = static_cast<std::uint8_t>(DigitOf(grams, i) - (raw ? '0' : 0));
      // Broken replaces the fourth digit with a byte outside that kind's digit range.
      if (broken) f[3] = raw ? 0x0A : '/';
      return f;
    }
    case TKind::Digi: {
      // "B" and "C" say the weight stands; "A" that it moves
      const auto n = static_cast<std::int64_t>(std::llround(kg * 1000));
      // 1.234 kg stable gives "@B\r001.234\r\n"; broken uses a comma as the decimal mark.
      std::string t = "@";
      t += R.Stable ? 'B' : 'A';
      t += '\r';
      for (int i = 5; i >= 3; --i) t += DigitOf(n, i);
      t += broken ? ',' : '.';
      for (int i = 2; i >= 0; --i) t += DigitOf(n, i);
      t += "\r\n";
      return Bytes(t);
    }
    case TKind::WiFi: {
      const auto n = static_cast<std::int64_t>(std::llround(kg * 1000));
      // The text has unpadded whole kilograms and three decimals, such as "1.234" or "-0.500";
      // broken sends a fixed text that is not a number.
      std::string t = R.Kg < 0 ? "-" : "";
      t += std::to_string(n / 1000) + ".";
      for (int i = 2; i >= 0; --i) t += DigitOf(n, i);
      return Bytes(broken ? "1.2.3" : t);
    }
  }
  return {};
}

bool TScaleSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  // The lock is held while replies are written.
  std::lock_guard g(FLock);
  switch (FKind) {
    case TKind::Vagar:
    case TKind::IcsNt:
    case TKind::PromPrylad: {
      // every 00 00 03 asks for one reading; a request split over chunks still counts
      TBytes& pending = FInput;
      // FInput carries partial requests over between chunks.
      pending.insert(pending.end(), AData.begin(), AData.end());
      for (;;) {
        const auto it = std::search(pending.begin(), pending.end(), CAsk.begin(), CAsk.end());
        if (it == pending.end()) break;
        pending.erase(pending.begin(), it + static_cast<std::ptrdiff_t>(CAsk.size()));
        ++FRequests;
        const TBytes f = Frame(Take());
        if (!f.empty()) AWrite(f);
      }
      // Keeping the last two bytes is enough to finish a split request; 00 00 at the end of one
      // chunk and 03 at the start of the next still match.
      if (pending.size() > 2) pending.erase(pending.begin(), pending.end() - 2);
      return true;
    }
    case TKind::CasType6:
    case TKind::CasPr2:
      for (const std::uint8_t b : AData) {
        // ENQ is a request only for PR-2. A silence fault answers nothing, garbage answers NAK,
        // and otherwise it answers ACK; FAcked records whether the next DC1 may be answered.
        if (b == ENQ && FKind == TKind::CasPr2) {
          ++FRequests;
          const bool silent = FFaultCount != 0 && FFault == TFault::Silence;
          const bool noisy = FFaultCount != 0 && FFault == TFault::Garbage;
          if ((silent || noisy) && FFaultCount > 0) --FFaultCount;
          if (noisy) AWrite(TBytes{0x15});  // NAK: the scale is busy
          else if (!silent) AWrite(TBytes{ACK});
          FAcked = !silent && !noisy;
        } else if (b == DC1) {
          // Type 6 answers every DC1 directly. For PR-2, each answered DC1 clears FAcked, so a new
          // ENQ must come first.
          if (FKind == TKind::CasType6) ++FRequests;
          else if (!FAcked) continue;  // PR-2 takes DC1 only after its ACK
          FAcked = false;
          // For PR-2, silence and garbage faults are spent on ENQ and block the DC1, so Take here
          // sees only the other faults.
          const TBytes f = Frame(Take());
          if (!f.empty()) AWrite(f);
        }
      }
      return true;
    default:
      return true;  // the streaming scales hear nothing
  }
}

THttpResponse TScaleSim::Answer(const THttpRequest& ARequest) {
  // Every HTTP request is counted, even one answered 404. Silence becomes a response fault,
  // garbage the body "ERR", and everything else the wifi text from Frame.
  std::lock_guard g(FLock);
  ++FRequests;
  if (ARequest.Method != "GET" || ARequest.Target != "/") return THttpResponse{404, "Not found", "text/plain"};
  const TReading r = Take();
  THttpResponse res;
  res.ContentType = "text/plain";
  if (r.Fault == TFault::Silence) {
    res.Fault = THttpResponse::TFault::Silence;
    return res;
  }
  if (r.Fault == TFault::Garbage) {
    res.Body = "ERR";
    return res;
  }
  const TBytes f = Frame(r);
  res.Body.assign(f.begin(), f.end());
  return res;
}

// ---------------------------------------------------------------- TScaleStreamer

TScaleStreamer::TScaleStreamer(TScaleSim& AScale, TPtyServer& APty, int APeriodMs)
    : FScale(AScale), FPty(APty), FPeriodMs(std::max(APeriodMs, 1)) {
  // The thread starts here and stops through FStop and the join in the destructor, so the scale
  // and pty must outlive the streamer. A period below 1 ms is raised to 1.
  FThread = std::thread([this] {
    DeviceThreadStarts();
    Run();
  });
}

TScaleStreamer::~TScaleStreamer() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

void TScaleStreamer::Run() {
  while (!FStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(FPeriodMs));
    // A program holding the line (as the hub does) has set it exclusive.
    // While none does the scale's readings fall on a closed port: they are
    // gone, and so is what the last program left unread.
    int held = 0;
    // TIOCGEXCL reports whether the line is set exclusive; a failed call counts as not held.
    if (ioctl(FPty.PeerFd(), TIOCGEXCL, &held) != 0) held = 0;
    if (!held) {
      tcflush(FPty.PeerFd(), TCIFLUSH);
      continue;
    }
    // Kinds that answer requests stream nothing unless a chatter fault is active.
    if (!FScale.Streams()) continue;
    const TBytes f = FScale.NextReading();
    if (!f.empty()) FPty.Push(f);
  }
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

int RunScale(const TSimArgs& A) {
  // The first word names the kind; an unknown kind or fault throws.
  const std::string kind = A.Word();
  const auto k = TScaleSim::KindByName(kind);
  if (!k) throw std::runtime_error("unknown scale \"" + kind + "\"");
  TScaleSim scale(*k, std::stod(A.Get("--kg", "1.234")));
  scale.SetSettling(std::stoi(A.Get("--settle", "0")));
  const std::string fault = A.Get("--fault", "none");
  const auto f = TScaleSim::FaultByName(fault);
  if (!f) throw std::runtime_error("unknown fault \"" + fault + "\"");
  // The fault count defaults to -1, which never runs out.
  scale.SetFault(*f, std::stoi(A.Get("--faults", "-1")));
  // The wifi kind serves HTTP on the given port, with no pseudo-terminal or streamer.
  if (*k == TScaleSim::TKind::WiFi) {
    THttpServer srv([&](const THttpRequest& r) { return scale.Answer(r); }, A.Port());
    Serve("http://127.0.0.1:" + std::to_string(srv.Port()));
    return 0;
  }
  TPtyServer srv(scale, Echo());
  // The streamer is declared after the server, so it is destroyed first and its thread stops
  // before the pty goes away.
  TScaleStreamer streamer(scale, srv, std::stoi(A.Get("--period", "100")));
  Serve("port " + srv.PeerPath());
  return 0;
}

}  // namespace

const TSimMode CScaleMode{"scale",
    "KIND [--kg W] [--settle N] [--fault silence|garbage|broken|pounds|chatter] [--faults N] [--period MS] [--port N]\n"
     "                  a scale: KIND cas-sw2, cas-sw5, cas-type6, cas-pr2, vagar, ics-nt, vta60, digi (pseudo-terminal)\n"
     "                  or wifi (HTTP on loopback)",
    RunScale};

}  // namespace tavrix::sim
