// A serial line that still holds bytes a device sent to an earlier task (one
// killed in the middle of an answer): every fiscal driver reads past them and
// its task succeeds, on a real pseudo-terminal against the device's
// simulator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DriverFixture.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

using sim::Hex;

using TRunFn = test::TFiscalRunFn;
using test::RunFiscalWith;

struct TStaleCase {
  const char* Driver;
  std::function<std::unique_ptr<sim::TStreamDevice>()> Device;
  TRunFn Run;
  const char* Casher;
  const char* CPwd;
};

template <class TSim>
std::function<std::unique_ptr<sim::TStreamDevice>()> Sim() {
  return [] { return std::make_unique<TSim>(); };
}

using StaleLineTest = test::DriverTest;

TEST_F(StaleLineTest, EveryDriverReadsPastWhatAnEarlierTaskLeft) {
  const TStaleCase cases[] = {
      {"Excellio", Sim<sim::TExcellioPrinterSim>(), RunFiscalWith<TProtExcellio>(), "Ivan", "7777"},
      {"ICS", Sim<sim::TICSPrinterSim>(), RunFiscalWith<TProtICS>(), "Ivan", "51966"},
      {"Unis", Sim<sim::TUnisPrinterSim>(), RunFiscalWith<TProtUnisFP>(), "1", "1234"},
      {"Maria", Sim<sim::TMariaRegisterSim>(), RunFiscalWith<TProtMaria>(), "Ivan", "1"},
  };
  // the tail of an answer: busy bytes, an acknowledgement, a frame's start
  // and end, its check bytes
  const TBytes stale = Hex("16 16 06 10 02 11 00 41 10 03 E1 51 15 05");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Driver);
    auto device = c.Device();
    sim::TRecorder recorder;
    sim::TPtyServer pty(*device, recorder);
    auto dev = Device(catalog::IntfCOM, pty.PeerPath());
    pty.Push(stale);
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    t.Casher = c.Casher;
    t.CPwd = c.CPwd;
    Finish = test::TRecordingFinish{};
    c.Run(*Box, Task(), *dev, Finish, t);
    EXPECT_EQ(Finish.ErrorText(), "<no error>");
    EXPECT_EQ(Finish.Calls, 1);
  }
  EXPECT_EQ(test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='Stale bytes discarded at open: 14'"), "4");
}

}  // namespace
}  // namespace tavrix
