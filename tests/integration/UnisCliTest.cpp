// Fiscal tasks end to end: the real tavrix program drives the simulated Unis
// printer on a pseudo-terminal (and once over TCP).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/SerialPort.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::Scalar;
using TPrinter = sim::TUnisPrinterSim;


// A signed fiscal packet; ABody holds the fields after "task".
std::string Fiscal(int ATask, const std::string& ABody = "", const std::string& ADevice = "FP1") {
  // ABody is pasted straight after the task number, so a non-empty body must begin with a comma.
  // The two closing braces end the fiscal object and the packet.
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":3,"dt":"","sign":"","type":1,"fiscal":{"casher":"2","cpwd":"4321","task":)" +
                             std::to_string(ATask) + ABody + "}}");
}

// Each test gets one simulated Unis printer on a pseudo-terminal, registered as FP1. The printer
// keeps every command across all tasks of a test, which is why checks record a count before each
// task.
class UnisCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    // The pseudo-terminal must exist before the device is saved, because its peer path is the
    // device's port.
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CUnis, catalog::IntfCOM, "FP1", Pty->PeerPath());
  }
  void TearDown() override {
    // Closes the pseudo-terminal before the base fixture's teardown runs.
    Pty.reset();
    TavrixProcessTest::TearDown();
  }
  // The commands of the last task after its state check and cashier.
  std::vector<std::string> TaskCmds(size_t ABefore) const {
    // Skips the ABefore commands of earlier tasks. The count is clamped, so an out-of-range value
    // yields an empty list and a failed check instead of an invalid iterator.
    const auto all = Printer.Cmds();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(ABefore, all.size())), all.end());
    EXPECT_GE(out.size(), 2u);
    if (out.size() >= 2) {
      EXPECT_EQ(out[0], "GS");
      EXPECT_EQ(out[1], "OB");
      out.erase(out.begin(), out.begin() + 2);
    }
    return out;
  }

  // Declared before Pty, which is built from them in SetUp and reset first in TearDown.
  TPrinter Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

TEST_F(UnisCliTest, ReportsCashCopyAndZeroReceipt) {
  struct Case {
    int Task;
    std::string Body;
    std::vector<std::string> Cmds;  // after GS and OB
    const char* LastData;
    const char* Info;
  };
  // Task 3 puts 12.34 in and task 4 takes 5 out, so the X report shows 7.34 in cash. The two
  // reports answer with an empty info; the other tasks answer with "{}".
  const Case cases[] = {
      {3, R"(,"cash":{"type":99,"sum":12.34})", {"O6"}, "00 D2 04 00 00 00", "{}"},
      {4, R"(,"cash":{"type":99,"sum":5})", {"O6"}, "80 F4 01 00 00 00", "{}"},
      {10, "", {"OC"}, "00 C6 51 01 00", ""},
      {20, "", {"OF"}, "", ""},  // a copy of the X report
      {0, "", {"O8", "O2", "GS"}, "", "{}"},
      {11, "", {"OC"}, "01 C6 51 01 00", ""},
  };
  for (const auto& c : cases) {
    // The count taken here lets TaskCmds see only this task's commands.
    const size_t before = Printer.Cmds().size();
    const TOutcome o = Task(Fiscal(c.Task, c.Body));
    EXPECT_EQ(o.Exit, 0) << c.Task << ": " << o.Raw;
    EXPECT_EQ(o.Answer.Res, 0) << c.Task << ": " << o.Answer.ErrorTxt;
    EXPECT_EQ(o.Answer.Info, c.Info) << c.Task;
    EXPECT_EQ(TaskCmds(before), c.Cmds) << c.Task;
    const auto reqs = Printer.Requests();
    // An empty LastData skips the data check. Otherwise, the newest request with the case's final
    // command is compared.
    if (*c.LastData) {
      const auto last = std::find_if(reqs.rbegin(), reqs.rend(), [&](const auto& r) { return r.Cmd == c.Cmds.back(); });
      ASSERT_NE(last, reqs.rend());
      EXPECT_EQ(last->Data, Hex(c.LastData)) << c.Task;
    }
  }
  const auto reqs = Printer.Requests();
  // cashier 2, password 4321, each time
  EXPECT_EQ(std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.Cmd == "OB"; })->Data,
            Hex("02 E1 10 00 00"));
  // the zero receipt: a sale paid with 0 in cash
  auto o2 = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.Cmd == "O2"; });
  ASSERT_NE(o2, reqs.end());
  EXPECT_EQ(o2->Data, Hex("00 00 00 00 00 00"));
  const auto docs = Printer.Documents();
  // Six tasks give five documents: cash in, cash out, X report, zero receipt and Z report. The
  // copy from task 20 adds none, so docs[2] is the X report.
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_EQ(docs[0], (std::vector<std::string>{"СЛУЖБОВЕ ВНЕСЕННЯ", "12.34"}));
  EXPECT_EQ(docs[2], (std::vector<std::string>{"X-ЗВІТ", "ГОТІВКА В КАСІ 7.34"}));
  EXPECT_EQ(docs[3].front(), "ФІСКАЛЬНИЙ ЧЕК");
  EXPECT_EQ(docs[4].front(), "Z-ЗВІТ");
  EXPECT_EQ(Printer.StateByte(), 0x00);  // the Z report closed the shift

  // the cancel of task 21 needs no cashier
  const size_t before = Printer.Cmds().size();
  const TOutcome o = Task(Fiscal(21));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  const auto cmds = Printer.Cmds();
  // Task 21 sends GS then O4 with no OB between them, so TaskCmds, which requires OB, is not used
  // here.
  EXPECT_EQ(std::vector<std::string>(cmds.begin() + static_cast<std::ptrdiff_t>(before), cmds.end()),
            (std::vector<std::string>{"GS", "O4"}));
  // neither password reaches the log
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%E1  10%' OR info LIKE '%C6  51%'"), "0");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%\"4321\"%'"), "0");  // quoted: a time in a line may hold the digits
}

// Goods programmed first, then sold by their code; discounts, a mark-up and
// two kinds of payment; a return with the packet's own codes.
TEST_F(UnisCliTest, SaleAndReturnWithSeveralRows) {
  // Printed amounts: bread 2 x 12.50 = 25.00 less 1.00; cheese 0.333 x 150 = 49.95 plus a 0.55
  // mark-up from the negative disc; water 24.00. The total is 98.50, and card 50 plus cash 60
  // leaves 11.50 change.
  const std::string receipt =
      R"(,"receipt":{"sum":100.5,"hdtxt":"Магазин","btmtxt":"Дякуємо","rows":[)"
      R"({"code":7,"name":"Хліб","cnt":2,"price":12.5,"disc":1,"taxgrp":1,"txt":"свіжий"},)"
      R"({"code":65535,"name":"Сир","cnt":0.333,"price":150,"disc":-0.55,"taxgrp":2},)"
      R"({"code":9,"name":"Вода","cnt":3,"price":8,"taxgrp":0}],)"
      R"("pays":[{"type":98,"sum":50},{"type":99,"sum":60}]})";
  TOutcome o = Task(Fiscal(1, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(o.Answer.Info, "{}");
  // Starting at 0 is right only because this is the test's first task.
  EXPECT_EQ(TaskCmds(0), (std::vector<std::string>{"O8", "O5", "30", "O1", "O3", "O5", "30", "O1", "O3", "30", "O1",
                                                   "O5", "O2", "O2", "GS"}));
  auto goods = Printer.Goods();
  ASSERT_EQ(goods.size(), 3u);  // a sale's codes come from the device: 1, 2, 3
  EXPECT_EQ(goods.at(1).Name, "Хліб");
  EXPECT_EQ(goods.at(1).Flags, 0x21);
  EXPECT_EQ(goods.at(2).Flags, 0x2A);  // tax group 2, weighed
  EXPECT_EQ(goods.at(3).Name, "Вода");
  EXPECT_EQ(Printer.Documents().back(),
            (std::vector<std::string>{"ФІСКАЛЬНИЙ ЧЕК", "Магазин", "Хліб 2 x 12.50 = 25.00", "ЗНИЖКА -1.00", "свіжий",
                                      "Сир 0.333 x 150.00 = 49.95", "НАДБАВКА +0.55", "Вода 3 x 8.00 = 24.00", "Дякуємо",
                                      "СУМА 98.50", "КАРТКА 50.00", "ГОТІВКА 60.00", "РЕШТА 11.50"}));
  // The drawer counts in hundredths: 60.00 of cash taken minus 11.50 change gives 4850.
  EXPECT_EQ(Printer.Drawer(), 6000 - 1150);

  const size_t before = Printer.Requests().size();
  o = Task(Fiscal(2, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  const auto r = Printer.Requests();
  // Offsets count from this task's first request; before and before+1 are its GS and OB.
  EXPECT_EQ(r[before + 2].Cmd, "O8");
  EXPECT_EQ(r[before + 2].Data, Hex("01"));
  // the packet's codes: 7 and 65535
  EXPECT_EQ(r[before + 5].Data, Hex("04 D0 07 00 00 07 00 00 00 E2 04 00 00"));
  EXPECT_EQ(r[before + 9].Data, Hex("04 4D 01 00 00 FF FF 00 00 98 3A 00 00"));
  EXPECT_EQ(r[before + 10].Data, Hex("00 37 00 00 00 00"));  // the mark-up
  // Unlike the sale, the return programs the goods under the packet's own codes.
  EXPECT_EQ(Printer.Goods().at(65535).Name, "Сир");
  EXPECT_EQ(Printer.Documents().back().front(), "ЧЕК ПОВЕРНЕННЯ");
  // The return takes the 48.50 back out, which leaves the drawer at 0.
  EXPECT_EQ(Printer.Drawer(), 0);
}

TEST_F(UnisCliTest, BusyThenReady) {
  // Both busy spells must pass without extra requests: only three are recorded, one for each
  // command.
  Printer.Busy("GS", 4);
  Printer.Busy("O6", 2);
  const TOutcome o = Task(Fiscal(3, R"(,"cash":{"type":0,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  // nothing was sent while the printer was busy
  const auto r = Printer.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Printer.Cmds(), (std::vector<std::string>{"GS", "OB", "O6"}));
  // A cash sum of 1 appears as 100 in the drawer's hundredths.
  EXPECT_EQ(Printer.Drawer(), 100);
}

// The copy of a long receipt comes in parts of 32 bytes, each asked for with
// a continuation request.
TEST_F(UnisCliTest, PartialAnswers) {
  // Five named rows make the receipt's copy long enough to need continuation requests.
  std::string rows;
  for (int i = 0; i < 5; ++i)
    rows += std::string(i ? "," : "") + R"({"name":"Article number )" + std::to_string(i) +
            R"(","cnt":1,"price":1,"taxgrp":0})";
  ASSERT_EQ(Task(Fiscal(1, R"(,"receipt":{"sum":5,"rows":[)" + rows + R"(],"pays":[{"type":99,"sum":5}]})")).Answer.Res, 0);
  const size_t before = Printer.Requests().size();
  const TOutcome o = Task(Fiscal(20));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  const auto r = Printer.Requests();
  std::vector<std::string> kinds;
  // Requests with Req 0x0C count as continuations. The task's first three requests must be GS, OB
  // and OF.
  for (size_t i = before; i < r.size(); ++i) kinds.push_back(r[i].Req == 0x0C ? "continue" : r[i].Cmd);
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3), (std::vector<std::string>{"GS", "OB", "OF"}));
  for (size_t i = 3; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], "continue") << i;
  // every continuation is the bare request
  for (size_t i = before + 3; i < r.size(); ++i) {
    EXPECT_TRUE(r[i].Cmd.empty());
    EXPECT_TRUE(r[i].Data.empty());
  }
  TBox box(true);
  // Each continuation is logged once as an empty command, so the log count matches the
  // continuations counted above.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info = '[>>>] CMD: []; DATA: []'"),
            std::to_string(kinds.size() - 3));
}

TEST_F(UnisCliTest, ErrorMidReceiptCancelsIt) {
  Printer.FailOn("O1", TPrinter::kNAC1, 97, 2);  // out of paper at the second row
  const TOutcome o = Task(Fiscal(
      1, R"(,"receipt":{"sum":3,"rows":[{"name":"A","cnt":1,"price":1,"taxgrp":0},{"name":"B","cnt":1,"price":1,"taxgrp":0},)"
         R"({"name":"C","cnt":1,"price":1,"taxgrp":0}],"pays":[{"type":99,"sum":3}]})"));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: [NAC1] CMD: [4F  31]; Error: 97; Descr: нет бумаги");
  // The third row is never sent. After the failed O1, the program checks state with GS and cancels
  // with O4, so the printed document ends annulled.
  EXPECT_EQ(TaskCmds(0), (std::vector<std::string>{"O8", "30", "O1", "30", "O1", "GS", "O4"}));
  EXPECT_EQ(Printer.Documents().back().back(), "ЧЕК АНУЛЬОВАНО");
  EXPECT_EQ(Printer.StateByte(), 0x80);
  TBox box(true);
  // The device error is logged exactly once, under the driver's tag.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE tag = 'UNISFP' AND info LIKE 'ErrMessage: Device error: %'"),
            "1");
}

TEST_F(UnisCliTest, FaultsOfTheLine) {
  struct Case {
    std::function<void(TPrinter&)> Fault;
    int Res;
    std::string Text;
  };
  // Each fault breaks the answer to the first command, GS, so the task stops there with exit 12
  // and the listed result.
  const Case cases[] = {
      {[](TPrinter& p) { p.Silent(true); }, 411, "Error receiving TimeOut: 2850 ms"},
      {[](TPrinter& p) { p.BadCrc(true); }, 505, "Incorrect data received: WrongCRC16(06  03  00  47  53  00  DB  77)"},
      {[](TPrinter& p) { p.FaultOn("GS", TPrinter::TFault::Garbage); }, 505,
       "Incorrect data received: WrongSize(55  01  00)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case builds its own printer and pseudo-terminal under a fresh code, so a fault never
    // reaches the fixture's FP1 or the next case.
    TPrinter printer;
    sim::TRecorder rec;
    sim::TPtyServer pty(printer, rec);
    const std::string code = "F" + std::to_string(++n);
    {
      TBox box(true);
      test::SaveCatalogDevice(box.DBS(), test::CUnis, catalog::IntfCOM, code, pty.PeerPath());
    }
    c.Fault(printer);
    const TOutcome o = Task(Fiscal(10, "", code));
    EXPECT_EQ(o.Exit, 12);
    EXPECT_EQ(o.Answer.Res, c.Res);
    EXPECT_EQ(o.Answer.ErrorTxt, c.Text);
    EXPECT_EQ(printer.Cmds(), (std::vector<std::string>{"GS"}));  // nothing after the broken answer
  }
}

// The driver sets the line to 9600 8N1 (a pseudo-terminal starts at 38400).
TEST_F(UnisCliTest, RequestedLineSettings) {
  platform::TLineState seen;
  // The line is read when GS arrives, while the program still holds the port with the settings it
  // applied.
  Printer.OnCommand([&](const std::string& ACmd, int) {
    if (ACmd == "GS") seen = platform::ReadLineState(Pty->PeerFd());
  });
  ASSERT_EQ(Task(Fiscal(10)).Answer.Res, 0);
  EXPECT_EQ(seen.Baud, 9600u);
  EXPECT_FALSE(seen.TwoStopBits);
  EXPECT_TRUE(seen.Raw);
  TBox box(true);
  // The line configuration is logged exactly once for the task.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info = 'RS232Config:br9600,dbEight,sbOneStopBit,prNone'"), "1");
}

using UnisTcpTest = test::TavrixProcessTest;

// Over Ethernet the printer listens on TCP port 21700.
TEST_F(UnisTcpTest, XReportOnPort21700) {
  TPrinter printer;
  sim::TRecorder rec;
  // This loopback address belongs to this test process alone, so port 21700 held by anything else
  // does not clash.
  const std::string host = test::OwnLoopbackAddress();
  sim::TTcpServer srv(printer, rec, 21700, host);
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CUnis, catalog::IntfEthernet, "NET", host);  // no port: 21700
  }
  const TOutcome o = Task(Fiscal(10, "", "NET"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(printer.Cmds(), (std::vector<std::string>{"GS", "OB", "OC"}));
  EXPECT_EQ(rec.All().front(), 0x1B);
}

}  // namespace
}  // namespace tavrix
