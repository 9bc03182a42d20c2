// Every web driver reads a peer's answer only up to its limit: a server
// that streams a body without end, or a terminal that sends a huge message,
// ends the task with 505 at once, without the hub holding more than the
// limit, and no log line or error text carries the flood.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DriverFixture.h"
#include "platform/Paths.h"
#include "protocols/fiscal/ProtBBVWeb.h"
#include "protocols/fiscal/ProtEReceipt.h"
#include "protocols/fiscal/ProtGeraHTTP.h"
#include "protocols/payment/ProtPineLabsWeb.h"
#include "protocols/payment/ProtPrivat.h"
#include "protocols/transport/SyncWebSocketClient.h"
#include "storage/Catalog.h"
#include "tools/sim/FiscalServerSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

class WebAnswerLimitTest : public test::DriverTest {
 protected:
  static TFisTavTask Fiscal(std::uint8_t ACode) {
    TFisTavTask t;
    t.FisTaskType = ACode;
    t.Casher = "anna";
    t.CPwd = "s3cret-pw";
    t.FisID = "ACC-1";
    t.Pay = {0, 5};
    return t;
  }
  static TPayTavTask Purchase() {
    TPayTavTask t;
    t.PayTaskType = paytask::Purchase;
    t.Merch = 9;
    t.Sum = 5;
    return t;
  }
  template <class D>
  void RunFiscal(TADevInfo& ADev, const TFisTavTask& ATask) {
    D drv(*Box, Task(), ADev, Finish);
    drv.TaskFIS_Start(ATask);
  }
  template <class D>
  void RunPay(TADevInfo& ADev) {
    D drv(*Box, Task(), ADev, Finish);
    drv.TaskPAY_Start(Purchase());
  }
};

// Each case points one driver at a server that answers with the start of a JSON string and then
// streams bytes without end; every driver must give up at the HTTP body limit.
TEST_F(WebAnswerLimitTest, AnEndlessAnswerEndsTheTaskWith505) {
  // The E-receipt case signs its requests with a key file, so a PKCS#12 identity is written under
  // the data directory with the file name and password its configuration names.
  std::filesystem::create_directories(platform::DataDir(true));
  sim::TTestIdentity user("Касир");
  ASSERT_TRUE(user.WritePkcs12(platform::DataDir(false) + "/Key-6.dat", "mivar"));
  struct Case {
    const char* Name;
    std::function<void(const std::string& AHostPort)> Run;
  };
  // Web-interface devices take the address with or without a scheme: a bare host:port gets the
  // default "http" scheme (see the Address cases below).
  const Case cases[] = {
      {"Gera",
       [&](const std::string& A) {
         auto dev = Device(catalog::IntfEthernet, A, "Ethernet");
         RunFiscal<TProtGeraHTTP>(*dev, Fiscal(fistask::ReportX));
       }},
      {"BBV",
       [&](const std::string& A) {
         auto dev = Device(catalog::IntfWeb, "http://" + A, "Web");
         RunFiscal<TProtBBVweb>(*dev, Fiscal(fistask::Zero));
       }},
      {"E-receipt",
       [&](const std::string& A) {
         auto dev = Device(catalog::IntfWeb, A, "Web");
         dev->SetSpcConf(R"({"Object guid":"5A3F0C2E9B8D4E61A7C3F2B19D0E4C58","Fiscal num":4000123456,)"
                         R"("Look for any first":false,"Verify response signature":false,)"
                         R"("Private key file name":"Key-6.dat","Private key password":"mivar"})");
         RunFiscal<TProtEReceipt>(*dev, Fiscal(fistask::CashIn));
       }},
      {"Pine Labs",
       [&](const std::string& A) {
         auto dev = Device(catalog::IntfWeb, "http://" + A, "Web");
         dev->SetSpcConf(R"({"MerchantStorePosCode":"1221258270","SecurityToken":"a4c9741b","IMEI":"ecr1",)"
                         R"J("UserID":"u1","Waiting time(seconds)":60,"MerchID_DEBUG":29610})J");
         RunPay<TProtPineLabsWeb>(*dev);
       }},
  };
  // The expected error text names the default body limit of THttpOptions, so the test follows that
  // constant if it changes.
  const std::string limit = std::to_string(THttpOptions::CDefaultMaxBody);
  for (const auto& c : cases) {
    // A fresh server for each case, so Requests() and Flooded() count only the current driver's
    // traffic.
    sim::THttpServer server([](const sim::THttpRequest&) {
      sim::THttpResponse r;
      r.Body = R"({"err":")";  // an answer that seems to begin well
      r.Fault = sim::THttpResponse::TFault::Flood;
      return r;
    });
    // Reset so that Calls counts only this case's completion.
    Finish = {};
    c.Run("127.0.0.1:" + std::to_string(server.Port()));
    // Exactly one completion: the limit ends the task once, with code 505 and a fixed text that
    // carries none of the peer's bytes.
    ASSERT_EQ(Finish.Calls, 1) << c.Name;
    ASSERT_TRUE(Finish.Error) << c.Name;
    EXPECT_EQ(Finish.Error->Code(), 505) << c.Name << ": " << Finish.ErrorText();
    EXPECT_EQ(Finish.ErrorText(), "Incorrect data received: the answer is larger than the limit of " + limit + " bytes")
        << c.Name;
    // One request only: hitting the limit does not lead the driver to retry.
    EXPECT_EQ(server.Requests().size(), 1u) << c.Name;
    // Stopped before Flooded() is read, so the count no longer grows.
    server.Stop();
    // reading stopped at the limit (what the sockets' buffers held aside)
    EXPECT_LT(server.Flooded(), THttpOptions::CDefaultMaxBody + (16u << 20)) << c.Name;
  }
  // Across all the cases, no log row has more than 10000 characters of info, so the flood never
  // reached the log.
  EXPECT_EQ(test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE length(info) > 10000"), "0");
}

// The terminal answers any message with a single message one byte over the WebSocket client's
// limit.
TEST_F(WebAnswerLimitTest, AHugeTerminalMessageEndsTheTaskWith505) {
  sim::TWsServer terminal([](const std::string&) {
    return std::vector<std::string>{std::string(TSyncWebSocketClient::CMaxMessageBytes + 1, 'x')};
  });
  auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(terminal.Port()), "Ethernet");
  RunPay<TProtPrivat>(*dev);
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->Code(), 505) << Finish.ErrorText();
  // Same code and wording as the HTTP case, but naming the WebSocket limit instead of the HTTP
  // body limit.
  EXPECT_EQ(Finish.ErrorText(), "Incorrect data received: the answer is larger than the limit of " +
                                    std::to_string(TSyncWebSocketClient::CMaxMessageBytes) + " bytes");
  EXPECT_EQ(test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE length(info) > 10000"), "0");
}

// Where a web driver's requests go, and the error when they have nowhere to go.
TEST(WebClient, AddressesAndTheNoAddressError) {
  struct Case {
    const char* IfDet;
    const char* Setting;
    bool KeepPath;
    const char* Address;
  };
  const Case cases[] = {
      {"", "", false, ""},
      {"10.0.0.5:8080", "", false, "http://10.0.0.5:8080"},
      {" https://reg.example/ ", "", false, "https://reg.example"},
      {"", "cloud.example/", false, "http://cloud.example"},
      {"10.0.0.5:8080", "https://cloud.example/api/", false, "http://10.0.0.5:8080"},
      {"", "http://fs.tax.gov.ua:8609/er/", true, "http://fs.tax.gov.ua:8609/er"},
      {"127.0.0.1:4000", "http://fs.tax.gov.ua:8609/er/", true, "http://127.0.0.1:4000/er"},
      {"https://10.0.0.1/", "http://fs.tax.gov.ua:8609", true, "https://10.0.0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TWebClient::Address(c.IfDet, c.Setting, "http", c.KeepPath), c.Address) << c.IfDet << " | " << c.Setting;

  // The fake perform counts its calls and returns a 5000-byte body, and the log sink keeps each
  // line, so the test can check what is sent and what is logged.
  int performed = 0;
  std::vector<std::string> log;
  TWebClient::TConfig config;
  config.ProtName = "Cloud";
  config.Setting = "cloudurl";
  config.RequestLog = "POST {url}: {body}";
  config.ResponseLog = "answer: {body}";
  // Mask is applied to the request body before it is logged; "secret" appears as "****".
  config.Mask = [](const std::string& s) { return s == "secret" ? std::string("****") : s; };
  TWebClient web(
      config,
      [&](const std::string&, const std::string&, const std::string&, const THeaders&, const THttpOptions&) {
        ++performed;
        return THttpReply{200, "OK", std::string(5000, 'a')};
      },
      [&](const std::string& s) { log.push_back(s); });
  // With neither details nor a base URL, Request throws 402 naming the setting, before perform is
  // ever called.
  try {
    web.Request("POST", "/x", "secret");
    ADD_FAILURE() << "no address";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 402);
    EXPECT_STREQ(e.what(), "Protocol \"Cloud\" connecting error: no address of the service: fill in the device's "
                           "interface details or the setting \"cloudurl\"");
  }
  EXPECT_EQ(performed, 0);
  web.SetBaseUrl("http://h:1/api");
  EXPECT_EQ(web.Request("POST", "/x", "secret").Body.size(), 5000u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "POST http://h:1/api/x: ****");
  // The caller still gets the full 5000-byte body; only the log line is cut to CMaxPeerText
  // characters plus the total length.
  EXPECT_EQ(log[1], "answer: " + std::string(CMaxPeerText, 'a') + "... (5000 bytes)");
}

// A peer's error text reaches the answer and the log as a bounded prefix.
TEST(BoundedText, CutsAtACharacterAndNamesTheLength) {
  EXPECT_EQ(BoundedText("short"), "short");
  EXPECT_EQ(BoundedText(std::string(CMaxPeerText, 'a')), std::string(CMaxPeerText, 'a'));
  // "абв" is 6 bytes in UTF-8. A 3-byte cut would split "б", so it backs off to 2 bytes, leaving
  // "а".
  EXPECT_EQ(BoundedText("абв", 3), "а... (6 bytes)");  // not inside the second letter
  EXPECT_EQ(BoundedText(std::string(5000, 'x'), 4), "xxxx... (5000 bytes)");
}

}  // namespace
}  // namespace tavrix
