// The automation service end to end: a private session bus (a dbus-daemon of
// the test's own, in its throwaway folders) starts the real tavrix program
// when a client calls; the tasks reach the simulated printer and register.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/EscPosSim.h"
#include "tools/sim/MariaSim.h"

namespace tavrix {
namespace {

using namespace std::chrono_literals;

constexpr const char* CBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@ROOT@/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@ROOT@/data/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class AutomationTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    std::string conf = CBusConfig;
    for (size_t at; (at = conf.find("@ROOT@")) != std::string::npos;) conf.replace(at, 6, FRoot);
    std::ofstream(FRoot + "/bus.conf") << conf;
    BusAddress = "unix:path=" + FRoot + "/bus";
    // The bus hands its environment to the programs it starts.
    setenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.c_str(), 1);
    if (WithWindows) {  // tasks under the wait dialog, drawn off screen
      setenv("DISPLAY", ":tavrix-test", 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const std::string confArg = "--config-file=" + FRoot + "/bus.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), const_cast<char*>(confArg.c_str()),
                    nullptr};
    ASSERT_EQ(posix_spawnp(&Bus, "dbus-daemon", nullptr, nullptr, argv, environ), 0) << "dbus-daemon is missing";
    for (int i = 0; i < 500 && !std::filesystem::exists(FRoot + "/bus"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(FRoot + "/bus")) << "the bus did not start";
    ASSERT_EQ(Run({"-REGSERVER"}), 0);
  }

  void TearDown() override {
    {
      QDBusConnection probe = Client("teardown");
      for (const char* name : {"Lumetra.Tavrix", "Lumetra.TavControl"}) {
        const QDBusReply<uint> pid = probe.interface()->servicePid(name);
        if (pid.isValid() && pid.value() > 0) kill(static_cast<pid_t>(pid.value()), SIGKILL);
      }
      QDBusConnection::disconnectFromBus("teardown");
    }
    for (const auto& n : FClients) QDBusConnection::disconnectFromBus(n);
    if (Bus > 0) {
      kill(Bus, SIGTERM);
      waitpid(Bus, nullptr, 0);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    TavrixProcessTest::TearDown();
  }

  // A client connection of its own (its own unique name on the bus).
  QDBusConnection Client(const QString& AName) {
    if (AName != "teardown") FClients.push_back(AName);
    return QDBusConnection::connectToBus(QString::fromStdString(BusAddress), AName);
  }
  void Leave(const QString& AName) {
    QDBusConnection::disconnectFromBus(AName);
    FClients.erase(std::remove(FClients.begin(), FClients.end(), AName), FClients.end());
  }

  static QDBusMessage Method(const char* AMethod, const QVariantList& AArgs = {}) {
    const bool tavrix = std::string(AMethod) == "Execute";
    QDBusMessage m = QDBusMessage::createMethodCall(tavrix ? "Lumetra.Tavrix" : "Lumetra.TavControl",
                                                    tavrix ? "/Lumetra/Tavrix" : "/Lumetra/TavControl",
                                                    tavrix ? "Lumetra.ITavrix" : "Lumetra.ITavControl", AMethod);
    m.setArguments(AArgs);
    return m;
  }
  // The call's one result; a D-Bus error fails the test.
  static QVariant Call(QDBusConnection& AConn, const char* AMethod, const QVariantList& AArgs = {}) {
    const QDBusMessage reply = AConn.call(Method(AMethod, AArgs), QDBus::Block, 60000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << AMethod << ": " << reply.errorMessage().toStdString();
    return reply.arguments().value(0);
  }
  static bool CallB(QDBusConnection& AConn, const char* AMethod, const QVariantList& AArgs = {}) {
    return Call(AConn, AMethod, AArgs).toBool();
  }

  bool ServiceRuns() {
    QDBusConnection probe = Client("probe");
    const bool runs = probe.interface()->isServiceRegistered("Lumetra.TavControl").value();
    Leave("probe");
    return runs;
  }

  std::string SignedDoc(const std::string& ADevice) {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                               R"(","tag":5,"dt":"","sign":"","type":2,"doc":{"count":1,"coms":[{"t":1,"txt":"Hello","a":1}]}})");
  }
  std::string SignedXReport(const std::string& ADevice) {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                               R"(","tag":6,"dt":"","sign":"","type":1,"fiscal":{"casher":"Ann","cpwd":"1","task":10}})");
  }

  void AddMaria(const std::string& ACode, const std::string& APort) {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, ACode, APort);
  }

  bool WithWindows = false;
  std::string BusAddress;
  pid_t Bus = -1;
  std::vector<QString> FClients;
};

TEST_F(AutomationTest, RegistrationWritesAndRemovesTheActivationFiles) {
  const std::string dir = FRoot + "/data/dbus-1/services/";
  const std::string program = std::filesystem::canonical(TAVRIX_BIN).string();
  for (const char* name : {"Lumetra.Tavrix", "Lumetra.TavControl"}) {
    std::ifstream f(dir + name + ".service");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), std::string("[D-BUS Service]\nName=") + name + "\nExec=" + program + " -AUTOMATION\n");
  }
  EXPECT_EQ(Run({"/unregserverperuser"}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "Lumetra.Tavrix.service"));
  EXPECT_FALSE(std::filesystem::exists(dir + "Lumetra.TavControl.service"));
  EXPECT_EQ(Run({"-UnRegServer"}), 0) << "nothing to remove is no error";
  EXPECT_EQ(Run({"-RegServerPerUser"}), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "Lumetra.Tavrix.service"));
}

TEST_F(AutomationTest, ExecuteStartsTheServiceAndAnswersWithThePacket) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CXPrinter, catalog::IntfEthernet, "P1",
                            "127.0.0.1:" + std::to_string(srv.Port()),
                            [](TADevInfo& d) {
                              d.SetCPageFromPB({{"59:PC866(Russian)", "59:PC866(Russian)"}}, 0);
                              d.SetAFontNw(32);
                            });
  }
  ASSERT_FALSE(ServiceRuns());
  QDBusConnection c = Client("pos");
  EXPECT_EQ(Call(c, "Execute", {QString::fromStdString(SignedDoc("P1"))}).toString().toStdString(),
            R"({"ver":4,"device":"P1","tag":5,"sign":"","res":0})");
  ASSERT_TRUE(srv.WaitForClosed(1, 10000));
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(rec.All()), "[INIT][TABLE 59][MODE W1H1]Hello" + std::string(27, ' ') + "\n[CUT]\n");

  // a bad packet: the error answer comes back as the string, no D-Bus error
  const TAnswRec bad = TTavTasks::ParseAnswJSON(Call(c, "Execute", {QString("{\"ver\":4")}).toString().toStdString());
  EXPECT_EQ(bad.Res, 101);
  // nothing is signed for the caller: a Z report with a wrong sign is refused
  const TAnswRec unsigned_ = TTavTasks::ParseAnswJSON(
      Call(c, "Execute",
           {QString(R"({"ver":4,"source":"POS","device":"P1","tag":1,"dt":"1","sign":"x","type":1,"fiscal":{"casher":"","cpwd":"","task":11}})")})
          .toString()
          .toStdString());
  EXPECT_EQ(unsigned_.Res, 104);

  // a call with the wrong arguments is a D-Bus error; the service goes on
  const QDBusMessage wrong = c.call(Method("Execute", {42}), QDBus::Block, 10000);
  EXPECT_EQ(wrong.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(wrong.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(wrong.errorMessage().toStdString(), "Execute takes (s), not (i)");
  EXPECT_TRUE(CallB(c, "Start", {3}));
}

TEST_F(AutomationTest, ReceiptThroughTavControlReachesTheRegister) {
  sim::TMariaRegisterSim reg;
  sim::TRecorder rec;
  sim::TPtyServer pty(reg, rec);
  AddMaria("12", pty.PeerPath());
  QDBusConnection c = Client("pos");

  // a device code that does not exist
  ASSERT_TRUE(CallB(c, "Start", {7}));
  EXPECT_FALSE(CallB(c, "PrintXReport"));
  EXPECT_EQ(Call(c, "LastError").toInt(), 301);
  EXPECT_EQ(Call(c, "LastErrorText").toString().toStdString(), "Can't find device 7");

  ASSERT_TRUE(CallB(c, "Start", {12}));
  // a receipt nobody paid is refused before anything reaches the register
  ASSERT_TRUE(CallB(c, "BeginFiscalReceipt", {0, QString("Ann")}));
  ASSERT_TRUE(CallB(c, "PrintText", {QString("Shop")}));
  ASSERT_TRUE(CallB(c, "PrintRecItem", {QString("Хліб"), 12.5, 2.0, 1, 2.5, 0.0}));
  ASSERT_TRUE(CallB(c, "PrintText", {QString("Thanks")}));
  const size_t unpaid = reg.Codes().size();
  EXPECT_FALSE(CallB(c, "EndFiscalReceipt"));
  EXPECT_EQ(Call(c, "LastError").toInt(), 324) << Call(c, "LastErrorText").toString().toStdString();
  std::vector<std::string> codes = reg.Codes();
  EXPECT_EQ(std::count(codes.begin() + static_cast<std::ptrdiff_t>(unpaid), codes.end(), "PREP"), 0);

  // the interface's cash (0) and card (1) go through the device's own pay
  // codes, as a packet's "c" and "b" rows do: this register takes both
  const size_t before = reg.Codes().size();
  ASSERT_TRUE(CallB(c, "BeginFiscalReceipt", {0, QString()}));
  ASSERT_TRUE(CallB(c, "PrintText", {QString("Shop")}));
  ASSERT_TRUE(CallB(c, "PrintRecItem", {QString("Хліб"), 12.5, 2.0, 1, 0.0, 0.0}));
  ASSERT_TRUE(CallB(c, "PrintRecTotal", {20.0, 0}));
  ASSERT_TRUE(CallB(c, "PrintRecTotal", {5.0, 1}));
  ASSERT_TRUE(CallB(c, "PrintText", {QString("Thanks")}));
  EXPECT_TRUE(CallB(c, "EndFiscalReceipt")) << Call(c, "LastErrorText").toString().toStdString();
  EXPECT_EQ(Call(c, "LastError").toInt(), 0);
  codes = reg.Codes();
  ASSERT_GE(codes.size(), before + 5);  // after the register's own start-up commands
  EXPECT_EQ(std::vector<std::string>(codes.end() - 5, codes.end()),
            (std::vector<std::string>{"PREP", "TEXT", "TEXT", "FICD", "COMP"}));
  const auto cmds = reg.Commands();
  EXPECT_EQ(cmds[cmds.size() - 4].Params, "001Shop");
  EXPECT_EQ(cmds[cmds.size() - 3].Params, "101Thanks");
  EXPECT_NE(cmds[cmds.size() - 2].Params.find("Хлiб"), std::string::npos) << cmds[cmds.size() - 2].Params;
  // 25.00 in all: 5.00 by card, 20.00 in cash
  EXPECT_EQ(cmds.back().Params, "0000002500" "0000000000" "0000000000" "0000000000" "0000000500" "0000002000");
  EXPECT_EQ(std::count(codes.begin() + static_cast<std::ptrdiff_t>(before), codes.end(), "CANC"), 0);
}

TEST_F(AutomationTest, EachClientHasItsOwnModes) {
  QDBusConnection a = Client("till-a");
  QDBusConnection b = Client("till-b");
  ASSERT_TRUE(CallB(a, "BeginFiscalReceipt", {0, QString()}));
  EXPECT_TRUE(CallB(b, "BeginNonFiscal")) << "another client's receipt is no obstacle";
  EXPECT_FALSE(CallB(a, "BeginNonFiscal"));
  EXPECT_EQ(Call(a, "LastErrorText").toString().toStdString(), "AnotherTaskStarted[SetMode]: NonFiscal/Fiscal");
  EXPECT_FALSE(CallB(b, "BeginFiscalReceipt", {0, QString()}));
  EXPECT_EQ(Call(b, "LastErrorText").toString().toStdString(), "AnotherTaskStarted[SetMode]: Fiscal/NonFiscal");

  // a client that comes back after leaving starts afresh
  Leave("till-a");
  QDBusConnection again = Client("till-a2");
  EXPECT_TRUE(CallB(again, "BeginFiscalReceipt", {0, QString()}));
}

// Without a display each task runs on a thread of its own; with one, under
// the wait dialog, whose own loop serves the bus meanwhile.
class AutomationModesTest : public AutomationTest, public ::testing::WithParamInterface<bool> {
 protected:
  AutomationModesTest() { WithWindows = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(HeadlessAndWindowed, AutomationModesTest, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "Windowed" : "Headless"; });

TEST_P(AutomationModesTest, TasksOfTwoClientsNeverOverlapAndTheServiceStaysResponsive) {
  sim::TMariaRegisterSim reg;
  sim::TRecorder rec;
  sim::TPtyServer pty(reg, rec);
  AddMaria("FP", pty.PeerPath());
  // The register holds the first X report until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  reg.OnCommand([&](const std::string& ACode, int ANth) {
    if (ACode != "ZREP" || ANth != 1) return;
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    cv.wait_for(lock, 2s, [&] { return release; });
  });

  QDBusConnection a = Client("till-a");
  QDBusConnection b = Client("till-b");
  ASSERT_TRUE(CallB(a, "Start", {1}));  // the service runs before the race begins
  QDBusPendingCall first = a.asyncCall(Method("Execute", {QString::fromStdString(SignedXReport("FP"))}), 60000);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return held; })) << "the first task never reached the register";
  }
  QDBusPendingCall second = b.asyncCall(Method("Execute", {QString::fromStdString(SignedXReport("FP"))}), 60000);
  // the bus connection is served while a task runs (the task is held at the
  // register until the test lets it go, so a service that waited for it
  // would leave the ping unanswered)
  const QDBusMessage ping = b.call(QDBusMessage::createMethodCall("Lumetra.Tavrix", "/Lumetra/Tavrix",
                                                                   "org.freedesktop.DBus.Peer", "Ping"),
                                   QDBus::Block, 5000);
  EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second.isFinished()) << "the second task waits its turn";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  first.waitForFinished();
  second.waitForFinished();
  for (QDBusPendingCall* call : {&first, &second}) {
    ASSERT_FALSE(call->isError()) << call->error().message().toStdString();
    const TAnswRec answer = TTavTasks::ParseAnswJSON(call->reply().arguments().value(0).toString().toStdString());
    EXPECT_EQ(answer.Res, 0) << answer.ErrorTxt;
  }
  // one whole task after the other on the register
  const std::vector<std::string> task = {"CSIN", "SYNC", "CONf", "UPAS", "ZREP"};
  std::vector<std::string> both = task;
  both.insert(both.end(), task.begin(), task.end());
  EXPECT_EQ(reg.Codes(), both);
}

TEST_F(AutomationTest, ServiceEndsAfterItsClientsLeaveAndReleasesTheLock) {
  sim::TMariaRegisterSim reg;
  sim::TRecorder rec;
  sim::TPtyServer pty(reg, rec);
  AddMaria("FP", pty.PeerPath());
  {
    QDBusConnection c = Client("pos");
    EXPECT_EQ(TTavTasks::ParseAnswJSON(Call(c, "Execute", {QString::fromStdString(SignedXReport("FP"))}).toString().toStdString()).Res, 0);
    // while the service holds the lock, a command-line task is refused
    EXPECT_EQ(Task(SignedXReport("FP")).Answer.Res, 105);
  }
  Leave("pos");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ServiceRuns() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ServiceRuns()) << "the service outlived its last client";
  const TOutcome o = Task(SignedXReport("FP"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  // The bus library of the test's clients wants an application object.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
