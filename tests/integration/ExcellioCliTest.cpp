// Fiscal tasks end to end: the real tavrix program drives the simulated
// Excellio printer on a pseudo-terminal and over TCP.
#include <gtest/gtest.h>


#include <chrono>
#include <csignal>
#include <thread>
#include <cstdlib>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/SerialPort.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "storage/Setup.h"
#include "tasks/Utils.h"
#include "tools/sim/ExcellioSim.h"

namespace tavrix {
namespace {

using sim::TExcellioPrinterSim;
using test::Scalar;
using Codes = std::vector<std::uint8_t>;


// Runs the real program against a simulated Excellio printer served on a pseudo-terminal. Printer
// keeps the decoded commands and Recorder the raw bytes. Both persist across the tasks of one
// test, so tests slice the command list by an index taken before each task.
class ExcellioCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    // Amounts follow the program's number format; this printer reads ".".
    if (const char* old = std::getenv("LC_ALL")) FOldLcAll = old;
    // Each test starts from the same number format whatever the shell had. A test may override it,
    // since TearDown restores the value saved just above.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The pseudo-terminal must exist before the device is saved, because the catalog entry stores
    // its peer path as the port.
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CExcellio, catalog::IntfCOM, "FP1", Pty->PeerPath());
  }
  void TearDown() override {
    // The pseudo-terminal is closed before the environment is restored and the base fixture tears
    // down.
    Pty.reset();
    if (FOldLcAll) setenv("LC_ALL", FOldLcAll->c_str(), 1);
    else unsetenv("LC_ALL");
    TavrixProcessTest::TearDown();
  }

  // A signed fiscal packet; ABody holds the fields after "task".
  static std::string Fiscal(int ATask, const std::string& ABody = "", const std::string& ADevice = "FP1",
                            const std::string& APwd = "s3cr3t") {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                               R"(","tag":2,"dt":"","sign":"","type":1,"fiscal":{"casher":"Ірина Т.","cpwd":")" + APwd +
                               R"(","task":)" + std::to_string(ATask) + ABody + "}}");
  }
  // Codes of the commands from index AFrom on. An AFrom past the end is clamped to the size, so
  // five recorded codes with AFrom 7 give an empty list instead of an invalid iterator.
  Codes CodesFrom(size_t AFrom) const {
    const auto all = Printer.Codes();
    return Codes(all.begin() + static_cast<std::ptrdiff_t>(std::min(AFrom, all.size())), all.end());
  }
  // Data texts of the commands from AFrom on. An AFrom at or past the end leaves the loop unrun
  // and the result empty.
  std::vector<std::string> TextsFrom(size_t AFrom) const {
    std::vector<std::string> out;
    const auto all = Printer.Commands();
    for (size_t i = AFrom; i < all.size(); ++i) out.push_back(all[i].Text());
    return out;
  }

  TExcellioPrinterSim Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  // The LC_ALL seen before SetUp. When it is empty, LC_ALL was unset and TearDown unsets it again.
  std::optional<std::string> FOldLcAll;
};

// Sent is the exact code sequence one task adds, and LastData is the text of its final command.
// Tasks 21 to 23 each send only 57.
TEST_F(ExcellioCliTest, ReportsCashCopyZeroReceiptAndCancel) {
  struct Case {
    int Task;
    std::string Body;
    Codes Sent;
    std::string LastData;
    std::string Info;
  };
  const Case cases[] = {
      {10, "", {90, 69}, "00000000,2", ""},
      {11, "", {90, 69}, "00000000,0", ""},
      {3, R"(,"cash":{"type":0,"sum":12.34})", {90, 70}, "12.34", "{}"},
      {4, R"(,"cash":{"type":0,"sum":5})", {90, 70}, "-5", "{}"},
      {20, "", {90, 109}, "", ""},
      {0, "", {90, 48, 53, 56, 90}, "", "{}"},
      {21, "", {57}, "", ""},
      {22, "", {57}, "", ""},
      {23, "", {57}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Task);
    // Taken per case because the printer keeps every earlier case's commands.
    const size_t before = Printer.Commands().size();
    const TOutcome o = Task(Fiscal(c.Task, c.Body));
    EXPECT_EQ(o.Exit, 0) << o.Raw;
    EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
    EXPECT_EQ(CodesFrom(before), c.Sent);
    EXPECT_EQ(Printer.Commands().back().Text(), c.LastData);
    EXPECT_EQ(o.Answer.Info, c.Info);
  }
  // the zero receipt: the cashier opens it, cash 0 pays it
  const auto all = Printer.Commands();
  // Only the zero receipt (task 0) opens a receipt here, so the first 48 belongs to it, and the
  // command right after it is its cash payment.
  const auto zero = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.Code == 48; });
  ASSERT_NE(zero, all.end());
  EXPECT_EQ(zero->Text(), "Ірина Т.,s3cr3t,1");
  EXPECT_EQ((zero + 1)->Text(), "\tP0");
  EXPECT_FALSE(Printer.ReceiptOpen());
}

// The users of these printers run Ukrainian regional settings: amounts still
// go out with ".", and the printer takes a receipt and a cash-in.
TEST_F(ExcellioCliTest, AmountsUnderAUkrainianLocale) {
  // Overrides the fixture's C.UTF-8. This locale writes decimals with a comma, yet the texts below
  // must keep the point.
  setenv("LC_ALL", "uk_UA.UTF-8", 1);
  TOutcome o = Task(Fiscal(1, R"(,"receipt":{"sum":6.75,"rows":[{"code":5,"name":"Хліб","cnt":0.5,"price":12.5,)"
                              R"("disc":-0.5,"taxgrp":1}],"pays":[{"type":99,"sum":10}]})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  const auto texts = TextsFrom(0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1*0.5#12.5;-0.5"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "\tP10"), texts.end());
  const auto printed = Printer.LastPrinted();
  // Printed amounts are in kopecks. 0.5 × 12.5 = 6.25, and the disc of -0.5 raises it to 6.75
  // (675). Paid 10, so the change is 3.25 (325).
  EXPECT_EQ(printed.Total, 675);
  EXPECT_EQ(printed.Change, 325);
  const size_t before = Printer.Commands().size();
  o = Task(Fiscal(3, R"(,"cash":{"type":99,"sum":1.5})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(TextsFrom(before).back(), "1.5");
}

TEST_F(ExcellioCliTest, SaleAndReturnReceipts) {
  const std::string receipt =
      R"(,"receipt":{"sum":73.5,"hdtxt":"Магазин «Світанок»","btmtxt":"Дякуємо!","rows":[)"
      R"({"code":5,"name":"Хліб житній","cnt":2,"price":12.5,"taxgrp":1},)"
      R"({"code":7,"name":"Молоко","cnt":0.5,"price":25,"disc":-1,"taxgrp":0},)"
      R"({"code":9,"name":"Цукор","cnt":1.25,"price":30,"disc":2.5,"taxgrp":2}],)"
      R"("pays":[{"type":99,"sum":40},{"type":98,"sum":33.5}]})";
  TOutcome o = Task(Fiscal(1, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(o.Answer.Info, "{}");
  // The sequence is 48 to open and 54 for the header text, then one 107 and one 58 per row. It
  // continues with 54 for the bottom text, one 53 per pay, and 56 to close, framed by two 90s. The
  // texts below line up with codes index 1 onward.
  EXPECT_EQ(Printer.Codes(), (Codes{90, 48, 54, 107, 58, 107, 58, 107, 58, 54, 53, 53, 56, 90}));
  // sale rows take the codes of the device's generator
  EXPECT_EQ(TextsFrom(1), (std::vector<std::string>{
                              "Ірина Т.,s3cr3t,1", "Магазин «Світанок»",
                              "PБ1,1,1,00000000,Хліб житній", "1*2#12.5",
                              "PА2,1,1,00000000,Молоко", "2*0.5#25;-1",
                              "PВ3,1,1,00000000,Цукор", "3*1.25#30;2.5",
                              "Дякуємо!", "\tP40", "\tD33.5", "", ""}));
  EXPECT_FALSE(Printer.ReceiptOpen());

  const size_t before = Printer.Commands().size();
  // Same receipt as a return: the opening code becomes 85 and the rest of the sequence is
  // unchanged.
  o = Task(Fiscal(2, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(CodesFrom(before), (Codes{90, 85, 54, 107, 58, 107, 58, 107, 58, 54, 53, 53, 56, 90}));
  // a return keeps the packet's codes
  const auto texts = TextsFrom(before);
  // Index 4 is the first row's quantity line. It carries the packet's code 5, where the sale used
  // the generator's 1.
  EXPECT_EQ(texts[4], "5*2#12.5");
  EXPECT_EQ(texts[5], "PА7,1,1,00000000,Молоко");
  EXPECT_EQ(texts[6], "7*0.5#25;-1");
  EXPECT_EQ(texts[8], "9*1.25#30;2.5");

  // the operator's password reached the printer but never the log
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%s3cr3t%'"), "0");
  // The log prints codes in hex: 55 is 85, the return's opening command. The password appears
  // masked in it.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info = '[>>>] Cmd: 55; Data: Ірина Т.,****,1'"), "1");
}

TEST_F(ExcellioCliTest, ErrorStatusMidReceiptCancelsIt) {
  // The second 58 fails. The expected codes show the program then asks for status (90) and cancels
  // with 57 instead of carrying on.
  Printer.FailOn(58, {TExcellioPrinterSim::CSyntaxError}, 2);
  const TOutcome o = Task(Fiscal(
      1, R"(,"receipt":{"sum":2,"rows":[{"name":"A","cnt":1,"price":1,"taxgrp":0},{"name":"B","cnt":1,"price":1,"taxgrp":0}],)"
         R"("pays":[{"type":99,"sum":2}]})"));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: Ошибка; Синтаксическая ошибка; Открыт фискальный чек");
  // Only two rows were sent, and no payment or close, before the status query and cancel.
  EXPECT_EQ(Printer.Codes(), (Codes{90, 48, 107, 58, 107, 58, 90, 57}));
  EXPECT_FALSE(Printer.ReceiptOpen());
  // the next receipt finds the printer free
  EXPECT_EQ(Task(Fiscal(0)).Answer.Res, 0);
}


// The answer through the program; the CPU a wait costs is measured in bench/.
TEST_F(ExcellioCliTest, SilentPrinterTimesOut) {
  // The printer stops answering, so the first wait runs into the program's 1500 ms time-out.
  Printer.SilentFrom(1);
  const auto start = std::chrono::steady_clock::now();
  const TOutcome o = Task(Fiscal(10));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.Answer.Res, 411);
  EXPECT_EQ(o.Answer.ErrorTxt, "Error receiving TimeOut: 1500 ms");
  // Wall time bounds the time-out from both sides without fixing its exact length.
  EXPECT_GE(wall, 1.5);   // the time-out never fires early
  EXPECT_LT(wall, 30.0);  // only a hang takes this long
}

TEST_F(ExcellioCliTest, BadChecksumIs505) {
  // With a corrupted checksum, the status answer (Cmd 5A, that is 90) is unreadable.
  Printer.BadBcc(true);
  const TOutcome o = Task(Fiscal(11));
  EXPECT_EQ(o.Answer.Res, 505);
  EXPECT_EQ(o.Answer.ErrorTxt.rfind("Incorrect data received: WrongBCC(Cmd: 5A; Data: 45  78  63", 0), 0u)
      << o.Answer.ErrorTxt;
  // The report command for task 11 is never sent after that.
  EXPECT_EQ(Printer.Codes(), (Codes{90}));  // no report after an unreadable answer
}

TEST_F(ExcellioCliTest, PortThatCannotOpenIs407) {
  {
    TBox box(true);
    // The device name points at a path under the test root that does not exist, so opening the
    // port fails before any byte is sent.
    test::SaveCatalogDevice(box.DBS(), test::CExcellio, catalog::IntfCOM, "GONE", FRoot + "/no-such-port");
  }
  const TOutcome o = Task(Fiscal(10, "", "GONE"));
  EXPECT_EQ(o.Answer.Res, 407);
  EXPECT_EQ(o.Answer.ErrorTxt.rfind("Error init USB connection: ", 0), 0u) << o.Answer.ErrorTxt;
  EXPECT_NE(o.Answer.ErrorTxt.find("no-such-port"), std::string::npos) << o.Answer.ErrorTxt;
}

TEST_F(ExcellioCliTest, LineSettingsReachTheKernel) {
  std::optional<platform::TLineState> seen;
  const int fd = Pty->PeerFd();
  // The line state is read at the first command, while the program holds the port open with its
  // own settings.
  Printer.OnCommand([&](std::uint8_t, int ANth) {
    if (ANth == 1) seen = platform::ReadLineState(fd);
  });
  ASSERT_EQ(Task(Fiscal(10)).Answer.Res, 0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Baud, 115200u);
  EXPECT_FALSE(seen->TwoStopBits);
  EXPECT_TRUE(seen->Raw);
  // (a pseudo-terminal reads back 8 data bits without parity whatever it is
  // given; the log names what the program asked for)
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info='RS232Config:br115200,dbEight,sbOneStopBit,prNone'"),
            "1");
  // No log line begins with DTR, so the program logged no DTR handling for this port.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE 'DTR%'"), "0");
}

TEST_F(ExcellioCliTest, OverTcp) {
  // A separate printer and recorder behind a TCP listener. The device NET routes to them by its
  // address.
  TExcellioPrinterSim net;
  sim::TRecorder rec;
  sim::TTcpServer srv(net, rec);
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CExcellio, catalog::IntfEthernet, "NET",
                            "127.0.0.1:" + std::to_string(srv.Port()));
  }
  const TOutcome o = Task(Fiscal(1, R"(,"receipt":{"sum":3,"rows":[{"name":"Кава","cnt":1,"price":3,"taxgrp":0}],)"
                                    R"("pays":[{"type":98,"sum":3}]})",
                                 "NET"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(net.Codes(), (Codes{90, 48, 107, 58, 53, 56, 90}));
  EXPECT_EQ(rec.All().front(), 0x01);
  // The pseudo-terminal printer received nothing, so the task went only over TCP.
  EXPECT_TRUE(Printer.Codes().empty());
}

TEST_F(ExcellioCliTest, CtrlCOnAPrinterThatWaitsForeverEndsAsUnknown) {
  // the printer answers SYN for good; Ctrl-C gives the command the
  // "shieldlimit" (1 s here) to end, then the answer is "outcome unknown"
  {
    TBox box(true);
    // Written in its own scope before the program starts, so the process reads the one-second
    // limit.
    box.Setup().SetInt("shieldlimit", 1);
  }
  Printer.BusyForever(50);
  std::ofstream(InFile(), std::ios::binary) << Fiscal(10);
  const pid_t pid = Start({InFile(), OutFile()});
  ASSERT_GT(pid, 0);
  // Waits up to 20 s for the program's first bytes, then 200 ms more, so SIGINT lands while a
  // command is in flight.
  ASSERT_TRUE(Recorder.WaitFor([](const sim::TBytes& b) { return !b.empty(); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  // WaitStatus gets a 60 s cap here. The printer is released only after the exit, so the program
  // really met a printer that never finished.
  const TOutcome o = ReadOutcome(ExitCode(WaitStatus(pid, 60)), OutFile());
  Printer.StopBusy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "only a hang is this slow";
  EXPECT_EQ(o.Exit, 12) << o.Raw;
  // 435 is the code for the unknown outcome, and the raw answer names the command that was cut
  // off.
  EXPECT_EQ(o.Answer.Res, 435) << o.Raw;
  EXPECT_NE(o.Raw.find(R"("command":)"), std::string::npos) << o.Raw;
}

}  // namespace
}  // namespace tavrix
