// A serial register that never answers: every driver gives up after its own
// time-out with the time-out error, having sent its first request and read
// a bounded number of times. The time passes on the fault line's clock, so
// no test waits for it; tests/protocols/WaitCostTest.cpp shows that a real
// wait sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "DriverFixture.h"
#include "FaultLine.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"

namespace tavrix {
namespace {

using TRunFn = test::TFiscalRunFn;
using test::RunFiscalWith;

struct TSilentCase {
  const char* Driver;
  TRunFn Run;
  int Code;
  const char* Text;
  int TimeOutMs;  // the line's clock has moved on at least this far
  const char* Casher = "";  // none: nothing is sent for one
  const char* CPwd = "";
};

using SilentRegisterTest = test::DriverTest;

TEST_F(SilentRegisterTest, EveryDriverTimesOutOnTheLinesClock) {
  const TSilentCase cases[] = {
      {"Excellio", RunFiscalWith<TProtExcellio>(), 411, "Error receiving TimeOut: 1500 ms", 1500},
      {"ICS", RunFiscalWith<TProtICS>(), 411, "Error receiving TimeOut: 200 ms", 200},
      {"Unis", RunFiscalWith<TProtUnisFP>(), 411, "Error receiving TimeOut: 2850 ms", 2850, "1", "1"},
      // the register's wake-up is never answered
      {"Maria", RunFiscalWith<TProtMaria>(), 407,
       "Error init USB connection: Error init USB RS232 connection: \xD0\xA1onnection initialization failed(55\xD0\x9D)", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Driver);
    auto rec = std::make_shared<test::TLineRecord>();
    TTransportFactoryScope scope([&](const TTransportParams&) {
      return std::make_unique<test::TFaultTransport>(test::TFault::TimeOutAtOnce, rec, std::deque<std::uint8_t>{});
    });
    auto dev = Device(catalog::IntfCOM, "/dev/ttyFAKE0");
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    t.Casher = c.Casher;
    t.CPwd = c.CPwd;
    Finish = test::TRecordingFinish{};
    const auto t0 = std::chrono::steady_clock::now();
    c.Run(*Box, Task(), *dev, Finish, t);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(Finish.Error);
    EXPECT_EQ(Finish.Error->Code(), c.Code);
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    std::lock_guard g(rec->Lock);
    EXPECT_FALSE(rec->Writes.empty()) << "the first request went out";
    EXPECT_LT(rec->Reads, 1000) << "a bounded number of reads, not a loop";
    // the line's clock: real time and the time it skipped
    const auto lineMs = rec->SkippedMs + std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(lineMs + 1, c.TimeOutMs) << "no time-out fires early";
    EXPECT_EQ(rec->Opens, rec->Closes) << "the line is closed again";
    EXPECT_LT(took, std::chrono::seconds(10)) << "the time-out passes on the line's clock";
  }
}

}  // namespace
}  // namespace tavrix
