/*
 * Turns each finished task's packet and answer into counters kept under one mutex, and renders
 * them on demand as Prometheus text or as a JSON list of recent tasks. Record parses what it can
 * from both packets and folds the device into a bounded label set. It then updates the per-label
 * counts, the cumulative duration histogram, the error and last-success maps and the recent-task
 * deque. Prometheus and LastTasksJson only read that state.
 */
#include "com/HttpMetrics.h"

#include <cstdio>
#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "tasks/IntException.h"

namespace tavrix {

namespace {

// A label value: backslash, quote and line feed escaped.
std::string Label(const std::string& AText) {
  // Device names come from callers' packets, so a quote or line feed in one would otherwise break
  // the exposition line: a"b becomes a\"b.
  std::string out;
  for (char c : AText) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Number(double AValue) {
  char buf[64];
  // %.17g gives enough digits for any double to read back exactly: 5 prints as 5, 0.1 as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", AValue);
  return buf;
}

const char* KindName(int AType) {
  switch (AType) {
    case 1: return "fiscal";
    case 2: return "doc";
    case 3: return "pay";
    case 4: return "weight";
    default: return "unknown";
  }
}

}  // namespace

std::string THttpMetrics::DeviceLabel(const std::string& ADevice) {
  // A device already in the error or success maps keeps its label. Otherwise the distinct devices
  // in FTasks decide: a new code is kept while fewer than 200 are known, and becomes "other" after
  // that. "other" then counts as one of the known labels.
  if (FLastSuccess.count(ADevice) || FDeviceErrors.count(ADevice)) return ADevice;
  std::set<std::string> known;
  for (const auto& [key, n] : FTasks) known.insert(std::get<0>(key));
  return known.count(ADevice) || known.size() < CMaxDevices ? ADevice : "other";
}

void THttpMetrics::Record(const std::string& APacket, const std::string& AAnswer, double ASeconds, double ANow) {
  // Defaults for unreadable texts: empty device, kind "unknown", tag 0, res -1. An unparseable
  // answer therefore keeps res -1 and is counted as a device error below.
  TTask t{ANow, "", "unknown", 0, -1, "", ASeconds};
  try {
    const TJson p = TJson::parse(APacket);
    if (p.is_object()) {
      if (p.contains("device") && p["device"].is_string()) t.Device = p["device"].get<std::string>();
      if (p.contains("type") && p["type"].is_number_integer()) t.Kind = KindName(p["type"].get<int>());
      if (p.contains("tag") && p["tag"].is_number_integer()) t.Tag = p["tag"].get<std::int64_t>();
    }
  } catch (const std::exception&) {
  }
  try {
    const TJson a = TJson::parse(AAnswer);
    if (a.is_object() && a.contains("res") && a["res"].is_number_integer()) t.Res = a["res"].get<int>();
    if (a.is_object() && a.contains("errortxt") && a["errortxt"].is_string()) t.ErrorTxt = a["errortxt"].get<std::string>();
  } catch (const std::exception&) {
  }
  std::lock_guard g(FLock);
  t.Device = DeviceLabel(t.Device);
  // Each device, kind and answer-code combination is its own counter line in the output.
  ++FTasks[{t.Device, t.Kind, t.Res}];
  if (t.Res == 0) FLastSuccess[t.Device] = ANow;
  else ++FDeviceErrors[t.Device];
  // The buckets are cumulative: a 0.3 s task increments every bucket from 0.5 to 120, eight in
  // all. A task over 120 s reaches only the +Inf line, which is FCount.
  for (size_t i = 0; i < std::size(CBuckets); ++i)
    if (ASeconds <= CBuckets[i]) ++FBucketCounts[i];
  ++FCount;
  FSum += ASeconds;
  FLast.push_front(std::move(t));
  // Newest first; past CLastTasks the oldest entry is dropped.
  if (FLast.size() > CLastTasks) FLast.pop_back();
}

void THttpMetrics::Refused(int AStatus) {
  std::lock_guard g(FLock);
  ++FRefused[AStatus];
}

std::string THttpMetrics::Prometheus(int AQueueLength) const {
  // The lock is held for the whole render, so the buckets, sum and count all describe the same
  // moment.
  std::lock_guard g(FLock);
  std::string o;
  o += "# HELP tavrix_tasks_total Tasks run, by device, kind and answer code.\n# TYPE tavrix_tasks_total counter\n";
  for (const auto& [key, n] : FTasks)
    o += "tavrix_tasks_total{device=\"" + Label(std::get<0>(key)) + "\",kind=\"" + std::get<1>(key) +
         "\",res=\"" + std::to_string(std::get<2>(key)) + "\"} " + std::to_string(n) + "\n";
  o += "# HELP tavrix_task_duration_seconds Time from a task's start to its answer.\n"
       "# TYPE tavrix_task_duration_seconds histogram\n";
  for (size_t i = 0; i < std::size(CBuckets); ++i)
    o += "tavrix_task_duration_seconds_bucket{le=\"" + Number(CBuckets[i]) + "\"} " + std::to_string(FBucketCounts[i]) + "\n";
  o += "tavrix_task_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(FCount) + "\n";
  o += "tavrix_task_duration_seconds_sum " + Number(FSum) + "\n";
  o += "tavrix_task_duration_seconds_count " + std::to_string(FCount) + "\n";
  o += "# HELP tavrix_queue_length Tasks waiting or running.\n# TYPE tavrix_queue_length gauge\n";
  o += "tavrix_queue_length " + std::to_string(AQueueLength) + "\n";
  o += "# HELP tavrix_device_errors_total Tasks answered with an error, by device.\n"
       "# TYPE tavrix_device_errors_total counter\n";
  for (const auto& [device, n] : FDeviceErrors)
    o += "tavrix_device_errors_total{device=\"" + Label(device) + "\"} " + std::to_string(n) + "\n";
  o += "# HELP tavrix_last_success_timestamp_seconds When a device last answered a task with success.\n"
       "# TYPE tavrix_last_success_timestamp_seconds gauge\n";
  for (const auto& [device, t] : FLastSuccess)
    o += "tavrix_last_success_timestamp_seconds{device=\"" + Label(device) + "\"} " + Number(t) + "\n";
  o += "# HELP tavrix_http_refused_total Requests the local API refused, by status.\n"
       "# TYPE tavrix_http_refused_total counter\n";
  for (const auto& [status, n] : FRefused)
    o += "tavrix_http_refused_total{status=\"" + std::to_string(status) + "\"} " + std::to_string(n) + "\n";
  return o;
}

std::string THttpMetrics::LastTasksJson() const {
  std::lock_guard g(FLock);
  TJson a = TJson::array();
  for (const auto& t : FLast)
    a.push_back({{"end", t.End}, {"device", t.Device}, {"kind", t.Kind}, {"tag", t.Tag}, {"res", t.Res},
                 {"errortxt", t.ErrorTxt}, {"seconds", t.Seconds}});
  // The replace handler writes U+FFFD for invalid UTF-8 in a device or error text instead of
  // throwing.
  return a.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

}  // namespace tavrix
