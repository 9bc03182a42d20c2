// What every serial fiscal driver does alike on its line: bytes that were
// not meant for the request at hand are never read as its answer. Foreign
// bytes before an answer are passed over up to the start of a frame (the
// readers, byte by byte; the drivers against their simulators), and bytes
// that arrive between the opening of the line and the first request are
// dropped and logged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ByteStream.h"
#include "DriverFixture.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "protocols/transport/Transport.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

using sim::Hex;

// ---------------------------------------------------------------- readers

TEST(AnswerResync, ReadersPassOverForeignBytesToTheStartOfAFrame) {
  struct Case {
    const char* Reader;
    const char* Stream;
    TAnswerError Result;
    const char* Data;  // what the answer carries (text, command or data), when read whole
    std::function<TAnswerError(const TBytes&, std::string&)> Read;
  };
  const auto maria = [](const TBytes& B, std::string& AData) {
    test::TByteStream s(B);
    TMariaUtils::TAnswer a;
    const auto e = TMariaUtils::ReadAnswer(a, s.Reader(), false, true);
    AData = a.Info;
    return e;
  };
  const auto excellio = [](const TBytes& B, std::string& AData) {
    test::TByteStream s(B);
    TExcellioUtils::TAnswer a;
    const auto e = TExcellioUtils::ReadAnswer(a, s.Reader());
    AData = TCOMUtils::BytesToStr(TBytes{a.Cmd});
    return e;
  };
  const auto ics = [](const TBytes& B, std::string& AData) {
    test::TByteStream s(B);
    TISCUtils::TAnswer a;
    const auto e = TISCUtils::ReadAnswer(a, s.Reader());
    AData = TCOMUtils::BytesToStr(a.Data);
    return e;
  };
  const auto unis = [](const TBytes& B, std::string& AData) {
    test::TByteStream s(B);
    TUnisFP::TAnswer a;
    const auto e = TUnisFP::ReadAnswer(a, s.Reader());
    AData = TCOMUtils::BytesToStr(a.Data);
    return e;
  };
  const Case cases[] = {
      // the tail of a killed task's answer (its end and CRC), then READY
      {"Maria", "57 41 FE 12 34 FD 52 45 41 44 59 06 FE", TAnswerError::None, "READY", maria},
      // foreign bytes and a frame that never ends: not silence
      {"Maria", "41 FD 52 45", TAnswerError::UnknownPacketSymbol, "", maria},
      {"Excellio", "33 3A 3F 03 01 2B 21 38 04 A2 80 80 80 80 80 05 30 33 3A 3F 03", TAnswerError::None, "38", excellio},
      {"Excellio", "41 42 16", TAnswerError::None, "16", excellio},
      {"Excellio", "41 01 2B 21", TAnswerError::UnknownAnswerSymbol, "", excellio},
      // between ACK and the frame: stray bytes, and a DLE that starts nothing
      {"ICS", "06 41 42 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51", TAnswerError::None, "20  10", ics},
      {"ICS", "06 10 41 10 10 02 11 00 00 00 30 20 10 10 8F 10 03 E1 51", TAnswerError::None, "20  10", ics},
      {"ICS", "06 41 10 02 11 00", TAnswerError::UnknownPacketSymbol, "", ics},
      {"Unis", "41 42 43 06 03 00 47 53 80 D2 F2", TAnswerError::None, "80", unis},
      {"Unis", "41 06 03 00 47", TAnswerError::UnknownAnswerSymbol, "", unis},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(c.Read(Hex(c.Stream), got), c.Result) << c.Reader << ": " << c.Stream;
    if (c.Result == TAnswerError::None) {
      EXPECT_EQ(got, c.Data) << c.Reader << ": " << c.Stream;
    }
  }
}

// ---------------------------------------------------------------- drivers

// The real serial line of a driver, with bytes put on it from the device's
// side at a chosen moment: once the line is open (after the opening's own
// discard), or just before the Nth request goes out. The bytes are on the
// line, readable, before the driver goes on.
class TInjectingLine final : public TTransport {
 public:
  TInjectingLine(std::unique_ptr<TTransport> AInner, std::string APath, std::function<void()> APush,
                 int AAtWrite)
      : FInner(std::move(AInner)), FPath(std::move(APath)), FPush(std::move(APush)), FAtWrite(AAtWrite) {}

  void Open() override { FInner->Open(); }
  void Close() override { FInner->Close(); }
  void Write(const std::uint8_t* AData, size_t ACount) override {
    if (++FWrites == FAtWrite) Inject();
    FInner->Write(AData, ACount);
  }
  size_t Read(std::uint8_t* ABuffer, size_t AMax, int ATimeOutMs, bool AWakeOnCancel) override {
    return FInner->Read(ABuffer, AMax, ATimeOutMs, AWakeOnCancel);
  }
  size_t DiscardInput() override {
    const size_t n = FInner->DiscardInput();
    if (FAtWrite == 0 && ++FDiscards == 1) Inject();  // the discard at open has run
    return n;
  }
  bool SetDTR(bool AOn) override { return FInner->SetDTR(AOn); }

 private:
  void Inject() {
    const int before = Waiting();
    FPush();
    // a pseudo-terminal hands written bytes on a moment later
    for (int i = 0; i < 2000 && Waiting() <= before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What the line holds unread, seen through a second descriptor of it.
  int Waiting() const {
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int n = 0;
    if (fd >= 0) {
      ::ioctl(fd, FIONREAD, &n);
      ::close(fd);
    }
    return n;
  }

  std::unique_ptr<TTransport> FInner;
  std::string FPath;
  std::function<void()> FPush;
  int FAtWrite;
  int FWrites = 0, FDiscards = 0;
};

struct TDriverRow {
  const char* Driver;
  std::function<std::unique_ptr<sim::TStreamDevice>()> Make;
  test::TFiscalRunFn Run;
  const char* Casher;
  const char* CPwd;
  int SecondRequest;  // the write that carries the X report's second request
};

template <class TSim>
std::function<std::unique_ptr<sim::TStreamDevice>()> Sim() {
  return [] { return std::make_unique<TSim>(); };
}

const TDriverRow CDrivers[] = {
    // the register is woken with two bytes first
    {"Maria", Sim<sim::TMariaRegisterSim>(), test::RunFiscalWith<TProtMaria>(), "Ivan", "1", 3},
    {"Excellio", Sim<sim::TExcellioPrinterSim>(), test::RunFiscalWith<TProtExcellio>(), "Ivan", "7777", 2},
    {"ICS", Sim<sim::TICSPrinterSim>(), test::RunFiscalWith<TProtICS>(), "Ivan", "51966", 2},
    {"Unis", Sim<sim::TUnisPrinterSim>(), test::RunFiscalWith<TProtUnisFP>(), "1", "1234", 2},
};

class LineStartTest : public test::DriverTest {
 protected:
  // An X report on a fresh device of ARow's kind; ABytes land on its line as
  // TInjectingLine says.
  void Run(const TDriverRow& ARow, const TBytes& ABytes, int AAtWrite) {
    auto device = ARow.Make();
    sim::TRecorder recorder;
    sim::TPtyServer pty(*device, recorder);
    const std::string path = pty.PeerPath();
    TTransportFactoryScope scope([&](const TTransportParams& P) -> std::unique_ptr<TTransport> {
      return std::make_unique<TInjectingLine>(CreateSystemTransport(P), path, [&] { pty.Push(ABytes); }, AAtWrite);
    });
    auto dev = Device(catalog::IntfCOM, path);
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    t.Casher = ARow.Casher;
    t.CPwd = ARow.CPwd;
    Finish = test::TRecordingFinish{};
    ARow.Run(*Box, Task(), *dev, Finish, t);
  }
  std::string Logged(const std::string& AInfo) {
    return test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = '" + AInfo + "'");
  }
};

TEST_F(LineStartTest, BytesBetweenOpenAndTheFirstRequestAreDiscarded) {
  // what a device may send on its own when a line opens: a status frame's
  // start, busy bytes, noise
  const TBytes stale = Hex("06 10 02 16 16 FD 01 41 42 1B");
  for (const auto& row : CDrivers) {
    SCOPED_TRACE(row.Driver);
    const std::string before = Logged("Stale bytes discarded before the first request: 10");
    Run(row, stale, 0);
    EXPECT_EQ(Finish.ErrorText(), "<no error>");
    EXPECT_EQ(std::stoi(Logged("Stale bytes discarded before the first request: 10")), std::stoi(before) + 1);
  }
}

TEST_F(LineStartTest, ForeignBytesBeforeAnAnswerArePassedOver) {
  // bytes no answer starts with, ahead of the device's answer to the second
  // request
  const TBytes foreign = Hex("41 42 43 00 7F");
  for (const auto& row : CDrivers) {
    SCOPED_TRACE(row.Driver);
    Run(row, foreign, row.SecondRequest);
    EXPECT_EQ(Finish.ErrorText(), "<no error>");
  }
}

}  // namespace
}  // namespace tavrix
