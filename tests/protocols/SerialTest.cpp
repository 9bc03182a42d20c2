#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "protocols/transport/COMHelpers.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(SerialLine, SettingsReachTheLine) {
  sim::TScriptedDevice dev;
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  TComPortHelper port;
  port.Open(pty.PeerPath());
  struct Case {
    TBaudRate Baud;
    TDataBits Data;
    TParityBits Parity;
    TStopBits Stop;
    std::uint32_t ExpBaud;
    int ExpData;
    platform::TParity ExpParity;
    bool ExpTwoStop;
  };
  const Case cases[] = {
      {TBaudRate::br9600, TDataBits::dbEight, TParityBits::prNone, TStopBits::sbOneStopBit, 9600, 8, platform::TParity::None, false},
      {TBaudRate::br115200, TDataBits::dbEight, TParityBits::prEven, TStopBits::sbOneStopBit, 115200, 8, platform::TParity::Even, false},
      {TBaudRate::br110, TDataBits::dbSeven, TParityBits::prOdd, TStopBits::sbTwoStopBits, 110, 7, platform::TParity::Odd, true},
      {TBaudRate::br4800, TDataBits::dbSix, TParityBits::prMark, TStopBits::sbOneStopBit, 4800, 6, platform::TParity::Mark, false},
      {TBaudRate::br57600, TDataBits::dbFive, TParityBits::prSpace, TStopBits::sbOne5StopBits, 57600, 5, platform::TParity::Space, true},
      // rates termios has no constant for
      {TBaudRate::br14400, TDataBits::dbEight, TParityBits::prNone, TStopBits::sbOneStopBit, 14400, 8, platform::TParity::None, false},
      {TBaudRate::br56000, TDataBits::dbEight, TParityBits::prNone, TStopBits::sbOneStopBit, 56000, 8, platform::TParity::None, false},
      {TBaudRate::br128000, TDataBits::dbEight, TParityBits::prEven, TStopBits::sbOneStopBit, 128000, 8, platform::TParity::Even, false},
      {TBaudRate::br256000, TDataBits::dbEight, TParityBits::prNone, TStopBits::sbTwoStopBits, 256000, 8, platform::TParity::None, true},
  };
  for (const auto& c : cases) {
    TComConfig cfg;
    cfg.BaudRate = c.Baud;
    cfg.DataBits = c.Data;
    cfg.ParityBits = c.Parity;
    cfg.StopBits = c.Stop;
    port.ApplyConfig(cfg);
    // Read back from the simulator's own descriptor of the line: the kernel
    // keeps rate, stop bits and raw mode on a pseudo-terminal ...
    const platform::TLineState s = platform::ReadLineState(pty.PeerFd());
    EXPECT_EQ(s.Baud, c.ExpBaud) << EnumName(c.Baud);
    EXPECT_EQ(s.TwoStopBits, c.ExpTwoStop) << EnumName(c.Baud);
    EXPECT_TRUE(s.Raw);
    // ... but forces 8 data bits without parity there, so those are checked
    // in what the port hands the kernel.
    const platform::TLineState e = platform::EncodedLineState(cfg.ToLine());
    EXPECT_EQ(e.DataBits, c.ExpData) << EnumName(c.Baud);
    EXPECT_EQ(e.Parity, c.ExpParity) << EnumName(c.Baud);
    EXPECT_EQ(e.TwoStopBits, c.ExpTwoStop) << EnumName(c.Baud);
  }
  // a pseudo-terminal has no modem lines: DTR is accepted and does nothing
  EXPECT_FALSE(port.SetDTR(true));
}

TEST(SerialLine, ReadsHonourCountsAndTimeOuts) {
  sim::TScriptedDevice dev({{Hex("05"), sim::TScriptedDevice::TAction::Reply, Hex("41 42 43")},
                            {Hex("06"), sim::TScriptedDevice::TAction::Reply, Hex("01 02 03 04 05 06 07")}});
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  TComPortHelper port;
  port.Open(pty.PeerPath());
  port.SetDefaults();

  port.WriteBytes(Hex("05"));
  TBytes got;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(port.ReadBytes(got, 5, 300));  // the device sends 3 of 5
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 3000);  // only a read that never ends takes this long
  EXPECT_TRUE(got.empty());

  port.WriteBytes(Hex("06"));
  EXPECT_TRUE(port.ReadBytes(got, 4, 1000));
  EXPECT_EQ(got, Hex("01 02 03 04"));
  EXPECT_TRUE(port.ReadBytes(got, 3, 1000));
  EXPECT_EQ(got, Hex("05 06 07"));
  EXPECT_TRUE(rec.WaitFor([](const TBytes& b) { return b == Hex("05 06"); }, 10000));

  // ReadUntil hands chunks over until the handler is satisfied
  pty.Push(Hex("10 11"));
  TBytes all;
  int empties = 0;
  EXPECT_TRUE(port.ReadUntil(1000, [&](const std::uint8_t* b, size_t n) {
    if (n == 0) ++empties;
    all.insert(all.end(), b, b + n);
    if (all.size() == 2 && empties == 0) pty.Push(Hex("12"));
    return all.size() >= 3;
  }));
  EXPECT_EQ(all, Hex("10 11 12"));
  EXPECT_FALSE(port.ReadUntil(100, [](const std::uint8_t*, size_t) { return false; }));
}

// The helper's reads sleep on the line (tests/protocols/WaitCostTest.cpp
// holds the same rule for every kind of wait; bench/ measures the share of a
// core a long wait costs).
TEST(SerialLine, WaitingForASilentDeviceCostsNoCpu) {
  sim::TScriptedDevice dev;
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  TComPortHelper port;
  port.Open(pty.PeerPath());
  port.SetDefaults();
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  TBytes got;
  EXPECT_FALSE(port.ReadBytes(got, 1, 500));
  int chunks = 0;
  EXPECT_FALSE(port.ReadUntil(500, [&](const std::uint8_t*, size_t) {
    ++chunks;
    return false;
  }));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  EXPECT_GE(wall, 1.0);
  EXPECT_LT(cpu, 0.1) << "cpu " << cpu << " s over " << wall << " s";
  EXPECT_GT(chunks, 0);  // a silent line still reports empty chunks
}

}  // namespace
}  // namespace tavrix
