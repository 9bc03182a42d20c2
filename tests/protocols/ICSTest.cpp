#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "ByteStream.h"
#include "DriverFixture.h"
#include "platform/SerialPort.h"
#include "protocols/fiscal/ProtICS.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::Scalar;

TEST(ICSFrame, Requests) {
  struct Case {
    std::uint8_t No, Code;
    const char* Params;
    const char* Frame;
  };
  const Case cases[] = {
      // the first request of a task: status, sequence 17
      {0x11, 0, "", "10 02 11 00 EF 10 03 D0 87"},
      {0x12, 9, "00 00", "10 02 12 09 00 00 E5 10 03 38 BE"},
      // a sequence number, a data byte or the checksum 10 goes out doubled
      {0x10, 0, "", "10 02 10 10 00 F0 10 03 32 8D"},
      {0x13, 16, "10 27 00 00", "10 02 13 10 10 10 10 27 00 00 A6 10 03 28 BF"},
      {0xF0, 0, "", "10 02 F0 00 10 10 10 03 21 D0"},
      {0x00, 0, "", "10 02 00 00 00 10 03 9B 32"},
      {0xFF, 13, "00 00", "10 02 FF 0D 00 00 F4 10 03 AD A8"},
      {0x14, 35, "01 01 00 00 00 00", "10 02 14 23 01 01 00 00 00 00 C7 10 03 A3 E8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sim::ToHex(TISCUtils::PrepareRequest(c.No, c.Code, Hex(c.Params))), sim::ToHex(Hex(c.Frame)))
        << c.Frame;
  EXPECT_EQ(TISCUtils::CRC16(sim::Text("123456789")), 0x2189);
  EXPECT_EQ(TISCUtils::CheckSum(Hex("11 00")), 0xEF);
}

// An answer read from bytes as the printer sends them; Asked keeps the time-out of each read.
struct TStream : test::TByteStream {
  using TByteStream::TByteStream;
  TAnswerError Read(TISCUtils::TAnswer& A) {
    TReadBytes rb = Reader();
    return TISCUtils::ReadAnswer(A, rb);
  }
};

TEST(ICSFrame, ReadingAnswers) {
  struct Case {
    const char* Stream;
    TAnswerError Error;
    const char* Descr;
    const char* Data;  // read back, for answers read whole
  };
  const Case cases[] = {
      {"06 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51", TAnswerError::None, "", "20 10"},
      // the printer busy: ENQ and SYN before the frame
      {"06 05 16 16 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51", TAnswerError::None, "", "20 10"},
      // two 10 bytes of data arrive as four, and so does the rest of the body
      {"06 10 02 11 00 00 00 10 10 10 10 10 10 BF 10 03 20 CB", TAnswerError::None, "", "10 10"},
      // a doubled 10 before 03 is data, not the end of the frame
      {"06 10 02 11 00 00 00 30 10 10 03 AC 10 03 B9 7E", TAnswerError::None, "", "10 03"},
      {"15", TAnswerError::None, "", ""},
      {"16", TAnswerError::None, "", ""},
      {"41", TAnswerError::UnknownAnswerSymbol, "41 != [ACK, NAK, SYN]", ""},
      // the tail of an answer to an earlier task, then this answer
      {"E1 51 41 06 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51", TAnswerError::None, "", "20 10"},
      {"06 16 41 10", TAnswerError::UnknownPacketSymbol, "41 != DLE", ""},
      {"06 10 41", TAnswerError::UnknownPacketSymbol, "41 != STX", ""},
      {"06 10 02 01 02 03 04 05 10 03", TAnswerError::WrongPackageSize, "5", ""},
      // checksum 8E instead of 8F
      {"06 10 02 11 00 00 00 30 20 10 10 8E 10 03 E1 51", TAnswerError::WrongCS, "142 != 143; diff: 1 | 255", ""},
      // CRC 0x51E0 instead of 0x51E1
      {"06 10 02 11 00 00 00 30 20 10 10 8F 10 03 E0 51", TAnswerError::WrongCRC16, "20960 != 20961", ""},
      {"", TAnswerError::ReadTimeOut, "", ""},
      {"06 16 16", TAnswerError::ReadTimeOut, "", ""},
      {"06 10 02 11 00 00 00 30", TAnswerError::ReadTimeOut, "", ""},
      {"06 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1", TAnswerError::ReadTimeOut, "", ""},
  };
  for (const auto& c : cases) {
    TStream s{Hex(c.Stream)};
    TISCUtils::TAnswer a;
    EXPECT_EQ(s.Read(a), c.Error) << c.Stream;
    EXPECT_EQ(a.ReadErrodDescr, c.Descr) << c.Stream;
    if (c.Error == TAnswerError::None) {
      EXPECT_EQ(sim::ToHex(a.Data), c.Data) << c.Stream;
      EXPECT_EQ(a.Full(), s.Bytes) << c.Stream;
    }
  }

  TStream s{Hex("06 05 16 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51")};
  TISCUtils::TAnswer a;
  ASSERT_EQ(s.Read(a), TAnswerError::None);
  EXPECT_EQ(a.Answ, 0x06);
  EXPECT_EQ(sim::ToHex(a.Syn), "05 16 10");
  EXPECT_EQ(a.No, 0x11);
  EXPECT_EQ(a.Rezerv, 0x30);
  EXPECT_EQ(a.CS, 0x8F);
  EXPECT_EQ(sim::ToHex(a.CRC16), "E1 51");
  // 200 ms for the first byte, 400 ms a byte before the frame, 200 ms inside it
  EXPECT_EQ(s.Asked.front(), 200);
  EXPECT_EQ(std::vector<int>(s.Asked.begin() + 1, s.Asked.begin() + 4), (std::vector<int>{400, 400, 400}));
  EXPECT_EQ(s.Asked.back(), 200);

  TStream huge{Hex("06 10 02")};
  huge.Bytes.resize(3 + 102401, 0x41);
  EXPECT_EQ(huge.Read(a), TAnswerError::PacketSizeExceeded);
  EXPECT_EQ(a.ReadErrodDescr, "102400");
}

TEST(ICSTexts, StatusResultAndModeTexts) {
  TISCUtils::TAnswer a;
  a.Answ = 0x06;
  EXPECT_EQ(a.Info(), "Статус: Ok; Результат: Ok; Резерв: Ok; ");
  a.Status = 0x81;
  a.Result = 21;
  a.Rezerv = 0x44;
  EXPECT_EQ(a.Info(),
            "Статус: принтер не готов(проверить принтер); команда не существует или запрещена в данном "
            "режиме(проверить последовательность выполнения команд); Результат: неправильный пароль; Резерв: "
            "отсутствие бумаги, если принтер не готов; открыт чек; ");
  a.Answ = 0x15;
  EXPECT_EQ(a.Info(), "NAK");
  a.Answ = 0x16;
  EXPECT_EQ(a.Info(), "SYN");

  const std::pair<int, const char*> results[] = {
      {0, ""},
      {2, "закончилась бумага"},
      {21, "неправильный пароль"},
      {35, "сумма “выдано” больше, чем в денежном ящике"},
      {48, "нет ответа от модема"},
      {3, "неизвестный код: 3"},
      {99, "неизвестный код: 99"},
  };
  for (const auto& [code, text] : results) {
    a.Result = static_cast<std::uint8_t>(code);
    EXPECT_EQ(a.ErrorStr(), text) << code;
  }
  a.Status = 0x02;
  EXPECT_EQ(a.StatusStr(), "ошибка модема выключить\\включить ЭККР(обратиться в сервис-центр)");
  a.Rezerv = 0xB0;
  EXPECT_EQ(a.RezervStr(), "принтер фискализирован; смена открыта; ЭККР не персонализирован");

  const std::pair<const char*, const char*> modes[] = {
      {"", "???"},
      {"41", "???"},
      {"00 00", "Статус блокировки: ;"},
      {"41 10", "Статус блокировки: используются сборы; открыт чек; принтер фискализирован;"},
      {"00 C0", "Статус блокировки: режим OnLine регистраций;"},  // bit 15 means nothing
      {"80 00 FF", "Статус блокировки: ???;"},
  };
  for (const auto& [data, text] : modes) EXPECT_EQ(TISCUtils::StatusStr(Hex(data)), text) << data;
  EXPECT_TRUE(TISCUtils::IsCheckOpen(0x40));
  EXPECT_FALSE(TISCUtils::IsCheckOpen(0xBF));
}

using test::ErrorOf;

TEST(ICSRecords, Items) {
  double fixx = 1;
  EXPECT_EQ(sim::ToHex(TISCUtils::NewSale(7, "Хліб", 12.5, 0.5, 1, fixx)),
            "F4 01 00 03 E2 04 00 00 81 04 95 AB 69 A1 07 00 00 00 00 00");
  EXPECT_EQ(fixx, 0);

  struct Case {
    double Price, Count;
    const char* QtyAndPrice;  // quantity, flags, unit price
    double Fixx;
  };
  // The price is the unit price; the printer rounds its line a half up, and
  // the correction (a discount when positive) brings the printed line to
  // price x quantity as written, rounded once half to even.
  const Case cases[] = {
      {1, 1, "01 00 00 80 64 00 00 00", 0},
      {2, 2, "02 00 00 00 C8 00 00 00", 0},
      {10, 3, "03 00 00 00 E8 03 00 00", 0},
      {0.125, 9, "09 00 00 00 0C 00 00 00", -0.04},   // sold at 0.12: 1.08, the row is 1.125 -> 1.12
      {0.135, 3, "03 00 00 00 0E 00 00 00", 0.02},    // 0.14 x 3 = 0.42, the row is 0.405 -> 0.40
      {1.005, 3, "03 00 00 00 64 00 00 00", -0.02},   // 1.00 x 3, the row is 3.015 -> 3.02
      {19.99, 0.125, "7D 00 00 03 CF 07 00 00", 0},   // 2.49875: 2.50 both ways
      {0.01, 0.5, "F4 01 00 03 01 00 00 00", 0.01},   // the printer's half up: 0.01; the row 0.005 -> 0.00
      {-5, 1, "01 00 00 80 F4 01 00 80", 0},          // a negative price: sign bit
      {0.01, 16777215, "FF FF FF 00 01 00 00 00", 0},
  };
  for (const auto& c : cases) {
    double f = 99;
    const TBytes b = TISCUtils::NewSale(1, "x", c.Price, c.Count, 0, f);
    EXPECT_EQ(sim::ToHex(TBytes(b.begin(), b.begin() + 8)), c.QtyAndPrice) << c.Price << " x " << c.Count;
    EXPECT_NEAR(f, c.Fixx, 1e-9) << c.Price << " x " << c.Count;
    EXPECT_EQ(b[8], 0x80);
  }
  // names: cut to 75, Ґ and І as the page has them, article in four bytes
  const TBytes longName = TISCUtils::NewSale(0xBEEF, std::string(80, 'N') + "Ґ", 1, 1, 3, fixx);
  EXPECT_EQ(longName[8], 0x83);
  EXPECT_EQ(longName[9], 75);
  EXPECT_EQ(sim::ToHex(TBytes(longName.end() - 6, longName.end())), "EF BE 00 00 00 00");
  EXPECT_EQ(sim::ToHex(TISCUtils::NewString("Ґанна і Іра", 27)), "0B 83 A0 AD AD A0 20 69 20 49 E0 A0");

  // the correction and the row's own discount
  EXPECT_EQ(sim::ToHex(TISCUtils::NewDiscount(-0.01)), "01 01 00 00 00 00");
  EXPECT_EQ(sim::ToHex(TISCUtils::NewDiscount(1.5)), "01 96 00 00 80 00");

  // quantities and prices the bytes cannot hold are refused, nothing wraps
  const std::pair<std::function<void()>, const char*> refused[] = {
      {[&] { TISCUtils::NewSale(1, "x", 1, 16777216, 0, fixx); },
       "conversion:Max alloyed \"Count\" value: 16777215 (current: 16777216)"},
      {[&] { TISCUtils::NewSale(1, "x", 1, 16777.216, 0, fixx); },
       "conversion:Max alloyed \"Count\" value: 16777215 (current: 16777216)"},
      {[&] { TISCUtils::NewSale(1, "x", 1, 0, 0, fixx); }, "324:Incorrect value \"cnt\": \"0\"(above 0)"},
      {[&] { TISCUtils::NewSale(1, "x", 1, -2, 0, fixx); }, "324:Incorrect value \"cnt\": \"-2\"(above 0)"},
      {[&] { TISCUtils::NewSale(1, "x", 1, 0.0004, 0, fixx); }, "324:Incorrect value \"cnt\": \"0.0004\"(above 0)"},
      {[&] { TISCUtils::NewSale(1, "x", 3e7, 1, 0, fixx); },
       "325:Limit exceeded \"price\"(-2147483647..2147483647)"},
      {[&] { TISCUtils::NewDiscount(-3e7); }, "325:Limit exceeded \"disc\"(-2147483647..2147483647)"},
      {[&] { TISCUtils::NewPayment(3, -0.01); }, "430:Device error: Negative payment amount"},
      {[&] { TISCUtils::NewPayment(3, 3e7); }, "325:Limit exceeded \"pays.sum\"(0..2147483647)"},
      {[&] { TISCUtils::NewCash(-1); }, "325:Limit exceeded \"sum\"(0..2147483647)"},
  };
  for (const auto& [f, text] : refused) EXPECT_EQ(ErrorOf(f), text);
  EXPECT_EQ(sim::ToHex(TISCUtils::NewPayment(3, 12.34)), "03 D2 04 00 00 00 00");
  EXPECT_EQ(sim::ToHex(TISCUtils::NewCash(100)), "10 27 00 00");
}

TEST(ICSRecords, Cashier) {
  struct Case {
    const char* Name;
    const char* Pwd;
    const char* In;
    const char* Out;
  };
  const Case cases[] = {
      {"Іра", "1", "01 00 00 03 49 E0 A0", "01 00 00 00"},
      {"", "5", "05 00 00 00", "05 00 00 00"},
      {"A", "65535", "FF FF 00 01 41", "FF FF 00 00"},
      {"", "000001", "01 00 00 00", "01 00 00 00"},  // leading zeros: the value is within range
      {"", "0000065535", "FF FF 00 00", "FF FF 00 00"},
      {"", "", "", ""},  // nothing is sent
      {"ABCDEFGHIJKLMNOPQ", "300", "2C 01 00 0F 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F", "2C 01 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::ToHex(TISCUtils::CashierSignIn(c.Name, c.Pwd)), c.In) << c.Pwd;
    EXPECT_EQ(sim::ToHex(TISCUtils::CashierSignOut(c.Name, c.Pwd)), c.Out) << c.Pwd;
  }
  for (const char* bad : {"65536", "abc", "", "-1", "1234567", " 1", "1e3", "99999999999999999999"})
    EXPECT_EQ(ErrorOf([&] { TISCUtils::CashierSignIn("Anna", bad); }),
              "324:Incorrect value \"CashierPassword\": \"****\"(0..65535)")
        << bad;
}

TEST(ICSRecords, PayTypeDefaults) {
  EXPECT_EQ(TProtICS::TaskFIS_PayTypeDefaultCode(TPayType::Cash), 3);
  EXPECT_EQ(TProtICS::TaskFIS_PayTypeDefaultCode(TPayType::Check), 2);
  EXPECT_EQ(TProtICS::TaskFIS_PayTypeDefaultCode(TPayType::Credit), 1);
  EXPECT_EQ(TProtICS::TaskFIS_PayTypeDefaultCode(TPayType::Card), 0);
  EXPECT_EQ(ErrorOf([] { TProtICS::TaskFIS_PayTypeDefaultCode(TPayType::None); }),
            "323:Unknown payment type code for PayType: None(Protocol: TProtICS)");
  const TSpecStates s = TProtICS::SpecStates();
  EXPECT_TRUE(s.Has(TSpecState::IsAutoGenCodes) && s.Has(TSpecState::IsContainsExtraTools) &&
              s.Has(TSpecState::CanEditPaymentTypes));
  EXPECT_FALSE(s.Has(TSpecState::IsManualCancel));
}

// The line as the driver asked for it.
class TICSProbe : public TProtICS {
 public:
  using TProtICS::TProtICS;
  const TComConfig& Line() const { return SerialConfig(); }
};

// The driver against the printer simulator on a pseudo-terminal.
class ICSDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    Dev = Device(catalog::IntfCOM, Pty->PeerPath());
  }
  void TearDown() override {
    Pty.reset();
    DriverTest::TearDown();
  }
  static TFisTavTask Receipt(int ARows, double APaid = -1) {
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Casher = "Ivan";
    t.CPwd = "51966";  // CA FE on the line
    for (int i = 0; i < ARows; ++i) t.Receipt.Rows.push_back(TFisReceiptRow{1, "Row " + std::to_string(i), 1, 1, 0, 1, ""});
    t.Receipt.Pays.push_back(TFisPayRow{99, APaid < 0 ? ARows : APaid});
    t.Receipt.Sum = ARows;
    return t;
  }
  static TFisTavTask Report(std::uint8_t ATask) {
    TFisTavTask t;
    t.FisTaskType = ATask;
    t.Casher = "Ivan";
    t.CPwd = "51966";
    return t;
  }
  void Run(const TFisTavTask& ATask) {
    TProtICS drv(*Box, Task(), *Dev, Finish);
    drv.TaskFIS_Start(ATask);
  }
  std::string Log(const std::string& AWhere) { return Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE " + AWhere); }

  sim::TICSPrinterSim Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  std::unique_ptr<TADevInfo> Dev;
};

TEST_F(ICSDriverTest, SequenceNumbersRunThroughEveryByte) {
  Run(Receipt(260));
  ASSERT_EQ(Finish.ErrorText(), "<no error>");
  const auto cmds = Printer.Commands();
  ASSERT_EQ(cmds.size(), 1u + 1 + 260 + 1 + 1 + 1);  // status, sign-in, rows, pay, sign-out, status
  for (size_t i = 0; i < cmds.size(); ++i) ASSERT_EQ(cmds[i].No, (17 + i) & 0xFF) << i;
  // the 256th request carries 10 as its number, doubled on the line
  EXPECT_EQ(cmds[255].No, 0x10);
  const TBytes all = Recorder.All();
  const TBytes doubled = Hex("10 02 10 10 12");
  EXPECT_NE(std::search(all.begin(), all.end(), doubled.begin(), doubled.end()), all.end());
  EXPECT_EQ(Printer.Refused(), 0);
  ASSERT_EQ(Printer.Receipts().size(), 1u);
  EXPECT_EQ(Printer.Receipts()[0].Total, 26000);
  EXPECT_FALSE(Printer.Receipts()[0].Cancelled);
}

TEST_F(ICSDriverTest, ErrorInAReceiptCancelsItFirst) {
  // paper runs out at the second item
  Printer.FailOn(18, 2, 2, 0x01, 0x04);
  Run(Receipt(3));
  EXPECT_EQ(Finish.ErrorText(), "Device error: закончилась бумага");
  EXPECT_EQ(Printer.Codes(), (std::vector<std::uint8_t>{0, 6, 18, 18, 0, 15}));
  ASSERT_EQ(Printer.Receipts().size(), 1u);
  EXPECT_TRUE(Printer.Receipts()[0].Cancelled);
  EXPECT_EQ(Log("info = 'Force annul'"), "1");
  EXPECT_EQ(Log("info = '[<<<] Error: закончилась бумага'"), "1");
}

// Pays that do not cover the receipt are refused before the port opens, as
// on every device: the printer never sees the receipt.
TEST_F(ICSDriverTest, ShortPaidReceiptIsRefusedBeforeAnythingIsSent) {
  TProtICS drv(*Box, Task(), *Dev, Finish);
  try {
    drv.TaskFIS_Start(Receipt(2, 1.5));
    ADD_FAILURE() << "a short-paid receipt went on";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 324);
    EXPECT_STREQ(e.what(), "Incorrect value \"pays\": \"1.50\"(short of the receipt's total 2.00)");
  }
  EXPECT_EQ(Finish.Calls, 0);
  EXPECT_TRUE(Printer.Codes().empty());
}

TEST_F(ICSDriverTest, PrinterFallingSilentMidReceiptIsNoSuccess) {
  // the answers stop at the third command (the first item): the receipt is
  // cancelled blind and the time-out is what the caller hears
  Printer.Fault(sim::TICSPrinterSim::TFault::Silence, 3);
  Run(Receipt(2));
  EXPECT_EQ(Finish.ErrorText(), "Device error: Error receiving TimeOut: 200 ms");
  EXPECT_EQ(Printer.Codes(), (std::vector<std::uint8_t>{0, 6, 18, 0, 15}));
  EXPECT_EQ(Log("info LIKE 'AnnulError: %'"), "1");
}

TEST_F(ICSDriverTest, UserCancelStopsBetweenCommandsAndCancelsTheReceipt) {
  Printer.OnCommand([](std::uint8_t ACode, int ANth) {
    if (ACode == 18 && ANth == 3) CancelRequested = true;
  });
  Run(Receipt(50));
  EXPECT_EQ(Finish.Error->Code(), 432);
  const auto codes = Printer.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 18), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 20), 0);
  EXPECT_EQ(codes.back(), 15);
}

TEST_F(ICSDriverTest, StatusBeforeTheTask) {
  struct Case {
    std::function<void()> Setup;
    const char* Error;
  };
  const Case cases[] = {
      {[&] { Printer.OpenReceipt(); }, "Device error: принтер фискализирован; открыт чек"},
      {[&] { Printer.SetStatus(0x21); },
       "Device error: принтер не готов(проверить принтер); превышение продолжительности смены(сделать z-отчет)"},
  };
  for (const auto& c : cases) {
    Printer.SetStatus(0);
    c.Setup();
    const size_t before = Printer.Commands().size();
    Finish = {};
    Run(Report(fistask::ReportZ));
    EXPECT_EQ(Finish.ErrorText(), c.Error);
    EXPECT_EQ(Printer.Commands().size(), before + 1);  // the status command alone
  }
}

// Nothing reaches the printer for a task it could not finish: the fields are
// encoded before the port opens. The refused password is never repeated.
TEST_F(ICSDriverTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    TFisTavTask Task;
    const char* Error;
  };
  TFisTavTask pwd = Report(fistask::ReportX);
  pwd.CPwd = "70000";
  TFisTavTask negative = Receipt(1);
  negative.Receipt.Pays.push_back(TFisPayRow{98, -1});
  TFisTavTask cash = Report(fistask::CashOut);
  cash.Pay = TFisPayRow{99, -5};
  TFisTavTask payType = Receipt(1);
  payType.Receipt.Pays[0].PType = 11;
  const Case cases[] = {
      {pwd, "Incorrect value \"CashierPassword\": \"****\"(0..65535)"},
      {negative, "Incorrect value \"pays #2/2: sum\": \"-1\"(0 or more)"},
      {cash, "Limit exceeded \"sum\"(0..2147483647)"},
      {payType, "Unknown payment type code for PayType: 11(not in [0..10])"},
  };
  for (const auto& c : cases) {
    TProtICS drv(*Box, Task(), *Dev, Finish);
    try {
      drv.TaskFIS_Start(c.Task);
      ADD_FAILURE() << c.Error;
    } catch (const EIntException& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
  TFisTavTask qty = Receipt(1);
  qty.Receipt.Rows[0].Cnt = 2e7;
  TProtICS drv(*Box, Task(), *Dev, Finish);
  try {
    drv.TaskFIS_Start(qty);
    ADD_FAILURE() << "a quantity of 2e7 went on";
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Limit exceeded \"rows #1/1: cnt\"(0.001..16777215)");
  }
  EXPECT_TRUE(Recorder.All().empty());
  EXPECT_EQ(Log("info LIKE '%70000%'"), "0");
}

TEST_F(ICSDriverTest, PasswordNeverReachesTheLog) {
  Run(Report(fistask::ReportX));
  ASSERT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_EQ(Printer.Codes(), (std::vector<std::uint8_t>{0, 6, 9, 6}));
  EXPECT_EQ(Printer.Cashier(), "");  // signed out
  EXPECT_EQ(sim::ToHex(Printer.Commands()[1].Data), "FE CA 00 04 49 76 61 6E");
  EXPECT_EQ(Log("info = '[>>>] CODE: [6]; DATA: [**  **  00  04  49  76  61  6E]'"), "1");
  EXPECT_EQ(Log("info = '[>>>] CODE: [6]; DATA: [**  **  00  00]'"), "1");
  EXPECT_EQ(Log("info LIKE '%FE  CA%' OR info LIKE '%51966%'"), "0");
  EXPECT_EQ(Log("info = '[<<<] Status: Статус блокировки: принтер фискализирован;'"), "1");
}

TEST_F(ICSDriverTest, BusyPrinterIsWaitedFor) {
  // two SYN bytes 300 ms apart: each within the 400 ms a byte
  Printer.Busy(2, 300);
  TFisTavTask t = Report(fistask::LastDoc);
  t.Casher = t.CPwd = "";  // no cashier: nothing is sent for one
  Run(t);
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_EQ(Printer.Codes(), (std::vector<std::uint8_t>{0, 30}));
  EXPECT_EQ(Log("info = '[<<<] Syn: 16  16  10'"), "2");
}


// A silent printer: tests/protocols/SilenceTest.cpp (every serial driver).

TEST_F(ICSDriverTest, AnswersThatCannotBeRead) {
  using TF = sim::TICSPrinterSim::TFault;
  const std::pair<TF, std::string> cases[] = {
      {TF::BadCs, "Incorrect data received: Read Error: WrongCS("},
      {TF::BadCrc, "Incorrect data received: Read Error: WrongCRC16("},
      {TF::Garbage, "Incorrect data received: Read Error: UnknownAnswerSymbol(41 != [ACK, NAK, SYN])"},
      {TF::Nak, "Device error: NAK"},
      {TF::AckOnly, "Error receiving TimeOut: 200 ms"},
  };
  for (const auto& [fault, text] : cases) {
    // a line of its own each: what one fault leaves unread must not reach the next
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    Dev = Device(catalog::IntfCOM, Pty->PeerPath());
    Printer.Fault(fault);
    Finish = {};
    Run(Report(fistask::ReportX));
    EXPECT_EQ(Finish.ErrorText().substr(0, text.size()), text);
  }
  EXPECT_GT(std::stoi(Log("info LIKE '[<<<] ?Info?: %'")), 0);
}

// The line is 9600 8N1 without DTR on any interface the printer was attached as.
TEST_F(ICSDriverTest, LineSettings) {
  Dev = Device(catalog::IntfEthernet, Pty->PeerPath(), "Ethernet");
  platform::TLineState seen;
  Printer.OnCommand([&](std::uint8_t, int) { seen = platform::ReadLineState(Pty->PeerFd()); });
  TICSProbe drv(*Box, Task(), *Dev, Finish);
  EXPECT_EQ(drv.ConnectionType(), TConnectionType::USB_RS232);
  drv.TaskFIS_Start(Report(fistask::ReportX));
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_EQ(seen.Baud, 9600u);
  EXPECT_FALSE(seen.TwoStopBits);
  EXPECT_TRUE(seen.Raw);
  const platform::TLineState e = platform::EncodedLineState(drv.Line().ToLine());
  EXPECT_EQ(e.DataBits, 8);
  EXPECT_EQ(e.Parity, platform::TParity::None);
  EXPECT_FALSE(e.TwoStopBits);
  EXPECT_FALSE(drv.Line().UseDTR);
  EXPECT_EQ(Log("tag = 'ICS-FP'") != "0", true);
}

}  // namespace
}  // namespace tavrix
