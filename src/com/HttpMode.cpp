/*
 * Runs the automation service's task queue with the local HTTP listener attached to it.
 * THubBackend is what the listener calls into. It forwards packets to the queue once one is
 * attached, reads the device list and a cached health probe from the database, and passes the
 * metrics through. RunHttpService loads the listener's options and token and routes each finished
 * task into the metrics. It starts the listener from the queue's Started hook and detaches it in
 * Stopped and again after the queue returns.
 */
#include "com/HttpMode.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "com/HttpMetrics.h"
#include "com/HttpService.h"
#include "platform/Paths.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include <nlohmann/json.hpp>

#include "tasks/IntException.h"

namespace tavrix {

namespace {

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The replace handler keeps invalid UTF-8 from the database from making dump throw.
std::string Dump(const TJson& AJson) { return AJson.dump(-1, ' ', false, TJson::error_handler_t::replace); }

// The listener's view of the hub: the shared queue, the database, the metrics.
class THubBackend : public THttpBackend {
 public:
  THubBackend(THttpMetrics& AMetrics) : FMetrics(AMetrics), FStarted(std::chrono::steady_clock::now()) {}

  void SetQueue(TTaskQueue* AQueue) {
    std::lock_guard g(FQueueLock);
    FQueue = AQueue;
  }

  void Execute(TQueuedPacket APacket) override {
    std::lock_guard g(FQueueLock);
    // Posting under FQueueLock means SetQueue(nullptr) cannot return while a Post is under way.
    // With no queue, Done gets an empty answer, which the listener reports as the service
    // stopping.
    if (FQueue) FQueue->Post(std::move(APacket));
    else if (APacket.Done) APacket.Done(std::string());  // stopping
  }

  // Attached devices as the device list shows them: never a password, a
  // user name, a key or the interface's details (an address may hold a
  // token).
  std::string DevicesJson() override {
    std::lock_guard g(FDbLock);
    TJson list = TJson::array();
    const TDataSet ds = Box().DBS().GetDataSet(
        "SELECT a.code, r.isfis, r.isdoc, r.ispay, m.name AS manuf, r.name AS model, p.name AS prot, "
        "i.name AS intf FROM adev a LEFT JOIN manuf m ON m.rid = a.man_id LEFT JOIN rdev r ON r.rid = a.dev_id "
        "LEFT JOIN prot p ON p.rid = a.prot_id LEFT JOIN intf i ON i.rid = a.if_id WHERE a.rid <> '-' "
        "ORDER BY a.code");
    for (size_t i = 0; i < ds.RecordCount(); ++i) {
      // isfis wins over ispay, which wins over isdoc: a device flagged both fiscal and payment is
      // listed as fiscal.
      const char* kind = ds.AsBool(i, "isfis") ? "fiscal" : ds.AsBool(i, "ispay") ? "payment"
                         : ds.AsBool(i, "isdoc")                                   ? "printer"
                                                                                   : "other";
      list.push_back({{"code", ds.AsString(i, "code")}, {"kind", kind}, {"manufacturer", ds.AsString(i, "manuf")},
                      {"model", ds.AsString(i, "model")}, {"protocol", ds.AsString(i, "prot")},
                      {"interface", ds.AsString(i, "intf")}});
    }
    return Dump(list);
  }

  std::string HealthJson() override {
    std::string db;
    {
      // The database is probed at most once a second: a monitor that polls
      // health often must not queue on the database lock each time.
      std::lock_guard g(FDbLock);
      const auto now = std::chrono::steady_clock::now();
      // An empty FDbState means no probe has run yet, so the first call always probes.
      if (FDbState.empty() || now - FDbProbed >= std::chrono::seconds(1)) {
        try {
          Box().DBS().GetDataSet("SELECT count(*) FROM setup");
          FDbState = "ok";
        } catch (const std::exception& e) {
          FDbState = std::string("error: ") + e.what();
          FBox.reset();  // opened again next time
        }
        FDbProbed = now;
      }
      // The cached state is copied under the lock; the queue length is read afterwards under its
      // own lock.
      db = FDbState;
    }
    return Dump({{"version", TAVRIX_VERSION},
                 {"uptime", std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count()},
                 {"database", db},
                 {"queue", QueueLength()}});
  }

  std::string MetricsText() override { return FMetrics.Prometheus(QueueLength()); }
  std::string TasksJson() override { return FMetrics.LastTasksJson(); }
  void Refused(int AStatus) override { FMetrics.Refused(AStatus); }

 private:
  int QueueLength() {
    std::lock_guard g(FQueueLock);
    return FQueue ? FQueue->Length() : 0;
  }
  TBox& Box() {
    // Opened lazily on the first database use, and again after a failed probe reset it.
    if (!FBox) FBox = std::make_unique<TBox>(true);
    return *FBox;
  }

  THttpMetrics& FMetrics;
  std::chrono::steady_clock::time_point FStarted;
  std::mutex FQueueLock, FDbLock;
  TTaskQueue* FQueue = nullptr;
  std::unique_ptr<TBox> FBox;
  std::string FDbState;  // the last probe's answer, and when it was made
  std::chrono::steady_clock::time_point FDbProbed;
};

}  // namespace

int RunHttpService(TAutomationOptions AOptions, std::string& AError) {
  THttpApiOptions options;
  try {
    // This box lives only while the options are loaded; the backend opens its own.
    TBox box(true);
    options = LoadHttpOptions(box.DBS(), LoadOrCreateHttpToken(platform::DataDir(true)));
  } catch (const std::exception& e) {
    AError = e.what();
    return 1;
  }
  // Destroyed in reverse order: the service, whose destructor stops it, goes before the backend it
  // calls, and the backend before the metrics it refers to.
  THttpMetrics metrics;
  THubBackend backend(metrics);
  THttpService service(options, backend);
  AOptions.Persistent = true;
  AOptions.TaskDone = [&metrics](const std::string& APacket, const std::string& AAnswer, double ASeconds) {
    metrics.Record(APacket, AAnswer, ASeconds, WallNow());
  };
  AOptions.Started = [&](TTaskQueue& AQueue, std::string& AWhy) {
    try {
      service.Start();
    } catch (const std::exception& e) {
      AWhy = e.what();
      return false;
    }
    // The queue is attached only once the listener is running; a packet that arrives before that
    // gets Execute's empty answer.
    backend.SetQueue(&AQueue);
    for (const auto& url : service.Urls()) std::printf("tavrix: listening on %s\n", url.c_str());
    std::fflush(stdout);
    return true;
  };
  AOptions.Stopped = [&] {
    // Detaching first makes every packet posted from now on get an empty answer instead of
    // reaching a stopping queue; Stop then joins the listener's threads.
    backend.SetQueue(nullptr);
    service.Stop();
  };
  const int code = RunAutomationService(AOptions, AError);
  // Both calls do no harm after Stopped ran: SetQueue stores null again and Stop returns at once
  // when already stopped.
  backend.SetQueue(nullptr);
  service.Stop();
  return code;
}

}  // namespace tavrix
