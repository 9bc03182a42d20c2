// The automation classes without a bus: the call sequences a cash-register
// program makes, the packets they build, and what a task's answer leaves in
// LastError. The packets go to a recording stand-in for the executor that
// answers with a chosen answer packet.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "com/COMTavrix.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

using TControl = TCOMTavControl;

// This is the fixed clock for every test here, so each packet's "dt" field is the same and whole
// packets can be compared byte for byte.
const TDateTime CNow{2026, 12, 13, 9, 30, 15, 250};

struct TRecordingExecutor {
  std::vector<std::string> Packets;
  // The default answer has res 0, so every sent task succeeds unless a test replaces Answer before
  // the call.
  std::string Answer = R"({"ver":4,"device":"12","tag":0,"sign":"","res":0})";
  TPacketRunner Runner() {
    // The lambda captures this, so the executor must outlive the runner it hands out.
    return [this](const std::string& APacket) {
      Packets.push_back(APacket);
      return Answer;
    };
  }
};

struct COMTavControlTest : ::testing::Test {
  // Exec is declared before Control, so it is built first and destroyed last, which keeps the
  // runner's captured pointer valid for Control's whole life.
  TRecordingExecutor Exec;
  TControl Control{Exec.Runner(), [] { return CNow; }};
};

// One step of a call sequence: a call, its result, and LastError/LastErrorText after it.
struct TStep {
  // The label is streamed into each failed expectation, naming the step that broke.
  const char* What;
  std::function<bool(TControl&)> Call;
  bool Result;
  int LastError;
  const char* LastErrorText;
};

TEST_F(COMTavControlTest, MisuseIsAnsweredWithTheErrorTypeAndItsName) {
  const std::vector<TStep> steps = {
      {"item before begin", [](TControl& c) { return c.PrintRecItem("A", 1, 1, 0, 0, 0); }, false, 1,
       "AnotherTaskStarted[CheckMode]: Fiscal/None"},
      {"total before begin", [](TControl& c) { return c.PrintRecTotal(1, 0); }, false, 1,
       "AnotherTaskStarted[CheckMode]: Fiscal/None"},
      {"text before begin", [](TControl& c) { return c.PrintText("x"); }, false, 1,
       "AnotherTaskStarted[CheckMode]: Fiscal/None"},
      {"end before begin", [](TControl& c) { return c.EndFiscalReceipt(); }, false, 1,
       "AnotherTaskStarted[CheckMode]: Fiscal/None"},
      {"begin", [](TControl& c) { return c.BeginFiscalReceipt(0, "Ann"); }, true, 0, ""},
      {"second begin", [](TControl& c) { return c.BeginFiscalReceipt(0, "Ann"); }, false, 1,
       "AnotherTaskStarted[SetMode]: Fiscal/Fiscal"},
      {"non-fiscal inside a receipt", [](TControl& c) { return c.BeginNonFiscal(); }, false, 1,
       "AnotherTaskStarted[SetMode]: NonFiscal/Fiscal"},
      {"non-fiscal text inside a receipt", [](TControl& c) { return c.PrintNonFiscalText("x"); }, false, 1,
       "AnotherTaskStarted[CheckMode]: NonFiscal/Fiscal"},
      {"percent discount", [](TControl& c) { return c.PrintRecItem("A", 1, 1, 0, 0, 5); }, false, 3,
       "PerDiscNotSupportedYet"},
      {"pay type 4", [](TControl& c) { return c.PrintRecTotal(1, 4); }, false, 4, "UnknownPayType"},
      {"pay type -1", [](TControl& c) { return c.PrintRecTotal(1, -1); }, false, 4, "UnknownPayType"},
      {"a good call clears the error", [](TControl& c) { return c.PrintRecTotal(1, 1); }, true, 0, ""},
      {"duplicate", [](TControl& c) { return c.PrintDuplicateReceipt(); }, false, 2, "MethodNotSupported"},
      {"periodic report", [](TControl& c) { return c.PrintPeriodicReport(1, "01.12.2026", "13.12.2026"); }, false, 2,
       "MethodNotSupported"},
      {"port calls do nothing", [](TControl& c) { return c.OpenPort("/dev/ttyS0", 9600) && c.OpenPortEx("10.0.0.1", 80) && c.ClosePort() && c.Stop(); },
       true, 0, ""},
  };
  // All steps run in order on the same Control, so each one sees the mode the earlier ones left.
  // After "begin" succeeds, "second begin" fails with Fiscal/Fiscal, and non-fiscal calls report
  // NonFiscal/Fiscal.
  for (const auto& s : steps) {
    EXPECT_EQ(s.Call(Control), s.Result) << s.What;
    EXPECT_EQ(Control.LastError(), s.LastError) << s.What;
    EXPECT_EQ(Control.LastErrorText(), s.LastErrorText) << s.What;
    // Misuse errors only ever set LastError and LastErrorText; the extended pair stays 0 and
    // empty.
    EXPECT_EQ(Control.LastErrorEx(), 0) << s.What;
    EXPECT_EQ(Control.LastErrorExText(), "") << s.What;
  }
  // The successful steps here (begin, a good total, the port calls) send nothing either, because
  // only ending a receipt sends a packet.
  EXPECT_TRUE(Exec.Packets.empty()) << "no misuse reaches a device";
  // The receipt opened by "begin" survives every refused call after it.
  EXPECT_EQ(Control.Mode(), TControl::TMode::Fiscal);
}

// Amounts no receipt can carry are refused at the call that brings them,
// naming the argument; the receipt stays open for a corrected call.
TEST_F(COMTavControlTest, AmountsThatAreNoMoneyAreRefusedAtTheCall) {
  // HUGE_VAL is positive infinity. The total step uses -inf so the text shows the sign as "-INF".
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::vector<TStep> steps = {
      {"begin", [](TControl& c) { return c.BeginFiscalReceipt(0, ""); }, true, 0, ""},
      {"NaN price", [=](TControl& c) { return c.PrintRecItem("A", nan, 1, 0, 0, 0); }, false, 324,
       "Incorrect value \"APrice\": \"NAN\"(not a finite number)"},
      {"infinite price", [=](TControl& c) { return c.PrintRecItem("A", inf, 1, 0, 0, 0); }, false, 324,
       "Incorrect value \"APrice\": \"INF\"(not a finite number)"},
      {"negative price", [](TControl& c) { return c.PrintRecItem("A", -1, 1, 0, 0, 0); }, false, 324,
       "Incorrect value \"APrice\": \"-1\"(negative)"},
      {"negative quantity", [](TControl& c) { return c.PrintRecItem("A", 1, -2, 0, 0, 0); }, false, 324,
       "Incorrect value \"AQty\": \"-2\"(negative)"},
      {"NaN discount", [=](TControl& c) { return c.PrintRecItem("A", 1, 1, 0, nan, 0); }, false, 324,
       "Incorrect value \"ASumDisc\": \"NAN\"(not a finite number)"},
      {"a discount (negative) is an amount", [](TControl& c) { return c.PrintRecItem("A", 10, 1, 0, -1, 0); }, true, 0, ""},
      {"NaN total", [=](TControl& c) { return c.PrintRecTotal(nan, 0); }, false, 324,
       "Incorrect value \"ASum\": \"NAN\"(not a finite number)"},
      {"negative total", [](TControl& c) { return c.PrintRecTotal(-5, 1); }, false, 324,
       "Incorrect value \"ASum\": \"-5\"(negative)"},
      {"infinite total", [=](TControl& c) { return c.PrintRecTotal(-inf, 1); }, false, 324,
       "Incorrect value \"ASum\": \"-INF\"(not a finite number)"},
      {"negative cash", [](TControl& c) { return c.PrintRecCash(-1); }, false, 324,
       "Incorrect value \"ASum\": \"-1\"(negative)"},
      {"good total", [](TControl& c) { return c.PrintRecTotal(9, 0); }, true, 0, ""},
      {"end", [](TControl& c) { return c.EndFiscalReceipt(); }, true, 0, ""},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.Call(Control), s.Result) << s.What;
    EXPECT_EQ(Control.LastError(), s.LastError) << s.What;
    EXPECT_EQ(Control.LastErrorText(), s.LastErrorText) << s.What;
  }
  // Every refused call left no trace in the receipt, so the one packet holds only the accepted
  // item and total.
  ASSERT_EQ(Exec.Packets.size(), 1u) << "only the good receipt reached the executor";
  // The accepted discount of -1 is sent as "disc":1, with its sign flipped. The total of 9 with
  // pay type 0 becomes payment type 99, and the receipt sum is 9.
  EXPECT_NE(Exec.Packets[0].find(R"("rows":[{"name":"A","cnt":1,"price":10,"taxgrp":0,"disc":1}],"pays":[{"type":99,"sum":9}],"sum":9)"),
            std::string::npos)
      << Exec.Packets[0];
}

TEST_F(COMTavControlTest, ReceiptPacketIsBuiltSignedAndSentOnce) {
  ASSERT_TRUE(Control.Start(12));
  ASSERT_TRUE(Control.BeginFiscalReceipt(0, "not used"));
  ASSERT_TRUE(Control.PrintText("Header 1"));
  // Text before the first item is the header, and each such call replaces the previous one.
  ASSERT_TRUE(Control.PrintText("Header 2"));  // replaces the first
  ASSERT_TRUE(Control.PrintRecItem("Хліб", 12.5, 2, 1, 2.5, 0));
  ASSERT_TRUE(Control.PrintRecItem("Milk", 25, 0.5, 0, 0, 0));
  // Once an item exists, PrintText fills the footer instead.
  ASSERT_TRUE(Control.PrintText("Thanks"));  // after rows: the footer
  ASSERT_TRUE(Control.PrintRecTotal(20, 0));
  ASSERT_TRUE(Control.PrintRecTotal(15, 1));
  ASSERT_TRUE(Control.PrintRecTotal(0.5, 2));
  ASSERT_TRUE(Control.PrintRecTotal(0.1, 3));
  // Items and totals are only collected; nothing goes out before EndFiscalReceipt.
  EXPECT_TRUE(Exec.Packets.empty());
  ASSERT_TRUE(Control.EndFiscalReceipt());
  ASSERT_EQ(Exec.Packets.size(), 1u);
  // Pay types 0, 1, 2 and 3 become payment types 99, 98, 2 and 4. The sum 35.6 is the sum of the
  // totals (20+15+0.5+0.1), not of the rows, which come to 2×12.5−2.5+25×0.5 = 35. The device is
  // "12" from Start(12), and the cashier argument does not reach "casher".
  const std::string body =
      R"({"ver":4,"source":"Ole","device":"12","tag":0,"type":1,"fiscal":{"casher":"","cpwd":"","task":1,)"
      R"("receipt":{"rows":[{"name":"Хліб","cnt":2,"price":12.5,"taxgrp":1,"disc":-2.5},)"
      R"({"name":"Milk","cnt":0.5,"price":25,"taxgrp":0,"disc":0}],)"
      R"("pays":[{"type":99,"sum":20},{"type":98,"sum":15},{"type":2,"sum":0.5},{"type":4,"sum":0.1}],)"
      R"("sum":35.6,"hdtxt":"Header 2","btmtxt":"Thanks"}},"dt":"20261213093015250","sign":")";
  const std::string& sent = Exec.Packets[0];
  // rfind with position 0 is a prefix test: everything up to the signature must match exactly.
  ASSERT_EQ(sent.rfind(body, 0), 0u) << sent;
  // signed by the hub: the executor's check accepts it
  const TIncomeTavTask task = TTavTasks::ParseIncomeJSON(sent);
  EXPECT_EQ(task.Device, "12");
  // Signing the sent packet again at CNow leaves it unchanged, so the packet already carries the
  // signature the utility produces for that time.
  EXPECT_EQ(sent, TUtils::SignCommand(sent, CNow));
  // A sent receipt closes the mode, so a new receipt may begin.
  EXPECT_EQ(Control.Mode(), TControl::TMode::None);
  // The end again (a caller whose call timed out): the very same packet,
  // which the hub's journal answers without a second receipt.
  ASSERT_TRUE(Control.EndFiscalReceipt());
  ASSERT_EQ(Exec.Packets.size(), 2u);
  EXPECT_EQ(Exec.Packets[1], Exec.Packets[0]);
  // The duplicate is dropped so the return receipt's packet lands at index 1.
  Exec.Packets.pop_back();

  // a return, with nothing but one item: no header, footer or payment
  ASSERT_TRUE(Control.BeginFiscalReceipt(1, ""));
  ASSERT_TRUE(Control.PrintRecItem("A", 1, 1, 0, 0, 0));
  ASSERT_TRUE(Control.EndFiscalReceipt());
  ASSERT_EQ(Exec.Packets.size(), 2u);
  // Begin type 1 yields task 2. With no PrintRecTotal, pays is empty and the sum is 0.
  EXPECT_NE(Exec.Packets[1].find(R"("task":2,"receipt":{"rows":[{"name":"A","cnt":1,"price":1,"taxgrp":0,"disc":0}],"pays":[],"sum":0}})"),
            std::string::npos)
      << Exec.Packets[1];
}

TEST_F(COMTavControlTest, ReportsCashAndTheNonFiscalDocument) {
  struct Case {
    const char* What;
    std::function<bool(TControl&)> Call;
    std::string Body;  // the packet between "tag":0, and ,"dt"
  };
  const Case cases[] = {
      {"X report", [](TControl& c) { return c.PrintXReport(); }, R"("type":1,"fiscal":{"casher":"","cpwd":"","task":10})"},
      {"Z report", [](TControl& c) { return c.PrintZReport(); }, R"("type":1,"fiscal":{"casher":"","cpwd":"","task":11})"},
      {"cash without a receipt", [](TControl& c) { return c.PrintRecCash(12.34); },
       R"("type":1,"fiscal":{"casher":"","cpwd":"","task":3,"cash":{"type":99,"sum":12.34}})"},
      {"non-fiscal document",
       [](TControl& c) {
         // Each PrintNonFiscalText adds one entry to "coms", an empty line included.
         return c.BeginNonFiscal() && c.PrintNonFiscalText("Line 1") && c.PrintNonFiscalText("") && c.EndNonFiscal();
       },
       R"("type":2,"doc":{"count":1,"coms":[{"t":1,"txt":"Line 1","f":" ","a":2,"fw":1,"fh":1},)"
       R"({"t":1,"txt":"","f":" ","a":2,"fw":1,"fh":1}]})"},
  };
  ASSERT_TRUE(Control.Start(7));
  for (const auto& c : cases) {
    Exec.Packets.clear();
    EXPECT_TRUE(c.Call(Control)) << c.What;
    ASSERT_EQ(Exec.Packets.size(), 1u) << c.What;
    // Only the part before "dt" and the year are compared, which is enough to check each call's
    // type and task.
    EXPECT_EQ(Exec.Packets[0].rfind(R"({"ver":4,"source":"Ole","device":"7","tag":0,)" + c.Body + R"(,"dt":"2026)", 0), 0u)
        << c.What << ": " << Exec.Packets[0];
  }
}

TEST_F(COMTavControlTest, TaskErrorsReachLastErrorAndTheNextCallClearsThem) {
  // The answer carries error 301 with its text, which should reach LastError unchanged.
  Exec.Answer = R"({"ver":4,"device":"7","tag":0,"sign":"","res":301,"errortxt":"Can't find device 7"})";
  ASSERT_TRUE(Control.Start(7));
  ASSERT_TRUE(Control.BeginFiscalReceipt(0, ""));
  EXPECT_FALSE(Control.EndFiscalReceipt());
  EXPECT_EQ(Control.LastError(), 301);
  EXPECT_EQ(Control.LastErrorText(), "Can't find device 7");
  // Even a failed send ends the receipt; otherwise the next BeginFiscalReceipt would be refused as
  // a second begin.
  EXPECT_EQ(Control.Mode(), TControl::TMode::None) << "a failed receipt is over: the next one may begin";
  EXPECT_TRUE(Control.BeginFiscalReceipt(0, ""));
  // A successful call resets LastError to 0.
  EXPECT_EQ(Control.LastError(), 0);

  // an answer that is no answer packet: false with the reader's error
  Exec.Answer = "not json";
  EXPECT_FALSE(Control.EndFiscalReceipt());
  // An answer that cannot be read as a packet is reported as 501 with the reader's message.
  EXPECT_EQ(Control.LastError(), 501);
  EXPECT_FALSE(Control.LastErrorText().empty());
  // Inside a receipt the failure goes to LastError, but an X report raises EIntException instead.
  EXPECT_THROW(Control.PrintXReport(), EIntException) << "outside a receipt it reaches the caller as a failure";
}

// TCOMTavrix passes the caller's packet straight to the runner and returns the answer text as is,
// even when it carries an error.
TEST(COMTavrixTest, ExecuteReturnsTheAnswerAsItIs) {
  std::vector<std::string> seen;
  TCOMTavrix tavrix([&](const std::string& APacket) {
    seen.push_back(APacket);
    return std::string(R"({"ver":4,"device":"","tag":0,"sign":"","res":101,"errortxt":"x"})");
  });
  EXPECT_EQ(tavrix.Execute("{not signed}"), R"({"ver":4,"device":"","tag":0,"sign":"","res":101,"errortxt":"x"})");
  EXPECT_EQ(seen, std::vector<std::string>{"{not signed}"}) << "nothing is added to the caller's packet";
}

}  // namespace
}  // namespace tavrix
