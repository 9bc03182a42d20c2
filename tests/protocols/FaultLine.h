// A line of our own for driver tests: it refuses to open, drops, times out
// at once on its own clock, stalls or drips, and records what was written.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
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
    switch (FFault) {
      case TFault::DropOnRead: throw std::runtime_error("The device closed the line");
      case TFault::TimeOutAtOnce:  // the time passes on this line's own clock
        FSkipped += std::chrono::milliseconds(ATimeOutMs);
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
    if (FFault == TFault::TimeOutAtOnce) FSkipped += std::chrono::milliseconds(AMs);
    else TTransport::Sleep(AMs, AWake);
  }
  bool SetDTR(bool AOn) override {
    std::lock_guard g(FRec->Lock);
    FRec->DtrRaised = AOn;
    return true;
  }

 private:
  TFault FFault;
  std::shared_ptr<TLineRecord> FRec;
  std::deque<std::uint8_t> FReplies;
  TClock::duration FSkipped{};
};

}  // namespace tavrix::test
