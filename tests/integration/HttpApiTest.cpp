// The local HTTP and WebSocket API end to end: the real "tavrix -HTTP"
// drives the simulated Maria register; the clients are real sockets (a Beast
// WebSocket client, raw HTTP/1.1 text).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "HttpHubFixture.h"

namespace tavrix {
namespace {

using TJ = nlohmann::json;
using test::THttpReply;
using test::TRawClient;
using HttpApiTest = test::THttpHubTest;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using TWs = websocket::stream<tcp::socket>;

// A WebSocket to the hub's /v1/ws with the given request headers.
std::unique_ptr<TWs> OpenWs(boost::asio::io_context& AIo, std::uint16_t APort,
                            const std::vector<std::pair<std::string, std::string>>& AHeaders) {
  auto ws = std::make_unique<TWs>(AIo);
  ws->next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), APort));
  ws->set_option(websocket::stream_base::decorator([AHeaders](websocket::request_type& ARq) {
    for (const auto& [k, v] : AHeaders) ARq.set(k, v);
  }));
  ws->handshake("127.0.0.1:" + std::to_string(APort), "/v1/ws");
  return ws;
}

TJ ReadEvent(TWs& AWs) {
  beast::flat_buffer b;
  AWs.read(b);
  return TJ::parse(beast::buffers_to_string(b.data()));
}

// The events of the packet tagged ATag up to its answer: the answer, and
// the progress texts on the way.
TJ ReadAnswer(TWs& AWs, int ATag, std::vector<std::string>* AProgress = nullptr) {
  for (;;) {
    const TJ e = ReadEvent(AWs);
    EXPECT_EQ(e["tag"], ATag) << e.dump();
    if (e["type"] == "answer") return e["answer"];
    EXPECT_EQ(e["type"], "progress") << e.dump();
    if (AProgress) AProgress->push_back(e.value("text", ""));
  }
}

// The close frame that ends a WebSocket the hub closes: {code, reason}.
std::pair<int, std::string> ReadClose(TWs& AWs) {
  pollfd p{AWs.next_layer().native_handle(), POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) {
    ADD_FAILURE() << "the hub did not close the WebSocket";
    return {};
  }
  beast::flat_buffer b;
  beast::error_code ec;
  AWs.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  const auto& why = AWs.reason().reason;
  return {static_cast<int>(AWs.reason().code), std::string(why.data(), why.size())};
}

TEST_F(HttpApiTest, TokenFileIsPrivateAndOnlyTheRightTokenIsServed) {
  ASSERT_TRUE(StartHub()) << HubErr;
  ASSERT_EQ(Token.size(), 64u);
  struct stat st{};
  ASSERT_EQ(stat((FRoot + "/data/ORVANE/Tavrix/http.token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string sameLength = Token;
  sameLength[63] = sameLength[63] == '0' ? '1' : '0';
  const struct {
    std::vector<std::string> Headers;
    int Status;
  } cases[] = {
      {{}, 401},
      {{"Authorization: Bearer wrong"}, 401},
      {{"Authorization: Bearer " + sameLength}, 401},
      {{"Authorization: Basic " + Token}, 401},
      {{"Authorization: Bearer " + Token}, 200},
      {{"Authorization: bearer " + Token}, 200},
  };
  for (const auto& c : cases) {
    const THttpReply r = Call("GET", "/v1/health", "", c.Headers);
    EXPECT_EQ(r.Status, c.Status) << (c.Headers.empty() ? "no header" : c.Headers[0]);
    if (c.Status == 401) {
      EXPECT_EQ(r.Header("www-authenticate"), "Bearer");
    }
  }
  // no token in a URL query
  EXPECT_EQ(Call("GET", "/v1/health?token=" + Token, "", {}).Status, 401);
  const TJ health = TJ::parse(Call("GET", "/v1/health").Body);
  EXPECT_EQ(health["database"], "ok");
  EXPECT_EQ(health["queue"], 0);
  EXPECT_TRUE(health.contains("version") && health.contains("uptime"));
  // the status page itself needs no token and loads nothing from elsewhere
  const THttpReply page = Call("GET", "/", "", {});
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body.find("http://"), std::string::npos);
  EXPECT_EQ(page.Body.find("https://"), std::string::npos);
  EXPECT_NE(page.Body.find("sessionStorage"), std::string::npos);

  // a second start finds the same token
  const std::string first = Token;
  StopHub();
  ASSERT_TRUE(StartHub()) << HubErr;
  EXPECT_EQ(Token, first);
}

TEST_F(HttpApiTest, OriginsAndPreflight) {
  ASSERT_TRUE(StartHub()) << HubErr;
  const std::string receipt = Receipt(5);
  // an unlisted origin is refused before anything runs, token or not
  for (const std::string origin : {"http://evil.example", "http://127.0.0.1:18080/", "null"}) {
    const THttpReply r = Call("POST", "/v1/execute", receipt, {"auth", "Origin: " + origin});
    EXPECT_EQ(r.Status, 403) << origin;
    EXPECT_EQ(r.Headers.count("access-control-allow-origin"), 0u);
  }
  EXPECT_TRUE(Register.Codes().empty());
  // a page of another site pointed at loopback by its name (DNS rebinding)
  TRawClient rebind(Port);
  rebind.Send("GET /v1/health HTTP/1.1\r\nHost: evil.example:" + std::to_string(Port) +
              "\r\nAuthorization: Bearer " + Token + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(rebind.Read().Status, 403);

  const THttpReply listed = Call("GET", "/v1/devices", "", {"auth", "Origin: " + Origin});
  EXPECT_EQ(listed.Status, 200);
  EXPECT_EQ(listed.Header("access-control-allow-origin"), Origin);
  EXPECT_EQ(listed.Header("vary"), "Origin");

  const std::string pre = "Access-Control-Request-Method: POST";
  const THttpReply ok = Call("OPTIONS", "/v1/execute", "", {"Origin: " + Origin, pre,
                                                            "Access-Control-Request-Headers: authorization"});
  EXPECT_EQ(ok.Status, 204);
  EXPECT_EQ(ok.Header("access-control-allow-origin"), Origin);
  EXPECT_NE(ok.Header("access-control-allow-headers").find("Authorization"), std::string::npos);
  EXPECT_NE(ok.Header("access-control-allow-methods").find("POST"), std::string::npos);
  const THttpReply refused = Call("OPTIONS", "/v1/execute", "", {"Origin: http://evil.example", pre});
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Headers.count("access-control-allow-origin"), 0u);
}

TEST_F(HttpApiTest, ReceiptThroughExecuteIsAnsweredOnceAndListedDevicesHoldNoSecret) {
  ASSERT_TRUE(StartHub()) << HubErr;
  const std::string receipt = Receipt(41);
  const THttpReply r = Call("POST", "/v1/execute", receipt);
  ASSERT_EQ(r.Status, 200) << r.Body;
  const TJ answer = TJ::parse(r.Body);
  EXPECT_EQ(answer["res"], 0) << r.Body;
  EXPECT_EQ(answer["tag"], 41);
  EXPECT_EQ(Receipts(), 1u);
  // the same packet again: the journal answers it, the register prints nothing
  const THttpReply again = Call("POST", "/v1/execute", receipt);
  EXPECT_EQ(again.Status, 200);
  EXPECT_EQ(TJ::parse(again.Body)["res"], 0) << again.Body;
  EXPECT_EQ(Receipts(), 1u);
  // an error answer is still 200; only a body that is no packet is 400
  const THttpReply unknown = Call("POST", "/v1/execute", R"({"ver":4,"device":"NOPE"})");
  EXPECT_EQ(unknown.Status, 200);
  EXPECT_NE(TJ::parse(unknown.Body)["res"], 0);
  for (const std::string bad : {"", "not json", "[1,2]", "\"text\""})
    EXPECT_EQ(Call("POST", "/v1/execute", bad).Status, 400) << bad;
  EXPECT_EQ(Call("GET", "/v1/execute").Status, 405);

  const THttpReply devices = Call("GET", "/v1/devices");
  ASSERT_EQ(devices.Status, 200);
  EXPECT_EQ(devices.Body.find("secret-device-password"), std::string::npos);
  EXPECT_EQ(devices.Body.find(Pty->PeerPath()), std::string::npos);
  const TJ list = TJ::parse(devices.Body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["code"], "FP1");
  EXPECT_EQ(list[0]["kind"], "fiscal");
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "interface", "kind", "manufacturer", "model", "protocol"}));
}

TEST_F(HttpApiTest, WebSocketAuthenticatesAndTagsProgressAndAnswer) {
  Settings["httpheaderms"] = "3000";  // a refused client's close frame is waited for this long, 2 s at most
  ASSERT_TRUE(StartHub()) << HubErr;
  boost::asio::io_context io;
  auto open = [&](const std::vector<std::pair<std::string, std::string>>& AHeaders) {
    return OpenWs(io, Port, AHeaders);
  };
  // closed with a policy violation: no token in time (pings buy no time:
  // the right token after them is too late), or a wrong one
  const struct {
    std::string First;
    int Pings;
  } refusals[] = {{"", 0}, {TJ{{"auth", Token}}.dump(), 3}, {R"({"auth":"wrong"})", 0}};
  for (const auto& c : refusals) {
    auto ws = open({{"Origin", Origin}});
    beast::error_code ec;
    for (int i = 0; i < c.Pings; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(170));  // 3 x 170 ms: past the 400 ms allowed
      ws->ping({}, ec);
    }
    if (!c.First.empty()) ws->write(boost::asio::buffer(c.First), ec);
    EXPECT_EQ(ReadClose(*ws).first, static_cast<int>(websocket::close_code::policy_error)) << c.First;
  }
  // an unlisted origin never gets the upgrade
  EXPECT_THROW(open({{"Origin", "http://evil.example"}}), beast::system_error);

  auto ws = open({{"Origin", Origin}});
  ws->write(boost::asio::buffer(TJ{{"auth", Token}}.dump()));
  EXPECT_EQ(ReadEvent(*ws)["type"], "auth");
  ws->write(boost::asio::buffer(Receipt(77)));
  std::vector<std::string> progress;
  const TJ answer = ReadAnswer(*ws, 77, &progress);
  EXPECT_EQ(answer["res"], 0) << answer.dump();
  EXPECT_EQ(answer["tag"], 77);
  EXPECT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_FALSE(p.empty());
  EXPECT_EQ(Receipts(), 1u);
  ws->write(boost::asio::buffer(std::string("nonsense")));
  EXPECT_EQ(ReadEvent(*ws)["type"], "error");

  // a client that can send the header needs no first message
  auto withHeader = open({{"Authorization", "Bearer " + Token}});
  withHeader->write(boost::asio::buffer(Receipt(78)));
  EXPECT_EQ(ReadAnswer(*withHeader, 78)["res"], 0);
  EXPECT_EQ(Receipts(), 2u);
}

// A task under the wait dialog (the hub started with a display) sends the
// dialog's texts, the same ones a headless hub sends.
TEST_F(HttpApiTest, WebSocketGetsTheWaitTextsWithAndWithoutDisplay) {
  const struct {
    const char* Mode;
    bool Display;
  } modes[] = {{"headless", false}, {"with a display", true}};
  std::vector<std::vector<std::string>> texts;
  int tag = 300;
  for (const auto& m : modes) {
    if (m.Display) {
      setenv("DISPLAY", ":tavrix-test", 1);  // Qt draws offscreen all the same
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const bool started = StartHub();
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(started) << m.Mode << ": " << HubErr;
    boost::asio::io_context io;
    auto ws = OpenWs(io, Port, {{"Authorization", "Bearer " + Token}});
    ws->write(boost::asio::buffer(Receipt(++tag)));
    texts.emplace_back();
    EXPECT_EQ(ReadAnswer(*ws, tag, &texts.back())["res"], 0) << m.Mode;
    StopHub();
  }
  EXPECT_EQ(Receipts(), 2u);
  ASSERT_FALSE(texts[0].empty());
  EXPECT_EQ(texts[0].front(), "Execution");
  EXPECT_EQ(texts[1], texts[0]);
}

// An idle WebSocket gives its connection slot back: closed normally, with
// a reason, once no packet of its own has run or waited for a while. One
// whose packet runs, or waits behind another's, is never idle.
TEST_F(HttpApiTest, IdleWebSocketIsClosedButNeverWhileItsPacketIsPending) {
  Settings["httpwsidlems"] = "500";
  // The register holds the first receipt until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool atRegister = false, release = false;
  Register.OnCommand([&](const std::string& ACode, int ANth) {
    if (ACode != "PREP" || ANth != 1) return;
    std::unique_lock l(m);
    atRegister = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
  });
  ASSERT_TRUE(StartHub()) << HubErr;
  boost::asio::io_context io;
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + Token}};
  auto first = OpenWs(io, Port, auth);
  auto second = OpenWs(io, Port, auth);
  first->write(boost::asio::buffer(Receipt(401)));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return atRegister; }));
  }
  second->write(boost::asio::buffer(Receipt(402)));
  for (int i = 0; i < 600 && TJ::parse(Call("GET", "/v1/health").Body)["queue"] != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TJ::parse(Call("GET", "/v1/health").Body)["queue"], 2);
  // one packet runs, the other waits: longer than the idle time
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  for (const auto& [ws, tag] : {std::pair{first.get(), 401}, std::pair{second.get(), 402}}) {
    const TJ answer = ReadAnswer(*ws, tag);
    EXPECT_EQ(answer["res"], 0) << answer.dump();
  }
  EXPECT_EQ(Receipts(), 2u);
  for (TWs* ws : {first.get(), second.get()}) {
    const auto [code, reason] = ReadClose(*ws);
    EXPECT_EQ(code, static_cast<int>(websocket::close_code::normal));
    EXPECT_EQ(reason, "idle for 500 ms");
  }

  // pings are activity: a client that pings for longer than the idle time
  // is still served
  auto pinging = OpenWs(io, Port, auth);
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pinging->ping({});
  }
  pinging->write(boost::asio::buffer(std::string("nonsense")));
  EXPECT_EQ(ReadEvent(*pinging)["type"], "error");
  EXPECT_EQ(ReadClose(*pinging).first, static_cast<int>(websocket::close_code::normal));
}

TEST_F(HttpApiTest, OversizedBodySlowHeaderAndConnectionCap) {
  Settings["httpmaxconn"] = "3";
  ASSERT_TRUE(StartHub()) << HubErr;
  // refused from the length alone: the body is never sent
  TRawClient big(Port);
  big.Send("POST /v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token +
           "\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_EQ(big.Read().Status, 413);
  // a chunked body that grows past the limit
  TRawClient chunked(Port);
  chunked.Send("POST /v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token +
               "\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string part(256 * 1024, ' ');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", part.size());
  for (int i = 0; i < 5; ++i) chunked.Send(size + part + "\r\n");
  EXPECT_EQ(chunked.Read().Status, 413);

  // a client that never finishes its header is cut off (the time-out is 400 ms here)
  TRawClient slow(Port);
  slow.Send("GET /v1/health HTTP/1.1\r\nHo");
  const THttpReply cut = slow.Read(20000);
  EXPECT_TRUE(cut.Closed);
  EXPECT_EQ(cut.Status, 0);
  EXPECT_EQ(Call("GET", "/v1/health").Status, 200);  // and the listener still serves
}

TEST_F(HttpApiTest, ConnectionsBeyondTheCapAreTurnedAway) {
  Settings["httpmaxconn"] = "2";
  Settings["httpheaderms"] = "60000";  // the held connections are not cut off meanwhile
  ASSERT_TRUE(StartHub()) << HubErr;
  TRawClient a(Port), b(Port);
  ASSERT_TRUE(a.Connected && b.Connected);
  a.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n");
  EXPECT_EQ(a.Read().Status, 200);  // both are admitted before the third comes
  b.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n");
  EXPECT_EQ(b.Read().Status, 200);
  TRawClient c(Port);
  c.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.Read().Status, 503);
}

TEST_F(HttpApiTest, RateLimitPerToken) {
  Settings["httprate"] = "1";
  ASSERT_TRUE(StartHub()) << HubErr;
  TRawClient c(Port);
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    c.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n");
    statuses.push_back(c.Read().Status);
  }
  EXPECT_EQ(statuses[0], 200);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), 429), statuses.end());
}

TEST_F(HttpApiTest, NonLoopbackAddressNeedsCertificate) {
  Settings["httpaddr"] = "0.0.0.0";
  EXPECT_FALSE(StartHub());
  EXPECT_EQ(HubExit, 1);
  EXPECT_NE(HubErr.find("not a loopback address"), std::string::npos) << HubErr;
}

TEST_F(HttpApiTest, CertificateAndKeyMakeItHttpsOnly) {
  if (access("/usr/bin/openssl", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "openssl or curl is not installed";
  const std::string cert = FRoot + "/cert.pem", key = FRoot + "/key.pem";
  Capture({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
           "-days", "1"});
  Settings["httpaddr"] = "127.0.0.1";
  Settings["httpcert"] = cert;
  Settings["httpkey"] = key;
  ASSERT_TRUE(StartHub()) << HubErr;
  const std::string health = Capture({"/usr/bin/curl", "-sS", "--cacert", cert, "-H", "Authorization: Bearer " + Token,
                                      "https://127.0.0.1:" + std::to_string(Port) + "/v1/health"});
  EXPECT_EQ(TJ::parse(health)["database"], "ok") << health;
  // plain HTTP gets no answer at all
  TRawClient plain(Port);
  plain.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n");
  EXPECT_EQ(plain.Read().Status, 0);
}

TEST_F(HttpApiTest, MetricsReadByPrometheusParser) {
  // Debian's package, whatever python3 comes first on the PATH
  if (std::system("/usr/bin/python3 -c 'import prometheus_client' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/setup installs it)";
  ASSERT_TRUE(StartHub()) << HubErr;
  EXPECT_EQ(Call("GET", "/metrics", "", {}).Status, 401);
  ASSERT_EQ(TJ::parse(Call("POST", "/v1/execute", Receipt(3)).Body)["res"], 0);
  std::string unknown = Receipt(4);
  unknown.replace(unknown.find("FP1"), 3, "NOPE");  // a device nobody attached
  const TJ failed = TJ::parse(Call("POST", "/v1/execute", unknown).Body);
  ASSERT_NE(failed["res"], 0);
  const THttpReply m = Call("GET", "/metrics");
  ASSERT_EQ(m.Status, 200);
  EXPECT_EQ(m.Header("content-type").rfind("text/plain; version=0.0.4", 0), 0u);
  const std::string file = FRoot + "/metrics.txt", out = FRoot + "/metrics.parsed";
  std::ofstream(file) << m.Body;
  const std::string script =
      "import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
      "  for s in f.samples:\n"
      "    print(f.type, s.name, ','.join(k+'='+v for k,v in sorted(s.labels.items())), s.value)\n";
  std::ofstream(FRoot + "/parse.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + FRoot + "/parse.py " + file + " > " + out).c_str()), 0) << m.Body;
  std::ifstream in(out);
  std::map<std::string, double> samples;
  std::string type, name, labels;
  double value = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    l >> type >> name;
    std::string rest;
    std::getline(l, rest);
    const auto sp = rest.rfind(' ');
    labels = rest.substr(1, sp - 1);
    value = std::stod(rest.substr(sp + 1));
    samples[name + "{" + (labels == " " ? "" : labels) + "}"] = value;
  }
  const std::string failedRes = std::to_string(failed["res"].get<int>());
  EXPECT_EQ(samples["tavrix_tasks_total{device=FP1,kind=fiscal,res=0}"], 1);
  EXPECT_EQ(samples["tavrix_tasks_total{device=NOPE,kind=fiscal,res=" + failedRes + "}"], 1);
  EXPECT_EQ(samples["tavrix_task_duration_seconds_count{}"], 2);
  EXPECT_EQ(samples["tavrix_device_errors_total{device=NOPE}"], 1);
  EXPECT_EQ(samples.count("tavrix_device_errors_total{device=FP1}"), 0u);
  EXPECT_EQ(samples["tavrix_queue_length{}"], 0);
  EXPECT_GT(samples["tavrix_last_success_timestamp_seconds{device=FP1}"], 1.7e9);
  EXPECT_GE(samples["tavrix_http_refused_total{status=401}"], 1);
}

// A session bus of the test's own: "tavrix -HTTP" owns the automation names
// on it, so a bus client's packet joins the browsers' queue. No activation
// file is written: only the running hub can answer.
TEST_F(HttpApiTest, BusClientsShareTheQueue) {
  if (access("/usr/bin/dbus-send", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0)
    GTEST_SKIP() << "dbus-daemon or dbus-send is not installed (scripts/setup installs them)";
  std::ofstream(FRoot + "/bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << FRoot << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                  "</policy></busconfig>\n";
  const std::string address = "unix:path=" + FRoot + "/bus";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const std::string conf = "--config-file=" + FRoot + "/bus.conf";
  Helper = Spawn({"/usr/bin/dbus-daemon", "--nofork", conf});
  for (int i = 0; i < 500 && access((FRoot + "/bus").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(StartHub()) << HubErr;

  // one packet through the browsers' door, one through the bus
  ASSERT_EQ(TJ::parse(Call("POST", "/v1/execute", Receipt(51)).Body)["res"], 0);
  const std::string reply = Capture({"/usr/bin/dbus-send", "--bus=" + address, "--print-reply=literal",
                                     "--reply-timeout=60000", "--dest=Lumetra.Tavrix", "/Lumetra/Tavrix",
                                     "Lumetra.ITavrix.Execute", "string:" + Receipt(52)});
  const auto json = reply.find('{');
  ASSERT_NE(json, std::string::npos) << reply;
  const TJ answer = TJ::parse(reply.substr(json, reply.rfind('}') - json + 1));
  EXPECT_EQ(answer["res"], 0) << reply;
  EXPECT_EQ(answer["tag"], 52);
  EXPECT_EQ(Receipts(), 2u);
  const TJ tasks = TJ::parse(Call("GET", "/v1/tasks").Body);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["tag"], 52);  // newest first, both counted by the one queue
  EXPECT_EQ(tasks[1]["tag"], 51);
}

}  // namespace
}  // namespace tavrix
