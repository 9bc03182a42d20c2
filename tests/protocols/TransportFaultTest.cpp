// The driver base over a line we control: one that refuses to open, drops,
// times out at once, stalls or drips. Nothing here waits for a wire; where a
// test waits in real time, the waiting is what it tests.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "DriverFixture.h"
#include "FaultLine.h"
#include "storage/Setup.h"

namespace tavrix {
namespace {

using test::DriverTest;
using test::TFault;
using test::TFaultTransport;
using test::TLineRecord;
using test::Scalar;
using TClock = std::chrono::steady_clock;

long long MsSince(TClock::time_point A) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - A).count();
}

// A register that sends each row as many small pieces, then reads one
// acknowledgement byte (06) per row; a byte that is not 06 is read on until
// 06 comes (the drip case).
class TPieceDriver : public TDevProtOf<TPieceDriver> {
 public:
  static constexpr const char* CClassName = "TPieceDriver";
  TPieceDriver(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F,
               TConnectionType AKind = TConnectionType::ETH_Def)
      : TDevProtOf(B, T, D, F) {
    TDriverTraits t;
    t.Connection = AKind;
    t.FisTasks = {fistask::Receipt};
    t.Serial.UseDTR = true;
    UseTraits(t);
  }
  int Rows = 1, Pieces = 1, ReadTimeOutMs = 5000;
  int Acknowledged = 0;

 protected:
  std::optional<TJson> TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                       const TFisReceipt&, bool) override {
    for (int r = 0; r < Rows; ++r) {
      CheckCancel();
      for (int p = 0; p < Pieces; ++p) SendBytes({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(p)});
      TBytes b;
      do {
        if (!ReceiveBytes(b, 1, ReadTimeOutMs))
          throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {ReadTimeOutMs});
      } while (b[0] != 0x06);
      ++Acknowledged;
    }
    return TJson::object();
  }
};

class TransportFaultTest : public DriverTest {
 protected:
  // Runs a receipt on a fault line of kind AKind; the driver is kept for checks.
  void Run(TFault AFault, TConnectionType AKind, std::deque<std::uint8_t> AReplies = {},
           const std::function<void(TPieceDriver&)>& ASetUp = {}) {
    Rec = std::make_shared<TLineRecord>();
    TTransportFactoryScope scope([&](const TTransportParams& P) {
      Params = P;
      return std::make_unique<TFaultTransport>(AFault, Rec, AReplies);
    });
    Dev = Device(AKind == TConnectionType::USB_RS232 ? catalog::IntfCOM : catalog::IntfEthernet,
                 AKind == TConnectionType::USB_RS232 ? "/dev/ttyFAKE0" : "10.0.0.5");
    Drv = std::make_unique<TPieceDriver>(*Box, Task(), *Dev, Finish, AKind);
    if (ASetUp) ASetUp(*Drv);
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    const auto t0 = TClock::now();
    try {
      Drv->TaskFIS_Start(t);
    } catch (const std::exception& e) {
      Thrown = e.what();
    }
    ElapsedMs = MsSince(t0);
  }

  std::shared_ptr<TLineRecord> Rec;
  TTransportParams Params;
  std::unique_ptr<TADevInfo> Dev;
  std::unique_ptr<TPieceDriver> Drv;
  std::string Thrown;
  long long ElapsedMs = 0;
};

TEST_F(TransportFaultTest, FaultsOfTheLineBecomeTheirErrorsWithoutWaiting) {
  struct Case {
    TFault Fault;
    TConnectionType Kind;
    std::string Reported;  // what the finish interface got
    std::string Thrown;    // what left TaskFIS_Start
  };
  const Case cases[] = {
      {TFault::FailOpen, TConnectionType::USB_RS232, "",
       "Error init USB connection: Error init USB RS232 connection: No such device"},
      {TFault::FailOpen, TConnectionType::ETH_Def, "", "No such device"},  // the socket's own error
      {TFault::DropOnRead, TConnectionType::USB_RS232, "Error receiving bytes: The device closed the line", ""},
      {TFault::DropOnRead, TConnectionType::ETH_Def, "Error receiving bytes: The device closed the line", ""},
      {TFault::TimeOutAtOnce, TConnectionType::USB_RS232, "Error receiving TimeOut: 5000 ms", ""},
      {TFault::TimeOutAtOnce, TConnectionType::ETH_Def, "Error receiving TimeOut: 5000 ms", ""},
  };
  for (const auto& c : cases) {
    Finish = {};
    Thrown.clear();
    Run(c.Fault, c.Kind);
    SCOPED_TRACE(c.Reported + c.Thrown);
    EXPECT_EQ(Thrown, c.Thrown);
    if (c.Reported.empty()) EXPECT_EQ(Finish.Calls, 0);
    else EXPECT_EQ(Finish.ErrorText(), c.Reported);
    // a line that opened is closed again, whatever happened on it
    EXPECT_EQ(Rec->Opens, Rec->Closes);
    EXPECT_FALSE(Drv->IsConnectionOpen());
    EXPECT_LT(ElapsedMs, 1000) << "a fault that happens at once must not wait for a time-out";
  }
}

TEST_F(TransportFaultTest, ParamsOfTheLineComeFromTheDeviceAndTheDriver) {
  Run(TFault::None, TConnectionType::USB_RS232, {0x06});
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ(Params.Kind, TConnectionType::USB_RS232);
  EXPECT_EQ(Params.PortName, "/dev/ttyFAKE0");
  EXPECT_TRUE(Params.Line.UseDTR);
  EXPECT_FALSE(Rec->DtrRaised);  // raised at open, lowered before the close

  Run(TFault::None, TConnectionType::ETH_Def, {0x06});
  EXPECT_EQ(Params.Host, "10.0.0.5");
  EXPECT_EQ(Params.Port, 9100);
}

TEST_F(TransportFaultTest, ADocumentLeavesInOneWritePerAnswerAwaited) {
  // 3 rows of 31 pieces: one write per row, each right before its answer is read
  Run(TFault::None, TConnectionType::ETH_Def, {0x06, 0x06, 0x06}, [](TPieceDriver& D) {
    D.Rows = 3;
    D.Pieces = 31;
  });
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  ASSERT_EQ(Rec->Writes.size(), 3u);
  for (std::uint8_t r = 0; r < 3; ++r) {
    ASSERT_EQ(Rec->Writes[r].size(), 62u);
    EXPECT_EQ(Rec->Writes[r][0], r);
    EXPECT_EQ(Rec->Writes[r][61], 30);
  }
}

TEST_F(TransportFaultTest, CancelWakesAStalledReadAtOnce) {
  std::thread user;
  Run(TFault::Stall, TConnectionType::USB_RS232, {}, [&](TPieceDriver&) {
    user = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      CancelRequested = true;
    });
  });
  user.join();
  EXPECT_EQ(Finish.ErrorText(), "Transaction canceled manually without waiting");
  EXPECT_LT(ElapsedMs, 1500) << "the 5 s read must end when the cancel comes";
  EXPECT_EQ(Rec->Opens, Rec->Closes);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='Cancel requested'"), "1");
}

TEST_F(TransportFaultTest, CancelBeforeTheNextRowSendsNothingMore) {
  // the cancel comes while the answer to row 1 is on its way
  Rec = std::make_shared<TLineRecord>();
  struct TCancelOnSecondWrite : TTransport {
    std::shared_ptr<TLineRecord> R;
    void Open() override {}
    void Close() override {}
    void Write(const std::uint8_t* D, size_t N) override {
      R->Writes.emplace_back(D, D + N);
      if (R->Writes.size() == 2) CancelRequested = true;
    }
    size_t Read(std::uint8_t* B, size_t, int, bool) override {
      B[0] = 0x06;
      return 1;
    }
  };
  TTransportFactoryScope scope([&](const TTransportParams&) {
    auto t = std::make_unique<TCancelOnSecondWrite>();
    t->R = Rec;
    return t;
  });
  auto d = Device(catalog::IntfEthernet, "10.0.0.5");
  test::TRecordingFinish finish;
  TPieceDriver drv(*Box, Task(), *d, finish, TConnectionType::ETH_Def);
  drv.Rows = 5;
  TFisTavTask t;
  t.FisTaskType = fistask::Receipt;
  drv.TaskFIS_Start(t);
  EXPECT_EQ(finish.ErrorText(), "Transaction canceled manually without waiting");
  EXPECT_EQ(Rec->Writes.size(), 2u);  // the answer to row 1 was still read; row 2 never left
  EXPECT_EQ(drv.Acknowledged, 2);
}

TEST_F(TransportFaultTest, ADrippingDeviceEndsAtTheTaskLimit) {
  // a device that sends a byte every 50 ms but never the answer would keep
  // the task alive forever on per-byte time-outs; the limit ends it
  Box->Setup().SetInt("tasklimit", 1);
  Run(TFault::Drip, TConnectionType::USB_RS232);
  EXPECT_EQ(Finish.ErrorText(), "Error receiving TimeOut: 1000 ms");
  EXPECT_GE(ElapsedMs, 1000);
  EXPECT_LT(ElapsedMs, 2500);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info='The task ran past its limit of 1 s'"), "1");
}

// A driver that queues a command (an acknowledgement, an EOT) and then
// fails before anything reads or pauses.
class TQueueThenFail : public TDevProtOf<TQueueThenFail> {
 public:
  static constexpr const char* CClassName = "TQueueThenFail";
  enum class TEnd { DeviceError, Cancel, Other };
  TQueueThenFail(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F,
                 TConnectionType AKind = TConnectionType::ETH_Def, TEnd AEnd = TEnd::DeviceError)
      : TDevProtOf(B, T, D, F), FEnd(AEnd) {
    TDriverTraits t;
    t.Connection = AKind;
    UseTraits(t);
  }

 protected:
  std::optional<TJson> TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                       const TFisReceipt&, bool) override {
    SendBytes({0x06});
    SendBytes({0x04});
    switch (FEnd) {
      case TEnd::DeviceError: throw EIntException::CreateArg(TIntErr::e403DevAnsw, {"5"});
      case TEnd::Cancel:
        CancelRequested = true;
        CheckCancel();
        break;
      case TEnd::Other: throw std::invalid_argument("'x' is not a valid integer value (RC)");
    }
    return TJson::object();
  }

 private:
  TEnd FEnd;
};

TEST_F(TransportFaultTest, QueuedBytesLeaveWhenTheTaskFails) {
  using TEnd = TQueueThenFail::TEnd;
  struct Case {
    TConnectionType Kind;
    TEnd End;
  };
  const Case cases[] = {
      {TConnectionType::ETH_Def, TEnd::DeviceError}, {TConnectionType::ETH_Def, TEnd::Cancel},
      {TConnectionType::ETH_Def, TEnd::Other},       {TConnectionType::USB_RS232, TEnd::DeviceError},
      {TConnectionType::USB_RS232, TEnd::Cancel},    {TConnectionType::USB_RS232, TEnd::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.Kind)) + "/" + std::to_string(static_cast<int>(c.End)));
    CancelRequested = false;
    Finish = {};
    auto rec = std::make_shared<TLineRecord>();
    TTransportFactoryScope scope([&](const TTransportParams&) {
      return std::make_unique<TFaultTransport>(TFault::None, rec, std::deque<std::uint8_t>{});
    });
    auto dev = Device(c.Kind == TConnectionType::USB_RS232 ? catalog::IntfCOM : catalog::IntfEthernet,
                      c.Kind == TConnectionType::USB_RS232 ? "/dev/ttyFAKE0" : "10.0.0.5");
    TQueueThenFail drv(*Box, Task(), *dev, Finish, c.Kind, c.End);
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    try {
      drv.TaskFIS_Start(t);
    } catch (const std::exception&) {
      // the other failures leave the driver; the executor answers them
    }
    EXPECT_FALSE(Finish.Info);
    ASSERT_EQ(rec->Writes.size(), 1u);  // still one write, before the close
    EXPECT_EQ(rec->Writes[0], (TBytes{0x06, 0x04}));
    EXPECT_EQ(rec->Opens, rec->Closes);
  }
  CancelRequested = false;
}

// A register that answers "wait" (a byte now and then) and never the end of
// the command: the driver reads under the shield, as every fiscal driver
// does for a command already sent.
class TWaitForeverDriver : public TDevProtOf<TWaitForeverDriver> {
 public:
  static constexpr const char* CClassName = "TWaitForeverDriver";
  TWaitForeverDriver(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F)
      : TDevProtOf(B, T, D, F) {}
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.Connection = TConnectionType::USB_RS232;
    return t;
  }

 protected:
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&,
                                         bool) override {
    SendBytes({0x02, 0x5A, 0x03});
    const TCancelShield finishTheCommand(*this, "ZREP");
    TBytes b;
    for (;;) {
      if (!ReceiveBytes(b, 1, 5000)) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {5000});
      if (b[0] == 0x06) return TJson::object();
    }
  }
};

TEST_F(TransportFaultTest, CancelledCommandThatNeverEndsIsGivenUpAsUnknown) {
  // Ctrl-C while the register keeps saying "wait": the command gets the
  // "shieldlimit" (1 s here), then the task ends as outcome unknown
  Box->Setup().SetInt("shieldlimit", 1);
  Box->Setup().SetInt("tasklimit", 5);
  auto rec = std::make_shared<TLineRecord>();
  TTransportFactoryScope scope([&](const TTransportParams&) {
    return std::make_unique<TFaultTransport>(TFault::Drip, rec, std::deque<std::uint8_t>{});
  });
  auto dev = Device(catalog::IntfCOM, "/dev/ttyFAKE0");
  TWaitForeverDriver drv(*Box, Task(), *dev, Finish);
  std::thread user([&] {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard g(rec->Lock);
        if (!rec->Writes.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CancelRequested = true;
  });
  TFisTavTask t;
  t.FisTaskType = fistask::ReportZ;
  const auto t0 = TClock::now();
  drv.TaskFIS_Start(t);
  user.join();
  EXPECT_GE(MsSince(t0), 1000) << "the command had its time to end";
  EXPECT_LT(MsSince(t0), 15000) << "only a hang is this slow";
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->IntErr(), TIntErr::e435ConnBroken) << Finish.ErrorText();
  ASSERT_NE(Finish.Error->InfoJson(), nullptr);
  EXPECT_EQ((*Finish.Error->InfoJson())["command"], "ZREP");
  EXPECT_FALSE(Finish.Info);
  EXPECT_EQ(rec->Opens, rec->Closes);
  CancelRequested = false;
}

TEST(SplitHostPort, HostsPortsAndBadAddresses) {
  struct Case {
    std::string In, Host;
    std::optional<std::uint16_t> Port;
  };
  const Case good[] = {
      {"10.0.0.5", "10.0.0.5", std::nullopt}, {"10.0.0.5:4000", "10.0.0.5", 4000},
      {"printer.local:1", "printer.local", 1}, {"[::1]:9100", "::1", 9100},
      {"[fe80::1]", "fe80::1", std::nullopt},  {"h:65535", "h", 65535},
  };
  for (const auto& c : good) {
    const THostPort r = SplitHostPort(c.In);
    EXPECT_EQ(r.Host, c.Host) << c.In;
    EXPECT_EQ(r.Port, c.Port) << c.In;
  }
  for (const char* bad : {"h:65536", "h:99999", "h:0", "h:abc", "h:", "h:-1", "[::1", "[::1]x", "h:123456"})
    EXPECT_THROW(SplitHostPort(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace tavrix
