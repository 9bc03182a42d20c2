// The local API from a real browser: headless Chromium, driven over its
// DevTools protocol, opens a cash-register page served from a second
// loopback origin and prints a receipt through fetch and through the
// WebSocket; the same page from an unlisted origin is refused; a picture of
// the status page is kept under the tests' output folder.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include "HttpHubFixture.h"
#include "platform/Net.h"

namespace tavrix {
namespace {

using TJ = nlohmann::json;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr const char* CChromium = "/usr/bin/chromium";

// The cash register's page: one function the test calls with the hub's
// address, the token and two packets; it shows what happened and returns it.
constexpr const char* CRegisterPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Till</title></head><body><pre id="out"></pre><script>
async function printBoth(hub, token, viaFetch, viaWs) {
  const out = {};
  try {
    const r = await fetch(hub + "/v1/execute", {method: "POST", body: viaFetch,
      headers: {"Authorization": "Bearer " + token, "Content-Type": "application/json"}});
    out.fetchStatus = r.status;
    out.fetch = await r.json();
  } catch (e) { out.fetchError = String(e); }
  out.ws = await new Promise(done => {
    const events = [];
    const ws = new WebSocket(hub.replace("http:", "ws:") + "/v1/ws");
    ws.onopen = () => { ws.send(JSON.stringify({auth: token})); ws.send(viaWs); };
    ws.onmessage = e => { const m = JSON.parse(e.data); events.push(m); if (m.type === "answer") ws.close(); };
    ws.onclose = e => done({code: e.code, events});
  });
  document.getElementById("out").textContent = JSON.stringify(out, null, 1);
  return JSON.stringify(out);
}
</script></body></html>)HTML";

// Serves the register page to every request, on 127.0.0.1 (also reached as
// "localhost": another origin for the browser).
class TPageServer {
 public:
  TPageServer() : FThread([this] { Run(); }) {}
  ~TPageServer() {
    FStop = true;
    FThread.join();
  }
  std::uint16_t Port() const { return FListener.Port(); }

 private:
  void Run() {
    while (!FStop) {
      const int fd = FListener.Accept(100);
      if (fd < 0) continue;
      std::string req;
      std::uint8_t buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const long n = platform::ReadSome(fd, buf, sizeof buf, 5000);
        if (n <= 0) break;
        req.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      }
      const bool page = req.rfind("GET / ", 0) == 0;
      const std::string body = page ? CRegisterPage : "";
      const std::string res = std::string(page ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
      try {
        platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(res.data()), res.size());
      } catch (const std::exception&) {
      }
      platform::CloseFd(fd);
    }
  }
  platform::TTcpListener FListener;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Headless Chromium with its DevTools protocol on a loopback port.
class TBrowser {
 public:
  explicit TBrowser(const std::string& AProfile) {
    const std::vector<std::string> args = {CChromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                                           "--no-first-run", "--remote-debugging-port=0",
                                           "--user-data-dir=" + AProfile, "about:blank"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (AProfile + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn(&FPid, CChromium, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The browser names its port and endpoint in a file of its profile.
    const std::string portFile = AProfile + "/DevToolsActivePort";
    for (int i = 0; i < 600 && !std::filesystem::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f(portFile);
    std::string port, path;
    std::getline(f, port);
    std::getline(f, path);
    if (port.empty()) throw std::runtime_error("chromium did not start (see " + AProfile + ".log)");
    FWs.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(std::stoi(port))));
    FWs.handshake("127.0.0.1:" + port, path);
  }
  ~TBrowser() {
    beast::error_code ec;
    FWs.close(websocket::close_code::normal, ec);
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }

  // A DevTools command's result (in a page's session when ASession is set).
  TJ Call(const std::string& AMethod, TJ AParams = TJ::object(), const std::string& ASession = "") {
    TJ msg = {{"id", ++FId}, {"method", AMethod}, {"params", std::move(AParams)}};
    if (!ASession.empty()) msg["sessionId"] = ASession;
    FWs.write(boost::asio::buffer(msg.dump()));
    for (;;) {
      beast::flat_buffer b;
      FWs.read(b);
      TJ m = TJ::parse(beast::buffers_to_string(b.data()));
      if (m.value("id", -1) != FId) continue;  // an event
      if (m.contains("error")) throw std::runtime_error(AMethod + ": " + m["error"].dump());
      return m["result"];
    }
  }
  // Opens AUrl in a new tab; its session.
  std::string Open(const std::string& AUrl) {
    const std::string target = Call("Target.createTarget", {{"url", AUrl}})["targetId"];
    const std::string session = Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    WaitLoaded(session, AUrl);
    return session;
  }
  // Until the tab shows AUrl fully loaded (a new tab starts on about:blank).
  void WaitLoaded(const std::string& ASession, const std::string& AUrl) {
    for (int i = 0; i < 400; ++i) {
      try {
        if (Eval(ASession, "location.href + ' ' + document.readyState") == AUrl + " complete") return;
      } catch (const std::exception&) {
        // the document changed under the call
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the browser did not load " + AUrl);
  }
  // The value of a JavaScript expression (a promise is awaited).
  TJ Eval(const std::string& ASession, const std::string& AExpr) {
    const TJ r = Call("Runtime.evaluate", {{"expression", AExpr}, {"awaitPromise", true}, {"returnByValue", true}},
                      ASession);
    if (r.contains("exceptionDetails")) throw std::runtime_error("page script failed: " + r["exceptionDetails"].dump());
    return r["result"].value("value", TJ());
  }

 private:
  pid_t FPid = -1;
  boost::asio::io_context FIo;
  websocket::stream<tcp::socket> FWs{FIo};
  int FId = 0;
};

class HttpBrowserTest : public test::THttpHubTest {
 protected:
  void SetUp() override {
    if (access(CChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    THttpHubTest::SetUp();
    Settings["httporigins"] = "http://127.0.0.1:" + std::to_string(Pages.Port());
    Settings["httpheaderms"] = "10000";
  }
  TPageServer Pages;
};

TEST_F(HttpBrowserTest, PagePrintsThroughFetchAndWebSocketOnlyFromListedOrigin) {
  ASSERT_TRUE(StartHub()) << HubErr;
  TBrowser browser(FRoot + "/chromium");
  const std::string hub = "http://127.0.0.1:" + std::to_string(Port);
  auto printBoth = [&](const std::string& APageUrl, int ATag) {
    const std::string tab = browser.Open(APageUrl);
    const TJ args = TJ::array({hub, Token, Receipt(ATag), Receipt(ATag + 1)});
    const std::string call = "printBoth(..." + args.dump() + ")";
    return TJ::parse(browser.Eval(tab, call).get<std::string>());
  };

  const TJ listed = printBoth("http://127.0.0.1:" + std::to_string(Pages.Port()) + "/", 10);
  EXPECT_EQ(listed.value("fetchStatus", 0), 200) << listed.dump();
  EXPECT_EQ(listed["fetch"]["res"], 0) << listed.dump();
  const TJ& events = listed["ws"]["events"];
  ASSERT_FALSE(events.empty()) << listed.dump();
  EXPECT_EQ(events.front()["type"], "auth");
  EXPECT_EQ(events.back()["type"], "answer");
  EXPECT_EQ(events.back()["tag"], 11);
  EXPECT_EQ(events.back()["answer"]["res"], 0) << listed.dump();
  size_t progress = 0;
  for (const auto& e : events) progress += e["type"] == "progress" && e["tag"] == 11;
  EXPECT_GT(progress, 0u);
  EXPECT_EQ(Receipts(), 2u);

  // the same page from another origin ("localhost" is not listed)
  const TJ unlisted = printBoth("http://localhost:" + std::to_string(Pages.Port()) + "/", 20);
  EXPECT_TRUE(unlisted.contains("fetchError")) << unlisted.dump();
  EXPECT_TRUE(unlisted["ws"]["events"].empty()) << unlisted.dump();
  EXPECT_NE(unlisted["ws"]["code"], 1000);
  EXPECT_EQ(Receipts(), 2u);

  // the status page, once given the token, shows the device and the tasks, errors marked
  std::string unknown = Receipt(30);
  unknown.replace(unknown.find("FP1"), 3, "NOPE");
  ASSERT_EQ(Call("POST", "/v1/execute", unknown).Status, 200);
  const std::string status = browser.Open(hub + "/");
  // as a user typing the token into the page's form
  const TJ loaded = browser.Eval(status, "document.getElementById('token').value = '" + Token +
                                             "'; document.getElementById('login').requestSubmit(); "
                                             "new Promise(r => { let n = 0; const t = setInterval(() => { "
                                             "if (document.body.dataset.loaded === 'yes' || ++n > 400) { "
                                             "clearInterval(t); r(document.body.innerText); } }, 25); })");
  EXPECT_EQ(browser.Eval(status, "sessionStorage.getItem('tavrixToken')"), Token);
  const std::string text = loaded.get<std::string>();
  EXPECT_NE(text.find("FP1"), std::string::npos) << text;
  EXPECT_NE(text.find("fiscal"), std::string::npos) << text;
  EXPECT_EQ(browser.Eval(status, "document.querySelectorAll('#tasks tr.err').length"), 1);
  browser.Call("Emulation.setDeviceMetricsOverride",
               {{"width", 1100}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}}, status);
  const std::string png = browser.Call("Page.captureScreenshot", {{"format", "png"}}, status)["data"];
  const auto bytes = TUtils::Base64Decode(png);
  ASSERT_TRUE(bytes && bytes->rfind("\x89PNG", 0) == 0);
  std::filesystem::create_directories(TAVRIX_TEST_OUTPUT);
  std::ofstream(std::string(TAVRIX_TEST_OUTPUT) + "/http-status-page.png", std::ios::binary) << *bytes;
}

}  // namespace
}  // namespace tavrix
