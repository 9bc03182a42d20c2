// A line of our own for driver tests: it refuses to open, drops, times out
// at once on its own clock, stalls or drips, and records what was written.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Cancel.h"
#include "protocols/transport/Transport.h"

namespace tavrix::test {

enum class TFault { None, FailOpen, DropOnRead, TimeOutAtOnce, Stall, Drip };

// What the fault line saw; shared with the test after the driver freed it.
struct TLineRecord {
  std::mutex Lock;
  std::vector<TBytes> Writes;
  int Opens = 0, Closes = 0;
  int Reads = 0;  // a driver that spins shows as reads without end
  long long SkippedMs = 0;  // time passed on the line's own clock (TimeOutAtOnce)
  bool DtrRaised = false;
};

class TFaultTransport final : public TTransport {
 public:
  TFaultTransport(TFault AFault, std::shared_ptr<TLineRecord> ARec, std::deque<std::uint8_t> AReplies)
      : FFault(AFault), FRec(std::move(ARec)), FReplies(std::move(AReplies)) {}
  void Open() override {
    if (FFault == TFault::FailOpen) throw std::runtime_error("No such device");
    std::lock_guard g(FRec->Lock);
    ++FRec->Opens;
  }
  void Close() override {
    std::lock_guard g(FRec->Lock);
    ++FRec->Closes;
  }
  void Write(const std::uint8_t* AData, size_t ACount) override {
    std::lock_guard g(FRec->Lock);
    FRec->Writes.emplace_back(AData, AData + ACount);
  }
  size_t Read(std::uint8_t* ABuf, size_t AMax, int ATimeOutMs, bool AWake) override {
    {
      std::lock_guard g(FRec->Lock);
      ++FRec->Reads;
    }
    switch (FFault) {
      case TFault::DropOnRead: throw std::runtime_error("The device closed the line");
      case TFault::TimeOutAtOnce:  // the time passes on this line's own clock
        Skip(ATimeOutMs);
        return 0;
      case TFault::Stall:
        if (AWake) platform::SleepUnlessCancel(ATimeOutMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(ATimeOutMs));
        return 0;
      case TFault::Drip:  // one byte every 50 ms, never the end of a frame
        if (AWake ? platform::SleepUnlessCancel(std::min(ATimeOutMs, 50))
                  : (std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ATimeOutMs, 50))), false))
          return 0;
        ABuf[0] = 0x16;
        return ATimeOutMs >= 50 ? 1 : 0;
      default:
        break;
    }
    size_t n = 0;
    while (n < AMax && !FReplies.empty()) {
      ABuf[n++] = FReplies.front();
      FReplies.pop_front();
    }
    return n;
  }
  TClock::time_point Now() const override { return TClock::now() + FSkipped; }
  void Sleep(int AMs, bool AWake) override {
    if (FFault == TFault::TimeOutAtOnce) Skip(AMs);
    else TTransport::Sleep(AMs, AWake);
  }
  bool SetDTR(bool AOn) override {
    std::lock_guard g(FRec->Lock);
    FRec->DtrRaised = AOn;
    return true;
  }

 private:
  void Skip(int AMs) {
    FSkipped += std::chrono::milliseconds(AMs);
    std::lock_guard g(FRec->Lock);
    FRec->SkippedMs += AMs;
  }

  TFault FFault;
  std::shared_ptr<TLineRecord> FRec;
  std::deque<std::uint8_t> FReplies;
  TClock::duration FSkipped{};
};

// A real line (TCP, HTTP, WebSocket, serial) whose pauses pass on a clock of
// its own: a driver that polls every few seconds runs through its polls at
// once, while every byte and request still goes to the simulator.
class TOwnClockTransport final : public TTransport {
 public:
  explicit TOwnClockTransport(std::unique_ptr<TTransport> AReal) : FReal(std::move(AReal)) {}
  void Open() override { FReal->Open(); }
  void Close() override { FReal->Close(); }
  void Write(const std::uint8_t* AData, size_t ACount) override { FReal->Write(AData, ACount); }
  size_t Read(std::uint8_t* ABuf, size_t AMax, int ATimeOutMs, bool AWake) override {
    return FReal->Read(ABuf, AMax, ATimeOutMs, AWake);
  }
  TClock::time_point Now() const override { return TClock::now() + FSkipped; }
  void Sleep(int AMs, bool) override { FSkipped += std::chrono::milliseconds(AMs); }
  bool SetDTR(bool AOn) override { return FReal->SetDTR(AOn); }
  size_t DiscardInput() override { return FReal->DiscardInput(); }
  void SendMessage(const std::string& AText) override { FReal->SendMessage(AText); }
  std::string TakeMessage() override { return FReal->TakeMessage(); }
  std::string Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                      const THeaders& AHeaders, bool AStop) override {
    return FReal->Request(AMethod, AUrl, ABody, AHeaders, AStop);
  }
  THttpReply Perform(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                     const THeaders& AHeaders, const THttpOptions& AOptions, bool AStop) override {
    return FReal->Perform(AMethod, AUrl, ABody, AHeaders, AOptions, AStop);
  }

 private:
  std::unique_ptr<TTransport> FReal;
  TClock::duration FSkipped{};
};

// Every line the drivers open while one lives keeps its own clock.
class TOwnClockScope {
 public:
  TOwnClockScope()
      : FScope([](const TTransportParams& AParams) {
          return std::make_unique<TOwnClockTransport>(CreateSystemTransport(AParams));
        }) {}

 private:
  TTransportFactoryScope FScope;
};

}  // namespace tavrix::test
