// Waiting on a silent device sleeps: one real-time test per kind of wait
// (serial read, TCP read, HTTP request, WebSocket queue, pause). Each waits
// half a second and may spend a small absolute amount of this thread's CPU
// time on it; a loaded machine only lowers that figure, while a loop that
// spins or wakes every millisecond would spend most of the half second.
// What a wait costs as a share of a core, on a quiet machine, is measured
// in bench/ (bench/run).
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>

#include "protocols/transport/HTTPHelper.h"
#include "protocols/transport/Transport.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

constexpr int CWaitMs = 500;
// Far above a sleeping wait (a few wake-ups), far below a spinning one.
constexpr double CCpuLimitS = 0.1;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct TWaitCost {
  double Wall = 0, Cpu = 0;
};

TWaitCost Measure(const std::function<void()>& AWait) {
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  AWait();
  TWaitCost c;
  c.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.Cpu = ThreadCpuSeconds() - cpu0;
  return c;
}

void ExpectSleptThrough(const TWaitCost& ACost, const char* AKind) {
  EXPECT_GE(ACost.Wall, CWaitMs / 1000.0 - 0.005) << AKind << ": the wait ended before its time-out";
  EXPECT_LT(ACost.Wall, 10 * CWaitMs / 1000.0 + 5) << AKind << ": the wait did not end";
  EXPECT_LT(ACost.Cpu, CCpuLimitS) << AKind << ": " << ACost.Cpu * 1000 << " ms of CPU in " << ACost.Wall << " s";
  std::printf("[ figures  ] %s: %.1f ms of CPU while waiting %.3f s\n", AKind, ACost.Cpu * 1000, ACost.Wall);
}

TEST(WaitCost, SerialRead) {
  sim::TScriptedDevice dev;  // answers nothing
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  TTransportParams p;
  p.Kind = TConnectionType::USB_RS232;
  p.PortName = pty.PeerPath();
  auto line = CreateTransport(p);
  line->Open();
  std::uint8_t b[16];
  ExpectSleptThrough(Measure([&] { EXPECT_EQ(line->Read(b, sizeof b, CWaitMs, true), 0u); }), "serial read");
}

TEST(WaitCost, TcpRead) {
  sim::TScriptedDevice dev;
  sim::TRecorder rec;
  sim::TTcpServer srv(dev, rec);
  TTransportParams p;
  p.Kind = TConnectionType::ETH_Def;
  p.Host = "127.0.0.1";
  p.Port = srv.Port();
  auto line = CreateTransport(p);
  line->Open();
  std::uint8_t b[16];
  ExpectSleptThrough(Measure([&] { EXPECT_EQ(line->Read(b, sizeof b, CWaitMs, true), 0u); }), "TCP read");
}

TEST(WaitCost, HttpRequest) {
  sim::THttpServer srv([](const sim::THttpRequest& r) {
    sim::THttpResponse res;
    if (r.Target == "/silent") res.Fault = sim::THttpResponse::TFault::Silence;
    return res;
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(srv.Port());
  TTransportParams p;
  p.Kind = TConnectionType::ETH_HTTP;
  auto line = CreateTransport(p);
  line->Open();
  // the first request loads the HTTP library: not part of the wait
  EXPECT_EQ(line->Perform("GET", base + "/", "", {}, THttpOptions{}, true).Status, 200);
  THttpOptions o;
  o.TimeOutMs = CWaitMs;
  ExpectSleptThrough(Measure([&] { EXPECT_ANY_THROW(line->Perform("GET", base + "/silent", "", {}, o, true)); }),
                     "HTTP request");
}

TEST(WaitCost, WebSocketQueue) {
  sim::TWsServer srv([](const std::string&) { return std::vector<std::string>{}; });  // never answers
  TTransportParams p;
  p.Kind = TConnectionType::ETH_WS;
  p.Url = "ws://127.0.0.1:" + std::to_string(srv.Port()) + "/echo";
  auto line = CreateTransport(p);
  line->Open();
  line->SendMessage("ping");
  // a driver waits for a message as the POSsvc driver does: the queue, then a
  // short pause on the line
  ExpectSleptThrough(Measure([&] {
                       const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(CWaitMs);
                       while (std::chrono::steady_clock::now() < end) {
                         EXPECT_EQ(line->TakeMessage(), "");
                         line->Sleep(5, true);
                       }
                     }),
                     "WebSocket queue");
}

TEST(WaitCost, Pause) {
  ExpectSleptThrough(Measure([] { TTransport::WallSleep(CWaitMs, true); }), "pause");
}

}  // namespace
}  // namespace tavrix
