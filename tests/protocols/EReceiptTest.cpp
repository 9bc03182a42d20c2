// The e-receipt register's parts: the built-in signer against containers of
// a throwaway identity, the documents against fixtures, the answer reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "protocols/fiscal/EUSigner.h"
#include "protocols/fiscal/ProtEReceipt.h"
#include "protocols/transport/CodePages.h"
#include "DriverFixture.h"
#include "platform/Paths.h"
#include "storage/Catalog.h"
#include "storage/Setup.h"
#include "tools/sim/FiscalServerSim.h"

namespace tavrix {
namespace {

// One scratch folder for the test program, removed when it ends.
std::string Folder() {
  // Holds one folder made by mkdtemp; the destructor removes it and everything in it, passing an
  // error_code so a failed removal at program exit is ignored instead of throwing.
  struct TScratch {
    std::string Path;
    TScratch() {
      char t[] = "/tmp/tavrix-eu-XXXXXX";
      // mkdtemp replaces the trailing XXXXXX of the template in place, so the template must be a
      // writable char array and not a literal; the returned pointer points into t and is copied
      // into Path before t goes out of scope.
      Path = mkdtemp(t);
    }
    ~TScratch() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  // A function-local static is built on the first call only, so every test in the program shares
  // one folder, and it is destroyed at exit, after all tests have run.
  static const TScratch f;
  return f.Path;
}

// ---------------------------------------------------------------- signer

class SignerTest : public ::testing::Test {
 protected:
  // Each test first writes the identity's key container with password "mivar" and then calls Init;
  // without Init the signer reports NOT_INITIALIZED (Code: 1), as TableTextsAndUnknownCodes shows.
  void SetUp() override {
    KeyFile = Folder() + "/key.p12";
    ASSERT_TRUE(User.WritePkcs12(KeyFile, "mivar"));
    ASSERT_TRUE(Signer.Init());
  }
  sim::TTestIdentity User{"Касир Тест"};
  std::string KeyFile;
  TEUSignerOpenSSL Signer;
};

// The signer signs with the loaded key, the identity verifies the container on its own side, and
// the content it gets back is the text converted to code page 1251, not the UTF-8 that went in.
TEST_F(SignerTest, SignsWhatTheOtherSideVerifiesAndOpensWhatItSigned) {
  ASSERT_TRUE(Signer.LoadPrivateKey(KeyFile, "mivar"));
  EXPECT_TRUE(Signer.IsPrivateKeyLoaded());
  TBytes container;
  ASSERT_TRUE(Signer.Sign(std::string("<A>Готівка</A>"), container)) << Signer.LastErrorDescr();
  std::string err;
  // Verify takes the container as a string and returns the signed content, or nothing with err
  // filled.
  const auto content = User.Verify(std::string(container.begin(), container.end()), err);
  ASSERT_TRUE(content) << err;
  // the text went in code page 1251: "Г" is 0xC3
  EXPECT_EQ(*content, "<A>\xC3\xEE\xF2\xB3\xE2\xEA\xE0</A>");

  // A container of another signer opens unverified; verified only when its
  // signer is the one trusted.
  sim::TTestIdentity server("server");
  // A container signed by another identity, used below to show that verifying needs a trust anchor
  // for exactly that signer.
  const std::string theirs = server.SignCms("abc");
  TBytes none;
  // A verifying read with no anchor loaded at all fails with code 35, the same code as a forged
  // content.
  EXPECT_FALSE(Signer.ReadDataFromSignedData(TBytes(theirs.begin(), theirs.end()), none, true)) << "nobody trusted";
  EXPECT_EQ(Signer.LastErrorDescr(), "BAD_SIGNATURE (Code: 35)");
  ASSERT_TRUE(User.WriteCertPem(Folder() + "/user.pem"));
  ASSERT_TRUE(Signer.LoadTrustAnchor(Folder() + "/user.pem"));
  // Trusting only the user's certificate is not enough: the anchor must be the certificate of the
  // container's signer.
  EXPECT_FALSE(Signer.ReadDataFromSignedData(TBytes(theirs.begin(), theirs.end()), none, true)) << "another trusted";
  ASSERT_TRUE(server.WriteCertPem(Folder() + "/server.pem"));
  ASSERT_TRUE(Signer.LoadTrustAnchor(Folder() + "/server.pem"));
  // With the server's certificate trusted, the read succeeds both with and without verification.
  for (bool verify : {false, true}) {
    TBytes data{'x'};
    ASSERT_TRUE(Signer.ReadDataFromSignedData(TBytes(theirs.begin(), theirs.end()), data, verify));
    // ReadDataFromSignedData appends to what data already holds: 'x' followed by "abc" gives
    // "xabc".
    EXPECT_EQ(std::string(data.begin(), data.end()), "xabc");  // appended
  }
  EXPECT_FALSE(Signer.LoadTrustAnchor(Folder() + "/none.pem"));
  EXPECT_FALSE(Signer.LoadTrustAnchor(KeyFile)) << "not a PEM certificate";
  EXPECT_FALSE(Signer.ReadDataFromSignedData(TBytes(theirs.begin(), theirs.end()), none, true)) << "anchor dropped";
  ASSERT_TRUE(Signer.LoadTrustAnchor(Folder() + "/server.pem"));
  // A changed byte of the content fails only the verifying read.
  std::string forged = theirs;
  // The content sits in the container as plain bytes, so find locates it; changing one byte keeps
  // the container readable while breaking its signature.
  const size_t at = forged.find("abc");
  ASSERT_NE(at, std::string::npos);
  forged[at] = 'X';
  TBytes data;
  // Without verification the changed content still reads, so only the verifying read can catch it.
  EXPECT_TRUE(Signer.ReadDataFromSignedData(TBytes(forged.begin(), forged.end()), data, false));
  EXPECT_FALSE(Signer.ReadDataFromSignedData(TBytes(forged.begin(), forged.end()), data, true));
  EXPECT_EQ(Signer.LastErrorDescr(), "BAD_SIGNATURE (Code: 35)");
  // Three bytes are no container at all: that is a format failure, code 33, not a signature
  // failure.
  EXPECT_FALSE(Signer.ReadDataFromSignedData(TBytes{1, 2, 3}, data, false));
  EXPECT_EQ(Signer.LastErrorDescr(), "PKI_FORMATS_FAILED (Code: 33)");
}

// Each key failure leaves no key loaded, and Sign then fails without writing anything to out.
TEST_F(SignerTest, KeyFailuresCarryTheLibrarysCodes) {
  EXPECT_FALSE(Signer.LoadPrivateKey(KeyFile, "wrong"));
  EXPECT_EQ(Signer.LastErrorDescr(), "BAD_PRIVATE_KEY (Code: 24)");
  EXPECT_FALSE(Signer.IsPrivateKeyLoaded());
  TBytes out;
  EXPECT_FALSE(Signer.Sign(std::string("abc"), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Signer.LoadPrivateKey(Folder() + "/none.p12", "mivar"));
  EXPECT_EQ(Signer.LastErrorDescr(), "KEY_MEDIAS_READ_FAILED (Code: 19)");
  // a second key replaces the first
  ASSERT_TRUE(Signer.LoadPrivateKey(KeyFile, "mivar"));
  sim::TTestIdentity other("other");
  ASSERT_TRUE(other.WritePkcs12(Folder() + "/other.p12", "p"));
  // Loading a second key replaces the first: what is signed afterwards verifies for the other
  // identity and not for the user.
  ASSERT_TRUE(Signer.LoadPrivateKey(Folder() + "/other.p12", "p"));
  ASSERT_TRUE(Signer.Sign(std::string("abc"), out));
  std::string err;
  EXPECT_FALSE(User.Verify(std::string(out.begin(), out.end()), err));
  EXPECT_TRUE(other.Verify(std::string(out.begin(), out.end()), err));
}

// Known codes read "NAME (Code: n)"; a code missing from the table, such as 14, and the state
// before any call read "ErrorCode: n".
TEST(EUSignerDescr, TableTextsAndUnknownCodes) {
  TEUSignerOpenSSL s;
  EXPECT_EQ(s.LastErrorDescr(), "ErrorCode: 0");  // before any call
  EXPECT_EQ(TEUSigner::TableDescr(3), "LIBRARY_LOAD (Code: 3)");
  EXPECT_EQ(TEUSigner::TableDescr(97), "LDAP_ERROR (Code: 97)");
  EXPECT_EQ(TEUSigner::TableDescr(14), "ErrorCode: 14");
  TBytes out;
  // s was never given Init, so signing fails with code 1.
  EXPECT_FALSE(s.Sign(std::string("abc"), out));
  EXPECT_EQ(s.LastErrorDescr(), "NOT_INITIALIZED (Code: 1)");
}

// ---------------------------------------------------------------- documents

class DocumentTest : public ::testing::Test {
 protected:
  // The clock lambda returns one fixed moment, so ORDERDATE and ORDERTIME in every document equal
  // the values in CHead.
  DocumentTest()
      : R(std::make_unique<TEUSignerOpenSSL>(), "http://x/er/", nullptr,
          [] { return TDateTime{2024, 3, 1, 0, 30, 5, 0}; }) {
    // These values reach the header: NumFiscal as CASHREGISTERNUM, NumLocal as CASHDESKNUM,
    // NextLocalNum as ORDERNUM.
    TEReceipt::TFiscal f;
    f.NumFiscal = 4000123456;
    f.NumLocal = 3;
    f.LastState.NextLocalNum = 17;
    // The point name carries <&> to show that text is escaped in the document; the last value
    // appears as TIN.
    R.SetFiscal({"м. Київ, вул. Хрещатик, 1", "G", "Кав'ярня <&>", 3012345678}, f);
    R.Cashier = "Ірина";
  }
  // The document with its UID replaced by "U".
  static std::string Fixed(const std::string& AXml) {
    // Each document gets a fresh UID in this 36-character form, so it is replaced before whole
    // documents are compared.
    return std::regex_replace(AXml, std::regex("<UID>[0-9A-F-]{36}</UID>"), "<UID>U</UID>");
  }
  TEReceipt R;
};

// The header shared by every document below; ORGNAME is an empty element.
const std::string CHead =
    "<VER>1</VER><UID>U</UID><TIN>3012345678</TIN><ORGNAME/><POINTNAME>Кав'ярня &lt;&amp;&gt;</POINTNAME>"
    "<POINTADDR>м. Київ, вул. Хрещатик, 1</POINTADDR><ORDERDATE>01032024</ORDERDATE><ORDERTIME>003005</ORDERTIME>"
    "<ORDERNUM>17</ORDERNUM><CASHDESKNUM>3</CASHDESKNUM><CASHREGISTERNUM>4000123456</CASHREGISTERNUM>"
    "<CASHIER>Ірина</CASHIER>";
// The declaration names windows-1251 while the expected texts are UTF-8: the conversion happens
// when the signer signs, as the signer test shows.
const std::string CDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";

// The total is the sum of the pay rows, 60 + 40.3 = 100.30; the 200-character name is cut to 128;
// row 1 costs 1.5 x 10 = 15.00, with AMOUNT written to three decimals and PRICE to two.
TEST_F(DocumentTest, ReceiptWithTwoPaymentsCutNameAndExactSums) {
  TFisReceipt r;
  r.Sum = 999;  // not sent: the total is the pay rows'
  r.Rows.push_back({7, std::string(200, 'N'), 1.5, 10, 1, 2, "row text"});
  r.Rows.push_back({8, "Кава з молоком", 3, 0.1, 0, 1, ""});  // 0.1 x 3 without binary drift
  r.Pays.push_back({paycode::Cash, 60});
  r.Pays.push_back({paycode::Card, 40.3});
  const std::string body =
      "<CHECKTOTAL><TOTALSUM>100.30</TOTALSUM></CHECKTOTAL><CHECKPAY>"
      "<ROW ROWNUM=\"1\"><PAYMENTFORM>Готівка</PAYMENTFORM><SUM>60.00</SUM></ROW>"
      "<ROW ROWNUM=\"2\"><PAYMENTFORM>Картка</PAYMENTFORM><SUM>40.30</SUM></ROW></CHECKPAY><CHECKBODY>"
      "<ROW ROWNUM=\"1\"><CODE>7</CODE><NAME>" + std::string(128, 'N') +
      "</NAME><AMOUNT>1.500</AMOUNT><PRICE>10.00</PRICE><LETTER>А</LETTER><COST>15.00</COST></ROW>"
      "<ROW ROWNUM=\"2\"><CODE>8</CODE><NAME>Кава з молоком</NAME><AMOUNT>3.000</AMOUNT><PRICE>0.10</PRICE>"
      "<LETTER>А</LETTER><COST>0.30</COST></ROW></CHECKBODY>";
  EXPECT_EQ(Fixed(R.XMLCheck(r, false)),
            CDecl + "<CHECK><CHECKHEAD><DOCTYPE>0</DOCTYPE><DOCSUBTYPE>0</DOCSUBTYPE>" + CHead + "</CHECKHEAD>" +
                body + "</CHECK>");
  // Passing true as the second argument changes DOCSUBTYPE from 0 to 1.
  EXPECT_NE(R.XMLCheck(r, true).find("<DOCSUBTYPE>1</DOCSUBTYPE>"), std::string::npos);
  // Pay code 97 is outside the accepted codes, so building the document fails with e323 and a
  // message naming the range 98 to 99.
  r.Pays.push_back({97, 1});
  try {
    R.XMLCheck(r, false);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.IntErr(), TIntErr::e323UnknownPayType);
    EXPECT_NE(std::string(e.what()).find("not in [98,99]"), std::string::npos) << e.what();
  }
}

// A row costs its price as written times its quantity, rounded once: the
// PRICE shown is in kopecks, the COST is not built from it.
TEST_F(DocumentTest, RowCostIsTheExactProductRoundedOnce) {
  // Each case gives a price and quantity, the price as written, the quantity as written, and the
  // cost expected from the exact product.
  struct Case {
    double Price, Cnt;
    const char* PriceText;
    const char* Amount;
    const char* Cost;
  };
  // For example 0.333 x 3 = 0.999, which rounds to 1.00, whereas the printed price 0.33 x 3 would
  // give 0.99; 0.125 x 9 = 1.125 goes to the even 1.12; 19.99 x 0.125 = 2.49875 gives 2.50.
  const Case cases[] = {
      {0.333, 3, "0.33", "3.000", "1.00"},    // not 0.99
      {0.125, 2, "0.12", "2.000", "0.25"},    // not 0.24
      {0.125, 9, "0.12", "9.000", "1.12"},    // 1.125: a half to the even neighbour
      {1.005, 3, "1.00", "3.000", "3.02"},    // 3.015
      {19.99, 0.125, "19.99", "0.125", "2.50"},
      {0.01, 999.999, "0.01", "999.999", "10.00"},
  };
  for (const auto& c : cases) {
    TFisReceipt r;
    r.Rows.push_back({1, "A", c.Cnt, c.Price, 0, 1, ""});
    r.Pays.push_back({paycode::Cash, 1});
    // One cash pay row is enough here: the row's cost is checked, not whether the pays match it.
    const std::string xml = R.XMLCheck(r, false);
    const std::string row = std::string("<AMOUNT>") + c.Amount + "</AMOUNT><PRICE>" + c.PriceText +
                            "</PRICE><LETTER>А</LETTER><COST>" + c.Cost + "</COST>";
    EXPECT_NE(xml.find(row), std::string::npos) << c.Price << " x " << c.Cnt << "\n" << xml;
  }
}

TEST_F(DocumentTest, CashShiftAndZReport) {
  // XMLCash(true, ...) is DOCTYPE 0 with DOCSUBTYPE 2 and its sum as TOTALSUM; false gives
  // DOCSUBTYPE 3. XMLShift(true) is DOCTYPE 1, false is DOCTYPE 2.
  EXPECT_EQ(Fixed(R.XMLCash(true, 12.34)), CDecl + "<CHECK><CHECKHEAD><DOCTYPE>0</DOCTYPE><DOCSUBTYPE>2</DOCSUBTYPE>" +
                                               CHead + "</CHECKHEAD><CHECKTOTAL><TOTALSUM>12.34</TOTALSUM></CHECKTOTAL></CHECK>");
  EXPECT_NE(R.XMLCash(false, 5).find("<DOCSUBTYPE>3</DOCSUBTYPE>"), std::string::npos);
  EXPECT_EQ(Fixed(R.XMLShift(true)),
            CDecl + "<CHECK><CHECKHEAD><DOCTYPE>1</DOCTYPE><DOCSUBTYPE>0</DOCSUBTYPE>" + CHead + "</CHECKHEAD></CHECK>");
  EXPECT_NE(R.XMLShift(false).find("<DOCTYPE>2</DOCTYPE>"), std::string::npos);
  const std::string z0 = "0.00";
  // With nothing sold every sum is 0.00, each table still has one row for cash or for tax group А,
  // and REPORTZERO is 1.
  EXPECT_EQ(Fixed(R.XMLZReport()),
            CDecl + "<ZFORM><ZFORMHEAD>" + CHead +
                "</ZFORMHEAD><ZFORMPAY><SUMREAL>0.00</SUMREAL><ZFORMREALIZ><ROW ROWNUM=\"1\"><FORMPAYREAL>Готівка"
                "</FORMPAYREAL><SUMPAYREAL>0.00</SUMPAYREAL></ROW></ZFORMREALIZ><SUMRET>0.00</SUMRET><ZFORMRETURN>"
                "<ROW ROWNUM=\"1\"><FORMPAYRET>Готівка</FORMPAYRET><SUMPAYRET>0.00</SUMPAYRET></ROW></ZFORMRETURN>"
                "</ZFORMPAY><ZFORMSUMREAL><ZFORMTURNOVER><ROW ROWNUM=\"1\"><TURNOVERNAME>Обіг А</TURNOVERNAME>"
                "<TURNOVERTOTAL>0.00</TURNOVERTOTAL></ROW></ZFORMTURNOVER><ZFORMTAX><ROW ROWNUM=\"1\"><TAXNAME>"
                "ПДВ А=20%</TAXNAME><TAXTOTAL>0.00</TAXTOTAL></ROW></ZFORMTAX><TOTALSUMREAL>0.00</TOTALSUMREAL>"
                "<TAXSUMREAL>0.00</TAXSUMREAL><FEESUMREAL>0.00</FEESUMREAL></ZFORMSUMREAL><ZFORMSUMRETUNRN>"
                "<ZFORMTURNOVERRET><ROW ROWNUM=\"1\"><TURNOVERNAMERET>Обіг А</TURNOVERNAMERET><TURNOVERTOTALRET>"
                "0.00</TURNOVERTOTALRET></ROW></ZFORMTURNOVERRET><ZFORMTAXRET><ROW ROWNUM=\"1\"><TAXNAMERET>ПДВ "
                "А=20%</TAXNAMERET><TAXTOTALRET>0.00</TAXTOTALRET></ROW></ZFORMTAXRET><TOTALSUMRET>0.00"
                "</TOTALSUMRET><TAXSUMRET>0.00</TAXSUMRET><FEESUMRET>0.00</FEESUMRET></ZFORMSUMRETUNRN><ZFORMBODY>"
                "<SERVICEINPUT>0.00</SERVICEINPUT><SERVICEOUTPUT>0.00</SERVICEOUTPUT><ORDERCOUNT>0</ORDERCOUNT>"
                "<ORDEREXPCOUNT>0</ORDEREXPCOUNT><ORDERLAST>0</ORDERLAST><REPORTZERO>1</REPORTZERO></ZFORMBODY>"
                "</ZFORM>");
}

TEST_F(DocumentTest, PacketTimeShiftCrossesMidnight) {
  // The fixed moment is half past midnight, so moving it back one hour must roll both the time and
  // the date back to the last day of the previous month, in a leap year.
  R.PacketAddHours = -1;
  const std::string x = R.XMLShift(true);
  EXPECT_NE(x.find("<ORDERDATE>29022024</ORDERDATE><ORDERTIME>233005</ORDERTIME>"), std::string::npos) << x;
}

// ---------------------------------------------------------------- answers

TEST(EReceiptAnswer, ReadsTheServersAnswerAndRefusesBrokenOnes) {
  // The reader decodes &amp; in text and gives OrderTaxNum -1 when the answer carries no fiscal
  // number.
  const auto a = TEReceipt::ParseAnswer(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><TICKET><UID>u-1</UID><ORDERDATE>15032024</ORDERDATE>"
      "<ORDERTIME>101530</ORDERTIME><ORDERNUM>7</ORDERNUM><ERRORCODE>0</ERRORCODE><ERRORTEXT>Все &amp; ок"
      "</ERRORTEXT></TICKET>");
  EXPECT_EQ(a.UID, "u-1");
  EXPECT_EQ(a.OrderNum, 7);
  EXPECT_EQ(a.OrderTaxNum, -1);  // none given
  EXPECT_EQ(a.ErrorText, "Все & ок");
  // Each malformed answer must fail with an EParceException whose message holds the given part.
  struct Case {
    const char* Xml;
    const char* Message;  // a part of the error's message
  };
  const Case cases[] = {
      {"<TICKET><UID>u</UID>", "not closed"},
      {"", "Invalid object"},  // no root element
      {"<TICKET><ORDERDATE>1</ORDERDATE><ORDERTIME>1</ORDERTIME><ORDERNUM>1</ORDERNUM><ERRORCODE>0</ERRORCODE></TICKET>",
       "UID"},
      {"<TICKET><UID>u</UID><ORDERDATE>1</ORDERDATE><ORDERTIME>1</ORDERTIME><ORDERNUM>x1</ORDERNUM><ERRORCODE>0"
       "</ERRORCODE></TICKET>",
       "x1"},
      {"<!DOCTYPE x [<!ENTITY a \"b\">]><TICKET/>", "document type"},
  };
  // Beyond the fixtures above: what a hostile server could send.
  std::string deep;
  // 100 nested elements go past the reader's depth limit.
  for (int i = 0; i < 100; ++i) deep = "<A>" + deep + "</A>";
  // Inputs the reader must refuse: any document type declaration, whether its entity is external
  // or expands in steps, too deep a nesting, a second root, a repeated attribute, and a text of
  // CMaxText characters.
  const std::vector<std::pair<std::string, const char*>> hostile = {
      {"<!DOCTYPE t [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><TICKET><UID>&e;</UID></TICKET>", "document type"},
      {"<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><TICKET>&b;</TICKET>",
       "document type"},
      {deep, "nested too deep"},
      {"<TICKET/><TICKET/>", "after the root"},
      {"<TICKET><UID a=\"1\" a=\"2\">u</UID></TICKET>", "given twice"},
      {"<TICKET>" + std::string(TXMLTools::CMaxText, ' ') + "</TICKET>", "larger than"},
  };
  for (const auto& [xml, message] : hostile) {
    try {
      TEReceipt::ParseAnswer(xml);
      ADD_FAILURE() << xml.substr(0, 100);
    } catch (const EParceException& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << xml.substr(0, 100) << ": " << e.what();
      // However large the input, the message quotes only a bounded prefix of it, so its length
      // stays under three times CMaxPeerText.
      EXPECT_LT(std::string(e.what()).size(), 3 * CMaxPeerText) << "the text is quoted as a bounded prefix";
    }
  }
  // An unknown entity is no expansion: it stays as written.
  EXPECT_EQ(TEReceipt::ParseAnswer("<TICKET><UID>&e;</UID><ORDERDATE>1</ORDERDATE><ORDERTIME>1</ORDERTIME><ORDERNUM>1"
                                   "</ORDERNUM><ERRORCODE>0</ERRORCODE></TICKET>")
                .UID,
            "&e;");
  // The earlier fixtures run after the limits above, with the same check on the message.
  for (const auto& c : cases) {
    try {
      TEReceipt::ParseAnswer(c.Xml);
      ADD_FAILURE() << c.Xml;
    } catch (const EParceException& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Xml << ": " << e.what();
    }
  }
}

// The template loads with its key file and fiscal number; a JSON array and an object missing
// required keys are both refused as settings errors, e205.
TEST(EReceiptConfig, TemplateLoadsAndBrokenConfigsAreSettingsErrors) {
  TProtEReceipt::TProtSpecConfig c;
  c.Load(TProtEReceipt::GetSpecConfigJsonTemplate());
  EXPECT_EQ(c.PrivateKeyFile, "Key-6.dat");
  EXPECT_EQ(c.FiscalNum, 4000123456);
  for (const char* bad : {"[]", R"({"Object guid":"A"})"}) {
    try {
      c.Load(bad);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e205ReadSett) << bad;
    }
  }
  // An empty host keeps the configured address; a host:port given replaces its host and port and
  // keeps its path.
  EXPECT_EQ(TProtEReceipt::BaseUrl("http://fs.tax.gov.ua:8609/er/", ""), "http://fs.tax.gov.ua:8609/er/");
  EXPECT_EQ(TProtEReceipt::BaseUrl("http://fs.tax.gov.ua:8609/er/", "127.0.0.1:4000"), "http://127.0.0.1:4000/er/");
}

// ---------------------------------------------------------------- the driver against the fiscal server

constexpr const char* CGuid = "5A3F0C2E9B8D4E61A7C3F2B19D0E4C58";

// Each test writes the user's key container under the key file name and password the device config
// names, and the server's and forger's certificates the "ereceiptcert" setting can point at.
class EReceiptDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    std::filesystem::create_directories(platform::DataDir(true));
    ASSERT_TRUE(User.WritePkcs12(platform::DataDir(false) + "/Key-6.dat", "mivar"));
    ASSERT_TRUE(Server.ServerIdentity().WriteCertPem(platform::DataDir(false) + "/server.pem"));
    ASSERT_TRUE(Forger.WriteCertPem(platform::DataDir(false) + "/forger.pem"));
    // The HTTP server answers with the fiscal server simulator's handler on a port of its own,
    // which Run puts in the device's connection details.
    Http = std::make_unique<sim::THttpServer>(Server.Handler());
  }
  void TearDown() override {
    // The HTTP server stops before the database of DriverTest is torn down.
    Http.reset();
    DriverTest::TearDown();
  }
  // One task on the register; AVerify is the device's "Verify response signature".
  void Run(const TFisTavTask& ATask, bool AVerify = true) {
    // Finish is cleared before each run so that Calls, Info and Error describe this run only.
    Finish = {};
    auto dev = Device(catalog::IntfWeb, "127.0.0.1:" + std::to_string(Http->Port()), "Web");
    dev->SetSpcConf(std::string(R"({"Object guid":")") + CGuid +
                    R"(","Fiscal num":4000123456,"Look for any first":false,"Verify response signature":)" +
                    (AVerify ? "true" : "false") +
                    R"(,"Private key file name":"Key-6.dat","Private key password":"mivar"})");
    // An EIntException reaches the finish through the driver; any other exception thrown out of
    // TaskFIS_Start is reported here as e100 with its message.
    TProtEReceipt drv(*Box, Task(), *dev, Finish);
    try {
      drv.TaskFIS_Start(ATask);
    } catch (const std::exception& e) {
      // a plain error: the executor answers it as 100 with its message
      Finish.onAsyncFinishError(EIntException::CreateArg(TIntErr::e100Unknown, {e.what()}));
    }
    // Every run must report exactly once, success or error.
    ASSERT_EQ(Finish.Calls, 1);
  }
  static TFisTavTask CashIn(double ASum) {
    TFisTavTask t;
    t.FisTaskType = fistask::CashIn;
    t.Casher = "Ірина";
    t.Pay = {paycode::Cash, ASum};
    return t;
  }
  // Log lines holding AText.
  int Log(const std::string& AText) {
    std::string quoted;
    for (char ch : AText) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return std::stoi(test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE instr(info, '" + quoted + "') > 0"));
  }
  sim::TTestIdentity User{"Касир"};
  sim::TTestIdentity Forger{"Fiscal server (forged)"};
  // The simulator checks signatures against the user's identity and answers for this object guid
  // and fiscal number.
  sim::TFiscalServerSim Server{User, CGuid, 4000123456, 3};
  std::unique_ptr<sim::THttpServer> Http;
};

// A verified answer is one signed under the certificate the hub was told to
// trust: a forger's signature verifies against its own certificate only.
TEST_F(EReceiptDriverTest, AnswersAreVerifiedAgainstTheConfiguredServerCertificate) {
  struct Case {
    const char* Name;
    const char* Cert;  // the setting; nullptr: not set
    bool Verify;
    bool Forged;
    int Res;
    const char* Text;  // a part of the answer's error, or of the log when it succeeds
  };
  const Case cases[] = {
      {"the server's own answer", "server.pem", true, false, 0, "The answer's signature verified"},
      {"a forged answer", "server.pem", true, true, 100, "BAD_SIGNATURE (Code: 35)"},
      {"trusting the forger only", "forger.pem", true, false, 100, "BAD_SIGNATURE (Code: 35)"},
      {"no certificate named", nullptr, true, false, 324, "Incorrect value \"ereceiptcert\": \"\""},
      {"a certificate file that is not there", "none.pem", true, false, 324, "Incorrect value \"ereceiptcert\": \"none.pem\""},
      {"verification off", nullptr, false, true, 0, "The answer's signature not verified"},
  };
  // An empty string stands for no certificate named; the setting is rewritten on each case because
  // all cases share one database.
  for (const auto& c : cases) {
    if (c.Cert) Box->Setup().SetStr("ereceiptcert", c.Cert);
    else Box->Setup().SetStr("ereceiptcert", "");
    sim::TFiscalServerSim::TScript script;
    script.SignAs = c.Forged ? &Forger : nullptr;
    Server.SetScript(script);
    // Counts taken before the run, since the log and the simulator's list of documents seen keep
    // what earlier cases left.
    const size_t seen = Server.Seen().size();
    const int logged = Log(c.Text), failed = Log("The answer's signature does not verify");
    Run(CashIn(12.34), c.Verify);
    if (c.Res == 0) {
      ASSERT_TRUE(Finish.Info) << c.Name << ": " << Finish.ErrorText();
      // docno is the fiscal number the simulator gave its last document, as text.
      EXPECT_EQ((*Finish.Info)["docno"], std::to_string(Server.LastTaxNum())) << c.Name;
      EXPECT_EQ(Log(c.Text), logged + 1) << c.Name;
    } else {
      ASSERT_TRUE(Finish.Error) << c.Name;
      EXPECT_EQ(Finish.Error->Code(), c.Res) << c.Name << ": " << Finish.ErrorText();
      EXPECT_NE(Finish.ErrorText().find(c.Text), std::string::npos) << c.Name << ": " << Finish.ErrorText();
      // A bad certificate setting is refused before any request, so the simulator has seen nothing
      // new; a failed signature adds one log line.
      if (c.Res == 324) EXPECT_EQ(Server.Seen().size(), seen) << c.Name << ": refused before anything is sent";
      else EXPECT_EQ(Log("The answer's signature does not verify"), failed + 1) << c.Name;
    }
  }
}

// Only an answer that names the document sent, with code 0 and a positive
// fiscal number, fiscalises it.
TEST_F(EReceiptDriverTest, OnlyATrueAnswerForTheDocumentSentIsSuccess) {
  Box->Setup().SetStr("ereceiptcert", "server.pem");
  struct Case {
    const char* Name;
    std::function<void(sim::TFiscalServerSim::TScript&)> Script;
    int Res;
    std::string Text;  // the whole error text, or its start
  };
  // 5 << 20 is 5242880 characters, far beyond what a message may quote.
  const std::string huge(5 << 20, 'x');
  const Case cases[] = {
      {"another document's answer", [](auto& s) { s.ForeignAnswer = true; }, 503,
       "Incorrect answer XML: the answer is for another document (UID 0F0F0F0F-0000-4000-8000-000000000001, "
       "ORDERNUM 9999) than the one sent (UID "},
      {"a negative error code", [](auto& s) { s.ErrorCode = -3; }, 430, "Device error: ERRORCODE -3"},
      {"a negative code with its text", [](auto& s) { s.ErrorCode = -3, s.ErrorText = "Збій"; }, 430,
       "Device error: Збій"},
      {"a negative fiscal number", [](auto& s) { s.TaxNumText = "-5"; }, 503,
       "Incorrect answer XML: ORDERTAXNUM -5 is not a fiscal number"},
      {"fiscal number 0", [](auto& s) { s.TaxNumText = "0"; }, 503,
       "Incorrect answer XML: ORDERTAXNUM 0 is not a fiscal number"},
      {"fiscal number -1 given", [](auto& s) { s.TaxNumText = "-1"; }, 503,
       "Incorrect answer XML: ORDERTAXNUM -1 is not a fiscal number"},
      {"a refusal", [](auto& s) { s.ErrorCode = 5, s.ErrorText = "Зміна не відкрита"; }, 430,
       "Device error: Зміна не відкрита"},
      {"a refusal with a huge text", [&](auto& s) { s.ErrorCode = 5, s.ErrorText = huge; }, 430,
       "Device error: " + huge.substr(0, CMaxPeerText) + "... (" + std::to_string(huge.size()) + " bytes)"},
  };
  // Every case must fail with the given code, 503 for an answer that does not fit the document and
  // 430 for a refusal, and no message may be longer than about CMaxPeerText.
  for (const auto& c : cases) {
    sim::TFiscalServerSim::TScript script;
    c.Script(script);
    Server.SetScript(script);
    Run(CashIn(1));
    ASSERT_TRUE(Finish.Error) << c.Name;
    EXPECT_FALSE(Finish.Info) << c.Name;
    // A negative code without text shows the code itself, ERRORCODE -3; with a text the text is
    // shown instead.
    EXPECT_EQ(Finish.Error->Code(), c.Res) << c.Name << ": " << Finish.ErrorText();
    EXPECT_EQ(Finish.ErrorText().substr(0, c.Text.size()), c.Text) << c.Name;
    EXPECT_LT(Finish.ErrorText().size(), CMaxPeerText + 200) << c.Name;
  }
  // no log line carries the whole of a huge text
  EXPECT_EQ(test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE length(info) > 100000"), "0");
  // with nothing scripted the same task succeeds, "-1" only for a number not given
  Server.SetScript({});
  Run(CashIn(1));
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
}

// Characters XML 1.0 cannot carry never reach the signed document: the
// server would refuse it whole.
TEST_F(EReceiptDriverTest, ControlCharactersInNamesBecomeBlanks) {
  // The driver must still fiscalise the receipt; the checks below read the document the simulator
  // received.
  Box->Setup().SetStr("ereceiptcert", "server.pem");
  TFisTavTask t;
  t.FisTaskType = fistask::Receipt;
  t.Casher = "Ірина\x02";
  t.Receipt.Rows = {{1, "Кава\x01з\x1Fмолоком\x7F", 1, 10, 0, 1, ""}, {2, "Чай\xEF\xBF\xBF", 1, 5, 0, 1, ""}};
  t.Receipt.Pays = {{paycode::Cash, 15}};
  Run(t);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  const auto docs = Server.Documents();
  ASSERT_FALSE(docs.empty());
  // \x01 and \x1F each become one blank, while \x7F, which XML 1.0 allows, stays as it is.
  EXPECT_NE(docs.back().find("<NAME>Кава з молоком\x7F</NAME>"), std::string::npos) << docs.back();
  // The three-byte sequence after the name becomes one blank, as does \x02 in the cashier's name.
  EXPECT_NE(docs.back().find("<NAME>Чай </NAME>"), std::string::npos) << docs.back();
  // Tab, CR and LF are kept; a lone continuation byte and a two-byte overlong form each become one
  // blank.
  EXPECT_NE(docs.back().find("<CASHIER>Ірина </CASHIER>"), std::string::npos) << docs.back();
  // broken UTF-8: a lone continuation byte, an overlong form
  EXPECT_EQ(TEReceipt::XmlText("a\tb\r\nc\x80" "d\xC0\xAF"), "a\tb\r\nc d ");
}

}  // namespace
}  // namespace tavrix
