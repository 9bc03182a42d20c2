/*
 * Tests the network layer of protocol drivers against simulated in-process servers. TTestNetDriver
 * runs one X-report task that does a single exchange over TCP, WebSocket or HTTP, chosen by the
 * connection kind it is built with. Each test then checks three things: the JSON the finish object
 * receives, what the server saw, and the rows written to the log table. The cases cover address
 * and port parsing (including bracketed IPv6 and the driver's default address and port), read
 * time-outs, refused connects, cancelling an HTTP request in flight, and TSyncWebSocketClient's
 * message queue and lost-connection handling. GWsAddress is shared by every driver instance, so it
 * is set before each WebSocket driver runs.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "DriverFixture.h"
#include "platform/Net.h"
#include "protocols/transport/SyncWebSocketClient.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::DriverTest;
using test::Scalar;

// Tests assign it before running a WebSocket driver, and it keeps its last value across tests.
std::string GWsAddress;  // the class-level default address of the WebSocket test driver

// Sends "PING" and reads 4 bytes; over TCP, WebSocket or HTTP by its kind.
class TTestNetDriver : public TDevProtOf<TTestNetDriver> {
 public:
  static constexpr const char* CClassName = "TTestNetDriver";
  // Static hook returning GWsAddress, so tests can change the default between drivers; the
  // WebSocket cases show it is used when the device's interface details are empty.
  static std::string DefaultEthernetAddress() { return GWsAddress; }

  // AKind picks the branch in TaskFIS_DayReport. APort is the port used when the address carries
  // none. ARoute is the WebSocket path placed after '/'.
  TTestNetDriver(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F,
                 TConnectionType AKind = TConnectionType::ETH_Def, std::uint16_t APort = 9100, std::string ARoute = "")
      : TDevProtOf(B, T, D, F) {
    TDriverTraits t;
    t.Connection = AKind;
    t.TcpPort = APort;
    t.WsRoute = std::move(ARoute);
    // Applied in the constructor, so the first task already connects with this kind, port and
    // route.
    UseTraits(t);
  }
  // Bytes the TCP branch waits for; 5 against the 4-byte reply forces the read time-out.
  int ReadCount = 4;
  // Base URL for the HTTP branch; tests set it to the simulated server's address.
  std::string Url;

 protected:
  // The X-report task reaches this hook, and whatever it returns becomes the task's info JSON in
  // the finish object.
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&, bool) override {
    TJson out = TJson::object();
    if (ConnectionType() == TConnectionType::ETH_Def) {
      SendBytes(sim::Text("PING"));
      TBytes b;
      // 300 is the read time-out in ms. A short read yields false with b empty and logs
      // 'SocketError: Read timed out. 300'.
      out["ok"] = ReceiveBytes(b, ReadCount, 300);
      out["got"] = std::string(b.begin(), b.end());
    } else if (ConnectionType() == TConnectionType::ETH_WS) {
      WS_Send("hello");
      std::string m;
      // Polls up to 200 times, 10 ms apart (about 2 s), since m stays empty while nothing has
      // arrived.
      for (int i = 0; i < 200 && m.empty(); ++i) {
        WS_CheckMessage(m);
        if (m.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      out["got"] = m;
    } else {
      // Only Authorization is passed here. Both calls return the body text whatever the status, as
      // the HTTP test shows with a 500 answer.
      out["post"] = RequestPOST(Url, "/api/pay", R"({"sum":1})", {{"Authorization", "Bearer t0k"}});
      out["get"] = RequestGET(Url, "/api/state");
    }
    return out;
  }
};

// Only the task type is set; starting this task leads into TaskFIS_DayReport.
TFisTavTask XReport() {
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  return t;
}

// Every case opens its own connection, three in all. A port in the address overrides DefaultPort,
// and an address without one falls back to the constructor's port.
TEST_F(DriverTest, TcpAddressesPortsAndShortReads) {
  sim::TScriptedDevice dev(sim::TScriptedDevice::Parse("50 49 4E 47 -> reply 50 4F 4E 47"));  // PING -> PONG
  sim::TRecorder rec;
  sim::TTcpServer srv(dev, rec);
  struct Case {
    std::string IfDet;
    std::uint16_t DefaultPort;
    int ReadCount;
    std::string Expect;
  };
  // Case 1 passes the real port as default. Cases 2 and 3 pass 1, which would fail if it were
  // used.
  const std::string port = std::to_string(srv.Port());
  const Case cases[] = {
      {"127.0.0.1", srv.Port(), 4, R"({"ok":true,"got":"PONG"})"},          // no port: the driver's default
      {"127.0.0.1:" + port, 1, 4, R"({"ok":true,"got":"PONG"})"},           // the port given wins
      {"localhost:" + port, 1, 5, R"({"ok":false,"got":""})"},               // 4 of 5 bytes: time-out
  };
  for (const auto& c : cases) {
    auto d = Device(catalog::IntfEthernet, c.IfDet, "Ethernet");
    test::TRecordingFinish finish;
    TTestNetDriver drv(*Box, Task(), *d, finish, TConnectionType::ETH_Def, c.DefaultPort);
    drv.ReadCount = c.ReadCount;
    drv.TaskFIS_Start(XReport());
    ASSERT_TRUE(finish.Info) << c.IfDet << ": " << finish.ErrorText();
    EXPECT_EQ(TJSONTools::ToJSON(*finish.Info), c.Expect) << c.IfDet;
  }
  // Three because each driver connected once, including the one whose read timed out.
  EXPECT_EQ(srv.Connections(), 3);
  // Only the third case, reading 5 of 4 bytes, logs the time-out.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='SocketError: Read timed out. 300'"), "1");

  // a port that is not a number in 1..65535 is refused before any connect
  for (const char* addr : {"127.0.0.1:abc", "127.0.0.1:65536", "127.0.0.1:0"}) {
    auto d = Device(catalog::IntfEthernet, addr, "Ethernet");
    test::TRecordingFinish finish;
    TTestNetDriver bad(*Box, Task(), *d, finish);
    try {
      bad.TaskFIS_Start(XReport());
      FAIL() << addr;
    } catch (const EIntException& e) {
      // The message quotes the raw address and the reason: 0 and 65536 fall just outside the
      // range, and 'abc' is not a number.
      EXPECT_EQ(e.what(), "Incorrect value \"IfDet\": \"" + std::string(addr) + "\"(port not in 1..65535)");
    }
    EXPECT_FALSE(bad.IsConnectionOpen());
  }
  // Still three, since the refused addresses opened no connection.
  EXPECT_EQ(srv.Connections(), 3);

  // a connect failure is the socket's own exception
  platform::TTcpListener closed;
  // Takes a port the OS handed out and frees it, so a connect to it is refused.
  const std::uint16_t deadPort = closed.Port();
  closed.Close();
  auto d = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(deadPort), "Ethernet");
  TTestNetDriver bad(*Box, Task(), *d, Finish);
  // A refused connect must come out as the socket's std::runtime_error, not wrapped in
  // EIntException. Catching EIntException first tells the two apart.
  try {
    bad.TaskFIS_Start(XReport());
    FAIL();
  } catch (const EIntException&) {
    FAIL() << "a connect failure is the socket's own exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(bad.IsConnectionOpen());
}

// Skipped when the host has no IPv6 loopback. The brackets separate the address, which itself
// contains colons, from the port.
TEST_F(DriverTest, TcpOverIPv6InBrackets) {
  sim::TScriptedDevice dev(sim::TScriptedDevice::Parse("50 49 4E 47 -> reply 50 4F 4E 47"));
  sim::TRecorder rec;
  std::unique_ptr<sim::TTcpServer> srv;
  try {
    srv = std::make_unique<sim::TTcpServer>(dev, rec, 0, "::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  auto d = Device(catalog::IntfEthernet, "[::1]:" + std::to_string(srv->Port()), "Ethernet");
  TTestNetDriver drv(*Box, Task(), *d, Finish);
  drv.TaskFIS_Start(XReport());
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ(TJSONTools::ToJSON(*Finish.Info), R"({"ok":true,"got":"PONG"})");
}

// srv.Targets records the path each connection asked for; GWsAddress changes per case before the
// driver is built.
TEST_F(DriverTest, WebSocketUrlIsBuiltFromAddressPortAndRoute) {
  sim::TWsServer srv([](const std::string& m) { return std::vector<std::string>{"re:" + m}; });
  const std::string port = std::to_string(srv.Port());
  struct Case {
    std::string IfDet, DefaultAddress, Route;
    std::uint16_t DefaultPort;
    std::string Target;
  };
  // In the third case the interface details win, so the default 'unused' is never contacted, and
  // the route 'a/b' becomes '/a/b'.
  const Case cases[] = {
      {"", "127.0.0.1:" + port, "echo", 1, "/echo"},  // empty details: the driver's default address
      {"", "127.0.0.1", "", srv.Port(), "/"},         // default address without port gets the default port
      {"127.0.0.1:" + port, "unused", "a/b", 1, "/a/b"},
  };
  for (const auto& c : cases) {
    GWsAddress = c.DefaultAddress;
    auto d = Device(catalog::IntfEthernet, c.IfDet, "Ethernet");
    test::TRecordingFinish finish;
    TTestNetDriver drv(*Box, Task(), *d, finish, TConnectionType::ETH_WS, c.DefaultPort, c.Route);
    drv.TaskFIS_Start(XReport());
    ASSERT_TRUE(finish.Info) << finish.ErrorText();
    EXPECT_EQ(TJSONTools::ToJSON(*finish.Info), R"({"got":"re:hello"})");
    ASSERT_FALSE(srv.Targets().empty());
    EXPECT_EQ(srv.Targets().back(), c.Target);
  }
  // Each of the three drivers connects and sends once, and the client's log lines reach the log
  // table.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='[WSClient] Connected'"), "3");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='[WSClient] Send: hello'"), "3");

  // nobody listening: the connect does not finish in time
  platform::TTcpListener closedPort;
  const std::uint16_t deadPort = closedPort.Port();
  closedPort.Close();
  // Empty interface details make the driver use this dead default address.
  GWsAddress = "127.0.0.1:" + std::to_string(deadPort);
  auto d = Device(catalog::IntfEthernet, "", "Ethernet");
  TTestNetDriver drv(*Box, Task(), *d, Finish, TConnectionType::ETH_WS);
  try {
    drv.TaskFIS_Start(XReport());
    FAIL();
  } catch (const EIntException& e) {
    // Unlike TCP, the WebSocket connect failure arrives as an EIntException after the 1000 ms
    // connect wait.
    EXPECT_STREQ(e.what(), "Connection TimeOut: 1000");
  }
}

// The handler blocks until release is set, so only CancelRequested, set by the user thread after
// 200 ms, can end the request.
TEST_F(DriverTest, CancelEndsAnHttpRequestInFlight) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  sim::THttpServer srv([released](const sim::THttpRequest&) {
    released.wait();  // a service that does not answer until the test ends
    return sim::THttpResponse{200, "{}"};
  });
  auto d = Device(catalog::IntfWeb, "", "Web");
  TTestNetDriver drv(*Box, Task(), *d, Finish, TConnectionType::ETH_HTTP);
  drv.Url = "http://127.0.0.1:" + std::to_string(srv.Port());
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CancelRequested = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  drv.TaskFIS_Start(XReport());
  // Measured before join and release, so the time covers only the driver's own wait.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  user.join();
  // Unblocks the handler only after the driver has returned, letting the server shut down.
  release.set_value();
  EXPECT_EQ(Finish.ErrorText(), "Transaction canceled manually without waiting");
  EXPECT_LT(ms, 3000) << "the request runs for 60 s unless the cancel ends it";
}

// logLock guards log against callbacks arriving while the test reads it.
TEST(SyncWebSocketClient, QueueAndLostConnection) {
  sim::TWsServer srv([](const std::string& m) { return std::vector<std::string>{m + "-1", m + "-2"}; });
  std::vector<std::string> log;
  std::mutex logLock;
  {
    TSyncWebSocketClient ws([&](const std::string& s) {
      std::lock_guard g(logLock);
      log.push_back(s);
    });
    ASSERT_TRUE(ws.Connect("ws://127.0.0.1:" + std::to_string(srv.Port()) + "/q", 1000));
    ws.Send("a");
    std::vector<std::string> got;
    // One Send yields two server messages; each CheckMessage call hands back one queued message,
    // in order.
    for (int i = 0; i < 300 && got.size() < 2; ++i) {
      std::string m;
      ws.CheckMessage(m);
      if (!m.empty()) got.push_back(m);
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a-1", "a-2"}));
    srv.DropClients();
    // Gives the client up to 2 s to notice the drop before sending.
    for (int i = 0; i < 200 && ws.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
      ws.Send("b");
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Connection lost");
    }
  }
  std::lock_guard g(logLock);
  auto has = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) != log.end(); };
  EXPECT_TRUE(has("[WSClient] Connected"));
  EXPECT_TRUE(has("[WSClient] Message: a-1"));
  EXPECT_TRUE(has("[WSClient] IsNotExpectedDisconnect"));
  EXPECT_TRUE(has("[WSClient] Connection lost"));
  EXPECT_TRUE(has("[WSClient] Free"));
}

// Bodies come back even with status 500, and a stopped server turns into error code 402 with a
// 'connecting error' text.
TEST_F(DriverTest, HttpBodiesWhateverTheStatusAndConnectErrors) {
  sim::THttpServer srv([](const sim::THttpRequest& r) {
    if (r.Method == "POST") return sim::THttpResponse{500, R"({"error":"declined"})"};
    return sim::THttpResponse{200, R"({"state":"idle"})"};
  });
  auto d = Device(catalog::IntfWeb, "", "Web");
  TTestNetDriver drv(*Box, Task(), *d, Finish, TConnectionType::ETH_HTTP);
  drv.Url = "http://127.0.0.1:" + std::to_string(srv.Port());
  drv.TaskFIS_Start(XReport());
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ(TJSONTools::ToJSON(*Finish.Info), R"({"post":"{\"error\":\"declined\"}","get":"{\"state\":\"idle\"}"})");
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, "/api/pay");
  EXPECT_EQ(reqs[0].Body, R"({"sum":1})");
  // The Content-Type header is present though the driver passes only Authorization.
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer t0k");
  EXPECT_EQ(reqs[1].Method, "GET");
  // The logged body has its double quotes turned into single quotes.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT info FROM log WHERE info LIKE 'HTTPPost%'"), "HTTPPost(/api/pay): {'sum':1}");

  // With the server stopped, the next connect fails; the failure lands in the finish object as
  // code 402, not as an exception.
  srv.Stop();
  test::TRecordingFinish finish;
  TTestNetDriver down(*Box, Task(), *d, finish, TConnectionType::ETH_HTTP);
  down.Url = drv.Url;
  down.TaskFIS_Start(XReport());
  EXPECT_EQ(finish.Error->Code(), 402);
  EXPECT_EQ(finish.ErrorText().rfind("Protocol \"TestProt\" connecting error: ", 0), 0u) << finish.ErrorText();
}

}  // namespace
}  // namespace tavrix
