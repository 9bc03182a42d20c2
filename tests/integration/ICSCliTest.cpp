// Fiscal tasks end to end: the real tavrix program drives the simulated ICS
// printer on a pseudo-terminal.
#include <gtest/gtest.h>


#include <chrono>
#include <csignal>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/SerialPort.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/ICSSim.h"

namespace tavrix {
namespace {

using test::Scalar;
using TCodes = std::vector<std::uint8_t>;


class ICSCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CICS, catalog::IntfCOM, "FP1", Pty->PeerPath());
  }
  void TearDown() override {
    Pty.reset();
    TavrixProcessTest::TearDown();
  }

  // A signed fiscal packet; ABody holds the fields after "task".
  static std::string Fiscal(int ATask, const std::string& ABody = "", const std::string& ACasher = "Ірина",
                            const std::string& APwd = "4660") {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":"FP1","tag":2,"dt":"","sign":"","type":1,)"
                               R"("fiscal":{"casher":")" + ACasher + R"(","cpwd":")" + APwd + R"(","task":)" +
                               std::to_string(ATask) + ABody + "}}");
  }
  TCodes CodesSince(size_t ABefore) const {
    const TCodes all = Printer.Codes();
    return TCodes(all.begin() + static_cast<std::ptrdiff_t>(std::min(ABefore, all.size())), all.end());
  }

  sim::TICSPrinterSim Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

TEST_F(ICSCliTest, ReportsCashCopyAndZeroReceipt) {
  struct Case {
    int Task;
    std::string Body;
    TCodes Codes;
    const char* Data;  // of the task's own command
    const char* Info;
  };
  // the cashier 4660 (34 12) "Iрина" signs in and out around each command
  const Case cases[] = {
      {10, "", {0, 6, 9, 6}, "00 00", "{}"},
      {11, "", {0, 6, 13, 6}, "00 00", "{}"},
      {3, R"(,"cash":{"type":0,"sum":12.34})", {0, 6, 16, 6}, "D2 04 00 00", "{}"},
      {4, R"(,"cash":{"type":0,"sum":5})", {0, 6, 24, 6}, "F4 01 00 00", "{}"},
      {20, "", {0, 6, 30, 6}, "", "{}"},
      // one blank as its header, a cash payment of nothing
      {0, "", {0, 6, 11, 20, 6, 0}, "03 00 00 00 00 00 00", "{}"},
      {22, "", {}, "", ""},
      {23, "", {}, "", ""},
  };
  for (const auto& c : cases) {
    const size_t before = Printer.Commands().size();
    const TOutcome o = Task(Fiscal(c.Task, c.Body));
    EXPECT_EQ(o.Exit, 0) << c.Task << ": " << o.Raw;
    EXPECT_EQ(o.Answer.Res, 0) << c.Task << ": " << o.Answer.ErrorTxt;
    EXPECT_EQ(o.Answer.Info, c.Info) << c.Task;
    ASSERT_EQ(CodesSince(before), c.Codes) << c.Task;
    if (c.Codes.empty()) continue;
    const auto cmds = Printer.Commands();
    EXPECT_EQ(sim::ToHex(cmds[before + 1].Data), "34 12 00 05 49 E0 A8 AD A0") << c.Task;
    EXPECT_EQ(sim::ToHex(cmds.back().Data), c.Task == 0 ? "" : "34 12 00 00") << c.Task;
    EXPECT_EQ(sim::ToHex(cmds[before + (c.Task == 0 ? 3 : 2)].Data), c.Data) << c.Task;
  }
  ASSERT_EQ(Printer.Receipts().size(), 1u);  // the zero receipt, closed by its payment
  EXPECT_EQ(Printer.Receipts()[0].Texts, (std::vector<std::string>{" "}));
  EXPECT_FALSE(Printer.Receipts()[0].Cancelled);
  EXPECT_EQ(Printer.Drawer(), 100000 + 1234 - 500);

  // a receipt left open is cancelled by task 21, and by nothing else
  Printer.OpenReceipt();
  const size_t before = Printer.Commands().size();
  EXPECT_EQ(Task(Fiscal(21)).Answer.Res, 0);
  EXPECT_EQ(CodesSince(before), TCodes{15});
  EXPECT_FALSE(Printer.IsReceiptOpen());

  // the password never reaches the log, as digits or as bytes
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%\"4660\"%' OR info LIKE '%34  12%'"), "0");  // quoted: a time may hold the digits
  EXPECT_GT(std::stoi(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '[>>>] CODE: [6]; DATA: [**  **  00%'")), 0);
}

// Cyrillic names, a fractional quantity, a discount, a mark-up, the printer's
// rounding made good, four tax groups, two pay types, header and footer.
const std::string CReceipt =
    R"(,"receipt":{"sum":57,"hdtxt":"Магазин №1","btmtxt":"Дякуємо!","rows":[)"
    R"({"code":7,"name":"Хліб житній","cnt":2,"price":12.5,"taxgrp":1},)"
    R"({"code":8,"name":"Молоко","cnt":0.5,"price":25,"disc":0.5,"taxgrp":2},)"
    R"({"code":9,"name":"Ґудзик","cnt":3,"price":3.33,"disc":-0.01,"taxgrp":0},)"
    R"({"code":10,"name":"Цукор","cnt":3,"price":3.3333333333,"taxgrp":3}],)"
    R"("pays":[{"type":99,"sum":40},{"type":98,"sum":17}]})";

TEST_F(ICSCliTest, SaleAndReturn) {
  TOutcome o = Task(Fiscal(1, CReceipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(o.Answer.Info, "{}");
  EXPECT_EQ(Printer.Codes(), (TCodes{0, 6, 11, 18, 18, 35, 18, 35, 18, 35, 11, 20, 20, 6, 0}));
  const auto cmds = Printer.Commands();
  EXPECT_EQ(cmds[2].Data[0], 10);  // the header opens a sale: no return bit
  EXPECT_EQ(sim::ToHex(cmds[5].Data), "01 32 00 00 80 00");   // discount 0.50
  EXPECT_EQ(sim::ToHex(cmds[7].Data), "01 01 00 00 00 00");   // mark-up 0.01
  EXPECT_EQ(sim::ToHex(cmds[9].Data), "01 01 00 00 00 00");   // 3 x 3.33 = 9.99 made good to 10.00
  EXPECT_EQ(sim::ToHex(cmds[11].Data), "03 A0 0F 00 00 00 00");  // cash 40.00 under the code 3
  EXPECT_EQ(sim::ToHex(cmds[12].Data), "00 A4 06 00 00 00 00");  // card 17.00 under the code 0

  ASSERT_EQ(Printer.Receipts().size(), 1u);
  const auto r = Printer.Receipts()[0];
  EXPECT_FALSE(r.Return);
  EXPECT_FALSE(r.Cancelled);
  EXPECT_EQ(r.Texts, (std::vector<std::string>{"Магазин №1", "Дякуємо!"}));
  struct Item {
    const char* Name;
    std::uint32_t Qty;
    bool Fractional;
    std::int64_t Unit, Sum;
    std::uint8_t Tax;
    std::uint32_t Article;
  };
  // row codes come from the device's generator for a sale
  const Item items[] = {{"Хлiб житнiй", 2, false, 1250, 2500, 1, 1},
                        {"Молоко", 500, true, 2500, 1250, 2, 2},
                        {"Гудзик", 3, false, 333, 999, 0, 3},
                        {"Цукор", 3, false, 333, 999, 3, 4}};
  ASSERT_EQ(r.Items.size(), std::size(items));
  for (size_t i = 0; i < r.Items.size(); ++i) {
    EXPECT_EQ(r.Items[i].Name, items[i].Name);
    EXPECT_EQ(r.Items[i].Quantity, items[i].Qty) << items[i].Name;
    EXPECT_EQ(r.Items[i].Fractional, items[i].Fractional) << items[i].Name;
    EXPECT_EQ(r.Items[i].UnitPrice, items[i].Unit) << items[i].Name;
    EXPECT_EQ(r.Items[i].Sum, items[i].Sum) << items[i].Name;
    EXPECT_EQ(r.Items[i].Tax, items[i].Tax) << items[i].Name;
    EXPECT_EQ(r.Items[i].Article, items[i].Article) << items[i].Name;
  }
  EXPECT_EQ(r.Total, 5700);
  EXPECT_EQ(r.Paid, 5700);

  const size_t before = Printer.Commands().size();
  o = Task(Fiscal(2, CReceipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(CodesSince(before), (TCodes{0, 6, 11, 8, 8, 35, 8, 35, 8, 35, 11, 20, 20, 6, 0}));
  EXPECT_EQ(Printer.Commands()[before + 2].Data[0], 0x80 + 10);  // the header opens a return
  ASSERT_EQ(Printer.Receipts().size(), 2u);
  const auto back = Printer.Receipts()[1];
  EXPECT_TRUE(back.Return);
  EXPECT_FALSE(back.Cancelled);
  EXPECT_EQ(back.Total, 5700);
  EXPECT_EQ(back.Items[0].Article, 7u);  // a return keeps the packet's codes
}

TEST_F(ICSCliTest, ErrorStatusInTheMiddleOfAReceiptCancelsIt) {
  // the paper runs out at the third item
  Printer.FailOn(18, 2, 3, 0x01, 0x04);
  const TOutcome o = Task(Fiscal(1, CReceipt));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: закончилась бумага");
  EXPECT_EQ(Printer.Codes(), (TCodes{0, 6, 11, 18, 18, 35, 18, 0, 15}));
  ASSERT_EQ(Printer.Receipts().size(), 1u);
  EXPECT_TRUE(Printer.Receipts()[0].Cancelled);
  EXPECT_FALSE(Printer.IsReceiptOpen());

  // a wrong password on sign-in: the printer's text; nothing was opened
  Printer.FailOn(6, 21, 2);
  const TOutcome p = Task(Fiscal(10));
  EXPECT_EQ(p.Answer.Res, 430);
  EXPECT_EQ(p.Answer.ErrorTxt, "Device error: неправильный пароль");
}


// The answer through the program; the CPU a wait costs is measured in bench/.
TEST_F(ICSCliTest, NextTasksWorkAfterOneKilledMidAnswer) {
  // a slow printer (a SYN every 300 ms before its answer): the task is
  // killed while the answer is on its way, and the rest of it lands on the
  // line after the program is gone
  Printer.Busy(3, 300);
  std::ofstream(InFile(), std::ios::binary) << Fiscal(10, "", "", "");
  const pid_t pid = Start({InFile(), OutFile()});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Recorder.WaitFor([](const sim::TBytes& b) { return !b.empty(); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  kill(pid, SIGKILL);
  WaitStatus(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the printer ends its answer to nobody
  Printer.Busy(0, 0);
  for (int i = 0; i < 2; ++i) {
    const TOutcome o = Task(Fiscal(10, "", "", ""));
    EXPECT_EQ(o.Answer.Res, 0) << i << ": " << o.Answer.ErrorTxt;
  }
}

TEST_F(ICSCliTest, SilentPrinterTimesOut) {
  ASSERT_EQ(Task(Fiscal(10, "", "", "")).Answer.Res, 0);
  Printer.Fault(sim::TICSPrinterSim::TFault::Silence, 3);
  const auto start = std::chrono::steady_clock::now();
  const TOutcome o = Task(Fiscal(10, "", "", ""));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.Answer.Res, 411);
  EXPECT_EQ(o.Answer.ErrorTxt, "Error receiving TimeOut: 200 ms");
  EXPECT_EQ(Printer.Codes(), (TCodes{0, 9, 0}));  // the report's status, the report, the silent status
  EXPECT_GE(ms, 200);    // the time-out never fires early
  EXPECT_LT(ms, 20000);  // only a hang takes this long
}

TEST_F(ICSCliTest, RefusedRequestAndBadChecksum) {
  // a request spoiled on the way is refused by the printer
  Printer.Fault(sim::TICSPrinterSim::TFault::Nak);
  TOutcome o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: NAK");
  // (the CRC of a frame refused for its checksum stays unread on the line: last)
  Printer.Fault(sim::TICSPrinterSim::TFault::BadCs);
  o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 505);
  EXPECT_EQ(o.Answer.ErrorTxt.rfind("Incorrect data received: Read Error: WrongCS(", 0), 0u) << o.Answer.ErrorTxt;
}

TEST_F(ICSCliTest, PortThatCannotOpen) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CICS, catalog::IntfCOM, "GONE", FRoot + "/no-such-port");
  }
  const TOutcome o = Task(TUtils::SignCommand(
      R"({"ver":4,"source":"POS","device":"GONE","tag":1,"dt":"","sign":"","type":1,"fiscal":{"casher":"A","cpwd":"1","task":10}})"));
  EXPECT_EQ(o.Answer.Res, 407);
  EXPECT_EQ(o.Answer.ErrorTxt.rfind("Error init USB connection: Error init USB RS232 connection: ", 0), 0u)
      << o.Answer.ErrorTxt;
}

// What the program hands the kernel: 9600 baud, one stop bit, raw.
TEST_F(ICSCliTest, LineSettings) {
  platform::TLineState seen;
  Printer.OnCommand([&](std::uint8_t, int) { seen = platform::ReadLineState(Pty->PeerFd()); });
  EXPECT_EQ(Task(Fiscal(20)).Answer.Res, 0);
  EXPECT_EQ(seen.Baud, 9600u);
  EXPECT_FALSE(seen.TwoStopBits);
  EXPECT_TRUE(seen.Raw);
}

}  // namespace
}  // namespace tavrix
