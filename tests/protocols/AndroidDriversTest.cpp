// The drivers of Android-only devices: the requests they hand the other
// application (fixed so that an Android build keeps them), the reading of
// its answers, the Sunmi printer models, and the fiscal QR line.
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "protocols/base/ProtTavLibs.h"
#include "protocols/printers/ProtAndroidPrinters.h"

namespace tavrix {
namespace {

// Shorthand for a text command. AH is the height multiplier that shows up as multipleHeight in the
// request.
TPrnCmd Text(const std::string& ATxt, int AH = 1) { return test::TextCmd(ATxt, AH); }

TEST(TavLibsRequestTest, DocumentPayAndWeightRequests) {
  // Each empty TPrnCmd is a line break and yields no text element. The padded "QRcode:" line is
  // trimmed and recognised, while lower-case "qrcode:" stays plain text.
  const TPrnCmdList cmds = {Text("Shop", 2), TPrnCmd{}, Text("  QRcode: ?id=1&sm=2 \t"), TPrnCmd{},
                            Text("qrcode:?id=2")};
  // The copy count 2 is passed through as copyCount, and the model is written by its enum name.
  EXPECT_EQ(TTavLibsRequests::DocRequest(TTavLibsModel::SUNMI_S2, cmds, 2),
            R"({"name":"Doc execute..","model":"SUNMI_S2","docTask":{"copyCount":2,"text":[)"
            R"({"text":"Shop","isQR":false,"multipleHeight":2},)"
            R"({"text":"https://cabinet.tax.gov.ua/cashregs/check?id=1&sm=2","isQR":true,"multipleHeight":1},)"
            R"({"text":"qrcode:?id=2","isQR":false,"multipleHeight":1}]}})");
  // With only line breaks, the text array is present but empty.
  EXPECT_EQ(TTavLibsRequests::DocRequest(TTavLibsModel::NONE, {TPrnCmd{}, TPrnCmd{}}, 1),
            R"({"name":"Doc execute..","model":"NONE","docTask":{"copyCount":1,"text":[]}})")
      << "line breaks alone: no text";

  TPayTavTask pay;
  pay.Merch = 3;
  pay.Sum = 12.5;
  pay.CancelID = "c-1";
  pay.RefundID = "r-1";
  // Codes 1 to 3 map to PAY, REFUND and CANCEL. Both 0 and the out-of-range 7 fall back to NONE.
  const struct {
    std::uint8_t Code;
    const char* Task;
  } codes[] = {{1, "PAY"}, {2, "REFUND"}, {3, "CANCEL"}, {0, "NONE"}, {7, "NONE"}};
  for (const auto& c : codes) {
    pay.PayTaskType = c.Code;
    // Only the task name changes with the code. The sum, ids and merchant are sent the same each
    // time.
    EXPECT_EQ(TTavLibsRequests::PayRequest(TTavLibsModel::PRIVAT, pay),
              std::string(R"({"name":"Pay execute..","model":"PRIVAT","payTask":{"task":")") + c.Task +
                  R"(","sum":12.5,"cancelId":"c-1","refundId":"r-1","merchId":3}})");
  }
  EXPECT_EQ(TTavLibsRequests::WeightRequest(TTavLibsModel::SUNMI_S2),
            R"({"name":"Weight measuring..","model":"SUNMI_S2","scaleTask":{"task":1}})");
  EXPECT_STREQ(TavLibsModelName(TTavLibsModel::ARIA_SOFT), "ARIA_SOFT");
  EXPECT_STREQ(TavLibsModelName(TTavLibsModel::P2000L), "P2000L");
}

TEST(TavLibsRequestTest, AnswersOfTheOtherApplication) {
  // The answer lists every key the reader takes. isprint is a string, and of the values tried only
  // "1" means printing.
  const std::string base =
      R"({"dt":"20261213101010","termid":"T1","payid":"P9","cancelid":"C9","refundid":"","cardmask":"4111****1111",)"
      R"("sum":12.5,"curr":"UAH","restxt":"OK","sliptxt":"slip","devinfo":"d","isprint":)";
  const TTavTasks::TAnswPay a = TTavLibsRequests::PayAnswer(base + R"("1"})");
  EXPECT_EQ(a.TermId, "T1");
  EXPECT_EQ(a.CardMask, "4111****1111");
  EXPECT_EQ(a.Sum, 12.5);
  EXPECT_TRUE(a.IsPrint);
  // "0", "true" and the empty string are all read as not printing.
  for (const char* notPrint : {R"("0"})", R"("true"})", R"(""})"})
    EXPECT_FALSE(TTavLibsRequests::PayAnswer(base + notPrint).IsPrint) << notPrint;
  // An answer missing keys is refused with code 106 rather than filled with defaults.
  try {
    TTavLibsRequests::PayAnswer(R"({"dt":"x"})");
    FAIL() << "a missing key is refused";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 106);
  }

  // The weight is read as an integer number of grams. A string value is refused with the same code
  // 106.
  const TWeight w = TTavLibsRequests::WeightAnswer(R"({"weight":1250})");
  EXPECT_EQ(w.Value, 1250);
  EXPECT_EQ(w.UnitV, TWeight::TUnit::G) << "grams, not kilograms";
  try {
    TTavLibsRequests::WeightAnswer(R"({"weight":"heavy"})");
    FAIL() << "a weight that is no number is refused";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 106);
  }
}

// The marker must be exactly "QRcode:" at the start once the text is trimmed. What follows it,
// minus leading spaces and trailing whitespace including CR LF, is appended as is to the check
// address. So a query without "?" runs straight into the path. On a false result the output is
// emptied, which the "stale" start value shows.
TEST(FiscalQrUrlTest, OnlyTheExactMarkerMakesAQrLine) {
  const struct {
    const char* Text;
    bool IsQR;
    const char* Url;
  } cases[] = {
      {"  QRcode:?id=1  ", true, "https://cabinet.tax.gov.ua/cashregs/check?id=1"},
      {"QRcode:  ?fn=4000&date=20261213\r\n", true, "https://cabinet.tax.gov.ua/cashregs/check?fn=4000&date=20261213"},
      {"  QRcode: id=1&fn=2  ", true, "https://cabinet.tax.gov.ua/cashregs/checkid=1&fn=2"},  // nothing added between
      {"qrcode:?id=1", false, ""},
      {"Total QRcode:?id=1", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string url = "stale";
    EXPECT_EQ(FiscalQrUrl(c.Text, url), c.IsQR) << c.Text;
    EXPECT_EQ(url, c.Url) << c.Text;
  }
}

class SunmiModelTest : public test::DriverTest {};

TEST_F(SunmiModelTest, EachSunmiModelItsFeedAndCutter) {
  const struct {
    const char* Model;
    int Feed;
    bool Cutter;
  } cases[] = {
      {catalog::ModelSunmiV1s, 4, false},
      {catalog::ModelSunmiT1mini, 6, false},
      {catalog::ModelSunmiT1mini80, 2, false},  // the cutter only when the printer says "T1mini-80"
      {catalog::ModelSunmiS2, 2, true},
  };
  // For a DOC task, each Sunmi model listed here picks its feed lines after a wrap and its cutter
  // flag, and connects through AIDL_Async.
  for (const auto& c : cases) {
    auto dev = Device(catalog::IntfInternal, "");
    ADevRec r = dev->DevRec();
    r.DevID = c.Model;
    r.DevName = "Sunmi";
    // The device info is built from the edited record, so the driver finds the model in DevID.
    TADevInfo info(Box->DBS(), r);
    TIncomeTavTask task = Task();
    task.TaskType = TTaskType::DOC;
    TProtSunmiAIDL drv(*Box, task, info, Finish);
    ASSERT_NE(drv.Model(), nullptr) << c.Model;
    EXPECT_EQ(drv.Model()->LinesWrapEnd(), c.Feed) << c.Model;
    EXPECT_EQ(drv.Model()->WithCutter(), c.Cutter) << c.Model;
    EXPECT_EQ(drv.ConnectionType(), TConnectionType::AIDL_Async);
  }

  // the S2's scale goes through the device-services request, not the printer service
  auto dev = Device(catalog::IntfInternal, "");
  ADevRec r = dev->DevRec();
  r.DevID = catalog::ModelSunmiS2;
  TADevInfo s2(Box->DBS(), r);
  TIncomeTavTask weigh = Task();
  weigh.TaskType = TTaskType::WEIGHT;
  TProtSunmiAIDL scale(*Box, weigh, s2, Finish);
  // For a WEIGHT task no printer model is chosen, so Model() is null.
  EXPECT_EQ(scale.Model(), nullptr);
  EXPECT_EQ(scale.ConnectionType(), TConnectionType::INT_Async);

  // a model that is no Sunmi printer
  r.DevID = catalog::ModelXPQ260;
  r.DevName = "XP-Q260";
  TADevInfo other(Box->DBS(), r);
  // A model outside the Sunmi list makes the constructor throw code 320. The message names the
  // device by DevName, not by DevID.
  try {
    TProtSunmiAIDL drv(*Box, Task(), other, Finish);
    FAIL() << "an unknown model is refused";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 320);
    EXPECT_STREQ(e.what(), "Device name=\"XP-Q260\" do not recognised");
  }
}

}  // namespace
}  // namespace tavrix
