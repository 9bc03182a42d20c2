/*
 * Checks the Maria register's protocol in three layers. The first is the TMariaUtils frame
 * helpers: building requests, CRC and reading answers from bytes. The second is the record
 * builders, which turn prices, quantities, discounts and pays into fixed-width text fields and
 * refuse values those fields cannot hold. The third is TProtMaria itself, run against the register
 * simulator over a pseudo-terminal. The helper tests need no setup. The driver tests use a fixture
 * that starts the simulator and its recorder before each test, so a test can count which commands
 * reached the register and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "ByteStream.h"
#include "DriverFixture.h"
#include "protocols/fiscal/ProtMaria.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::DriverTest;
using test::Scalar;

TEST(MariaFrame, NullRequestAndCrc) {
  // "123456789" is the customary CRC check input. The two PrepareRequest calls differ only in the
  // flag, which appends two CRC bytes, so the 9-byte frame is the 7-byte one plus its checksum.
  EXPECT_EQ(TMariaUtils::CRC16(sim::Text("123456789")), 0x2189);
  EXPECT_EQ(TMariaUtils::PrepareRequest("NULL", "", true), Hex("FD 4E 55 4C 4C 05 FE 44 93"));
  EXPECT_EQ(TMariaUtils::PrepareRequest("NULL", "", false), Hex("FD 4E 55 4C 4C 05 FE"));
  // parameters follow the command in code page 866
  EXPECT_EQ(TMariaUtils::PrepareRequest("TEXT", "001Ф", false), Hex("FD 54 45 58 54 30 30 31 94 09 FE"));
}

// Answers read from bytes, as a register sends them.
TAnswerError Read(const TBytes& AStream, TMariaUtils::TAnswer& A, bool ACrc) {
  // Feeds the bytes through the same reader interface ReadAnswer uses on a port; the cases below
  // show that running out of bytes is reported as ReadTimeOut.
  test::TByteStream s(AStream);
  TReadBytes rb = s.Reader();
  return TMariaUtils::ReadAnswer(A, rb, ACrc);
}

TEST(MariaFrame, ReadingAnswers) {
  TMariaUtils::TAnswer a;
  const TBytes ready = Hex("FD 52 45 41 44 59 06 FE 85 51");  // READY with its CRC 0x5185
  EXPECT_EQ(Read(ready, a, true), TAnswerError::None);
  EXPECT_EQ(a.Info, "READY");
  // Bytes keeps the whole raw frame, CRC included, not only the answer text.
  EXPECT_EQ(a.Bytes, ready);

  // one bit of the CRC flipped: computed 0x5185, received 0x5085
  EXPECT_EQ(Read(Hex("FD 52 45 41 44 59 06 FE 85 50"), a, true), TAnswerError::WrongCRC16);
  // The description puts the computed CRC before the received one, in decimal: 0x5185 is 20869 and
  // 0x5085 is 20613.
  EXPECT_EQ(a.ReadErrodDescr, "20869 != 20613");
  EXPECT_EQ(Read(Hex("FD 57 41 49 54 05 FE"), a, false), TAnswerError::None);
  EXPECT_EQ(a.Info, "WAIT");
  // The first byte must be the start marker; any other byte is refused at once and named by its
  // hex value.
  EXPECT_EQ(Read(Hex("41 FD"), a, false), TAnswerError::UnknownPacketSymbol);
  EXPECT_EQ(a.ReadErrodDescr, "41 != B_Start");
  // A frame with no end marker, or with its end marker but no CRC, reads as a timeout because the
  // stream has no more bytes.
  EXPECT_EQ(Read(Hex("FD 41 42"), a, false), TAnswerError::ReadTimeOut);
  EXPECT_EQ(Read(Hex("FD 41 02 FE"), a, true), TAnswerError::ReadTimeOut);  // CRC bytes missing
  // One start byte and 102402 filler bytes make 102403 in all, over the 102400 allowed, so reading
  // stops and the description gives the limit.
  TBytes huge{0xFD};
  huge.resize(102403, 0x41);
  EXPECT_EQ(Read(huge, a, false), TAnswerError::PacketSizeExceeded);
  EXPECT_EQ(a.ReadErrodDescr, "102400");
}

TEST(MariaErrors, TablesAndUnknownCodes) {
  // Each case gives the answer text, whether IsError counts it as an error, and the message it
  // writes.
  struct Case {
    const char* Answer;
    bool Error;
    const char* Message;
  };
  const Case cases[] = {
      {"READY", false, "READY"},
      {"SYNC123", false, "SYNC123"},
      {"SOFTPARAM", true, "SOFTPARAM: Тип, количество или значение параметров команды неверно"},
      {"SOFTBADDIS", true, "SOFTBADDIS: Сума скидки больше суммы оборота по соответствующей фискальной позиции"},
      {"SOFTpOVER72H", true, "SOFTpOVER72H: Прощло 72 часа после последнего успешного сеанса с Информационным Эквайером"},
      {"SOFTXYZ", true, "SOFTXYZ"},
      {"HARD", true, "HARD"},
      {"HARDPAPER", true, "HARDPAPER: Отсутствует чековая или/и контрольная лента"},
      {"SHUTDOWN", true,
       "ЭККР блокирован по техническим причинам: неисправность часов реального времени, ошибки при работе с "
       "фискальной памятью или падение напряжения питания ниже допустимого предела."},
  };
  // Known SOFT and HARD codes get their table text after the code. Unknown codes of either family
  // are still errors, with the bare code as message. SHUTDOWN gets its own text with no code
  // prefix, and answers such as READY or SYNC123 come back unchanged.
  for (const auto& c : cases) {
    std::string msg;
    EXPECT_EQ(TMariaUtils::IsError(c.Answer, msg), c.Error) << c.Answer;
    EXPECT_EQ(msg, c.Message) << c.Answer;
  }
}

TEST(MariaRecords, NewSaleFields) {
  // Worked through: price 12.5 x 2 gives sum "000002500" and price "000001250". The whole count 2
  // gives "000002" with kind "1", tax group 1 gives "Б" and article 5 gives "000000005". z23 is
  // the discount field when there is none.
  const std::string z23(23, '0');
  // name 24 | sum 9 | price 9 | qty 6 | kind | 0 | tax | 0 | article 9 | discount 23
  EXPECT_EQ(TMariaUtils::NewSale(5, "Хліб", 12.5, 2, 0, 1),
            "Хлiб" + std::string(20, ' ') + "000002500" + "000001250" + "000002" + "1" + "0" + "Б" + "0" + "000000005" + z23);
  // Whole counts go out as whole units with kind "1", except that a count of 1 comes out as all
  // zeros. Fractional counts go out in thousandths with kind "0", so 1.25 becomes "001250".
  struct Case {
    double Count;
    const char* Qty;
    const char* Kind;
  };
  const Case qty[] = {{1, "000000", "1"}, {2, "000002", "1"}, {0.5, "000500", "0"}, {1.25, "001250", "0"}};
  for (const auto& c : qty) {
    const std::string r = TMariaUtils::NewSale(1, "x", 1, c.Count, 0, 0);
    // The quantity follows name 24, sum 9 and price 9, so it starts at 42; the kind flag is at 48.
    EXPECT_EQ(r.substr(24 + 18, 6), c.Qty) << c.Count;
    EXPECT_EQ(r.substr(24 + 24, 1), c.Kind) << c.Count;
  }
  auto tail = [](const std::string& r) { return r.substr(r.size() - 32); };  // article and discount
  // The article parameter is 16 bits, so 70000 wraps to 70000 - 65536 = 4464 before formatting.
  EXPECT_EQ(tail(TMariaUtils::NewSale(static_cast<std::uint16_t>(70000), "x", 1, 1, 0, 0)), "000004464" + z23);
  // A discount is sent as a sign, 13 spaces and nine digits of kopecks, so 1.5 becomes
  // "000000150". A positive discount gets "-", and a negative one (a mark-up) gets "+" with the
  // same magnitude.
  EXPECT_EQ(tail(TMariaUtils::NewSale(1, "x", 1, 1, 1.5, 0)), "000000001-" + std::string(13, ' ') + "000000150");
  EXPECT_EQ(tail(TMariaUtils::NewSale(1, "x", 1, 1, -1.5, 0)), "000000001+" + std::string(13, ' ') + "000000150");
  // names: cut to 24, padded to 24, Ґ sent as Г
  EXPECT_EQ(TMariaUtils::NewSale(1, std::string(30, 'N'), 1, 1, 0, 0).substr(0, 25), std::string(24, 'N') + "0");
  // Short names are padded with spaces to 24, so the sum field always starts at offset 24.
  EXPECT_EQ(TMariaUtils::NewSale(1, "Apple", 1, 1, 0, 0).substr(0, 24), "Apple" + std::string(19, ' '));
  EXPECT_EQ(TMariaUtils::NewSale(1, "Ґрунт", 1, 1, 0, 0).substr(0, 10), "Грунт");
  // the line sum rounds half to even in hundredths
  EXPECT_EQ(TMariaUtils::NewSale(1, "x", 0.125, 1, 0, 0).substr(24, 9), "000000012");
  // the line sum is price x quantity as written, rounded once; the price
  // field is the price's own kopecks
  const std::tuple<double, double, const char*, const char*> lines[] = {
      {0.125, 9, "000000112", "000000012"},  // 1.125
      {1.005, 3, "000000302", "000000100"},  // 3.015, not 1.00 x 3 nor the double's 3.0149…
      {0.333, 3, "000000100", "000000033"},  // 0.999
      {19.99, 0.125, "000000250", "000001999"},
  };
  // The sum is price x count taken as written and rounded once, half to even. For 1.005 x 3 =
  // 3.015 that gives 302, while the price alone, 100.5 kopecks, goes to 100. For 19.99 x 0.125 =
  // 2.49875 it gives 250.
  for (const auto& [price, count, sum, unit] : lines) {
    const std::string r = TMariaUtils::NewSale(1, "x", price, count, 0, 0);
    EXPECT_EQ(r.substr(24, 9), sum) << price << " x " << count;
    EXPECT_EQ(r.substr(33, 9), unit) << price << " x " << count;
  }
  EXPECT_EQ(TMariaUtils::PriceToStr10(12345678901), "12345678901");  // longer numbers in full
}

TEST(MariaRecords, TextsAndHeaders) {
  // Lines break at CRLF, LF, CR and at the literal two-character escapes \n and \r\n. A trailing
  // break adds no line, but an empty line between two breaks is kept.
  EXPECT_EQ(TMariaUtils::ParseHeaderText("A\r\nB\\nC\n"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(TMariaUtils::ParseHeaderText("A\r\n\r\nB"), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(TMariaUtils::ParseHeaderText("X\\r\\nY\rZ"), (std::vector<std::string>{"X", "Y", "Z"}));
  // Each header line is cut to 43 characters, so 50 becomes 43.
  EXPECT_EQ(TMariaUtils::ParseHeaderText(std::string(50, 'h')), (std::vector<std::string>{std::string(43, 'h')}));
  // -1 sets no length limit; і/І become Latin i/I and ґ/Ґ become г/Г.
  EXPECT_EQ(TMariaUtils::PrepareText("Іван і Ґанна ґ", -1), "Iван i Ганна г");
  // The limit counts letters, so three whole Cyrillic letters are kept.
  EXPECT_EQ(TMariaUtils::PrepareText("абвгд", 3), "абв");
  // ParseConf labels the CONF answer's fields in order, starting with the ten digits after the
  // prefix, and joins them with the separator given.
  const std::string conf = TMariaUtils::ParseConf("CONF6007000012" + std::string(146, 'x'), "; ");
  EXPECT_EQ(conf.rfind("ЗН: 6007000012; РН: xxxxxxxxxx; НА: ", 0), 0u) << conf;
  EXPECT_NE(conf.find("Валюта: xxx; "), std::string::npos);
}

// A value the register's fields cannot hold is refused naming the field; it
// is never sent as "0000-1000", "-9223372036854775808" or a shifted record.
TEST(MariaRecords, ValuesOutsideTheFieldsAreRefused) {
  // Runs f and turns an EIntException into "code:text"; "<sent>" means every value was accepted.
  auto error = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const EIntException& e) {
      return std::to_string(e.Code()) + ":" + e.what();
    }
    return "<sent>";
  };
  struct Case {
    double Price, Count, Disc;
    const char* Expected;
  };
  // Limits are in the fields' units. Price 1e7 is 1e9 kopecks, one over 999999999, while
  // 9999999.99 fits exactly. 1000 x 10000 reaches the same 1e9 in the line sum. Count 1000.5 is
  // 1000500 thousandths, but the whole count 999999 fits. The price is checked first, so -10 x -1
  // names the price, and a discount is limited by size whichever its sign.
  const Case sales[] = {
      {-10, 1, 0, "325:Limit exceeded \"price\"(0..999999999)"},
      {1e300, 1, 0, "325:Limit exceeded \"price\"(0..999999999)"},
      {1e7, 1, 0, "325:Limit exceeded \"price\"(0..999999999)"},
      {1000, 10000, 0, "325:Limit exceeded \"price x cnt\"(0..999999999)"},
      {-10, -1, 0, "325:Limit exceeded \"price\"(0..999999999)"},
      {0.01, 1e12, 0, "325:Limit exceeded \"cnt\"(0..999999)"},
      {0.01, 1000.5, 0, "325:Limit exceeded \"cnt\"(0..999999)"},  // 1000500 thousandths
      {1, -2, 0, "325:Limit exceeded \"cnt\"(0..999999)"},
      {1, 1, 1e8, "325:Limit exceeded \"disc\"(0..999999999)"},
      {1, 1, -1e8, "325:Limit exceeded \"disc\"(0..999999999)"},
      {9999999.99, 1, 0, "<sent>"},
      {0.001, 999999, 0, "<sent>"},
  };
  for (const auto& c : sales)
    EXPECT_EQ(error([&] { TMariaUtils::NewSale(1, "x", c.Price, c.Count, c.Disc, 1); }), c.Expected)
        << c.Price << " x " << c.Count << " - " << c.Disc;

  // The cash field is ten digits of kopecks, so 12.34 becomes "0000001234"; a negative sum is
  // refused.
  TFisPayRow cash{99, 12.34};
  EXPECT_EQ(TMariaUtils::CashField(cash), "0000001234");
  cash.Sum = -12.34;
  EXPECT_EQ(error([&] { TMariaUtils::CashField(cash); }), "325:Limit exceeded \"sum\"(0..9999999999)");

  TFisReceipt r;
  r.Sum = 30;
  r.Pays = {{99, 10}, {98, 20}, {97, 1}};  // the unknown type is the task's to refuse
  // Six ten-digit fields: the total 30.00, four zero fields, card (98) 20.00 and cash (99) 10.00;
  // the type-97 pay is not written. With the flag set, the total moves to the second field.
  EXPECT_EQ(TMariaUtils::CompFields(r, false), "0000003000" "0000000000" "0000000000" "0000000000" "0000002000" "0000001000");
  EXPECT_EQ(TMariaUtils::CompFields(r, true).substr(0, 20), "0000000000" "0000003000");
  // Cash rows are summed before the check: 2 x 60000000 is 1.2e10 kopecks, over 9999999999.
  r.Pays = {{99, 60000000}, {99, 60000000}};  // each fits, their sum does not
  EXPECT_EQ(error([&] { TMariaUtils::CompFields(r, false); }), "325:Limit exceeded \"cash sum\"(0..9999999999)");
  r.Pays = {{98, -1}};
  EXPECT_EQ(error([&] { TMariaUtils::CompFields(r, false); }), "325:Limit exceeded \"pays.sum\"(0..9999999999)");
  r.Pays.clear();
  r.Sum = 1e300;
  EXPECT_EQ(error([&] { TMariaUtils::CompFields(r, false); }), "325:Limit exceeded \"sum\"(0..9999999999)");

  // the check before the port opens covers every row, the totals and cash
  TFisTavTask t;
  // CheckFields checks every receipt row before any I/O, so the second row's negative price is
  // refused. A CashOut task checks its Pay.Sum instead.
  t.FisTaskType = fistask::Receipt;
  t.Receipt.Sum = 1;
  t.Receipt.Rows = {TFisReceiptRow{1, "a", 1, 1, 0, 1, ""}, TFisReceiptRow{2, "b", 1, -1, 0, 1, ""}};
  EXPECT_EQ(error([&] { TMariaUtils::CheckFields(t); }), "325:Limit exceeded \"price\"(0..999999999)");
  t.Receipt.Rows.pop_back();
  EXPECT_EQ(error([&] { TMariaUtils::CheckFields(t); }), "<sent>");
  t.FisTaskType = fistask::CashOut;
  t.Pay.Sum = 1e12;
  EXPECT_EQ(error([&] { TMariaUtils::CheckFields(t); }), "325:Limit exceeded \"sum\"(0..9999999999)");
}

// The driver against the register simulator on a pseudo-terminal.
class MariaDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The pseudo-terminal joins the register simulator and the recorder, and the device record
    // points at its peer path as a COM port, so the driver sees the simulator as a serial device.
    Pty = std::make_unique<sim::TPtyServer>(Register, Recorder);
    Dev = Device(catalog::IntfCOM, Pty->PeerPath());
  }
  void TearDown() override {
    // The pseudo-terminal is dropped before the base fixture, in the reverse order of SetUp.
    Pty.reset();
    DriverTest::TearDown();
  }
  // ARows rows at price 1 and count 1, with one cash pay (type 99) of ARows, so rows, total and
  // pays agree.
  TFisTavTask Receipt(int ARows) {
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Casher = "Ivan";
    t.CPwd = "1";
    for (int i = 0; i < ARows; ++i) {
      TFisReceiptRow r;
      r.Name = "Row " + std::to_string(i);
      r.Cnt = 1;
      r.Price = 1;
      t.Receipt.Rows.push_back(r);
    }
    TFisPayRow p;
    p.PType = 99;
    p.Sum = ARows;
    t.Receipt.Pays.push_back(p);
    t.Receipt.Sum = ARows;
    return t;
  }
  // How many commands with code ACode the simulator has received so far.
  long long Count(const std::string& ACode) const {
    const auto codes = Register.Codes();
    return std::count(codes.begin(), codes.end(), ACode);
  }

  sim::TMariaRegisterSim Register;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  std::unique_ptr<TADevInfo> Dev;
};

TEST_F(MariaDriverTest, CancelInALongReceiptStopsBetweenCommandsAndAnnulsIt) {
  // the user cancels while the register prints the 3rd of 500 rows
  Register.OnCommand([](const std::string& ACode, int ANth) {
    if (ACode == "FICD" && ANth == 3) CancelRequested = true;
  });
  TProtMaria drv(*Box, Task(), *Dev, Finish);
  drv.TaskFIS_Start(Receipt(500));
  EXPECT_EQ(Finish.ErrorText(), "Transaction canceled manually without waiting");
  EXPECT_EQ(Finish.Error->Code(), 432);
  EXPECT_EQ(Count("FICD"), 3);  // the row being printed was finished, no other one began
  EXPECT_EQ(Count("COMP"), 0);
  // Guards back() against an empty log.
  ASSERT_FALSE(Register.Codes().empty());
  EXPECT_EQ(Register.Codes().back(), "CANC");
}

// On the line: a receipt the register cannot hold is refused before the port
// opens (not a byte goes out), and a refused password is not repeated in the
// error text.
TEST_F(MariaDriverTest, RefusesBeforeSendingAndKeepsThePasswordOut) {
  {
    TProtMaria drv(*Box, Task(), *Dev, Finish);
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Receipt.Sum = 10;
    t.Receipt.Rows = {TFisReceiptRow{1, "Bread", 1, 10, 0, 1, ""}, TFisReceiptRow{2, "Milk", 1, -10, 0, 1, ""}};
    t.Receipt.Pays = {{99, 10}};
    // This refusal is thrown rather than reported through Finish; the second call only reads its
    // message.
    EXPECT_THROW(drv.TaskFIS_Start(t), EIntException);  // the executor answers it
    try {
      drv.TaskFIS_Start(t);
    } catch (const EIntException& e) {
      EXPECT_STREQ(e.what(), "Incorrect value \"rows #2/2: price\": \"-10\"(0 or more)");
    }
    // Neither the recorder nor the simulator saw a byte: the check ran before the port opened.
    EXPECT_TRUE(Recorder.All().empty());
    EXPECT_TRUE(Register.Commands().empty());
  }
  TProtMaria drv(*Box, Task(), *Dev, Finish);
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  t.Casher = "Anna";
  // Twelve characters, over the ten allowed; the error text masks it as "****".
  t.CPwd = "s3cret-12345";
  drv.TaskFIS_Start(t);
  ASSERT_EQ(Finish.Calls, 1);
  EXPECT_EQ(Finish.ErrorText(), "Incorrect value \"CashierPass\": \"****\"(Length <= 10)");
  // No log row may hold the refused password.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%s3cret%'"), "0");
}

}  // namespace
}  // namespace tavrix
