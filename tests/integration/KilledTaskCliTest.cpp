// A task killed while the device is in the middle of its answer: the rest of
// the answer lands on the line after the program is gone, and the next tasks
// on the same device work all the same. The real tavrix program against
// every serial fiscal device's simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {


// A serial fiscal device of one kind: its simulator, how to make it answer
// slowly (busy answers 300 ms apart before each answer, about a second in
// all) and the byte a request starts with.
struct TSerialFiscal {
  const char* Name;
  test::TCatalogDevice Model;
  const char* Casher;
  const char* Pwd;
  std::function<std::unique_ptr<sim::TStreamDevice>()> Make;
  std::function<void(sim::TStreamDevice&, bool)> Slow;
  std::uint8_t RequestStart;
};

template <class TSim>
TSim& As(sim::TStreamDevice& D) {
  return static_cast<TSim&>(D);
}

const TSerialFiscal CDevices[] = {
    {"Maria", test::CMaria, "Ірина Т.", "1234", [] { return std::make_unique<sim::TMariaRegisterSim>(); },
     [](sim::TStreamDevice& D, bool A) { As<sim::TMariaRegisterSim>(D).Busy(A ? 4 : 0, 300); },
     0xFD},
    {"Excellio", test::CExcellio, "Ірина Т.", "s3cr3t", [] { return std::make_unique<sim::TExcellioPrinterSim>(); },
     [](sim::TStreamDevice& D, bool A) { As<sim::TExcellioPrinterSim>(D).Busy(A ? 4 : 0, 300); },
     0x01},
    {"ICS", test::CICS, "Ірина", "4660", [] { return std::make_unique<sim::TICSPrinterSim>(); },
     [](sim::TStreamDevice& D, bool A) { As<sim::TICSPrinterSim>(D).Busy(A ? 4 : 0, 300); },
     0x10},
    {"Unis", test::CUnis, "2", "4321", [] { return std::make_unique<sim::TUnisPrinterSim>(); },
     [](sim::TStreamDevice& D, bool A) { As<sim::TUnisPrinterSim>(D).Busy("GS", A ? 4 : 0, 300); },
     0x1B},
};

using KilledTaskCliTest = test::TavrixProcessTest;

std::string XReport(const std::string& ADevice, const TSerialFiscal& AKind) {
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":2,"dt":"","sign":"","type":1,"fiscal":{"casher":")" + AKind.Casher +
                             R"(","cpwd":")" + AKind.Pwd + R"(","task":10}})");
}

TEST_F(KilledTaskCliTest, NextTasksWorkAfterOneKilledMidAnswer) {
  for (const TSerialFiscal& kind : CDevices) {
    SCOPED_TRACE(kind.Name);
    auto device = kind.Make();
    sim::TRecorder recorder;
    sim::TPtyServer pty(*device, recorder);
    const std::string code = std::string("K") + kind.Name;
    {
      TBox box(true);
      test::SaveCatalogDevice(box.DBS(), kind.Model, catalog::IntfCOM, code, pty.PeerPath());
    }
    kind.Slow(*device, true);
    std::ofstream(InFile(), std::ios::binary) << XReport(code, kind);
    const pid_t pid = Start({InFile(), OutFile()});
    ASSERT_GT(pid, 0);
    // the first request reached the device: its answer is on its way
    ASSERT_TRUE(recorder.WaitFor(
        [&](const sim::TBytes& B) { return std::find(B.begin(), B.end(), kind.RequestStart) != B.end(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    kill(pid, SIGKILL);
    WaitStatus(pid);
    // the device ends its answer to nobody (the busy answers take 1.2 s)
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kind.Slow(*device, false);
    for (int i = 0; i < 2; ++i) {
      const TOutcome o = Task(XReport(code, kind));
      EXPECT_EQ(o.Answer.Res, 0) << i << ": " << o.Answer.ErrorTxt;
    }
  }
}

}  // namespace
}  // namespace tavrix
