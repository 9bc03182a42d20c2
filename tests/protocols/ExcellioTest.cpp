#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>

#include "ByteStream.h"
#include "../tasks/LocaleGuard.h"
#include "DriverFixture.h"
#include "FaultLine.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/transport/CodePages.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using sim::TExcellioPrinterSim;
using test::Scalar;

std::string Error(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
  return "<none>";
}

// ---------------------------------------------------------------- wire format

TEST(ExcellioFrame, RequestsAndSequenceNumbers) {
  struct Case {
    std::uint8_t Seq, Cmd;
    const char* Data;  // hex
    const char* Frame;
    std::uint8_t SeqAfter;
  };
  const Case cases[] = {
      // version and status: BCC of 24 20 5A 05 = 0x00A3
      {0x20, 90, "", "01 24 20 5A 05 30 30 3A 33 03", 0x20},
      // the day report's data "00000000,0"
      {0x21, 69, "30 30 30 30 30 30 30 30 2C 30", "01 2E 21 45 30 30 30 30 30 30 30 30 2C 30 05 30 32 37 35 03", 0x21},
      {0x7F, 56, "", "01 24 7F 38 05 30 30 3E 30 03", 0x7F},
      // numbers outside 0x20..0x7F start again at 0x20, in the caller's variable too
      {0x80, 90, "", "01 24 20 5A 05 30 30 3A 33 03", 0x20},
      {0x00, 90, "", "01 24 20 5A 05 30 30 3A 33 03", 0x20},
      {0x1F, 90, "", "01 24 20 5A 05 30 30 3A 33 03", 0x20},
      // "Іван,1,1" in code page 1251
      {0x20, 48, "B2 E2 E0 ED 2C 31 2C 31", "01 2C 20 30 B2 E2 E0 ED 2C 31 2C 31 05 30 34 39 3C 03", 0x20},
  };
  for (const auto& c : cases) {
    std::uint8_t seq = c.Seq;
    EXPECT_EQ(sim::ToHex(TExcellioUtils::PrepareRequest(seq, c.Cmd, Hex(c.Data))), sim::ToHex(Hex(c.Frame)))
        << int(c.Seq) << "/" << int(c.Cmd);
    EXPECT_EQ(seq, c.SeqAfter);
  }
  // four digits from the most significant, the sum modulo 65536
  EXPECT_EQ(TExcellioUtils::BCC(TBytes(257, 0xFF)), Hex("3F 3F 3F 3F"));
  EXPECT_EQ(TExcellioUtils::BCC(TBytes(258, 0xFF)), Hex("30 30 3F 3E"));
  TBytes abcd(172, 0xFF);  // 0xAB54
  abcd.push_back(0x79);
  EXPECT_EQ(TExcellioUtils::BCC(abcd), Hex("3A 3B 3C 3D"));
  EXPECT_EQ(TExcellioUtils::BCC({}), Hex("30 30 30 30"));
}

// An answer read from bytes as the printer sends them.
TAnswerError Read(const TBytes& AStream, TExcellioUtils::TAnswer& A) {
  test::TByteStream s(AStream);
  TReadBytes rb = s.Reader();
  const TAnswerError e = TExcellioUtils::ReadAnswer(A, rb);
  for (int t : s.Asked) EXPECT_EQ(t, 1500);
  return e;
}

TEST(ExcellioFrame, ReadingAnswers) {
  struct Case {
    const char* Stream;
    TAnswerError Result;
    std::uint8_t Cmd;
    const char* Data;
    const char* Status;
  };
  const Case cases[] = {
      // "FP 3.00UA", a fiscal receipt open (byte 2 bit 3)
      {"01 34 20 5A 46 50 20 33 2E 30 30 55 41 04 80 80 88 80 84 F8 05 30 36 34 38 03", TAnswerError::None, 0x5A,
       "46 50 20 33 2E 30 30 55 41", "80 80 88 80 84 F8"},
      // no data, the error flag with "invalid command"
      {"01 2B 21 38 04 A2 80 80 80 80 80 05 30 33 3A 3F 03", TAnswerError::None, 0x38, "", "A2 80 80 80 80 80"},
      {"15", TAnswerError::None, 0x15, "", ""},
      {"16", TAnswerError::None, 0x16, "", ""},
      // the last BCC digit off by one
      {"01 2B 21 38 04 A2 80 80 80 80 80 05 30 33 3A 3E 03", TAnswerError::WrongBCC, 0x38, "", "A2 80 80 80 80 80"},
      // a BCC that counts the preamble is wrong: the sum starts at LEN
      {"01 2C 20 5A 41 04 80 80 80 80 80 80 05 30 33 3F 31 03", TAnswerError::WrongBCC, 0x5A, "41", "80 80 80 80 80 80"},
      {"01 2C 20 5A 41 04 80 80 80 80 80 80 05 30 33 3F 30 03", TAnswerError::None, 0x5A, "41", "80 80 80 80 80 80"},
      {"41 01 2B", TAnswerError::UnknownAnswerSymbol, 0, "", ""},
      {"06", TAnswerError::UnknownAnswerSymbol, 0, "", ""},
      {"01 2B 21 38 07 A2 80 80 80 80 80 05 30 33 3A 3F 03", TAnswerError::UnknownAnswerSymbol, 0x38, "", ""},
      {"01 2B 21 38 04 A2 80 80 80 80 80 06 30 33 3A 3F 03", TAnswerError::UnknownAnswerSymbol, 0x38, "",
       "A2 80 80 80 80 80"},
      {"01 2B 21 38 04 A2 80 80 80 80 80 05 30 33 3A 3F 0A", TAnswerError::UnknownAnswerSymbol, 0x38, "",
       "A2 80 80 80 80 80"},
      // a LEN that leaves no room for the status
      {"01 2A 21 38 04 05", TAnswerError::WrongSize, 0, "", ""},
      // cut anywhere: the missing byte is a time-out
      {"", TAnswerError::ReadTimeOut, 0, "", ""},
      {"01", TAnswerError::ReadTimeOut, 0, "", ""},
      {"01 34 20 5A 46 50", TAnswerError::ReadTimeOut, 0x5A, "", ""},
      {"01 2B 21 38 04 A2 80 80", TAnswerError::ReadTimeOut, 0x38, "", ""},
      {"01 2B 21 38 04 A2 80 80 80 80 80 05 30 33", TAnswerError::ReadTimeOut, 0x38, "", "A2 80 80 80 80 80"},
      {"01 2B 21 38 04 A2 80 80 80 80 80 05 30 33 3A 3F", TAnswerError::ReadTimeOut, 0x38, "", "A2 80 80 80 80 80"},
  };
  for (const auto& c : cases) {
    TExcellioUtils::TAnswer a;
    a.Data = {1, 2, 3};  // nothing of an earlier answer stays
    EXPECT_EQ(Read(Hex(c.Stream), a), c.Result) << c.Stream;
    EXPECT_EQ(a.Cmd, c.Cmd) << c.Stream;
    EXPECT_EQ(a.Data, Hex(c.Data)) << c.Stream;
    EXPECT_EQ(a.Status, Hex(c.Status)) << c.Stream;
  }
}

// The simulator frames its answers apart from the driver; both agree.
TEST(ExcellioFrame, SimulatorFramesReadBack) {
  const TBytes data = TCodePages::Encode("ExcellioFP 3.00UA 15.03.21,ЕП4", 1251);
  TExcellioUtils::TAnswer a;
  ASSERT_EQ(Read(TExcellioPrinterSim::Answer(0x7F, 109, data, Hex("80 80 80 80 80 80")), a), TAnswerError::None);
  EXPECT_EQ(a.Seq, 0x7F);
  EXPECT_EQ(a.DataStr(), "ExcellioFP 3.00UA 15.03.21,ЕП4");
  EXPECT_EQ(Read(TExcellioPrinterSim::Answer(0x20, 90, data, Hex("80 80 80 80 80 80"), true), a),
            TAnswerError::WrongBCC);
  std::uint8_t seq = 0x33;
  EXPECT_EQ(TExcellioUtils::PrepareRequest(seq, 53, data), TExcellioPrinterSim::Request(0x33, 53, data));
}

// LEN is one byte: 219 data bytes are the most a request holds; a longer
// one is refused instead of going out with a wrapped length.
TEST(ExcellioFrame, LengthFieldNeverWraps) {
  std::uint8_t seq = 0x20;
  const TBytes full = TExcellioUtils::PrepareRequest(seq, 54, TBytes(219, 'A'));
  EXPECT_EQ(full[1], 0xFF);
  EXPECT_EQ(full.size(), 219u + 10);
  EXPECT_EQ(Error([&] { TExcellioUtils::PrepareRequest(seq, 54, TBytes(220, 'A')); }),
            "325:Limit exceeded \"data\"(0..219)");
}

// Headers and footers go out a printer line a command: never one frame
// longer than LEN can tell.
TEST(ExcellioData, FreeTextGoesOutLineByLine) {
  const auto texts = [](const std::string& AText) {
    std::vector<std::string> out;
    for (const TBytes& b : TExcellioUtils::FreeTextLines(AText)) {
      EXPECT_LE(b.size(), TExcellioUtils::CFreeTextWidth);
      out.push_back(TCodePages::Decode(b, 1251));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts("Магазин"), V{"Магазин"});
  EXPECT_EQ(texts("A\r\nB\nC"), (V{"A", "B", "C"}));
  EXPECT_EQ(texts("A\n\nB"), (V{"A", " ", "B"}));
  std::string longLine;
  for (int i = 0; i < 250; ++i) longLine += "Ж";  // 250 bytes in code page 1251
  const V parts = texts(longLine);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[5].size(), (250 - 5 * 42) * 2u);  // the rest, two UTF-8 bytes a letter
  EXPECT_EQ(texts("A\x01\x03" "B"), V{"A  B"});  // no control byte reaches a frame
}

TEST(ExcellioStatus, TextsFlagsAndErrors) {
  struct Case {
    std::uint8_t Cmd;
    const char* Status;
    bool IsError;
    const char* StatusStr;
    const char* FiscalMemory;
  };
  const Case cases[] = {
      {0x5A, "80 80 80 80 80 80", false, "", ""},
      {0x5A, "80 80 88 80 84 F8", false, "Открыт фискальный чек",
       "Заводской номер запрограммирован; Налоговый номер запрограммирован; Фискальный номер запрограммирован; "
       "Налоговые ставки запрограммирован; Регистратор фискализирован"},
      {0x38, "A2 80 80 80 80 80", true, "Ошибка; Недопустимая команда", ""},
      {0x38, "21 08 01 00 00 00", true, "Ошибка; Синтаксическая ошибка; Открыт возвратный чек; Бумага закончилась", ""},
      // every flag: bytes 0..2 bits 6..0, then 4 bits 5..0 and 5 bits 6..0
      {0x5A, "7F 7F 7F FF 3F 7F", true,
       "Открыт денежный ящик; Ошибка; SAM не от этого устройства(регистратор не персонализирован); Внешний дисплей не "
       "подключен; Не установлены дата/время.; Недопустимая команда; Синтаксическая ошибка; Регистратор "
       "персонализирован; Крышка принтера открыта; Ошибка SAM; Открыт возвратный чек; Аварийное обнуление RAM; "
       "Выполнение команды не допускается в текущем фискальном режиме; При выполнении команды произошло "
       "переполнение поля суммы; Носитель КЛЭФ почти заполнен (осталось примерно 1 МБ, возможна печать только "
       "отдельных чеков); Открыт нефискальный чек; Носитель КЛЭФ приближается к заполнению(осталось не более 2 МБ); "
       "Открыт фискальный чек; Носитель КЛЭФ заполнен(Осталось менее 1 МБ; Заканчивается бумага; Бумага закончилась",
       "Все ошибки с пометкой «@» для байтов 4 и 5; @ Заполнение фискальной памяти; Осталось менее 50 записей в "
       "фискальную память; Заводской номер запрограммирован; Фискальная память неработоспособна; В фискальной памяти "
       "присутствуют ошибки; Налоговый номер запрограммирован; Фискальный номер запрограммирован; Налоговые ставки "
       "запрограммирован; Регистратор фискализирован; Последняя запись в фискальную память была неудачной; "
       "Фискальная память отформатирована; @Фискальная память в режиме READONLY (\"только чтение\")"},
      // paper out and low paper are no error by themselves
      {0x5A, "80 80 83 80 80 80", false, "Заканчивается бумага; Бумага закончилась", ""},
      // a NAK is an error without a text, a SYN is none; 0x20 and below are no command
      {0x15, "", true, "", "-"},
      {0x16, "", false, "", "-"},
      {0x20, "80 80 80 80 80 80", true, "", ""},
      {0x5A, "80 80 80 80 80", true, "", "-"},
  };
  for (const auto& c : cases) {
    TExcellioUtils::TAnswer a;
    a.Cmd = c.Cmd;
    a.Status = Hex(c.Status);
    EXPECT_EQ(a.IsError(), c.IsError) << c.Status;
    EXPECT_EQ(a.StatusStr(), c.StatusStr) << c.Status;
    EXPECT_EQ(a.FiscalMemoryStr(), c.FiscalMemory) << c.Status;
  }
  struct Flags {
    const char* Status;
    bool Open, EndPaper;
  };
  for (const Flags& f : {Flags{"80 80 80 80 80 80", false, false}, Flags{"80 80 88 80 80 80", true, false},
                         Flags{"80 80 81 80 80 80", false, true}, Flags{"FF FF F6 FF FF FF", false, false}}) {
    const auto s = TExcellioUtils::ParseStatus(Hex(f.Status));
    EXPECT_EQ(s.OpenFiscalReceipt, f.Open) << f.Status;
    EXPECT_EQ(s.EndPaper, f.EndPaper) << f.Status;
  }
  EXPECT_EQ(Error([] { TExcellioUtils::ParseStatus(Hex("80 80 80 80 80")); }),
            "324:Incorrect value \"BytesSize\": \"5\"(6)");
  EXPECT_EQ(Error([] { TExcellioUtils::ParseStatus({}); }), "324:Incorrect value \"BytesSize\": \"0\"(6)");
}

// ---------------------------------------------------------------- numbers, texts, commands

TEST(ExcellioData, NumbersVersionsAndTexts) {
  const std::pair<double, const char*> numbers[] = {
      {1, "1"},       {12.5, "12.5"}, {0.1 + 0.2, "0.3"}, {-1, "-1"}, {1234567.89, "1234567.89"},
      {0, "0"},       {0.001, "0"},   {0.125, "0.12"},   {1.005, "1"}, {0.135, "0.14"}, {0.005, "0"}};
  for (const auto& [v, text] : numbers) {
    EXPECT_EQ(TExcellioUtils::PriceToStr9(v), text);
    EXPECT_EQ(TExcellioUtils::PriceToStr11(v), text);
  }
  {
    test::TNumericLocale comma(test::CommaLocale);
    TAVRIX_REQUIRE_LOCALE(comma);
    // the printer reads "." only, whatever the process's number format
    EXPECT_EQ(TExcellioUtils::PriceToStr9(12.5), "12.5");
    EXPECT_EQ(TExcellioUtils::QuantityToStr(0.5), "0.5");
    EXPECT_EQ(TExcellioUtils::ItemSale(58, 0.5, 12.5, -1), sim::Text("58*0.5#12.5;-1"));
    EXPECT_EQ(TExcellioUtils::Payment('P', 1.5), Hex("09 50 31 2E 35"));
  }
  const std::pair<const char*, const char*> versions[] = {
      {"ExcellioFP 3.00UA 15.03.21 1200,ЕП40001234", "3.00UA"},
      {"FP,2.11UA,x", "2.11UA"},
      {" 3.00UA", "3.00UA"},
      {"FP  3.00UA", ""},  // empty parts count
      {"FP", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& [text, version] : versions) EXPECT_EQ(TExcellioUtils::ParseVersion(text), version) << text;

  EXPECT_EQ(TExcellioUtils::GetBytes({"Іван", "1", "1"}), Hex("B2 E2 E0 ED 2C 31 2C 31"));
  EXPECT_EQ(TExcellioUtils::GetAnsiBytes("Ґ"), Hex("A5"));
  // line breaks stay; no other control byte (the framing bytes above all) reaches a frame
  EXPECT_EQ(TExcellioUtils::GetAnsiBytes("A\r\nB\x01\x03\x04\x05\tC"), Hex("41 0D 0A 42 20 20 20 20 20 43"));
}

TEST(ExcellioData, ItemAndPaymentCommands) {
  // "PБ7,1,1,00000000,Хліб": the T of "PT" is the tax letter 0xC0 + group
  EXPECT_EQ(TExcellioUtils::ItemDefinition(7, 1, "Хліб", "2.11UA"),
            Hex("50 C1 37 2C 31 2C 31 2C 30 30 30 30 30 30 30 30 2C D5 EB B3 E1"));
  EXPECT_EQ(TExcellioUtils::ItemDefinition(65535, 0, "A", ""), Hex("50 C0 36 35 35 33 35 2C 31 2C 31 2C 30 30 30 30 30 30 30 30 2C 41"));
  EXPECT_EQ(TExcellioUtils::ItemDefinition(1, 63, "A", "")[1], 0xFF);
  EXPECT_EQ(Error([] { TExcellioUtils::ItemDefinition(1, 64, "A", ""); }),
            "324:Incorrect value \"TaxGrp\": \"64\"(0..63)");
  // names: 72 characters with firmware 3.00UA, else 36
  std::string name;
  for (int i = 0; i < 80; ++i) name += "Ж";
  const size_t head = 17;  // "PT1,1,1,00000000,"
  EXPECT_EQ(TExcellioUtils::ItemDefinition(1, 0, name, "3.00UA").size(), head + 72);
  EXPECT_EQ(TExcellioUtils::ItemDefinition(1, 0, name, "3.00").size(), head + 36);
  EXPECT_EQ(TExcellioUtils::ItemDefinition(1, 0, name, "Unknown").size(), head + 36);

  struct Sale {
    std::uint16_t Article;
    double Cnt, Price, Disc;
    const char* Text;
  };
  const Sale sales[] = {
      {7, 1, 12.5, 0, "7#12.5"},
      {7, 0.5, 12.5, -1, "7*0.5#12.5;-1"},
      {7, 2, 10, 1.5, "7*2#10;1.5"},
      {65535, 1.25, 0.01, 0, "65535*1.25#0.01"},
      {7, 9, 0.125, 0, "7*9#0.12"},      // kopecks and thousandths, halves to even
      {7, 3, 1.005, 0, "7*3#1"},
      {7, 1.0004, 5, 0.004, "7#5"},     // a quantity of 1.000 and no discount
      {7, 0.0015, 5, 0, "7*0.002#5"},
  };
  for (const auto& s : sales)
    EXPECT_EQ(TExcellioUtils::ItemSale(s.Article, s.Cnt, s.Price, s.Disc), sim::Text(s.Text)) << s.Text;

  EXPECT_EQ(TExcellioUtils::Payment('P', 12.5), Hex("09 50 31 32 2E 35"));
  EXPECT_EQ(TExcellioUtils::Payment('D', 0), Hex("09 44 30"));
}

TEST(ExcellioData, PayModes) {
  const auto& cls = TDevProtClassOf<TProtExcellio>::Instance();
  const std::pair<TPayType, char> defaults[] = {
      {TPayType::Cash, 'P'}, {TPayType::Check, 'C'}, {TPayType::Credit, 'N'}, {TPayType::Card, 'D'}};
  for (const auto& [type, mode] : defaults) {
    const std::int32_t code = cls.TaskFIS_PayTypeDefaultCode(type);
    EXPECT_EQ(code, -(mode + 1)) << PayTypeName(type);
  }
  EXPECT_EQ(cls.TaskFIS_PayTypeDefaultCode(TPayType::Cash), -81);
  EXPECT_EQ(cls.TaskFIS_PayTypeDefaultCode(TPayType::Card), -69);
  EXPECT_EQ(Error([&] { cls.TaskFIS_PayTypeDefaultCode(TPayType::None); }),
            "323:Unknown payment type code for PayType: None(Protocol: TProtExcellio)");
  // a code 0..10 would put a control byte (0: a NUL) into command 53
  EXPECT_EQ(TExcellioUtils::PayModeChar('P'), 'P');
  for (const std::int32_t code : {0, 1, 10, 31})
    EXPECT_EQ(Error([&] { TExcellioUtils::PayModeChar(code); }),
              "324:Incorrect value \"pay type code\": \"" + std::to_string(code) +
                  "\"(a payment mode character: a negative code -k stands for the character k - 1)");
  EXPECT_TRUE(cls.SpecStates().Has(TSpecState::CanEditPaymentTypes));
  EXPECT_TRUE(cls.SpecStates().Has(TSpecState::IsAutoGenCodes));
  EXPECT_TRUE(cls.SpecStates().Has(TSpecState::IsContainsExtraTools));
  EXPECT_FALSE(cls.SpecStates().Has(TSpecState::IsUseCodePage));
}

// ---------------------------------------------------------------- the driver and the printer

// The lines the driver asks for, caught where the transport is made.
class ExcellioLineTest : public test::DriverTest {};

TEST_F(ExcellioLineTest, SerialAndTcpSettings) {
  struct Case {
    const char* IfId;
    const char* IfDet;
  };
  for (const Case& c : {Case{catalog::IntfCOM, "/dev/ttyS9"}, Case{catalog::IntfEthernet, "192.0.2.7"}}) {
    std::optional<TTransportParams> seen;
    TTransportFactoryScope scope([&](const TTransportParams& p) -> std::unique_ptr<TTransport> {
      seen = p;
      return std::make_unique<test::TFaultTransport>(test::TFault::FailOpen, std::make_shared<test::TLineRecord>(),
                                                     std::deque<std::uint8_t>{});
    });
    auto dev = Device(c.IfId, c.IfDet);
    TProtExcellio drv(*Box, Task(), *dev, Finish);
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    try {
      drv.TaskFIS_Start(t);
    } catch (const std::exception&) {
      // the line refuses to open: only what was asked for matters here
    }
    ASSERT_TRUE(seen) << c.IfDet;
    if (std::string(c.IfId) == catalog::IntfCOM) {
      EXPECT_EQ(seen->Kind, TConnectionType::USB_RS232);
      EXPECT_EQ(seen->PortName, "/dev/ttyS9");
      EXPECT_EQ(seen->Line.BaudRate, TBaudRate::br115200);
      EXPECT_EQ(seen->Line.DataBits, TDataBits::dbEight);
      EXPECT_EQ(seen->Line.ParityBits, TParityBits::prNone);
      EXPECT_EQ(seen->Line.StopBits, TStopBits::sbOneStopBit);
      EXPECT_FALSE(seen->Line.UseDTR);
    } else {
      EXPECT_EQ(seen->Kind, TConnectionType::ETH_Def);
      EXPECT_EQ(seen->Host, "192.0.2.7");
      EXPECT_EQ(seen->Port, 9100);  // the printer's port when the address names none
    }
  }
}

class ExcellioDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Fresh();
  }
  void TearDown() override {
    Pty.reset();
    DriverTest::TearDown();
  }
  // A printer just switched on, on a line of its own.
  void Fresh() {
    Dev.reset();
    Pty.reset();
    Printer = std::make_unique<TExcellioPrinterSim>();
    Recorder.Clear();
    Pty = std::make_unique<sim::TPtyServer>(*Printer, Recorder);
    Dev = Device(catalog::IntfCOM, Pty->PeerPath());
  }
  static TFisTavTask Receipt(int ARows, const std::string& APwd = "7777") {
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Casher = "Ivan";
    t.CPwd = APwd;
    for (int i = 0; i < ARows; ++i) t.Receipt.Rows.push_back(TFisReceiptRow{static_cast<std::uint16_t>(i + 1), "Row", 1, 1, 0, 0, ""});
    t.Receipt.Pays.push_back(TFisPayRow{99, static_cast<double>(ARows)});
    t.Receipt.Sum = ARows;
    return t;
  }
  static TFisTavTask Simple(std::uint8_t ATask) {
    TFisTavTask t;
    t.FisTaskType = ATask;
    t.Casher = "Ivan";
    t.CPwd = "7777";
    return t;
  }
  // Runs one task on a fresh driver object.
  void Run(const TFisTavTask& ATask) {
    Finish = test::TRecordingFinish{};
    TProtExcellio drv(*Box, Task(), *Dev, Finish);
    drv.TaskFIS_Start(ATask);
    ASSERT_EQ(Finish.Calls, 1);
    EXPECT_FALSE(drv.IsConnectionOpen());
  }
  std::vector<std::uint8_t> CodesFrom(size_t AFrom) const {
    const auto all = Printer->Codes();
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(AFrom, all.size())), all.end());
  }

  std::unique_ptr<TExcellioPrinterSim> Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  std::unique_ptr<TADevInfo> Dev;
};

using Codes = std::vector<std::uint8_t>;

// A header of 300 letters and a footer of two lines reach the printer as
// lines it can read, and the receipt closes; pay type 0 never sends a NUL.
TEST_F(ExcellioDriverTest, LongHeadersGoOutAsLinesAndPayCodesAreCharacters) {
  TFisTavTask t = Receipt(1);
  for (int i = 0; i < 300; ++i) t.Receipt.HdTxt += "Ж";
  t.Receipt.BtmTxt = "Дякуємо!\nДо зустрічі";
  Run(t);
  ASSERT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(Printer->BadFrames(), 0);
  // 300 letters: seven lines of 42 and one of 6
  EXPECT_EQ(CodesFrom(0), (Codes{90, 48, 54, 54, 54, 54, 54, 54, 54, 54, 107, 58, 54, 54, 53, 56, 90}));
  const auto cmds = Printer->Commands();
  EXPECT_EQ(cmds[2].Data.size(), 42u);
  EXPECT_EQ(cmds[9].Data.size(), 300u - 7 * 42);
  EXPECT_EQ(cmds[12].Text(), "Дякуємо!");
  EXPECT_EQ(cmds[13].Text(), "До зустрічі");

  // a device set to pay code 0 for cash: refused before the line opens
  Dev->Settings().PayTypeCodeCash = 0;
  const size_t before = Printer->Codes().size();
  TProtExcellio drv(*Box, Task(), *Dev, Finish);
  EXPECT_THROW(drv.TaskFIS_Start(Receipt(1)), EIntException);
  EXPECT_EQ(Printer->Codes().size(), before);
}

TEST_F(ExcellioDriverTest, SequenceNumbersRunAndWrap) {
  // 90, 48, 47 x (107, 58), 53, 56, 90: 99 requests of one driver object
  Run(Receipt(47));
  ASSERT_FALSE(Finish.Error) << Finish.ErrorText();
  const auto cmds = Printer->Commands();
  ASSERT_EQ(cmds.size(), 99u);
  for (size_t i = 0; i < cmds.size(); ++i) EXPECT_EQ(cmds[i].Seq, 0x20 + i % 96) << i;
  EXPECT_EQ(cmds[95].Seq, 0x7F);
  EXPECT_EQ(cmds[96].Seq, 0x20);  // request 97
  EXPECT_EQ(Printer->BadFrames(), 0);
  // the next task's driver starts at 0x20 again
  Run(Simple(fistask::ReportX));
  EXPECT_EQ(Printer->Commands()[99].Seq, 0x20);
  EXPECT_EQ(Printer->Commands()[100].Seq, 0x21);
}

TEST_F(ExcellioDriverTest, BusyAnswersAreReadThrough) {
  Printer->Busy(5, 30);
  Run(Receipt(2));
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(Printer->Codes(), (Codes{90, 48, 107, 58, 107, 58, 53, 56, 90}));
  EXPECT_FALSE(Printer->ReceiptOpen());
}

// The error the printer reports for the closing command leaves the receipt
// open: the last status shows it, the receipt is annulled, and the caller
// hears the closing command's error.
TEST_F(ExcellioDriverTest, ErrorOnCloseAnnulsTheReceipt) {
  Printer->FailOn(56, {TExcellioPrinterSim::CSyntaxError});
  Run(Receipt(1));
  EXPECT_EQ(Finish.Error->Code(), 430);
  EXPECT_EQ(Finish.ErrorText(), "Device error: Ошибка; Синтаксическая ошибка; Открыт фискальный чек");
  EXPECT_EQ(Printer->Codes(), (Codes{90, 48, 107, 58, 53, 56, 90, 57}));
  EXPECT_FALSE(Printer->ReceiptOpen());
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='Force annul' AND tag='ExcellioFP'"), "1");
}

TEST_F(ExcellioDriverTest, NoOutcomeIsSuccessUnlessThePrinterClosedTheReceipt) {
  struct Case {
    const char* What;
    std::function<void()> Arrange;
    std::function<void(TFisTavTask&)> Edit;
    int Res;
    std::string Text;
    Codes Sent;
  };
  const Case cases[] = {
      // the close was done but its answer lost: the caller must not take it as a sale
      {"close answer lost", [&] { Printer->LoseAnswerOf(56); }, {}, 430, "Device error: Error receiving TimeOut: 1500 ms",
       Codes{90, 48, 107, 58, 53, 56, 90}},
      // the opening answer lost: the receipt is open on the printer all the same
      {"open answer lost", [&] { Printer->LoseAnswerOf(48); }, {}, 430, "Device error: Error receiving TimeOut: 1500 ms",
       Codes{90, 48, 90, 57}},
      // the printer took the close without an error but kept the receipt
      {"close kept open", [&] { Printer->CloseKeepsOpen(true); }, {}, 430, "Device error: Открыт фискальный чек",
       Codes{90, 48, 107, 58, 53, 56, 90, 57}},
      {"NAK mid-receipt", [&] { Printer->NakOn(58); }, {}, 430, "Device error: 15", Codes{90, 48, 107, 58, 90, 57}},
      // a pay type the printer has no mode for
      {"pay type 97", [] {}, [](TFisTavTask& t) { t.Receipt.Pays[0].PType = 97; }, 430, "Device error: Unknown payment type code for PayType: 97(not in [0..10])",
       Codes{90, 48, 107, 58, 90, 57}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Fresh();
    c.Arrange();
    TFisTavTask t = Receipt(1);
    if (c.Edit) c.Edit(t);
    Run(t);
    ASSERT_TRUE(Finish.Error);
    EXPECT_EQ(Finish.Error->Code(), c.Res);
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    EXPECT_EQ(Printer->Codes(), c.Sent);
    EXPECT_FALSE(Printer->ReceiptOpen());
  }
}

TEST_F(ExcellioDriverTest, CancelMidReceiptFinishesTheCommandAndAnnuls) {
  Printer->OnCommand([](std::uint8_t ACode, int ANth) {
    if (ACode == 58 && ANth == 3) CancelRequested = true;
  });
  Run(Receipt(200));
  EXPECT_EQ(Finish.Error->Code(), 432);
  const auto codes = Printer->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 58), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 56), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(codes.end() - 2, codes.end()), (Codes{90, 57}));
  EXPECT_FALSE(Printer->ReceiptOpen());
}

TEST_F(ExcellioDriverTest, StatusBeforeATaskStopsIt) {
  Printer->OpenReceipt();  // left open by an earlier program
  for (std::uint8_t task : {fistask::ReportX, fistask::ReportZ, fistask::CashIn, fistask::LastDoc, fistask::Zero,
                            fistask::Receipt}) {
    const size_t before = Printer->Codes().size();
    Run(task == fistask::Receipt ? Receipt(1) : Simple(task));
    EXPECT_EQ(Finish.ErrorText(), "Device error: Открыт фискальный чек") << int(task);
    EXPECT_EQ(CodesFrom(before), (Codes{90})) << int(task);
  }
  // the cancel command needs no status check and frees the printer
  size_t before = Printer->Codes().size();
  Run(Simple(fistask::SpecCancel));
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_FALSE(Finish.Info);  // no answer object
  EXPECT_EQ(CodesFrom(before), (Codes{57}));
  Run(Simple(fistask::ReportX));
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();

  Printer->PaperOut(true);
  before = Printer->Codes().size();
  Run(Simple(fistask::CashOut));
  EXPECT_EQ(Finish.ErrorText(), "Device error: Бумага закончилась");
  EXPECT_EQ(CodesFrom(before), (Codes{90}));
}

TEST_F(ExcellioDriverTest, BrokenAnswers) {
  struct Case {
    const char* What;
    std::function<void()> Arrange;
    std::string Text;
  };
  const Case cases[] = {
      {"bad BCC", [&] { Printer->BadBcc(true); },
       "Incorrect data received: WrongBCC(Cmd: 5A; Data: 45  78  63  65  6C  6C  69  6F  46  50  20  32  2E  31  31  "
       "55  41  20  31  35  2E  30  33  2E  32  31  20  31  32  30  30  2C  C5  CF  34  30  30  30  31  32  33  34)"},
      {"garbage", [&] { Printer->Garbage(true); }, "Incorrect data received: UnknownAnswerSymbol(Cmd: 00; Data: )"},
      {"NAK", [&] { Printer->NakOn(90); }, "Device error: 15"},
      {"error status", [&] { Printer->FailOn(90, {TExcellioPrinterSim::CFiscalModeRefuses}); },
       "Device error: Ошибка; Выполнение команды не допускается в текущем фискальном режиме"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Fresh();
    c.Arrange();
    Run(Simple(fistask::ReportZ));
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    EXPECT_EQ(Printer->Codes(), (Codes{90}));
  }
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '[<<<] Cmd: 5A; Data: ; Error: Ошибка; %'"), "1");
}


// A silent printer: tests/protocols/SilenceTest.cpp (every serial driver).

TEST_F(ExcellioDriverTest, LogKeepsThePasswordOutAndUsesItsTag) {
  Run(Receipt(1, "s3cret"));
  ASSERT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(Printer->Commands()[1].Text(), "Ivan,s3cret,1");  // the printer gets it
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%s3cret%'"), "0");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='[>>>] Cmd: 30; Data: Ivan,****,1'"), "1");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT info FROM log WHERE tag='ExcellioFP' AND info LIKE '[Version]%'"),
            "[Version] 2.11UA");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag<>'ExcellioFP'"), "0");
  // on a pseudo-terminal a DTR request would be logged as unanswered
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'DTR%'"), "0");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='RS232Config:br115200,dbEight,sbOneStopBit,prNone'"),
            "1");
}

// Values whose command would mean something else are refused before the port opens.
TEST_F(ExcellioDriverTest, ValuesTheCommandsCannotCarrySendNothing) {
  TFisTavTask tax = Receipt(2);
  tax.Receipt.Rows[1].TaxGrp = 69;  // 0xC0 + 69 would wrap to the end-of-data byte 0x05
  TFisTavTask cashIn = Simple(fistask::CashIn), cashOut = Simple(fistask::CashOut);
  cashIn.Pay.Sum = -5;  // sent as it is, it would take 5 out
  cashOut.Pay.Sum = -0.5;
  const std::pair<TFisTavTask, const char*> cases[] = {
      {tax, "324:Incorrect value \"TaxGrp\": \"69\"(0..63)"},
      {cashIn, "324:Incorrect value \"sum\": \"-5\"(>= 0)"},
      {cashOut, "324:Incorrect value \"sum\": \"-0.5\"(>= 0)"},
  };
  for (const auto& c : cases) {
    TProtExcellio drv(*Box, Task(), *Dev, Finish);
    EXPECT_EQ(Error([&] { drv.TaskFIS_Start(c.first); }), c.second);
  }
  EXPECT_TRUE(Recorder.All().empty());
}

TEST_F(ExcellioDriverTest, LongNamesWithFirmware300UA) {
  Printer->Version("3.00UA");
  TFisTavTask t = Receipt(1);
  t.Receipt.Rows[0].Name = std::string(80, 'N');
  Run(t);
  ASSERT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(Printer->Commands()[2].Text(), "PА1,1,1,00000000," + std::string(72, 'N'));
}

}  // namespace
}  // namespace tavrix
