// What the device's tool windows decide, with the real drivers' registry:
// the extra operations each driver class offers and the packets they send,
// the payment-type codes, and the configuration form over a template.
#include <gtest/gtest.h>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "core/ExtraTools.h"
#include "storage/Box.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"

namespace tavrix {
namespace {


// Stores six catalog devices before each test: two Pine Labs web terminals (PL1 with a special
// configuration, PL2 without), a payment terminal on Ethernet, a Maria fiscal printer on COM with
// cashier credentials and a fiscal ID, an electronic-receipt service and an Epson printer.
class DeviceToolsTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The box is created after the storage fixture's own SetUp and released before its TearDown,
    // so it never lives outside the storage that fixture prepares.
    Box = std::make_unique<TBox>(true);
    TDBS& db = Box->DBS();
    test::SaveCatalogDevice(db, test::CPine, catalog::IntfWeb, "PL1", "", [](TADevInfo& D) {
      // MerchID_DEBUG is where the Pine Labs rows take their MerchantID prefill: 29610 for PL1,
      // while PL2, saved with no configuration, shows 0.
      D.SetSpcConf(R"({"MerchantStorePosCode":"1","MerchID_DEBUG":29610})");
    });
    test::SaveCatalogDevice(db, test::CPine, catalog::IntfWeb, "PL2", "");
    test::SaveCatalogDevice(db, test::CPosSvc, catalog::IntfEthernet, "PV1", "127.0.0.1:3000");
    test::SaveCatalogDevice(db, test::CMaria, catalog::IntfCOM, "FP1", "/dev/null", [](TADevInfo& D) {
      // The user and password set here come back as "casher" and "cpwd" in every fiscal packet
      // built for FP1.
      D.SetDUser("Ann");
      D.SetDPwd("7777");
      D.SetFisID("FIS-9");
    });
    test::SaveCatalogDevice(db, test::CEReceipt, catalog::IntfWeb, "ER1", "");
    test::SaveCatalogDevice(db, test::CEpson, catalog::IntfEthernet, "PRN1", "10.0.0.5:9100");
  }
  void TearDown() override {
    Box.reset();
    StorageTest::TearDown();
  }
  // Reads the device from the database by code on each call, so the result holds only what was
  // saved; the payment-code test relies on this to show that edits stay in memory.
  std::unique_ptr<TADevInfo> Dev(const std::string& ACode) { return TADevInfo::CreateRead(Box->DBS(), ACode); }
  std::unique_ptr<TBox> Box;
};

// Buttons become "[Label]"; inputs become Label, then "/Key" when the key differs from the label,
// then "=Prefill" when there is one; rows are joined by " | ". Example: label MerchantID, key
// MerchantIDAll, prefill 29610 gives "MerchantID/MerchantIDAll=29610". A device with no rows gives
// "", as PRN1 does.
std::string RowsText(const TExtraTools& T) {
  std::string s;
  for (const TExtraRow& r : T.Rows()) {
    if (!s.empty()) s += " | ";
    s += r.Kind == TExtraRow::TKind::Button ? "[" + r.Label + "]" : r.Label + (r.Key != r.Label ? "/" + r.Key : "") +
                                                                      (r.Prefill.empty() ? "" : "=" + r.Prefill);
  }
  return s;
}

TEST_F(DeviceToolsTest, EachDriverClassOffersItsOperations) {
  struct TCase {
    const char* Code;
    const char* Rows;
  } cases[] = {
      {"PL1",
       "Sum | MerchantID=29610 | PlutusTransactionReferenceID | [Cancel transaction] | MerchantID/MerchantIDAll=29610 | "
       "[Cancel All open transactions]"},
      {"PL2",  // no configuration: the merchant reads 0
       "Sum | MerchantID=0 | PlutusTransactionReferenceID | [Cancel transaction] | MerchantID/MerchantIDAll=0 | "
       "[Cancel All open transactions]"},
      {"PV1", "Sum | MerchantID | RRN | [Refund]"},
      {"FP1", "[Cancel open check]"},
      {"ER1", "[Open Shift] | [Close Shift] | [ZReport]"},
      {"PRN1", ""},
  };
  for (const auto& c : cases) {
    auto d = Dev(c.Code);
    // The whole flattened list is compared, so an extra, missing or reordered row fails the case,
    // and the failure names the device code.
    EXPECT_EQ(RowsText(TExtraTools(*d)), c.Rows) << c.Code;
  }
}

// A text that does not parse is recorded as a non-fatal failure showing the text, and the default
// TJson is returned, so the test's later checks still run.
TJson PacketOf(const std::string& AText) {
  TJson j;
  EXPECT_TRUE(TJSONTools::TryParse(AText, j)) << AText;
  return j;
}

TEST_F(DeviceToolsTest, PineLabsInputsAreCheckedBeforeAnythingIsSent) {
  auto d = Dev("PL1");
  TExtraTools t(*d);
  std::map<std::string, std::string> v = {{"Sum", "12"}, {"MerchantID", "29610"},
                                          {"PlutusTransactionReferenceID", "0"}, {"MerchantIDAll", "29610"}};
  // Looks the key up in v; std::map::operator[] inserts an empty string for an absent key, so any
  // key not in the map reads "".
  auto by = [&](const std::string& K) { return v[K]; };
  struct TCase {
    const char* Key;
    const char* Text;
    TExtraOp Op;
    const char* Message;
  } cases[] = {
      {"PlutusTransactionReferenceID", "0", TExtraOp::PineCancelById, "Incorrect PlutusTransactionReferenceID: \"0\""},
      {"PlutusTransactionReferenceID", "-5", TExtraOp::PineCancelById, "Incorrect PlutusTransactionReferenceID: \"-5\""},
      {"PlutusTransactionReferenceID", "12a", TExtraOp::PineCancelById, "Incorrect PlutusTransactionReferenceID: \"12a\""},
      {"MerchantID", "x1", TExtraOp::PineCancelById, "Incorrect MerchantID: \"x1\""},
      {"MerchantIDAll", "", TExtraOp::PineCancelAll, "Incorrect MerchantID: \"\""},
      {"Sum", "ten", TExtraOp::PineCancelById, "'ten' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    auto saved = v;
    // The starting map holds reference ID "0", which the first case shows is refused, so a valid
    // 77 is put in first; each case then spoils only its own key, and the saved copy is restored
    // afterwards.
    v["PlutusTransactionReferenceID"] = "77";
    v[c.Key] = c.Text;
    try {
      t.Packet(c.Op, by);
      // Reached only when Packet returns; an exception of any other type escapes the try block and
      // fails the test.
      ADD_FAILURE() << "a packet was built";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    v = saved;
  }
  // The blanks around the ID are trimmed: cancelid becomes "4242", merch comes from MerchantID
  // (29610) and sum from Sum (12), all under pay task 3.
  v["PlutusTransactionReferenceID"] = " 4242 ";
  const TJson byId = PacketOf(t.Packet(TExtraOp::PineCancelById, by));
  EXPECT_EQ(byId["device"], "PL1");
  EXPECT_NE(byId["sign"], "");
  EXPECT_EQ(TJSONTools::ToJSON(byId["pay"]), R"({"merch":29610,"task":3,"sum":12,"cancelid":"4242"})");
  v["MerchantIDAll"] = "31";
  // Cancel-all takes its merchant only from MerchantIDAll (31) and sends sum 0 and cancelid "0",
  // even though Sum is still 12 and the reference ID is still 4242.
  const TJson all = PacketOf(t.Packet(TExtraOp::PineCancelAll, by));
  EXPECT_EQ(TJSONTools::ToJSON(all["pay"]), R"({"merch":31,"task":3,"sum":0,"cancelid":"0"})");
  EXPECT_EQ(TExtraTools::Question(TExtraOp::PineCancelAll), "Are you sure you want to cancel all open transactions??");
}

TEST_F(DeviceToolsTest, RefundsAndFiscalServiceTasks) {
  auto pv = Dev("PV1");
  std::map<std::string, std::string> v = {{"Sum", "2"}, {"MerchantID", "5"}, {"RRN", "RRN-1"}};
  // A refund on the payment terminal is pay task 2, with the RRN text sent as refundid and merch
  // and sum sent as numbers.
  const TJson refund = PacketOf(TExtraTools(*pv).Packet(TExtraOp::PrivatRefund, [&](const std::string& K) { return v[K]; }));
  EXPECT_EQ(TJSONTools::ToJSON(refund["pay"]), R"({"merch":5,"task":2,"sum":2,"refundid":"RRN-1"})");
  EXPECT_EQ(TExtraTools::Question(TExtraOp::PrivatRefund), "Are you sure you want to return the transaction?");

  auto fp = Dev("FP1");
  struct {
    TExtraOp Op;
    int Task;
  } tasks[] = {{TExtraOp::CancelOpenCheck, 21}, {TExtraOp::OpenShift, 22}, {TExtraOp::CloseShift, 23}, {TExtraOp::ZReport, 11}};
  for (const auto& c : tasks) {
    // Every input reads empty, so the four fiscal operations are shown to need no input; they
    // differ only in the task code and carry FP1's credentials.
    const TJson p = PacketOf(TExtraTools(*fp).Packet(c.Op, [](const std::string&) { return std::string(); }));
    EXPECT_EQ(p["fiscal"]["task"], c.Task);
    EXPECT_EQ(p["fiscal"]["casher"], "Ann");
    EXPECT_EQ(p["fiscal"]["cpwd"], "7777");
    EXPECT_EQ(TExtraTools::Question(c.Op), "");
  }
}

TEST(ExtraToolsResultTest, AnswersBecomeTheirMessages) {
  bool ok = false;
  // Result 0 gives the success text and sets ok to true. A non-zero result gives "Error <res>
  // executing test task: <errortxt>" and sets ok to false.
  EXPECT_EQ(TExtraTools::ResultText(R"({"ver":4,"device":"A","tag":1,"sign":"","res":0,"info":{}})", ok),
            "Successfully done test task");
  EXPECT_TRUE(ok);
  EXPECT_EQ(TExtraTools::ResultText(R"({"ver":4,"device":"A","tag":1,"sign":"","res":430,"errortxt":"no answer"})", ok),
            "Error 430 executing test task: no answer");
  EXPECT_FALSE(ok);
  // rfind(..., 0) == 0 is a prefix test: text that is not JSON is reported as error 501, and the
  // rest of the message is not compared.
  EXPECT_EQ(TExtraTools::ResultText("not json", ok).rfind("Error 501 executing test task", 0), 0u);
  EXPECT_FALSE(ok);
}

TEST_F(DeviceToolsTest, PaymentCodesChangeTheSettingsInMemoryOnly) {
  auto d = Dev("FP1");
  // Apply checks both codes and, only when both pass, writes them to the device's settings in
  // memory, returning "" or the message for the bad code. An empty text stores -1, and -1 shows as
  // empty text. Example: " 3 " is trimmed to 3. "x" and "-2" are refused, yet "-1" is accepted.
  TPayTypesEdit e(*d);
  EXPECT_EQ(e.Title(), "Payment Types for device FP1");
  EXPECT_EQ(e.CashPrompt(), "Use the device's default (cash)");
  EXPECT_EQ(e.CashText(), "");
  // Cleared here so that the check after the loop shows that Apply itself marks the device as
  // modified.
  d->SetIsModif(false);
  struct TCase {
    const char* Cash;
    const char* Card;
    const char* Message;
    std::int64_t WantCash, WantCard;
  } cases[] = {{" 3 ", "", "", 3, -1},
               {"", "10", "", -1, 10},
               {"x", "1", "Incorrect Cash code: \"x\"", -1, 10},  // refused: the last good codes stay
               {"1", "-2", "Incorrect Card code: \"-2\"", -1, 10},
               {"-1", "0", "", -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cash);
    // In the "1"/"-2" case the cash code stays -1: a refused pair changes neither code, not only
    // the bad one.
    EXPECT_EQ(e.Apply(c.Cash, c.Card), c.Message);
    EXPECT_EQ(d->Settings().PayTypeCodeCash, c.WantCash);
    EXPECT_EQ(d->Settings().PayTypeCodeCard, c.WantCard);
  }
  EXPECT_TRUE(d->IsModif());
  EXPECT_EQ(e.CardText(), "0");
  EXPECT_EQ(Dev("FP1")->Settings().PayTypeCodeCard, -1);  // nothing written
  auto pr = Dev("PRN1");
  EXPECT_EQ(TPayTypesEdit(*pr).CardPrompt(), "Use the device's default (card)");
}

// Load takes the template first and the stored configuration second. Fields follow the template's
// keys in order; stored values replace template numbers and booleans, and stored keys missing from
// the template are dropped. Result rebuilds the JSON in template order, trims blanks around
// numbers, escapes quotes, and throws invalid_argument on text such as "12x".
TEST(JsonConfigEditTest, FieldsFollowTheTemplateAndTheResultKeepsItsOrder) {
  TJsonConfigEdit e;
  EXPECT_EQ(e.Load(R"({"A":1,"B":"x","C":true})", R"({"A":5,"Z":"dropped"})"), "");
  ASSERT_EQ(e.Fields().size(), 3u);
  EXPECT_EQ(e.Fields()[0].Text, "5");
  EXPECT_EQ(e.Fields()[1].Text, "");  // the template's string is not used
  EXPECT_TRUE(e.Fields()[2].Checked);
  EXPECT_EQ(e.Result(), R"({"A":5,"B":"","C":true})");
  e.Fields()[0].Text = "12x";
  EXPECT_THROW(e.Result(), std::invalid_argument);
  e.Fields()[0].Text = " -7 ";
  e.Fields()[1].Text = "say \"hi\"";
  e.Fields()[2].Checked = false;
  EXPECT_EQ(e.Result(), R"({"A":-7,"B":"say \"hi\"","C":false})");
}

// Load returns an error text instead of throwing. With a broken stored configuration the fields
// keep the template's values and TemplateRead stays true. With an array in the template, the
// fields before it are kept and TemplateRead turns false.
TEST(JsonConfigEditTest, LoadingErrorsKeepWhatCouldBeBuilt) {
  TJsonConfigEdit e;
  // a damaged stored configuration: the template's fields with its values, and a note
  EXPECT_NE(e.Load(R"({"A":1,"C":true})", "{broken"), "");
  ASSERT_EQ(e.Fields().size(), 2u);
  EXPECT_EQ(e.Fields()[0].Text, "1");
  EXPECT_TRUE(e.TemplateRead());
  // an array in the template stops the fields there
  EXPECT_EQ(e.Load(R"({"A":1,"L":[1],"C":true})", ""), "Unsupported json type: \"array\"");
  EXPECT_EQ(e.Fields().size(), 1u);
  EXPECT_FALSE(e.TemplateRead());
  // no template: nothing to build
  EXPECT_NE(e.Load("", "{}"), "");
  EXPECT_TRUE(e.Fields().empty());
}

// An object field holds the stored sub-object as JSON text and the template's sub-object as
// SubTemplate; Result inserts the edited text back as an object. Secret is set for "SecurityToken"
// and "Private key password" but not for "Private key file name".
TEST(JsonConfigEditTest, ObjectsAndSecrets) {
  TJsonConfigEdit e;
  EXPECT_EQ(e.Load(R"({"Net":{"Host":"a","Port":1},"SecurityToken":"","Private key password":"","Private key file name":""})",
                   R"({"Net":{"Host":"b","Port":2}})"),
            "");
  ASSERT_EQ(e.Fields().size(), 4u);
  EXPECT_EQ(e.Fields()[0].Text, R"({"Host":"b","Port":2})");
  EXPECT_EQ(e.Fields()[0].SubTemplate, R"({"Host":"a","Port":1})");
  EXPECT_TRUE(e.Fields()[1].Secret);
  EXPECT_TRUE(e.Fields()[2].Secret);
  EXPECT_FALSE(e.Fields()[3].Secret);
  e.Fields()[0].Text = R"({"Host":"c","Port":3})";  // what the nested editor confirmed
  EXPECT_EQ(e.Result(), R"({"Net":{"Host":"c","Port":3},"SecurityToken":"","Private key password":"","Private key file name":""})");
}

}  // namespace
}  // namespace tavrix
