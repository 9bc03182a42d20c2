// Storage hot paths: writing log events, cleaning the log, reading it for the
// viewer, creating a database. Each benchmark works in a throwaway folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/Box.h"
#include "storage/Journal.h"

using namespace tavrix;

namespace {

struct TTempData {
  TTempData() {
    char tmpl[] = "/tmp/tavrix-bench-XXXXXX";
    Root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", Root.c_str(), 1);
    setenv("XDG_CACHE_HOME", Root.c_str(), 1);
  }
  ~TTempData() { std::filesystem::remove_all(Root); }
  std::string Root;
};

// Log rows stamped one every AStepMs milliseconds back from now, written
// oldest first as a running hub writes them.
void FillLog(TDBS& db, int ARows, long long AStepMs) {
  db.StartTransaction();
  const auto now = std::chrono::system_clock::now();
  for (int i = ARows - 1; i >= 0; --i) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::milliseconds(AStepMs * i));
    std::tm tm{};
    localtime_r(&t, &tm);
    char dt[80];
    std::snprintf(dt, sizeof dt, "%04d%02d%02d%02d%02d%02d000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    db.ExecSQL(TDBS::SQL_Insert("log", {TDBS::FV("rid", "r" + std::to_string(i)), TDBS::FV("status", "1"),
                                        TDBS::FV("dt", dt), TDBS::FV("tag", "ExecTask"),
                                        TDBS::FV("level", std::to_string(1 + i % 4), false), TDBS::FV("source", "POS"),
                                        TDBS::FV("adev_id", "-"),
                                        TDBS::FV("info", "Return result: {'ver':4,'device':'FP1','res':0}")}),
               {}, false);
  }
  db.CommitTransaction();
}

void BM_LogEvents(benchmark::State& state, bool AWal) {
  TTempData tmp;
  TBox box(true);
  if (!AWal) box.DBS().ExecSQL({"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"}, false);
  int i = 0;
  for (auto _ : state) box.Log().A("POS", 4, "-", "MARIA-304X", "[>>>] 02  41  42  03 " + std::to_string(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LogEvents, wal_normal, true)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_LogEvents, default_journal, false)->Unit(benchmark::kMicrosecond)->MinTime(2);

// What the task journal adds to one task: its row written received, started
// and answered, three commits, and the identity's look-up before them.
void BM_JournalTask(benchmark::State& state) {
  TTempData tmp;
  TBox box(true);
  TJournal journal(box.DBS());
  const std::string answer = R"({"ver":4,"device":"FP1","tag":7,"sign":"","res":0,"info":{"docno":"123"}})";
  int i = 0;
  for (auto _ : state) {
    const std::string ident = "s:FP1\x1F20261213120000" + std::to_string(i++) + "\x1Fabcdef0123456789";
    journal.Begin(ident, "FP1", "FIS_Receipt", 42);
    journal.Started(ident);
    journal.Answered(ident, 0, answer, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalTask)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_CleanUp500k(benchmark::State& state) {
  TTempData tmp;
  TBox box(true);
  for (auto _ : state) {
    state.PauseTiming();
    box.DBS().ExecSQL({"DELETE FROM log"}, true);
    FillLog(box.DBS(), 500000, 5184);  // 500,000 rows over 30 days
    TDateTime cut = TDateTime::Now();
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(24 * 7));
    std::tm tm{};
    localtime_r(&t, &tm);
    cut = TDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    state.ResumeTiming();
    box.DBS().ExecSQL({TDBS::GetSQL_DelLogEvents(cut)}, true);
  }
}
BENCHMARK(BM_CleanUp500k)->Unit(benchmark::kMillisecond)->Iterations(3);

// What one task's clean-up costs now: at most TLog::CCleanUpRows of the
// oldest rows. "backlog": 500,000 rows over 30 days with "logdays" 7, so
// every row of the window is deleted (the worst case); "steady": nothing is
// old enough, the window is read and nothing goes.
void BM_CleanUpPerTask500k(benchmark::State& state, bool ABacklog) {
  TTempData tmp;
  TBox box(true);
  FillLog(box.DBS(), 500000, ABacklog ? 5184 : 1000);  // 30 days, or under 6 days
  const std::optional<TDateTime> cut = TLog::CutOff(TDateTime::Now(), 7);
  for (auto _ : state) box.DBS().ExecCmds({TDBS::SQLP_DelOldestLogEvents(*cut, TLog::CCleanUpRows)}, true);
}
BENCHMARK_CAPTURE(BM_CleanUpPerTask500k, backlog, true)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_CleanUpPerTask500k, steady, false)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_LoadLogList100k(benchmark::State& state) {
  TTempData tmp;
  TBox box(true);
  FillLog(box.DBS(), 100000, 1000);
  for (auto _ : state) {
    TLogArr list = box.DBS().LoadLogList("", 4);
    benchmark::DoNotOptimize(list);
    if (list.size() != 100000) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_LoadLogList100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CreateDatabase(benchmark::State& state) {
  for (auto _ : state) {
    TTempData tmp;
    TBox box(true);
    benchmark::DoNotOptimize(box.DBS().Active());
  }
}
BENCHMARK(BM_CreateDatabase)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
