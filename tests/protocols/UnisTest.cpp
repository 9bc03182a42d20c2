/*
 * Tests the Unis fiscal printer protocol at three levels. The first is the static frame and record
 * builders of TUnisFP. The second is the answer and state decoders with their text tables. The
 * third is TProtUnisFP running whole fiscal tasks against a simulated printer. Driver tests talk
 * over a pseudo-terminal served by TUnisPrinterSim and check its recorded commands, requests,
 * goods base, printed documents and state byte. Some tests swap the transport through
 * TTransportFactoryScope to inject silence or broken frames. Run builds a fresh driver per task,
 * and tests that need an untouched printer build their own simulator, pty and device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ByteStream.h"
#include "DriverFixture.h"
#include "FaultLine.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::Scalar;
using TState = TUnisFP::TState;
using TStates = TUnisFP::TStates;

// Takes the first two characters as the two command bytes of an answer, so "GS" gives 47 53.
TBytes Cmd(const char* A) { return TBytes(A, A + 2); }

// ---------------------------------------------------------------- frames

TEST(UnisFrame, RequestsOfEveryCommand) {
  // 0x2189 is the standard CRC-16/KERMIT check value over the ASCII digits 1 to 9, which confirms
  // the checksum before any frame relies on it.
  EXPECT_EQ(Crc16Kermit(sim::Text("123456789")), 0x2189);
  struct Case {
    const char* Cmd;
    const char* Data;
    const char* Frame;
  };
  const Case cases[] = {
      {"GS", "00", "1B 03 00 47 53 00 B5 01"},
      {"OB", "01 D2 04 00 00", "1B 07 00 4F 42 01 D2 04 00 00 AE 5B"},  // cashier 1, password 1234
      {"O8", "00", "1B 03 00 4F 38 00 8A 46"},
      {"O8", "01", "1B 03 00 4F 38 01 03 57"},
      {"O5", "02 00 48 69", "1B 06 00 4F 35 02 00 48 69 22 C9"},
      {"O1", "04 4D 01 00 00 70 11 00 00 D2 04 00 00", "1B 0F 00 4F 31 04 4D 01 00 00 70 11 00 00 D2 04 00 00 A8 51"},
      {"O3", "80 96 00 00 00 00", "1B 08 00 4F 33 80 96 00 00 00 00 3D F0"},
      {"O2", "02 EE 02 00 00 00", "1B 08 00 4F 32 02 EE 02 00 00 00 B9 14"},
      {"O4", "", "1B 02 00 4F 34 D3 78"},
      {"O6", "80 F4 01 00 00 00", "1B 08 00 4F 36 80 F4 01 00 00 00 1E AB"},
      {"OC", "00 C6 51 01 00", "1B 07 00 4F 43 00 C6 51 01 00 0A 46"},
      {"OC", "01 C6 51 01 00", "1B 07 00 4F 43 01 C6 51 01 00 4E 4D"},
      {"OF", "", "1B 02 00 4F 46 46 28"},
  };
  // A request frame is 1B, then a little-endian length of command plus data, the two command
  // bytes, the data and two CRC bytes. GS with one data byte has length 03 00; OB with five has 07
  // 00.
  for (const auto& c : cases) EXPECT_EQ(TUnisFP::PrepareRequest(c.Cmd, Hex(c.Data)), Hex(c.Frame)) << c.Cmd;
  // the continuation request has no command and no data
  EXPECT_EQ(TUnisFP::PrepareRequest("", {}, TUnisFP::CContinue), Hex("0C 00 00 A3 A5"));
  // "30" carries the 70-byte article: length 72
  const TBytes goods = TUnisFP::PrepareRequest("30", TUnisFP::NewGoods(7, "Хліб", 1, false));
  // The 70-byte article plus 2 command bytes is 72 = 0x48, the length field checked next. The
  // frame adds 3 header bytes and 2 CRC bytes.
  ASSERT_EQ(goods.size(), 3u + 72 + 2);
  EXPECT_EQ(TBytes(goods.begin(), goods.begin() + 5), Hex("1B 48 00 33 30"));
  EXPECT_EQ(TBytes(goods.end() - 2, goods.end()), Hex("57 C6"));
}

// Answers read from bytes, as a printer sends them.
TAnswerError Read(const TBytes& AStream, TUnisFP::TAnswer& A) {
  // TByteStream serves the bytes and records each time-out the reader asks for; every read must
  // wait 2850 ms.
  test::TByteStream s(AStream);
  TReadBytes rb = s.Reader();
  const TAnswerError e = TUnisFP::ReadAnswer(A, rb);
  for (int t : s.Asked) EXPECT_EQ(t, 2850);
  return e;
}

TEST(UnisFrame, ReadingAnswers) {
  struct Case {
    const char* Bytes;
    TAnswerError Error;
    std::uint8_t Id;
    const char* Data;
  };
  const Case cases[] = {
      {"06 03 00 47 53 80 D2 F2", TAnswerError::None, 0x06, "80"},
      {"06 03 00 47 53 80 D2 F3", TAnswerError::WrongCRC16, 0x06, "80"},  // one bit of the CRC flipped
      {"06 03 00 47 53 81 D2 F2", TAnswerError::WrongCRC16, 0x06, "81"},  // one bit of the data flipped
      {"16 02 00 47 53 DE DD", TAnswerError::None, 0x16, ""},
      {"1D 03 00 47 53 C0 43 DF", TAnswerError::None, 0x1D, "C0"},
      {"04 04 00 4F 42 2D 00 11 FB", TAnswerError::None, 0x04, "2D 00"},
      {"06 01 00 47", TAnswerError::WrongSize, 0x06, ""},
      {"06 00 00", TAnswerError::WrongSize, 0x06, ""},
      {"06 03 00 47 53", TAnswerError::ReadTimeOut, 0x06, ""},  // the data never came
      {"06 03 00 47 53 80 D2", TAnswerError::ReadTimeOut, 0x06, "80"},
      {"", TAnswerError::ReadTimeOut, 0x00, ""},
  };
  // An answer is an id byte, length, command, data and CRC. A length below the two command bytes
  // (01 00 or 00 00) is WrongSize. A stream that ends early is ReadTimeOut, which keeps whatever
  // data bytes arrived.
  for (const auto& c : cases) {
    TUnisFP::TAnswer a;
    EXPECT_EQ(Read(Hex(c.Bytes), a), c.Error) << c.Bytes;
    EXPECT_EQ(a.Id, c.Id) << c.Bytes;
    EXPECT_EQ(a.Data, Hex(c.Data)) << c.Bytes;
  }
  TUnisFP::TAnswer a;
  // A failed CRC still leaves CMD and the whole raw frame in the answer.
  ASSERT_EQ(Read(Hex("06 03 00 47 53 80 D2 F3"), a), TAnswerError::WrongCRC16);
  EXPECT_EQ(a.CMD, Cmd("GS"));
  EXPECT_EQ(a.Bytes, Hex("06 03 00 47 53 80 D2 F3"));  // every byte, for the error text
}

TEST(UnisFrame, DescriptionsOfEveryAnswerKind) {
  struct Case {
    std::uint8_t Id;
    const char* Cmd;
    const char* Data;
    bool Error;
    const char* Text;
  };
  const Case cases[] = {
      {0x06, "GS", "80", false, "[ACK0] CMD: [47  53]; DATA: [80]; Descr: Смена открыта"},
      {0x06, "GS", "", false, "[ACK0] CMD: [47  53]; DATA: []; Descr: ???"},
      {0x06, "O2", "96 00 00 00 00 00 00 00", false,
       "[ACK0] CMD: [4F  32]; DATA: [96  00  00  00  00  00  00  00]; Descr: \xD0\xA1hange: 150"},
      {0x06, "O2", "96", false, "[ACK0] CMD: [4F  32]; DATA: [96]; Descr: \xD0\xA1hange: ???"},
      {0x06, "OB", "", false, "[ACK0] CMD: [4F  42]; DATA: []"},
      {0x16, "OC", "", false, "[ACK1] CMD: [4F  43]"},
      {0x1D, "OF", "41 42", false, "[ACK2] CMD: [4F  46]; DATA: [41  42]"},
      {0x15, "ZZ", "03 00", true, "[NAC0] CMD: [5A  5A]; Error: 3; Descr: Код команды отсутствует"},
      {0x15, "GS", "08 00", true, "[NAC0] CMD: [47  53]; Error: 8; Descr: Невозможно выполнить команду"},
      {0x15, "GS", "09 00", true, "[NAC0] CMD: [47  53]; Error: 9"},
      {0x04, "OB", "2D 00", true, "[NAC1] CMD: [4F  42]; Error: 45; Descr: неправильный пароль кассира"},
      {0x04, "O2", "21 02", true, "[NAC1] CMD: [4F  32]; Error: 545; Descr: Ошибка персонализации SAM"},
      {0x04, "O2", "E7 03", true, "[NAC1] CMD: [4F  32]; Error: 999"},
      // a refusal of another size is still described, not a failure of its own
      {0x04, "O2", "2D", true, "[NAC1] CMD: [4F  32]; Error: [2D]"},
      {0x04, "O2", "", true, "[NAC1] CMD: [4F  32]; Error: ???"},
      {0x41, "GS", "01", false, "[???] CMD: [47  53]; DATA: [01]"},
  };
  for (const auto& c : cases) {
    TUnisFP::TAnswer a;
    a.Id = c.Id;
    a.CMD = Cmd(c.Cmd);
    a.Data = Hex(c.Data);
    std::string text;
    // The text is filled whether or not the answer is an error.
    EXPECT_EQ(TUnisFP::IsAnswerError(a, text), c.Error) << c.Text;
    EXPECT_EQ(text, c.Text);
  }
}

TEST(UnisTexts, RefusalTables) {
  const std::pair<std::uint32_t, const char*> nac1[] = {
      {10, "ошибка ввода"},
      {22, "товар находится в открытом чеке, нельзя редактировать"},
      {60, "РРО заблокирован. Истекло время для передачи данных"},
      {266, "ошибка SAM модуля"},
      {274, "Ошибка обмена данными с SAM"},
      {305, "Ошибка передачи данных"},
      {307, "Ошибка коммуникационного блока"},
      {903, "Ошибка целостности данных на носителе"},
  };
  for (const auto& [code, text] : nac1) {
    ASSERT_NE(TUnisFP::NAC1Text(code), nullptr) << code;
    EXPECT_STREQ(TUnisFP::NAC1Text(code), text) << code;
  }
  // Codes between or beyond the listed ones return null instead of a neighbour's text.
  for (const std::uint32_t code : {0u, 9u, 25u, 26u, 53u, 256u, 904u}) EXPECT_EQ(TUnisFP::NAC1Text(code), nullptr) << code;
  EXPECT_STREQ(TUnisFP::NAC0Text(1), "Нет возможности запустить команду");
  EXPECT_EQ(TUnisFP::NAC0Text(0), nullptr);
  EXPECT_EQ(TUnisFP::NAC0Text(9), nullptr);
}

TEST(UnisStates, StateByte) {
  struct Case {
    std::uint8_t Byte;
    TStates States;
    const char* Text;
  };
  const Case cases[] = {
      {0x00, {}, "Смена закрыта"},
      {0x80, {TState::ShiftOpen}, "Смена открыта"},
      {0xC0, {TState::ShiftOpen, TState::CheckOpen, TState::CheckPay}, "Смена открыта; Чек продаж:  Открыт для оплаты"},
      {0xA0, {TState::ShiftOpen, TState::CheckOpen, TState::CheckGoods}, "Смена открыта; Чек продаж:  Открыт"},
      {0xB0, {TState::ShiftOpen, TState::CheckOpen, TState::CheckGoods, TState::BackCheck},
       "Смена открыта; Чек возврата:  Открыт"},
      {0x70, {TState::CheckOpen, TState::CheckGoods, TState::CheckPay, TState::BackCheck},
       "Смена закрыта; Чек возврата:  Открыт Открыт для оплаты"},
      // bit 4 alone marks no receipt
      {0x91, {TState::ShiftOpen, TState::Block72},
       "Смена открыта; ЭККА заблокирован по прошествии 72 часов с момента выполнения меньшего по номеру Z отчета, "
       "который не передан на сервер"},
      {0x02, {TState::BlockUnReg}, "Смена закрыта; ЭККА заблокирован по причине отсутствия персонализации"},
  };
  // Bits as the table shows: 0x80 ShiftOpen, 0x20 CheckOpen with CheckGoods, 0x40 CheckOpen with
  // CheckPay, 0x10 BackCheck, 0x01 Block72, 0x02 BlockUnReg. For example, 0xB0 = 0x80|0x20|0x10 is
  // an open return receipt in an open shift.
  for (const auto& c : cases) {
    EXPECT_EQ(TUnisFP::DevStates(c.Byte), c.States) << int(c.Byte);
    EXPECT_EQ(TUnisFP::DevStatesToStr(TUnisFP::DevStates(c.Byte)), c.Text) << int(c.Byte);
  }
}

using test::ErrorOf;

TEST(UnisRecords, FiveByteMoney) {
  using T5 = TUnisFP::T5Bytes;
  struct Case {
    double Amount;
    const char* Bytes;
  };
  const Case cases[] = {
      {0, "00 00 00 00 00"},
      {12.34, "D2 04 00 00 00"},
      {0.01, "01 00 00 00 00"},
      {0.125, "0C 00 00 00 00"},   // 12.5 kopecks: half to even
      {0.135, "0E 00 00 00 00"},   // 13.500000000000002: up
      {0.005, "00 00 00 00 00"},   // 0.5 kopecks: half to even
      {10995116277.75, "FF FF FF FF FF"},  // the largest
      {42949672.96, "00 00 00 00 01"},
  };
  // Amounts are whole kopecks in a 40-bit little-endian count. 12.34 is 1234 = 0x04D2. 42949672.96
  // is 2^32 kopecks, so only the fifth byte is set. 2^40 - 1 kopecks, 10995116277.75, is the
  // largest.
  for (const auto& c : cases) {
    EXPECT_EQ(T5::GrivnaToBytes(c.Amount), Hex(c.Bytes)) << c.Amount;
    // ToPenny must match amount*100 rounded to nearest with ties to even, the default mode of
    // nearbyint.
    EXPECT_EQ(T5::ToPenny(Hex(c.Bytes)), static_cast<std::int64_t>(std::nearbyint(c.Amount * 100))) << c.Amount;
  }
  EXPECT_DOUBLE_EQ(T5::ToGrivna(Hex("D2 04 00 00 00")), 12.34);
  EXPECT_EQ(ErrorOf([] { T5::GrivnaToBytes(10995116277.76); }),
            "conversion:[T5Bytes] Max alloyed sum: 10995116277.76(10995116277.75)");
  EXPECT_EQ(ErrorOf([] { T5::GrivnaToBytes(1e300); }), "conversion:[T5Bytes] Max alloyed sum: 1e+300(10995116277.75)");
  // a negative amount would be sent as a huge one
  EXPECT_EQ(ErrorOf([] { T5::GrivnaToBytes(-1); }), "conversion:[T5Bytes] Min alloyed sum: -1(0)");
  // ToPenny takes exactly five bytes; both four and six are refused.
  EXPECT_EQ(ErrorOf([] { T5::ToPenny(Hex("00 00 00 00")); }), "conversion:The \"T5Bytes\" type should consist of 5 bytes");
  EXPECT_EQ(ErrorOf([] { T5::ToPenny(Hex("00 00 00 00 00 00")); }),
            "conversion:The \"T5Bytes\" type should consist of 5 bytes");
}

TEST(UnisRecords, GoodsAndSales) {
  // article 7 "Хліб", tax group 1, by the piece: code | flags | 00 | price 0 | 8 zeros | name | quantity 0
  TBytes bread = Hex("07 00 00 00  21  00  00 00 00 00  00 00 00 00 00 00 00 00  D5 EB B3 E1");
  bread.resize(70, 0x00);
  // The flags byte 0x21 is 0x20 with tax group 1. The name starts at offset 18 in code page 1251,
  // and zeros pad the record to 70 bytes.
  EXPECT_EQ(TUnisFP::NewGoods(7, "Хліб", 1, false), bread);
  // Weighing adds 0x08: 0x20 | 0x08 | 5 = 0x2D. With tax group 0, not weighed, the byte is 0x20
  // alone.
  EXPECT_EQ(TUnisFP::NewGoods(999999, "x", 5, true)[4], 0x2D);  // weighed: 08, always 20
  const TBytes largest = TUnisFP::NewGoods(999999, "x", 0, false);
  // 999999 is 0x0F423F, written little-endian in the first four bytes.
  EXPECT_EQ(TBytes(largest.begin(), largest.begin() + 5), Hex("3F 42 0F 00 20"));
  // the name: 48 characters at most, zero-filled; a letter 1251 lacks is "?"
  const TBytes longName = TUnisFP::NewGoods(1, std::string(60, 'N'), 0, false);
  ASSERT_EQ(longName.size(), 70u);
  // Offsets 18 to 66 hold the 48 name bytes and 66 to 70 the quantity.
  EXPECT_EQ(TBytes(longName.begin() + 18, longName.begin() + 66), TBytes(48, 'N'));
  EXPECT_EQ(TBytes(longName.begin() + 66, longName.end()), Hex("00 00 00 00"));
  EXPECT_EQ(TUnisFP::NewGoods(1, "a\xE2\x82\xBF", 0, false)[19], '?');  // ₿

  // 0.333 of article 4464 at 12.34
  EXPECT_EQ(TUnisFP::NewItem(4464, 1234, 0.333f), Hex("04 4D 01 00 00 70 11 00 00 D2 04 00 00"));
  // 2.0 is 2000 thousandths, 0x07D0.
  EXPECT_EQ(TUnisFP::NewItem(1, 1, 2.0f), Hex("04 D0 07 00 00 01 00 00 00 01 00 00 00"));
  // single precision: 0.7 is 0.69999999, 699.99999 thousandths
  EXPECT_EQ(TUnisFP::NewItem(1, 1, 0.7f), Hex("04 BC 02 00 00 01 00 00 00 01 00 00 00"));

  // 0x80 in the first byte marks a discount; 150 kopecks follows in five bytes.
  EXPECT_EQ(TUnisFP::NewDisc(1.5), Hex("80 96 00 00 00 00"));   // a discount
  EXPECT_EQ(TUnisFP::NewDisc(-1.5), Hex("00 96 00 00 00 00"));  // a mark-up
  EXPECT_EQ(TUnisFP::NewDisc(0), Hex("00 00 00 00 00 00"));
  // Payment code 2, then 750 kopecks = 0x02EE.
  EXPECT_EQ(TUnisFP::NewPay(2, 7.5), Hex("02 EE 02 00 00 00"));
  // Both carry 500 kopecks = 0x01F4; only the first byte follows the first argument.
  EXPECT_EQ(TUnisFP::NewCash(true, 5, 1), Hex("01 F4 01 00 00 00"));
  EXPECT_EQ(TUnisFP::NewCash(false, 5, 1), Hex("80 F4 01 00 00 00"));
  // The first byte is the encoded length. The second follows the second argument: 1 gives 00, 0
  // gives 10, 2 gives 04.
  EXPECT_EQ(TUnisFP::NewComment("Привіт", 1), Hex("06 00 CF F0 E8 E2 B3 F2"));
  EXPECT_EQ(TUnisFP::NewComment("A", 0), Hex("01 10 41"));
  EXPECT_EQ(TUnisFP::NewComment("A", 2), Hex("01 04 41"));
  const TBytes longText = TUnisFP::NewComment(std::string(300, 'z'), 1);
  // 300 characters are cut to 240, plus the 2 header bytes.
  EXPECT_EQ(longText.size(), 242u);
  EXPECT_EQ(longText[0], 240);
  EXPECT_EQ(TUnisFP::NewCashier("1", "1234"), Hex("01 D2 04 00 00"));
  // Cashier 31 = 0x1F; password 999999999 = 0x3B9AC9FF, little-endian.
  EXPECT_EQ(TUnisFP::NewCashier("31", "999999999"), Hex("1F FF C9 9A 3B"));
  // 86470 = 0x0151C6; the first byte is 01 or 00 by the flag.
  EXPECT_EQ(TUnisFP::NewReport(true, 86470), Hex("01 C6 51 01 00"));
  EXPECT_EQ(TUnisFP::NewReport(false, 86470), Hex("00 C6 51 01 00"));
}

TEST(UnisRecords, ValuesThePrinterCannotTakeAreRefused) {
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { TUnisFP::NewGoods(1000000, "x", 0, false); }, "324:Incorrect value \"Code\": \"1000000\"(0..999999)"},
      {[] { TUnisFP::NewGoods(1, "x", 6, false); }, "324:Incorrect value \"TaxGrp\": \"6\"(0..5)"},
      {[] { TUnisFP::NewPay(3, 1); }, "324:Incorrect value \"PayCode\": \"3\"(0..2)"},
      {[] { TUnisFP::NewPay(0, -1); }, "conversion:[T5Bytes] Min alloyed sum: -1(0)"},
      {[] { TUnisFP::NewItem(1, -100, 1); }, "324:Incorrect value \"Price\": \"-1\"(0..21474836.47)"},
      {[] { TUnisFP::NewItem(1, std::int64_t{1} << 31, 1); }, "324:Incorrect value \"Price\": \"21474836.48\"(0..21474836.47)"},
      {[] { TUnisFP::NewItem(1, 1, -1); }, "324:Incorrect value \"Cnt\": \"-1\"(0..2147483.647)"},
      {[] { TUnisFP::NewItem(1, 1, 3e6f); }, "324:Incorrect value \"Cnt\": \"3000000\"(0..2147483.647)"},
      {[] { TUnisFP::NewCashier("32", "1"); }, "324:Incorrect value \"casher\": \"32\"(0..31)"},
      {[] { TUnisFP::NewCashier("Ivan", "1"); }, "324:Incorrect value \"casher\": \"Ivan\"(0..31)"},
      {[] { TUnisFP::NewCashier("", "1"); }, "324:Incorrect value \"casher\": \"\"(0..31)"},
      // the password itself is never repeated
      {[] { TUnisFP::NewCashier("1", "-1"); }, "324:Incorrect value \"cpwd\": \"****\"(0..999999999)"},
      {[] { TUnisFP::NewCashier("1", "1000000000"); }, "324:Incorrect value \"cpwd\": \"****\"(0..999999999)"},
      {[] { TUnisFP::NewCashier("1", "12a"); }, "324:Incorrect value \"cpwd\": \"****\"(0..999999999)"},
  };
  // Each builder validates before encoding, and ErrorOf shows the error as "code:message". The
  // price bound 21474836.47 is 2^31 - 1 kopecks, and the count bound 2147483.647 is 2^31 - 1
  // thousandths.
  for (const auto& [f, text] : cases) EXPECT_EQ(ErrorOf(f), text);
}

TEST(UnisRecords, GoodsRecordsReadBack) {
  // Flags 0x29 = 0x20 | 0x08 | 1, which is tax group 1, weighed; the price D2 04 is 12.34.
  TBytes two = Hex("07 00 00 00 29 00 D2 04 00 00 00 00 00 00 00 00 00 00 D5 EB B3 E1");
  two.resize(70, 0x00);
  // Code 0x0F4240 = 1000000. The quantity 5 is appended after zeros pad the record to offset 66.
  TBytes second = Hex("40 42 0F 00 52 00 00 00 00 00 00 00 00 00 00 00 00 00 41");
  second.resize(66, 0x00);
  for (std::uint8_t b : Hex("05 00 00 00")) second.push_back(b);
  two.insert(two.end(), second.begin(), second.end());
  two.push_back(0x01);  // a stray byte is no record
  // 141 bytes: two whole 70-byte records are read and the single trailing byte is ignored.
  EXPECT_EQ(TUnisFP::GoodsInfo(two),
            (std::vector<std::string>{"Code: 7; Name: Хліб; Tax: 1; Price: 12.34; Quantity: 0; quantity counting off; weighed",
                                      "Code: 1000000; Name: A; Tax: 2; Price: 0; Quantity: 5; single sale; sale off"}));
  // Input shorter than one record yields no entries.
  EXPECT_TRUE(TUnisFP::GoodsInfo(Hex("01 02 03")).empty());
}

TEST(UnisClass, ClassLevelAnswers) {
  EXPECT_EQ(TProtUnisFP::TaskFIS_PayTypeDefaultCode(TPayType::Cash), 0);
  EXPECT_EQ(TProtUnisFP::TaskFIS_PayTypeDefaultCode(TPayType::Check), 1);
  EXPECT_EQ(TProtUnisFP::TaskFIS_PayTypeDefaultCode(TPayType::Card), 2);
  // Credit has no Unis payment code, so the lookup throws with the protocol name in the message.
  EXPECT_EQ(ErrorOf([] { TProtUnisFP::TaskFIS_PayTypeDefaultCode(TPayType::Credit); }),
            "323:Unknown payment type code for PayType: Credit(Protocol: TProtUnisFP)");
  // The template holds only reportpwd, with the value 86470.
  EXPECT_EQ(TProtUnisFP::GetSpecConfigJsonTemplate(), R"({"reportpwd":86470})");
  const TSpecStates s = TProtUnisFP::SpecStates();
  EXPECT_TRUE(s.Has(TSpecState::IsAutoGenCodes) && s.Has(TSpecState::IsContainsExtraTools) &&
              s.Has(TSpecState::CanEditPaymentTypes));
  EXPECT_FALSE(s.Has(TSpecState::InSecondaryThread));
}

// ---------------------------------------------------------------- the driver against the printer

class UnisDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Pty = std::make_unique<sim::TPtyServer>(Printer, Recorder);
    // The COM device points at the pty's peer, so the driver's port bytes reach the simulator and
    // the recorder.
    Dev = Device(catalog::IntfCOM, Pty->PeerPath());
  }
  void TearDown() override {
    // The pty server is stopped before the base fixture tears down.
    Pty.reset();
    DriverTest::TearDown();
  }
  // Every task registers as cashier 1 with password 1234, which OB sends as 01 D2 04 00 00.
  static TFisTavTask Fiscal(std::uint8_t ATask) {
    TFisTavTask t;
    t.FisTaskType = ATask;
    t.Casher = "1";
    t.CPwd = "1234";
    return t;
  }
  // ARows rows of one piece at price 1, paid in cash for exactly their sum, so there is no change.
  static TFisTavTask Sale(int ARows) {
    TFisTavTask t = Fiscal(fistask::Receipt);
    for (int i = 0; i < ARows; ++i)
      t.Receipt.Rows.push_back(TFisReceiptRow{static_cast<std::uint16_t>(i + 1), "Row " + std::to_string(i), 1, 1, 0, 1, ""});
    t.Receipt.Pays = {{paycode::Cash, static_cast<double>(ARows)}};
    t.Receipt.Sum = ARows;
    return t;
  }
  // Runs a task on a fresh driver.
  void Run(const TFisTavTask& ATask) {
    // Finish is reset so that Calls and Error describe only this run.
    Finish = {};
    TProtUnisFP drv(*Box, Task(), *Dev, Finish);
    drv.TaskFIS_Start(ATask);
    // Each task must be answered exactly once, on success and on failure.
    ASSERT_EQ(Finish.Calls, 1);
  }
  // The number of requests the printer got with this command name.
  long long Count(const std::string& ACmd) const {
    const auto c = Printer.Cmds();
    return std::count(c.begin(), c.end(), ACmd);
  }

  sim::TUnisPrinterSim Printer;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  std::unique_ptr<TADevInfo> Dev;
};

TEST_F(UnisDriverTest, SaleProgramsEachArticleBeforeSellingIt) {
  TFisTavTask t = Fiscal(fistask::Receipt);
  t.Receipt.HdTxt = "Shop";
  t.Receipt.BtmTxt = "Thanks";
  t.Receipt.Rows = {TFisReceiptRow{7, "Хліб", 2, 12.5, 0.5, 1, "fresh"}, TFisReceiptRow{7, "Сир", 0.333, 100, 0, 2, ""}};
  t.Receipt.Pays = {{paycode::Card, 20}, {paycode::Cash, 40}};
  t.Receipt.Sum = 57.8;
  Run(t);
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  ASSERT_TRUE(Finish.Info);
  EXPECT_EQ(TJSONTools::ToJSON(*Finish.Info), "{}");
  // A receipt runs: state GS, cashier OB, open O8, header O5. Each row then sends article 30, item
  // O1, O3 only for a row with a discount, and O5 only for a row comment. The footer O5, one O2
  // per pay and a closing GS end it.
  EXPECT_EQ(Printer.Cmds(), (std::vector<std::string>{"GS", "OB", "O8", "O5", "30", "O1", "O3", "O5", "30", "O1", "O5",
                                                      "O2", "O2", "GS"}));
  const auto r = Printer.Requests();
  EXPECT_EQ(r[1].Data, Hex("01 D2 04 00 00"));
  EXPECT_EQ(r[2].Data, Hex("00"));
  // a sale's rows get the device's codes, 1 and 2, whatever the packet said
  EXPECT_EQ(TBytes(r[4].Data.begin(), r[4].Data.begin() + 5), Hex("01 00 00 00 21"));
  // Quantity 2 is 2000 thousandths, device code 1, and price 12.50 is 1250 = 0x04E2.
  EXPECT_EQ(r[5].Data, Hex("04 D0 07 00 00 01 00 00 00 E2 04 00 00"));
  // The row's 0.50 discount is 50 kopecks = 0x32 with the discount flag 0x80.
  EXPECT_EQ(r[6].Data, Hex("80 32 00 00 00 00"));
  EXPECT_EQ(TBytes(r[8].Data.begin(), r[8].Data.begin() + 5), Hex("02 00 00 00 2A"));  // tax group 2, weighed
  // 0.333 of device code 2 at 100.00 = 10000 kopecks = 0x2710.
  EXPECT_EQ(r[9].Data, Hex("04 4D 01 00 00 02 00 00 00 10 27 00 00"));
  // Pays are sent in the packet's order.
  EXPECT_EQ(r[11].Data, Hex("02 D0 07 00 00 00"));  // card: code 2
  EXPECT_EQ(r[12].Data, Hex("00 A0 0F 00 00 00"));  // cash: code 0
  const auto goods = Printer.Goods();
  ASSERT_EQ(goods.size(), 2u);
  EXPECT_EQ(goods.at(1).Name, "Хліб");
  EXPECT_EQ(goods.at(2).Name, "Сир");
  ASSERT_FALSE(Printer.Documents().empty());
  // Sum 25.00 - 0.50 + 33.30 = 57.80; paid 20.00 + 40.00 = 60.00, so change is 2.20.
  EXPECT_EQ(Printer.Documents().back(),
            (std::vector<std::string>{"ФІСКАЛЬНИЙ ЧЕК", "Shop", "Хліб 2 x 12.50 = 25.00", "ЗНИЖКА -0.50", "fresh",
                                      "Сир 0.333 x 100.00 = 33.30", "Thanks", "СУМА 57.80", "КАРТКА 20.00",
                                      "ГОТІВКА 40.00", "РЕШТА 2.20"}));
  // the cashier's password never reaches the log
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%D2  04%'"), "0");
  // The password bytes appear masked as **** in the logged request.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = '[>>>] CMD: [4F  42]; DATA: [01  ****]'"), "1");
  // the change, 2.20, as the printer answers it
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag = 'UNISFP' AND info = '[<<<] [ACK0] CMD: [4F  32]; "
                               "DATA: [DC  00  00  00  00  00  00  00]; Descr: Сhange: 220'"),
            "1");

  // a return keeps the packet's codes: 70000 arrives as article 4464
  t.FisTaskType = fistask::BackReceipt;
  // 70000 truncated to 16 bits is 70000 - 65536 = 4464.
  t.Receipt.Rows[1].Code = static_cast<std::uint16_t>(70000);
  Printer.OnCommand({});
  // Requests still holds the sale's entries, so the return's requests are indexed from before.
  const size_t before = Printer.Requests().size();
  Run(t);
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  const auto b = Printer.Requests();
  // O8 with 01 opens a return receipt, where a sale sends 00.
  EXPECT_EQ(b[before + 2].Data, Hex("01"));
  // Article 7 as the packet gave it, not a device code.
  EXPECT_EQ(TBytes(b[before + 4].Data.begin(), b[before + 4].Data.begin() + 4), Hex("07 00 00 00"));
  EXPECT_EQ(b[before + 9].Data, Hex("04 4D 01 00 00 70 11 00 00 10 27 00 00"));
  EXPECT_EQ(Printer.Goods().at(4464).Name, "Сир");
  EXPECT_EQ(Printer.Documents().back().front(), "ЧЕК ПОВЕРНЕННЯ");
}

// An article programmed in the receipt cannot change under the same code:
// the printer's refusal is answered, no other article is sold, the receipt
// is cancelled.
TEST_F(UnisDriverTest, GoodsBaseConflictIsThePrintersRefusal) {
  TFisTavTask t = Fiscal(fistask::BackReceipt);  // a return keeps the packet's codes
  t.Receipt.Rows = {TFisReceiptRow{5, "Milk", 1, 10, 0, 1, ""}, TFisReceiptRow{5, "Beer", 1, 40, 0, 1, ""}};
  t.Receipt.Pays = {{paycode::Cash, 50}};
  Run(t);
  EXPECT_EQ((Finish.Error ? Finish.Error->Code() : 0), 430);
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: [NAC1] CMD: [33  30]; Error: 22; Descr: товар находится в открытом чеке, нельзя редактировать");
  // The second 30 for code 5 is refused and no O1 follows. The state is read, then O4 cancels the
  // receipt, leaving 0x80: shift open, no receipt.
  EXPECT_EQ(Printer.Cmds(), (std::vector<std::string>{"GS", "OB", "O8", "30", "O1", "30", "GS", "O4"}));
  // The first programming of code 5 stays in the goods base.
  EXPECT_EQ(Printer.Goods().at(5).Name, "Milk");
  EXPECT_EQ(Printer.Documents().back().back(), "ЧЕК АНУЛЬОВАНО");
  EXPECT_EQ(Printer.StateByte(), 0x80);
}

TEST_F(UnisDriverTest, ErrorsMidReceiptCancelIt) {
  struct Case {
    const char* Cmd;
    std::uint8_t Kind;
    std::uint16_t Code;
    int Nth;
    const char* Text;
  };
  const Case cases[] = {
      {"O1", sim::TUnisPrinterSim::kNAC1, 27, 2,
       "Device error: [NAC1] CMD: [4F  31]; Error: 27; Descr: неверный или отсутствующий код товара"},
      {"O8", sim::TUnisPrinterSim::kNAC0, 1, 1, "Device error: [NAC0] CMD: [4F  38]; Error: 1; Descr: Нет возможности запустить команду"},
      {"O5", sim::TUnisPrinterSim::kNAC1, 97, 1, "Device error: [NAC1] CMD: [4F  35]; Error: 97; Descr: нет бумаги"},
  };
  for (const auto& c : cases) {
    // A printer of its own per case, so one case's refusal or open receipt never reaches the next.
    sim::TUnisPrinterSim printer;
    sim::TRecorder rec;
    sim::TPtyServer pty(printer, rec);
    const auto dev = Device(catalog::IntfCOM, pty.PeerPath());
    // The Nth request with this command gets the given refusal: the second O1, the first O8 or the
    // first O5.
    printer.FailOn(c.Cmd, c.Kind, c.Code, c.Nth);
    TFisTavTask t = Sale(3);
    t.Receipt.HdTxt = "head";
    Finish = {};
    TProtUnisFP drv(*Box, Task(), *dev, Finish);
    drv.TaskFIS_Start(t);
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    const auto cmds = printer.Cmds();
    ASSERT_GE(cmds.size(), 2u);
    // a receipt the printer opened is cancelled; one it never opened needs no cancel
    if (std::string(c.Cmd) == "O8") EXPECT_EQ(cmds.back(), "GS");
    else EXPECT_EQ(std::vector<std::string>(cmds.end() - 2, cmds.end()), (std::vector<std::string>{"GS", "O4"}));
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "O2"), 0);
    // Mask 0x60 covers the CheckOpen bits 0x20 and 0x40, so zero means no receipt is open.
    EXPECT_EQ(printer.StateByte() & 0x60, 0) << "a receipt left open after " << c.Cmd;
  }
}

// A payment refused after another: the receipt is open for payment, which
// only the operator can end.
TEST_F(UnisDriverTest, ReceiptLeftOpenForPaymentIsReported) {
  // The second O2 is refused after the first was accepted.
  Printer.FailOn("O2", sim::TUnisPrinterSim::kNAC1, 19, 2);
  TFisTavTask t = Sale(2);
  t.Receipt.Pays = {{paycode::Cash, 1}, {paycode::Card, 1}};
  Run(t);
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: Чек не завершен. \r\nЧек возможно отменить только вручную. Выключите и включите РРО с "
            "нажатием кнопки продвижения ленты.Перезапустите");
  EXPECT_EQ(Count("O4"), 0);
  // 0xC0 is shift open with a receipt open for payment.
  EXPECT_EQ(Printer.StateByte(), 0xC0);

  // every later task stops at the state check; the cancel too
  Run(Fiscal(fistask::ReportX));
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: Смена открыта; Чек продаж:  Открыт для оплаты\r\nЧек возможно отменить только вручную. "
            "Выключите и включите РРО с нажатием кнопки продвижения ленты.Перезапустите");
  Run(Fiscal(fistask::SpecCancel));
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: Чек возможно отменить только вручную. Выключите и включите РРО с нажатием кнопки "
            "продвижения ленты.Перезапустите");
  // Neither a cancel O4 nor a report OC ever reached the printer.
  EXPECT_EQ(Count("O4"), 0);
  EXPECT_EQ(Count("OC"), 0);
}

// Pays that never reach the payment leave the receipt open for goods: it is
// cancelled, and the task is not answered as printed.
// A receipt without pays is refused before the port opens, as on every
// device: the printer never sees it.
TEST_F(UnisDriverTest, ReceiptWithoutPaysIsRefusedBeforeAnythingIsSent) {
  TFisTavTask t = Sale(2);
  t.Receipt.Pays.clear();
  TProtUnisFP drv(*Box, Task(), *Dev, Finish);
  try {
    drv.TaskFIS_Start(t);
    ADD_FAILURE() << "a receipt without pays went on";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 324);
    EXPECT_STREQ(e.what(), "Incorrect value \"pays\": \"\"(a receipt of 2.00 needs its pays)");
  }
  // The driver threw instead of answering through Finish.
  EXPECT_EQ(Finish.Calls, 0);
  EXPECT_TRUE(Printer.Cmds().empty());
}

TEST_F(UnisDriverTest, OpenReceiptIsCancelledByTask21) {
  // another program registered cashier 1 and left a sale open for goods
  Printer.OnBytes(Hex("1B 07 00 4F 42 01 D2 04 00 00 AE 5B" "1B 03 00 4F 38 00 8A 46"), [](const TBytes&) {});
  // 0xA0 is shift open with a sale receipt open for goods.
  ASSERT_EQ(Printer.StateByte(), 0xA0);

  Run(Fiscal(fistask::ReportZ));
  // A receipt open for goods stops the Z report but points to cancelling it through the
  // application.
  EXPECT_EQ(Finish.ErrorText(), "Device error: Смена открыта; Чек продаж:  Открыт\r\nОтмените чек через приложение Tavrix");
  Run(Fiscal(fistask::SpecCancel));
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_FALSE(Finish.Info);
  // O4 closed the receipt while the shift stays open; the following Z report then closes the
  // shift, giving 0x00.
  EXPECT_EQ(Printer.StateByte(), 0x80);
  Run(Fiscal(fistask::ReportZ));
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_EQ(Printer.StateByte(), 0x00);
}

TEST_F(UnisDriverTest, Blocked72HoursStopsEveryTask) {
  Printer.Block72(true);
  Run(Fiscal(fistask::CashIn));
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: Смена закрыта; ЭККА заблокирован по прошествии 72 часов с момента выполнения меньшего по "
            "номеру Z отчета, который не передан на сервер");
  // Only the state was asked; the block stops the task before the cashier is registered.
  EXPECT_EQ(Printer.Cmds(), (std::vector<std::string>{"GS"}));
}

// Busy answers are waited out without a word; partial ones are asked on
// and joined in order.
TEST_F(UnisDriverTest, BusyAndPartialAnswers) {
  // The printer answers GS and OB busy for the given number of times before a real answer.
  Printer.Busy("GS", 3);
  Printer.Busy("OB", 2);
  Run(Fiscal(fistask::ReportX));
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  const auto r = Printer.Requests();
  ASSERT_EQ(r.size(), 3u);  // no request repeated, no continuation
  EXPECT_EQ(Printer.Cmds(), (std::vector<std::string>{"GS", "OB", "OC"}));
  // The X report sends OC with flag 00 and 86470 as its report password.
  EXPECT_EQ(r[2].Data, Hex("00 C6 51 01 00"));

  // a state in two parts: C0 then 00. Taken whole it is a receipt open for
  // payment; the last part alone would be a closed shift.
  sim::TScriptedDevice scripted({{Hex("1B 03 00 47 53 00 B5 01"), sim::TScriptedDevice::TAction::Reply,
                                  Hex("1D 03 00 47 53 C0 43 DF")},
                                 {Hex("0C 00 00 A3 A5"), sim::TScriptedDevice::TAction::Reply,
                                  Hex("06 03 00 47 53 00 DA 76")}});
  sim::TRecorder rec;
  sim::TPtyServer pty(scripted, rec);
  const auto dev = Device(catalog::IntfCOM, pty.PeerPath());
  Finish = {};
  TProtUnisFP drv(*Box, Task(), *dev, Finish);
  drv.TaskFIS_Start(Fiscal(fistask::ReportX));
  EXPECT_EQ(Finish.ErrorText(),
            "Device error: Смена открыта; Чек продаж:  Открыт для оплаты\r\nЧек возможно отменить только вручную. "
            "Выключите и включите РРО с нажатием кнопки продвижения ленты.Перезапустите");
  // Exactly the GS request and one continuation were written, nothing more.
  EXPECT_EQ(rec.All(), Hex("1B 03 00 47 53 00 B5 01 0C 00 00 A3 A5"));
}

TEST_F(UnisDriverTest, CancelInALongReceiptStopsBetweenCommandsAndCancelsIt) {
  // The flag is set while the printer handles the third O1, so the driver sees it between
  // commands.
  Printer.OnCommand([](const std::string& ACmd, int ANth) {
    if (ACmd == "O1" && ANth == 3) CancelRequested = true;
  });
  Run(Sale(200));
  EXPECT_EQ(Finish.ErrorText(), "Transaction canceled manually without waiting");
  EXPECT_EQ(Count("O1"), 3);
  EXPECT_EQ(Count("30"), 3);
  EXPECT_EQ(Count("O2"), 0);
  // The cancel closes the open receipt with O4, leaving state 0x80.
  EXPECT_EQ(Printer.Cmds().back(), "O4");
  EXPECT_EQ(Printer.StateByte(), 0x80);
}

// Nothing is sent for a task the printer cannot take.
TEST_F(UnisDriverTest, RefusedBeforeAnythingIsSent) {
  auto withRow = [](TFisReceiptRow ARow) {
    // Sale(0) is an empty sale whose rows and pays are replaced: a valid first row and then the
    // row under test.
    TFisTavTask t = Sale(0);
    t.Receipt.Rows = {TFisReceiptRow{1, "ok", 1, 1, 0, 0, ""}, ARow};
    t.Receipt.Pays = {{paycode::Cash, 2}};
    return t;
  };
  TFisTavTask badCashier = Fiscal(fistask::ReportZ);
  badCashier.Casher = "32";
  TFisTavTask badPwd = Fiscal(fistask::LastDoc);
  badPwd.CPwd = "-5";
  TFisTavTask badPay = Sale(1);
  // Code 3 passes the general [0..10] check but Unis takes only 0..2; 97 fails the general check
  // first.
  badPay.Receipt.Pays = {{3, 1}};
  TFisTavTask unknownPay = Sale(1);
  unknownPay.Receipt.Pays = {{97, 1}};
  TFisTavTask hugeCash = Fiscal(fistask::CashIn);
  // 2e10 is above the 40-bit kopeck limit of 10995116277.75.
  hugeCash.Pay = {paycode::Cash, 2e10};
  const std::pair<TFisTavTask, const char*> cases[] = {
      {badCashier, "324:Incorrect value \"casher\": \"32\"(0..31)"},
      {badPwd, "324:Incorrect value \"cpwd\": \"****\"(0..999999999)"},
      {withRow(TFisReceiptRow{2, "x", 1, 1, 0, 6, ""}), "324:Incorrect value \"TaxGrp\": \"6\"(0..5)"},
      // money first, as on every device
      {withRow(TFisReceiptRow{2, "x", -1, 1, 0, 1, ""}), "324:Incorrect value \"rows #2/2: cnt\": \"-1\"(above 0)"},
      {withRow(TFisReceiptRow{2, "x", 1, 1, 2e10, 1, ""}),
       "324:Incorrect value \"rows #2/2: disc\": \"20000000000\"(at most the row's 1.00)"},
      {badPay, "324:Incorrect value \"PayCode\": \"3\"(0..2)"},
      {unknownPay, "323:Unknown payment type code for PayType: 97(not in [0..10])"},
      {hugeCash, "conversion:[T5Bytes] Max alloyed sum: 20000000000(10995116277.75)"},
  };
  for (const auto& c : cases) {
    TProtUnisFP drv(*Box, Task(), *Dev, Finish);
    EXPECT_EQ(ErrorOf([&] { drv.TaskFIS_Start(c.first); }), c.second);
  }
  // No case wrote a single byte to the printer.
  EXPECT_TRUE(Recorder.All().empty());
  // The refused password "-5" appears nowhere in the log.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%-5%'"), "0");
}

// The report password is a setting of the device (its spec-config).
TEST_F(UnisDriverTest, ReportPasswordFromTheDevicesSettings) {
  // 123 = 0x7B is sent as the report password, and the simulator refuses it.
  Dev->SetSpcConf(R"({"reportpwd":123})");
  Run(Fiscal(fistask::ReportZ));
  EXPECT_EQ(Finish.ErrorText(), "Device error: [NAC1] CMD: [4F  43]; Error: 57; Descr: неверный пароль администратора");
  EXPECT_EQ(Printer.Requests().back().Data, Hex("01 7B 00 00 00"));
  // The report password is masked in the log, as the cashier's is.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = '[>>>] CMD: [4F  43]; DATA: [01  ****]'"), "1");

  const size_t before = Printer.Requests().size();
  // A negative number, a string and a non-object are all refused with the password masked.
  for (const char* bad : {R"({"reportpwd":-1})", R"({"reportpwd":"abc"})", "[1]"}) {
    Dev->SetSpcConf(bad);
    TProtUnisFP drv(*Box, Task(), *Dev, Finish);
    EXPECT_EQ(ErrorOf([&] { drv.TaskFIS_Start(Fiscal(fistask::ReportX)); }),
              "324:Incorrect value \"reportpwd\": \"****\"(0..999999999)")
        << bad;
  }
  // The bad settings are refused before any request is made.
  EXPECT_EQ(Printer.Requests().size(), before);
  // An empty setting leads to a password the simulator accepts.
  Dev->SetSpcConf("");
  Run(Fiscal(fistask::ReportZ));
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
}

// Lines that fail on their own clock: no test waits for the time-out.
TEST_F(UnisDriverTest, SilenceAndBrokenAnswers) {
  struct Case {
    test::TFault Fault;
    std::deque<std::uint8_t> Replies;
    std::string Text;
  };
  auto bytes = [](const char* AHex) {
    const TBytes b = Hex(AHex);
    return std::deque<std::uint8_t>(b.begin(), b.end());
  };
  const Case cases[] = {
      {test::TFault::TimeOutAtOnce, {}, "Error receiving TimeOut: 2850 ms"},
      {test::TFault::None, bytes("06 03 00 47 53 80 D2 F3"),
       "Incorrect data received: WrongCRC16(06  03  00  47  53  80  D2  F3)"},
      {test::TFault::None, bytes("06 01 00"), "Incorrect data received: WrongSize(06  01  00)"},
      {test::TFault::None, bytes("06 02 00 47 53 9E 69"), "Incorrect data received: Empty \"state\" packet"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<test::TLineRecord>();
    // Every transport the driver opens in this scope is a TFaultTransport with the case's fault
    // and scripted replies; rec counts its closes.
    TTransportFactoryScope scope([&](const TTransportParams&) {
      return std::make_unique<test::TFaultTransport>(c.Fault, rec, c.Replies);
    });
    Finish = {};
    TProtUnisFP drv(*Box, Task(), *Dev, Finish);
    drv.TaskFIS_Start(Fiscal(fistask::ReportX));
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    // The line is closed exactly once on each failure path.
    EXPECT_EQ(rec->Closes, 1);
  }
}

// A line that hands out its answers and then falls silent; its clock jumps
// over every wait, so the time-outs pass at once.
class TAnswersThenSilence final : public TTransport {
 public:
  TAnswersThenSilence(std::deque<std::uint8_t> AReplies, std::shared_ptr<test::TLineRecord> ARec)
      : FReplies(std::move(AReplies)), FRec(std::move(ARec)) {}
  void Open() override {}
  void Close() override { ++FRec->Closes; }
  void Write(const std::uint8_t* AData, size_t ACount) override { FRec->Writes.emplace_back(AData, AData + ACount); }
  // Copies as many queued reply bytes as fit. When none are left, FSkipped grows by the whole
  // time-out, so Now() jumps past the caller's deadline and its wait ends at once.
  size_t Read(std::uint8_t* ABuf, size_t AMax, int ATimeOutMs, bool) override {
    size_t n = 0;
    while (n < AMax && !FReplies.empty()) ABuf[n++] = FReplies.front(), FReplies.pop_front();
    if (n == 0) FSkipped += std::chrono::milliseconds(ATimeOutMs);
    return n;
  }
  // Real time shifted by every wait skipped so far.
  TClock::time_point Now() const override { return TClock::now() + FSkipped; }

 private:
  std::deque<std::uint8_t> FReplies;
  std::shared_ptr<test::TLineRecord> FRec;
  TClock::duration FSkipped{};
};

// The printer falls silent after the article was programmed: whether it sold
// it is unknown, and the task is never answered as done.
TEST_F(UnisDriverTest, SilenceMidReceiptIsAnError) {
  // One valid answer for each request up to the article; the O1 that follows gets none.
  const TBytes answers = Hex("06 03 00 47 53 80 D2 F2"  // GS: shift open
                             "06 02 00 4F 42 56 A6"     // OB
                             "06 02 00 4F 38 8B 7A"     // O8
                             "06 02 00 33 30 A7 AF");   // 30
  auto rec = std::make_shared<test::TLineRecord>();
  TTransportFactoryScope scope([&](const TTransportParams&) {
    return std::make_unique<TAnswersThenSilence>(std::deque<std::uint8_t>(answers.begin(), answers.end()), rec);
  });
  Run(Sale(1));
  EXPECT_EQ((Finish.Error ? Finish.Error->Code() : 0), 430);
  EXPECT_EQ(Finish.ErrorText(), "Device error: Error receiving TimeOut: 2850 ms");
  EXPECT_EQ(rec->Closes, 1);
  // the state was asked for after the silence (it stayed silent too)
  TBytes sent;
  for (const auto& w : rec->Writes) sent.insert(sent.end(), w.begin(), w.end());
  const TBytes gs = Hex("1B 03 00 47 53 00 B5 01");
  // Reverse iterators compare the tail of all bytes written, so the last request sent was GS.
  EXPECT_TRUE(std::equal(gs.rbegin(), gs.rend(), sent.rbegin()));
  // The time-out is logged once under AnnulError.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = 'AnnulError: Error receiving TimeOut: 2850 ms'"), "1");
}

TEST_F(UnisDriverTest, OverTcp) {
  sim::TUnisPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  // An Ethernet device addressed by the TCP server's loopback port.
  const auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(srv.Port()), "Ethernet");
  TProtUnisFP drv(*Box, Task(), *dev, Finish);
  EXPECT_EQ(drv.ConnectionType(), TConnectionType::ETH_Def);
  TFisTavTask t = Fiscal(fistask::CashIn);
  t.Pay = {paycode::Cash, 12.34};
  drv.TaskFIS_Start(t);
  EXPECT_EQ(Finish.ErrorText(), "<no error>");
  EXPECT_EQ(printer.Cmds(), (std::vector<std::string>{"GS", "OB", "O6"}));
  // Cash-in of 12.34: flag 00, then 1234 kopecks, and the simulated drawer then holds 1234.
  EXPECT_EQ(printer.Requests().back().Data, Hex("00 D2 04 00 00 00"));
  EXPECT_EQ(printer.Drawer(), 1234);
}

}  // namespace
}  // namespace tavrix
