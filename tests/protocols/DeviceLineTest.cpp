// The task's line on its own, without a driver: what each connection kind
// opens, where gathered bytes go, and that a close still sends what was
// queued. Byte lines run against a scripted device on a real TCP port and a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocols/base/DeviceLine.h"
#include "tasks/IntException.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;

// A task that never cancels and has all the time it wants; it keeps what the
// line logs.
class TQuietTask final : public TLineTask {
 public:
  void LineLog(const std::string& ALine) override { Lines.push_back(ALine); }
  void LineCheck() override {}
  bool LineMustStop() override { return false; }
  bool LineGivenUp() const override { return GivenUp; }
  int LineTimeOut(int AMs) override { return AMs; }
  bool LineWakesOnCancel() const override { return true; }
  bool Logged(const std::string& APrefix) const {
    for (const auto& l : Lines)
      if (l.rfind(APrefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> Lines;
  bool GivenUp = false;
};

// A scripted device on the line of one byte kind.
struct TBytePeer {
  virtual ~TBytePeer() = default;
  virtual TConnectionType Kind() const = 0;
  virtual TLineAddress Address() const = 0;
  sim::TScriptedDevice Device{sim::TScriptedDevice::Parse("50 49 4E 47 -> reply 50 4F 4E 47")};  // PING -> PONG
  sim::TRecorder Got;
};
struct TTcpPeer final : TBytePeer {
  sim::TTcpServer Server{Device, Got};
  TConnectionType Kind() const override { return TConnectionType::ETH_Def; }
  TLineAddress Address() const override {
    TLineAddress a;
    a.Details = "127.0.0.1:" + std::to_string(Server.Port());
    return a;
  }
};
struct TPtyPeer final : TBytePeer {
  sim::TPtyServer Server{Device, Got};
  TConnectionType Kind() const override { return TConnectionType::USB_RS232; }
  TLineAddress Address() const override {
    TLineAddress a;
    a.Details = Server.PeerPath();
    return a;
  }
};

using TPeerMaker = std::function<std::unique_ptr<TBytePeer>()>;
const std::vector<std::pair<const char*, TPeerMaker>>& BytePeers() {
  static const std::vector<std::pair<const char*, TPeerMaker>> peers = {
      {"tcp", [] { return std::make_unique<TTcpPeer>(); }},
      {"serial", [] { return std::make_unique<TPtyPeer>(); }},
  };
  return peers;
}

// Runs ABody on a line opened to each byte peer in turn.
void OnEveryByteLine(const std::function<void(TBytePeer&, TDeviceLine&)>& ABody) {
  for (const auto& [name, make] : BytePeers()) {
    SCOPED_TRACE(name);
    auto peer = make();
    TQuietTask task;
    TDeviceLine line(task);
    line.Open(peer->Kind(), peer->Address());
    ASSERT_TRUE(line.IsOpen());
    ABody(*peer, line);
  }
}

TEST(DeviceLine, ByteLinesGatherWritesAndReadTheAnswer) {
  OnEveryByteLine([](TBytePeer&, TDeviceLine& line) {
    // PING in two pieces goes out as one write when the answer is read
    line.Send(Hex("50 49"));
    line.Send(Hex("4E 47"));
    TBytes answer;
    ASSERT_TRUE(line.Receive(answer, 4, 3000));
    EXPECT_EQ(answer, Hex("50 4F 4E 47"));
    EXPECT_EQ(line.LastSent(), Hex("50 49 4E 47"));
    // nothing more comes: a read that times out is false, not an error
    EXPECT_FALSE(line.Receive(answer, 1, 30));
    line.Close();
    EXPECT_FALSE(line.IsOpen());
  });
}

TEST(DeviceLine, CloseSendsWhatWasQueued) {
  // A driver that fails right after queueing an acknowledgement still meant
  // it for the device.
  OnEveryByteLine([](TBytePeer& peer, TDeviceLine& line) {
    line.Send(Hex("06"));
    line.Close();
    EXPECT_TRUE(peer.Got.WaitFor([](const TBytes& B) { return B == Hex("06"); }, 3000));
  });
}

TEST(DeviceLine, AGivenUpLineSendsNothingMore) {
  TTcpPeer peer;
  TQuietTask task;
  TDeviceLine line(task);
  line.Open(peer.Kind(), peer.Address());
  line.Send(Hex("50 49 4E 47"));
  task.GivenUp = true;
  line.Close();
  EXPECT_TRUE(task.Logged("Not sent on a line given up: 4 bytes"));
  EXPECT_TRUE(peer.Server.WaitForClosed(1, 3000));
  EXPECT_TRUE(peer.Got.All().empty());
}

TEST(DeviceLine, KindsThatCarryNoBytesOpenNothing) {
  for (const TConnectionType kind : {TConnectionType::USB_Def, TConnectionType::ETH_HTTP, TConnectionType::INT_Sync,
                                     TConnectionType::INT_Async, TConnectionType::ETH_External}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TQuietTask task;
    TDeviceLine line(task);
    TLineAddress address;
    address.Details = "/dev/this-port-does-not-exist";
    line.Open(kind, address);
    EXPECT_FALSE(line.IsOpen());
    line.Send(Hex("01 02"));  // dropped, never an error
    TBytes got;
    EXPECT_FALSE(line.Receive(got, 1, 10));
    EXPECT_NO_THROW(line.Close());
  }
}

TEST(DeviceLine, OpeningFailuresSayWhatIsWrong) {
  struct Case {
    const char* Name;
    TConnectionType Kind;
    const char* Details;
    std::optional<TIntErr> Code;  // none: the system's own error, mapped by the driver base
  };
  const Case cases[] = {
      {"port out of range", TConnectionType::ETH_Def, "127.0.0.1:99999", TIntErr::e324IncorrectValue},
      {"nothing listens", TConnectionType::ETH_Def, "127.0.0.1:1", std::nullopt},
      {"no such serial port", TConnectionType::USB_RS232, "/dev/this-port-does-not-exist", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuietTask task;
    TDeviceLine line(task);
    TLineAddress address;
    address.Details = c.Details;
    try {
      line.Open(c.Kind, address);
      ADD_FAILURE() << "opened";
    } catch (const EIntException& e) {
      ASSERT_TRUE(c.Code.has_value()) << e.what();
      EXPECT_EQ(e.IntErr(), *c.Code);
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.Code.has_value()) << e.what();
    }
    EXPECT_FALSE(line.IsOpen());
  }
}

}  // namespace
}  // namespace tavrix
