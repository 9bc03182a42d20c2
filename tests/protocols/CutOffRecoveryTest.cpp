// A fiscal task whose program ended on the way (killed mid-receipt) leaves
// the register as it was then. Asked later (a replay of that packet, or the
// next task on the register), the driver asks the register: a receipt still
// open is annulled and the cut-off task is answered as nothing sold; none
// open is "outcome unknown" (437), never a success. Each register's
// simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "storage/Catalog.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

constexpr const char* CStarted = "20261213101500123";

// One register on a line of its own, and what the test needs to see of it.
struct TRig {
  virtual ~TRig() = default;
  virtual void OpenReceipt() = 0;
  virtual bool ReceiptOpen() const = 0;
  virtual int Annuls() const = 0;     // annul commands the register received
  virtual int Completed() const = 0;  // sales it completed
  virtual std::unique_ptr<TDevProt> Driver(TBox&, const TIncomeTavTask&, TADevInfo&, TAsyncExecutorFinish&) = 0;
  virtual TFisTavTask Sale() const = 0;
  // The register refuses its first status query; answers nothing at all
  // (one register is enough: the rule is the base's, and it waits out the
  // line's time-outs; false: not this one).
  virtual void RefuseFirstStatus() = 0;
  virtual bool Silence() { return false; }
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

template <class TSim, class TDriver>
struct TRigOf : TRig {
  TRigOf() { Pty = std::make_unique<sim::TPtyServer>(Sim, Recorder); }
  ~TRigOf() override { Pty.reset(); }
  std::unique_ptr<TDevProt> Driver(TBox& ABox, const TIncomeTavTask& AInc, TADevInfo& ADev,
                                   TAsyncExecutorFinish& AFinish) override {
    return std::make_unique<TDriver>(ABox, AInc, ADev, AFinish);
  }
  TFisTavTask SaleAs(const char* ACasher, const char* APwd) const {
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Casher = ACasher;
    t.CPwd = APwd;
    t.Receipt.Rows.push_back(TFisReceiptRow{1, "Bread", 2, 12.5, 0, 1, ""});
    t.Receipt.Pays.push_back(TFisPayRow{paycode::Cash, 25});
    t.Receipt.Sum = 25;
    return t;
  }
  TSim Sim;
};

struct TExcellioRig : TRigOf<sim::TExcellioPrinterSim, TProtExcellio> {
  void OpenReceipt() override { Sim.OpenReceipt(); }
  bool ReceiptOpen() const override { return Sim.ReceiptOpen(); }
  int Annuls() const override { return Count(57); }
  int Completed() const override { return Count(56); }
  TFisTavTask Sale() const override { return SaleAs("Ivan", "7777"); }
  void RefuseFirstStatus() override { Sim.FailOn(90, {sim::TExcellioPrinterSim::CSyntaxError}); }
  int Count(std::uint8_t ACode) const {
    const auto c = Sim.Codes();
    return static_cast<int>(std::count(c.begin(), c.end(), ACode));
  }
};

struct TICSRig : TRigOf<sim::TICSPrinterSim, TProtICS> {
  void OpenReceipt() override { Sim.OpenReceipt(); }
  bool ReceiptOpen() const override { return Sim.IsReceiptOpen(); }
  int Annuls() const override { return Count(true); }
  int Completed() const override { return Count(false); }
  TFisTavTask Sale() const override { return SaleAs("Ivan", "1"); }
  void RefuseFirstStatus() override { Sim.FailOn(0, 1); }
  bool Silence() override { return Sim.Fault(sim::TICSPrinterSim::TFault::Silence), true; }
  int Count(bool ACancelled) const {
    int n = 0;
    for (const auto& r : Sim.Receipts()) n += r.Cancelled == ACancelled;
    return n;
  }
};

struct TUnisRig : TRigOf<sim::TUnisPrinterSim, TProtUnisFP> {
  void OpenReceipt() override { Sim.OpenReceipt(); }
  bool ReceiptOpen() const override { return Sim.ReceiptOpen(); }
  int Annuls() const override {
    const auto c = Sim.Cmds();
    return static_cast<int>(std::count(c.begin(), c.end(), "O4"));
  }
  int Completed() const override { return Sim.CompletedReceipts(); }
  TFisTavTask Sale() const override { return SaleAs("1", "1234"); }
  void RefuseFirstStatus() override { Sim.FailOn("GS", sim::TUnisPrinterSim::kNAC1, 1); }
};

struct TKind {
  friend void PrintTo(const TKind& AKind, std::ostream* AOut) { *AOut << AKind.Name; }
  const char* Name;
  std::function<std::unique_ptr<TRig>()> Make;
};

const TKind CKinds[] = {
    {"Excellio", [] { return std::unique_ptr<TRig>(new TExcellioRig); }},
    {"ICS", [] { return std::unique_ptr<TRig>(new TICSRig); }},
    {"Unis", [] { return std::unique_ptr<TRig>(new TUnisRig); }},
};

class CutOffRecoveryTest : public test::DriverTest, public ::testing::WithParamInterface<TKind> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Rig = GetParam().Make();
    Dev = Device(catalog::IntfCOM, Rig->Pty->PeerPath());
  }
  void TearDown() override {
    Dev.reset();
    Rig.reset();
    DriverTest::TearDown();
  }
  // The replay's way: the driver asks the register as a task of its own.
  void Recover() {
    Finish = test::TRecordingFinish{};
    auto drv = Rig->Driver(*Box, Task(), *Dev, Finish);
    try {
      drv->TaskRecover({"old-1", CStarted, "", "FIS_Receipt"});
    } catch (const EIntException& e) {
      Finish.onAsyncFinishError(e);
    }
    ASSERT_EQ(Finish.Calls, 1);
    EXPECT_FALSE(drv->IsConnectionOpen());
  }

  std::unique_ptr<TRig> Rig;
  std::unique_ptr<TADevInfo> Dev;
};

TEST_P(CutOffRecoveryTest, ReplayAsksTheRegister) {
  struct TCase {
    const char* Name;
    bool LeftOpen;
    int Code;
    const char* Says;
    int Annuls;
  };
  const TCase cases[] = {
      {"receipt left open", true, 430, "has been annulled on the register: nothing was sold", 1},
      {"no receipt open", false, 437, "the register holds no receipt open from it", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.LeftOpen) Rig->OpenReceipt();
    const int annuls = Rig->Annuls(), completed = Rig->Completed();
    Recover();
    ASSERT_TRUE(Finish.Error) << "never a success: the register cannot prove the document done";
    EXPECT_EQ(Finish.Error->Code(), c.Code) << Finish.ErrorText();
    EXPECT_NE(Finish.ErrorText().find(c.Says), std::string::npos) << Finish.ErrorText();
    EXPECT_NE(Finish.ErrorText().find(CStarted), std::string::npos) << "the answer names the cut-off task";
    EXPECT_EQ(Rig->Annuls() - annuls, c.Annuls);
    EXPECT_FALSE(Rig->ReceiptOpen());
    EXPECT_EQ(Rig->Completed(), completed);
  }
}

// The first status after a cut-off task may be spoilt by what the ended
// program left on the line: it is asked once more. A register that cannot be
// asked at all leaves the cut-off task's outcome unknown (437), whatever
// the line's own error was.
TEST_P(CutOffRecoveryTest, AFailedAskingIsAskedAgainOnceThenUnknown) {
  Rig->OpenReceipt();
  Rig->RefuseFirstStatus();
  Recover();
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->Code(), 430) << Finish.ErrorText();
  EXPECT_NE(Finish.ErrorText().find("nothing was sold"), std::string::npos) << Finish.ErrorText();
  EXPECT_FALSE(Rig->ReceiptOpen());

  Rig->OpenReceipt();
  if (!Rig->Silence()) return;
  Recover();
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->Code(), 437) << Finish.ErrorText();
  EXPECT_NE(Finish.ErrorText().find("could not be asked"), std::string::npos) << Finish.ErrorText();
  EXPECT_TRUE(Rig->ReceiptOpen());
}

// The next task on the register: a receipt the cut-off task left open is
// annulled first and that task is answered, then the new sale goes through.
// Nothing is annulled when the register holds nothing open.
TEST_P(CutOffRecoveryTest, NextSaleAnnulsTheLeftoverFirst) {
  for (const bool leftOpen : {true, false}) {
    SCOPED_TRACE(leftOpen ? "left open" : "nothing open");
    if (leftOpen) Rig->OpenReceipt();
    const int annuls = Rig->Annuls(), completed = Rig->Completed();
    Finish = test::TRecordingFinish{};
    std::vector<std::pair<std::string, int>> settled;
    {
      auto drv = Rig->Driver(*Box, Task(), *Dev, Finish);
      drv->SetCutOff({{"old-1", CStarted, "", "FIS_Receipt"}}, [&](const TDevProt::TCutOffTask& ATask,
                                                   const TDevProt::TCutOffOutcome& AOutcome) {
        settled.emplace_back(ATask.Ident, AOutcome.Error ? AOutcome.Error->Code() : 0);
        EXPECT_EQ(Finish.Calls, 0) << "settled before the new task's answer";
      });
      drv->TaskFIS_Start(Rig->Sale());
    }
    ASSERT_EQ(Finish.Calls, 1);
    EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].first, "old-1");
    EXPECT_EQ(settled[0].second, leftOpen ? 430 : 437);
    EXPECT_EQ(Rig->Annuls() - annuls, leftOpen ? 1 : 0);
    EXPECT_EQ(Rig->Completed() - completed, 1);
    EXPECT_FALSE(Rig->ReceiptOpen());
  }
}

// A receipt open without a cut-off task of the hub behind it is the
// cashier's: it is never annulled; the sale stops at it as before.
TEST_P(CutOffRecoveryTest, WithoutACutOffTaskAnOpenReceiptIsLeftAlone) {
  Rig->OpenReceipt();
  const int annuls = Rig->Annuls();
  Finish = test::TRecordingFinish{};
  {
    auto drv = Rig->Driver(*Box, Task(), *Dev, Finish);
    drv->TaskFIS_Start(Rig->Sale());
  }
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->Code(), 430);
  EXPECT_EQ(Rig->Annuls(), annuls);
  EXPECT_TRUE(Rig->ReceiptOpen());
}

INSTANTIATE_TEST_SUITE_P(SerialRegisters, CutOffRecoveryTest, ::testing::ValuesIn(CKinds),
                         [](const ::testing::TestParamInfo<TKind>& AInfo) { return std::string(AInfo.param.Name); });

// The Maria register has no status query: it cannot be asked, nothing is
// sent, and the answer says so.
class MariaCutOffTest : public test::DriverTest {};

TEST_F(MariaCutOffTest, CannotBeAskedSendsNothing) {
  sim::TMariaRegisterSim register_;
  sim::TRecorder recorder;
  auto pty = std::make_unique<sim::TPtyServer>(register_, recorder);
  auto dev = Device(catalog::IntfCOM, pty->PeerPath());
  TProtMaria drv(*Box, Task(), *dev, Finish);
  EXPECT_EQ(test::ErrorOf([&] { drv.TaskRecover({"old-1", CStarted, "", "FIS_Receipt"}); }).substr(0, 4), "437:");
  EXPECT_FALSE(drv.IsConnectionOpen());
  EXPECT_TRUE(register_.Commands().empty());
}

}  // namespace
}  // namespace tavrix
