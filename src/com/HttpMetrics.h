// What the local HTTP API reports about the tasks it has seen: counters and
// a duration histogram in the Prometheus text format, and the last tasks for
// the status page. Fed with every packet the shared queue runs (bus clients'
// and browsers' alike). Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace tavrix {

class THttpMetrics {
 public:
  // One packet that ran: its text, its answer packet, the seconds it took,
  // and the wall-clock time it ended (seconds since the epoch).
  void Record(const std::string& APacket, const std::string& AAnswer, double ASeconds, double ANow);
  // A request the listener itself refused (401, 403, 413, 429...).
  void Refused(int AStatus);

  // The exposition text; AQueueLength is the queue's own figure.
  std::string Prometheus(int AQueueLength) const;
  // The last tasks, newest first, as a JSON array.
  std::string LastTasksJson() const;

  static constexpr size_t CLastTasks = 50;
  // More distinct device labels than this are counted under "other": a
  // caller's made-up device codes cannot grow the metrics without bound.
  static constexpr size_t CMaxDevices = 200;
  static constexpr double CBuckets[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

 private:
  struct TTask {
    double End;
    std::string Device, Kind;
    std::int64_t Tag;
    int Res;
    std::string ErrorTxt;
    double Seconds;
  };
  std::string DeviceLabel(const std::string& ADevice);

  mutable std::mutex FLock;
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> FTasks;  // device, kind, res
  std::map<std::string, std::uint64_t> FDeviceErrors;
  std::map<std::string, double> FLastSuccess;
  std::map<int, std::uint64_t> FRefused;
  std::uint64_t FBucketCounts[std::size(CBuckets)] = {};
  std::uint64_t FCount = 0;
  double FSum = 0;
  std::deque<TTask> FLast;
};

}  // namespace tavrix
