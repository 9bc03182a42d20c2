// Scales as the hub meets them: a weight on the platform, a load that still
// swings before it settles, and the faults of real scales (silence, line
// noise, frames cut or bent, a scale set to pounds, a scale that chatters
// when it should wait to be asked). Serial scales answer on a
// pseudo-terminal; the ones that send without being asked get a
// TScaleStreamer; the Wi-Fi scale answers HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TScaleSim : public TStreamDevice {
 public:
  enum class TKind : std::uint8_t {
    CasSw2,      // "S" + " 1.2345kg" + CR LF, sent all the time
    CasSw5,      // "S" + "  1.234kg" + CR LF (SW-5, SW-10), sent all the time
    CasType6,    // DC1 asks; SOH STX S|U sign tens units . d d d k g blank ETX EOT
    CasPr2,      // ENQ is answered ACK, then DC1 as type 6
    Vagar,       // 00 00 03 asks; 18 ASCII digits, grams least significant first
    IcsNt,       // as VAGAR (its line is 4800 8N2)
    PromPrylad,  // as VAGAR with raw digit values 0..9 (4800 8N2)
    Digi,        // "@" + status CR hhh.ddd CR LF, sent all the time
    WiFi         // HTTP GET / answers the kilograms as text
  };
  enum class TFault : std::uint8_t {
    None,
    Silence,   // says nothing at all
    Garbage,   // line noise instead of readings
    Broken,    // frames with a wrong end or a bent field
    Pounds,    // CAS SW set to pounds: "lb" in place of "kg"
    Chatter    // a scale that should be asked sends its reading all the time
  };

  explicit TScaleSim(TKind AKind, double AKg = 0) : FKind(AKind), FKg(AKg) {}

  // "cas-sw2", "cas-sw5", "cas-type6", "cas-pr2", "vagar", "ics-nt", "vta60", "digi", "wifi".
  static const char* KindName(TKind AKind);
  static std::optional<TKind> KindByName(const std::string& AName);
  static std::optional<TFault> FaultByName(const std::string& AName);

  TKind Kind() const { return FKind; }
  // The scale sends readings without being asked (SW, DIGI; any kind chattering).
  bool Streams() const;

  void SetWeight(double AKg);
  // The next AReadings readings are taken while the load still swings:
  // unstable (where the frame can say so) and some grams off.
  void SetSettling(int AReadings);
  // The fault for the next ACount readings (or answers), then normal ones;
  // -1: for good.
  void SetFault(TFault AFault, int ACount = -1);

  // The bytes of the scale's next reading (empty while silent).
  TBytes NextReading();
  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;
  // The Wi-Fi scale's answer to one request.
  THttpResponse Answer(const THttpRequest& ARequest);

  // Requests (and PR-2 ENQs) received so far.
  int Requests() const;
  // When the first stable reading was handed out, if yet.
  std::optional<std::chrono::steady_clock::time_point> FirstStableAt() const;

 private:
  struct TReading {
    double Kg;
    bool Stable;
    TFault Fault;
  };
  TReading Take();  // under FLock
  TBytes Frame(const TReading& R) const;

  const TKind FKind;
  mutable std::mutex FLock;
  double FKg;
  int FSettling = 0;
  TFault FFault = TFault::None;
  int FFaultCount = 0;
  int FRequests = 0;
  bool FAcked = false;  // PR-2: ENQ answered, DC1 expected
  TBytes FInput;        // a request not yet complete
  std::optional<std::chrono::steady_clock::time_point> FFirstStable;
};

// Sends a streaming scale's readings on its pseudo-terminal every APeriodMs
// while a program holds the line exclusively (as the hub does); until then
// they fall on a closed port and are gone, as is what the last program left
// unread.
class TScaleStreamer {
 public:
  TScaleStreamer(TScaleSim& AScale, TPtyServer& APty, int APeriodMs = 100);
  ~TScaleStreamer();
  TScaleStreamer(const TScaleStreamer&) = delete;
  TScaleStreamer& operator=(const TScaleStreamer&) = delete;

 private:
  void Run();
  TScaleSim& FScale;
  TPtyServer& FPty;
  const int FPeriodMs;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A simulated serial scale on a pseudo-terminal of its own, streaming when
// its kind does (a reading every APeriodMs).
struct TScaleOnPty {
  TScaleOnPty(TScaleSim::TKind AKind, double AKg, int APeriodMs = 25) : Scale(AKind, AKg), Pty(Scale, Recorder) {
    Stream = std::make_unique<TScaleStreamer>(Scale, Pty, APeriodMs);
  }
  ~TScaleOnPty() { Stream.reset(); }
  TScaleSim Scale;
  TRecorder Recorder;
  TPtyServer Pty;
  std::unique_ptr<TScaleStreamer> Stream;
};

}  // namespace tavrix::sim
