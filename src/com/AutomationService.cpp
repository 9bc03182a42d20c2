/*
 * Serves the two bus interfaces of the automation service. Each object path's TBusObject hands
 * method calls to TService::Dispatch, which checks interface, method, signature, stop state and
 * the caller's user, then queues a job. Packets from other front ends join the same queue through
 * Post. Pump runs jobs one at a time in arrival order; device work goes to a worker thread unless
 * tasks must stay on the loop thread, and every reply is sent from the loop thread. Each client
 * connection keeps its own TavControl object until the bus reports it gone, and timers and the
 * stop signal end the service.
 */
#include "com/AutomationService.h"


#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "com/AutomationRegistration.h"
#include "platform/Cancel.h"
#include "platform/Process.h"
#include "platform/Wait.h"

namespace tavrix {

namespace {

// What one client connection owns: its TavControl object.
struct TClientState {
  // Kept per sender name in FClients, so one client's successive calls (BeginNonFiscal, then
  // PrintNonFiscalText) reach the same object.
  std::unique_ptr<TCOMTavControl> Control;
};

struct TArg {
  const char* Name;
  char Type;  // D-Bus type: 's', 'i', 'd', 'b'
};

// The method's outcome, or the message of a failure that is not a task's
// (those are inside the result).
struct TCallResult {
  QVariant Value;
  // A null Error marks success: Send tests isNull, not emptiness.
  QString Error;
};

using TCall = std::function<QVariant(TClientState&, TCOMTavrix&, const QVariantList&)>;

struct TMethod {
  const char* Name;
  std::vector<TArg> In;
  char Out;
  const char* OutName;
  // Methods marked false always run on the loop thread inside Pump, even when a worker thread is
  // allowed.
  bool RunsTask;  // talks to a device: runs off the loop thread when it may
  TCall Call;
};

std::string S(const QVariant& V) { return V.toString().toStdString(); }
QVariant Q(const std::string& AText) { return QString::fromStdString(AText); }

// Lumetra.ITavrix, one method.
const std::vector<TMethod>& TavrixMethods() {
  // Built once and kept for the process, because each TBusObject holds a reference to its table.
  static const std::vector<TMethod> t = {
      {"Execute", {{"JsonRequest", 's'}}, 's', "value", true,
       [](TClientState&, TCOMTavrix& T, const QVariantList& A) { return Q(T.Execute(S(A[0]))); }},
  };
  return t;
}

// Lumetra.ITavControl, in the order integrators know them.
const std::vector<TMethod>& TavControlMethods() {
  using C = TClientState;
  using T = TCOMTavrix;
  using L = QVariantList;
  // The lambdas index the argument list by position without checking its length; that holds only
  // because Dispatch has already matched the message signature to the In list.
  static const std::vector<TMethod> t = {
      {"BeginNonFiscal", {}, 'b', "value", false, [](C& c, T&, const L&) { return QVariant(c.Control->BeginNonFiscal()); }},
      {"PrintNonFiscalText", {{"AText", 's'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->PrintNonFiscalText(S(a[0]))); }},
      {"EndNonFiscal", {}, 'b', "value", true, [](C& c, T&, const L&) { return QVariant(c.Control->EndNonFiscal()); }},
      {"LastError", {}, 'i', "res", false, [](C& c, T&, const L&) { return QVariant(c.Control->LastError()); }},
      {"LastErrorText", {}, 's', "res", false, [](C& c, T&, const L&) { return Q(c.Control->LastErrorText()); }},
      {"LastErrorEx", {}, 'i', "res", false, [](C& c, T&, const L&) { return QVariant(c.Control->LastErrorEx()); }},
      {"LastErrorExText", {}, 's', "res", false, [](C& c, T&, const L&) { return Q(c.Control->LastErrorExText()); }},
      {"Start", {{"AModel", 'i'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->Start(a[0].toInt())); }},
      {"Stop", {}, 'b', "res", false, [](C& c, T&, const L&) { return QVariant(c.Control->Stop()); }},
      {"OpenPort", {{"APortName", 's'}, {"APortBaud", 'i'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->OpenPort(S(a[0]), a[1].toInt())); }},
      {"OpenPortEx", {{"AIP", 's'}, {"APort", 'i'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->OpenPortEx(S(a[0]), a[1].toInt())); }},
      {"ClosePort", {}, 'b', "res", false, [](C& c, T&, const L&) { return QVariant(c.Control->ClosePort()); }},
      {"PrintXReport", {}, 'b', "res", true, [](C& c, T&, const L&) { return QVariant(c.Control->PrintXReport()); }},
      {"PrintZReport", {}, 'b', "res", true, [](C& c, T&, const L&) { return QVariant(c.Control->PrintZReport()); }},
      {"PrintPeriodicReport", {{"AType", 'i'}, {"ABegin", 's'}, {"AEnd", 's'}}, 'b', "res", false,
       [](C& c, T&, const L& a) {
         return QVariant(c.Control->PrintPeriodicReport(a[0].toInt(), S(a[1]), S(a[2])));
       }},
      {"PrintDuplicateReceipt", {}, 'b', "res", false,
       [](C& c, T&, const L&) { return QVariant(c.Control->PrintDuplicateReceipt()); }},
      {"PrintRecCash", {{"ASum", 'd'}}, 'b', "res", true,
       [](C& c, T&, const L& a) { return QVariant(c.Control->PrintRecCash(a[0].toDouble())); }},
      {"PrintRecItem",
       {{"AName", 's'}, {"APrice", 'd'}, {"AQty", 'd'}, {"ATax", 'i'}, {"ASumDisc", 'd'}, {"APerDisc", 'd'}},
       'b', "res", false,
       [](C& c, T&, const L& a) {
         return QVariant(c.Control->PrintRecItem(S(a[0]), a[1].toDouble(), a[2].toDouble(), a[3].toInt(),
                                                 a[4].toDouble(), a[5].toDouble()));
       }},
      {"PrintText", {{"AText", 's'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->PrintText(S(a[0]))); }},
      {"PrintRecTotal", {{"ASum", 'd'}, {"AType", 'i'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->PrintRecTotal(a[0].toDouble(), a[1].toInt())); }},
      {"BeginFiscalReceipt", {{"AType", 'i'}, {"ACashierName", 's'}}, 'b', "res", false,
       [](C& c, T&, const L& a) { return QVariant(c.Control->BeginFiscalReceipt(a[0].toInt(), S(a[1]))); }},
      {"EndFiscalReceipt", {}, 'b', "res", true, [](C& c, T&, const L&) { return QVariant(c.Control->EndFiscalReceipt()); }},
  };
  return t;
}

// OpenPort's inputs, for example, give "si"; a method without inputs gives an empty signature.
QString InSignature(const TMethod& M) {
  QString s;
  for (const auto& a : M.In) s += QChar(a.Type);
  return s;
}

// One interface element of the introspection XML; Execute, for example, yields one in argument
// JsonRequest of type s and one out argument value of type s.
QString IntrospectInterface(const char* AIface, const std::vector<TMethod>& AMethods) {
  QString x = QStringLiteral("  <interface name=\"%1\">\n").arg(QLatin1String(AIface));
  for (const auto& m : AMethods) {
    x += QStringLiteral("    <method name=\"%1\">\n").arg(QLatin1String(m.Name));
    for (const auto& a : m.In)
      x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n").arg(QLatin1String(a.Name), QChar(a.Type));
    x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n").arg(QLatin1String(m.OutName), QChar(m.Out));
    x += QStringLiteral("    </method>\n");
  }
  return x + QStringLiteral("  </interface>\n");
}

class TService;

// One object path: it hands its interface's calls to the service.
class TBusObject : public QDBusVirtualObject {
 public:
  // Both objects are fields of the service they reference, so neither outlives it.
  TBusObject(TService& AService, const char* AIface, const std::vector<TMethod>& AMethods)
      : FService(AService), FIface(AIface), FMethods(AMethods) {}
  QString introspect(const QString&) const override { return IntrospectInterface(FIface, FMethods); }
  bool handleMessage(const QDBusMessage& AMsg, const QDBusConnection& AConn) override;

 private:
  TService& FService;
  const char* FIface;
  const std::vector<TMethod>& FMethods;
};

class TService : public QObject, public TTaskQueue {
 public:
  TService(const TAutomationOptions& AOptions, QDBusConnection AConn)
      : FOptions(AOptions),
        FConn(std::move(AConn)),
        FTavrix(*this, CBusIfaceTavrix, TavrixMethods()),
        FTavControl(*this, CBusIfaceTavControl, TavControlMethods()) {
    FWatcher.setConnection(FConn);
    // Only departures are watched: a client leaving the bus triggers ClientGone.
    FWatcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // Handed to each TCOMTavrix and TCOMTavControl, so their packets come back through Run with no
    // progress sink.
    FRunner = [this](const std::string& APacket) { return Run(APacket, nullptr); };
    QObject::connect(&FWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this](const QString& AName) { ClientGone(AName); });
    // A bus that went away (the session ended) ends the service.
    QObject::connect(&FBusCheck, &QTimer::timeout, this, [this] {
      // The check acts only when the connection is lost while the names were owned; it runs every
      // 5000 ms.
      if (FConn.isConnected() || !FNamesOwned) return;
      if (FOptions.Persistent) {
        FNamesOwned = false;  // the other front ends go on alone
        return;
      }
      FStopping = true;
      // When a job is running, the exit comes later: the finished job's Pump refuses what is
      // queued and CheckIdle exits, because FStopping is set.
      if (!FBusy) QCoreApplication::exit(0);
    });
    FBusCheck.start(5000);
    FIdle.setSingleShot(true);
    QObject::connect(&FIdle, &QTimer::timeout, this, [this] {
      if (Idle()) QCoreApplication::exit(0);
    });
    if (platform::StopSignalFd() >= 0) {
      FStopNotifier = std::make_unique<QSocketNotifier>(platform::StopSignalFd(), QSocketNotifier::Read);
      QObject::connect(FStopNotifier.get(), &QSocketNotifier::activated, this, [this] { StopRequested(); });
    }
  }

  ~TService() override {
    // A std::thread still joinable at destruction would call std::terminate.
    if (FWorker.joinable()) FWorker.join();
  }

  bool Start(std::string& AError) {
    if (!StartOnBus(AError)) return false;
    if (FOptions.Started && !FOptions.Started(*this, AError)) {
      // A failing Started hook drops the names and objects that were just registered.
      Release();
      return false;
    }
    return true;
  }

  // A packet of another front end; from any thread.
  void Post(TQueuedPacket APacket) override {
    // Counted at once on the caller's thread, before the job reaches the queue; Send decrements
    // it.
    ++FLength;
    // Shared, so the queued job and any worker-thread copy of it refer to one packet and one Done
    // callback.
    auto hosted = std::make_shared<TQueuedPacket>(std::move(APacket));
    QMetaObject::invokeMethod(
        this,
        [this, hosted] {
          FIdle.stop();
          // An empty message and a null method mark a handed-over packet; RunsTask is always true
          // for it.
          FQueue.push_back({QDBusMessage(), nullptr, nullptr, hosted});
          Pump();
        },
        Qt::QueuedConnection);
  }

  int Length() const override { return FLength; }

  bool StartOnBus(std::string& AError) {
    // Persistent without a session bus: no names or objects are registered, but packets handed
    // over by Post are still served.
    if (!FConn.isConnected() && FOptions.Persistent) return true;  // no session bus: served without names
    if (!FConn.isConnected()) {
      AError = "the session bus cannot be reached: " + FConn.lastError().message().toStdString();
      return false;
    }
    if (!FConn.registerVirtualObject(CBusPathTavrix, &FTavrix) ||
        !FConn.registerVirtualObject(CBusPathTavControl, &FTavControl)) {
      AError = "the objects cannot be registered on the bus";
      return false;
    }
    for (const char* name : {CBusNameTavrix, CBusNameTavControl}) {
      if (!FConn.registerService(name)) {
        // If the second name is taken, Release also drops the first name and both objects.
        AError = std::string("the bus name ") + name + " is taken (another automation service runs): " +
                 FConn.lastError().message().toStdString();
        Release();
        return false;
      }
    }
    FNamesOwned = true;
    // Ends the service if no call arrives within NoClientMs; a persistent service never starts
    // this timer.
    if (!FOptions.Persistent) FIdle.start(FOptions.NoClientMs);
    return true;
  }

  void Release() {
    FNamesOwned = false;
    for (const char* name : {CBusNameTavrix, CBusNameTavControl}) FConn.unregisterService(name);
    FConn.unregisterObject(CBusPathTavrix);
    FConn.unregisterObject(CBusPathTavControl);
  }

  // A call of one of our interfaces; false when it is none of ours (the
  // bus library then answers introspection and the standard interfaces).
  bool Dispatch(const QDBusMessage& AMsg, const char* AIface, const std::vector<TMethod>& AMethods) {
    // A call without an interface field is matched by member name alone.
    if (!AMsg.interface().isEmpty() && AMsg.interface() != QLatin1String(AIface)) return false;
    const TMethod* method = nullptr;
    for (const auto& m : AMethods)
      if (AMsg.member() == QLatin1String(m.Name)) method = &m;
    if (!method) {
      FConn.send(AMsg.createErrorReply(QDBusError::UnknownMethod,
                                       QStringLiteral("%1 has no method %2").arg(QLatin1String(AIface), AMsg.member())));
      return true;
    }
    // Exact comparison: OpenPort called with (ss) is refused as "OpenPort takes (si), not (ss)".
    if (AMsg.signature() != InSignature(*method)) {
      FConn.send(AMsg.createErrorReply(
          QDBusError::InvalidArgs, QStringLiteral("%1 takes (%2), not (%3)")
                                       .arg(QLatin1String(method->Name), InSignature(*method), AMsg.signature())));
      return true;
    }
    if (FStopping) {
      FConn.send(AMsg.createErrorReply(QDBusError::Failed, QStringLiteral("the automation service is stopping")));
      return true;
    }
    // Only this user's programs drive the devices (a bus may be shared by users).
    if (!FClients.count(AMsg.service()) && !FromThisUser(AMsg.service())) {
      FConn.send(AMsg.createErrorReply(QDBusError::AccessDenied,
                                       QStringLiteral("the automation service serves only the user who runs it")));
      return true;
    }
    FIdle.stop();
    // FLength counts jobs queued and running, from both the bus and Post.
    ++FLength;
    FQueue.push_back({AMsg, method, ClientOf(AMsg.service()), nullptr});
    Pump();
    return true;
  }

 private:
  struct TJob {
    QDBusMessage Msg;
    const TMethod* Method;  // null for a handed-over packet
    std::shared_ptr<TClientState> Client;
    std::shared_ptr<TQueuedPacket> Hosted;
    // Method is null only when Hosted is set, so the flag is read only for bus calls.
    bool RunsTask() const { return Hosted || Method->RunsTask; }
  };

  // Every packet of the queue runs here, timed for the metrics.
  std::string Run(const std::string& APacket, const TProgressSink* AProgress) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    // The progress path needs a sink that is set and a RunTaskWithProgress hook; calls through
    // FRunner pass no sink and use RunTask.
    if (AProgress && *AProgress && FOptions.RunTaskWithProgress)
      answer = RunPacket(APacket, [&](TStart& AStart) { FOptions.RunTaskWithProgress(AStart, *AProgress); });
    else
      answer = RunPacket(APacket, FOptions.RunTask);
    if (FOptions.TaskDone)
      FOptions.TaskDone(APacket, answer,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return answer;
  }

  bool FromThisUser(const QString& AName) {
    const QDBusReply<uint> uid = FConn.interface()->serviceUid(AName);
    // An invalid reply (a name the bus no longer knows, or a bus error) counts as another user and
    // leads to AccessDenied.
    return uid.isValid() && uid.value() == platform::UserId();
  }

  std::shared_ptr<TClientState> ClientOf(const QString& AName) {
    auto it = FClients.find(AName);
    if (it != FClients.end()) return it->second;
    auto state = std::make_shared<TClientState>();
    state->Control = std::make_unique<TCOMTavControl>(FRunner);
    FClients.emplace(AName, state);
    FWatcher.addWatchedService(AName);
    // A client that left before the watch began would never be seen leaving.
    if (!FConn.interface()->isServiceRegistered(AName).value()) ClientGone(AName);
    return state;
  }

  void ClientGone(const QString& AName) {
    FWatcher.removeWatchedService(AName);
    // Erasing does not cut short a queued or running call, whose job holds its own shared_ptr to
    // the state.
    FClients.erase(AName);  // a queued call of it keeps its state until it has run
    CheckIdle();
  }

  TCallResult Call(const TJob& AJob) {
    if (AJob.Hosted) return {Q(Run(AJob.Hosted->Packet, &AJob.Hosted->Progress)), QString()};
    // A fresh TCOMTavrix for each call, so Execute keeps nothing between calls.
    TCOMTavrix tavrix(FRunner);
    try {
      return {AJob.Method->Call(*AJob.Client, tavrix, AJob.Msg.arguments()), QString()};
    } catch (const std::exception& e) {
      return {QVariant(), QString::fromStdString(e.what())};
    } catch (...) {
      return {QVariant(), QStringLiteral("unknown failure")};
    }
  }

  void Send(const TJob& AJob, const TCallResult& AResult) {
    --FLength;
    if (AJob.Hosted) {
      // A failure reaches the front end as an empty answer.
      if (AJob.Hosted->Done) AJob.Hosted->Done(AResult.Error.isNull() ? S(AResult.Value) : std::string());
      return;
    }
    if (AResult.Error.isNull()) FConn.send(AJob.Msg.createReply(AResult.Value));
    else FConn.send(AJob.Msg.createErrorReply(QDBusError::Failed, AResult.Error));
  }

  // Serves queued calls in order, one at a time.
  void Pump() {
    // Re-entry while a job runs (a modal loop or a worker in flight) only queues; the finishing
    // job calls Pump again.
    if (FBusy) return;
    while (!FQueue.empty()) {
      TJob job = std::move(FQueue.front());
      FQueue.pop_front();
      // Once stopping, each job still queued is answered with this error, a handed-over one with
      // an empty answer.
      if (FStopping) {
        Send(job, {QVariant(), QStringLiteral("the automation service is stopping")});
        continue;
      }
      FBusy = true;
      if (job.RunsTask() && !FOptions.TasksOnLoopThread) {
        // The previous worker has already posted its result, so the join only reclaims it;
        // assigning to a joinable std::thread would terminate.
        if (FWorker.joinable()) FWorker.join();
        // The job is copied into the thread; FBusy stays true until the queued lambda sends the
        // result on the loop thread and resumes Pump.
        FWorker = std::thread([this, job] {
          TCallResult result = Call(job);
          QMetaObject::invokeMethod(
              this,
              [this, job, result] {
                Send(job, result);
                FBusy = false;
                Pump();
              },
              Qt::QueuedConnection);
        });
        return;
      }
      // A task here runs under a modal window whose loop serves the bus:
      // calls that come meanwhile queue up behind this one.
      const TCallResult result = Call(job);
      FBusy = false;
      Send(job, result);
    }
    // Reached only when the queue is empty and nothing runs on a worker.
    CheckIdle();
  }

  // Idle needs nothing running or queued, and either no clients left or a stop under way.
  bool Idle() const { return !FBusy && FQueue.empty() && (FClients.empty() || FStopping); }

  void CheckIdle() {
    if (!Idle()) return;
    // A stop exits at once; otherwise a non-persistent service exits if the bus is gone, else
    // starts the idle timer, whose handler checks Idle again before exiting.
    if (FStopping) QCoreApplication::exit(0);
    else if (FOptions.Persistent) return;  // serves until a stop signal
    else if (!FConn.isConnected()) QCoreApplication::exit(0);
    else FIdle.start(FOptions.IdleMs);
  }

  // SIGINT, SIGTERM, SIGHUP: the running task is cancelled (the signal
  // raised the cancel request) and answered; queued calls are refused.
  void StopRequested() {
    char drain[16];
    // Reads everything pending on the signal descriptor before the notifier is switched off.
    while (platform::ReadFd(platform::StopSignalFd(), drain, sizeof drain) > 0) {
    }
    FStopNotifier->setEnabled(false);
    FStopping = true;
    // When a job is running, its completion calls Pump, which refuses the rest and exits.
    if (!FBusy) Pump();
  }

  TAutomationOptions FOptions;
  QDBusConnection FConn;
  TBusObject FTavrix;
  TBusObject FTavControl;
  QDBusServiceWatcher FWatcher;
  QTimer FIdle;
  QTimer FBusCheck;
  std::unique_ptr<QSocketNotifier> FStopNotifier;
  TPacketRunner FRunner;
  std::map<QString, std::shared_ptr<TClientState>> FClients;
  std::deque<TJob> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  bool FNamesOwned = false;
  // Atomic because Post may increment it from any thread while Length is read elsewhere.
  std::atomic<int> FLength{0};
  std::thread FWorker;
};

bool TBusObject::handleMessage(const QDBusMessage& AMsg, const QDBusConnection&) {
  // Replies and signals are left to the bus library.
  if (AMsg.type() != QDBusMessage::MethodCallMessage) return false;
  return FService.Dispatch(AMsg, FIface, FMethods);
}

// The bus that started us for a client, else the user's session bus.
QDBusConnection SessionBus() {
  const std::string starter = platform::EnvVar("DBUS_STARTER_ADDRESS");
  // Only a starter bus of the session type is used, on a connection named tavrix-starter.
  if (!starter.empty() && platform::EnvVar("DBUS_STARTER_BUS_TYPE") == "session")
    return QDBusConnection::connectToBus(QString::fromStdString(starter), QStringLiteral("tavrix-starter"));
  return QDBusConnection::sessionBus();
}

}  // namespace

int RunAutomationService(const TAutomationOptions& AOptions, std::string& AError) {
  int code = 1;
  {
    TService service(AOptions, SessionBus());
    if (!service.Start(AError)) return 1;
    // Blocks until one of the QCoreApplication::exit calls above.
    code = QCoreApplication::exec();
    // The Stopped hook runs while the names are still owned.
    if (AOptions.Stopped) AOptions.Stopped();
    // The names go first, so that a client's next call starts a new
    // service instead of reaching this one on its way out.
    service.Release();
  }
  return code;
}

}  // namespace tavrix
