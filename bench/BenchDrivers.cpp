// Two drivers that only the benchmark program carries: one that answers an
// X report at once, one that waits 5 s on a silent serial line.
#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"

namespace tavrix {
namespace {

// Answers at once. Its traits list only the X report, and its day-report handler builds a fiscal
// answer from the current time without touching the line. A run through it costs only the
// program's own work.
class TBenchFast : public TDevProtOf<TBenchFast> {
 public:
  static constexpr const char* CClassName = "TBenchFast";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.FisTasks = {fistask::ReportX};
    return t;
  }
  TBenchFast(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {}

 protected:
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&, bool) override {
    return TTavTasks::CreateJSON_Answ_Fisc(TDateTime::Now(), "FN", "1", "", "", true, nullptr);
  }
};

class TBenchSilent : public TDevProtOf<TBenchSilent> {
 public:
  static constexpr const char* CClassName = "TBenchSilent";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.FisTasks = {fistask::ReportX};
    return t;
  }
  TBenchSilent(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {}

 protected:
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&, bool) override {
    TBytes b;
    // The handler waits up to 5000 ms for one byte. A silent line lets the read fail, and the task
    // ends with error 411 carrying 5000. The empty answer below is reached only if a byte does
    // come.
    if (!ReceiveBytes(b, 1, 5000)) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {5000});
    return std::nullopt;
  }
};

// These are the names bench_prepare writes into the prot table and gives to FAST and SILENT as
// their protocol.
const TRegisterProt<TBenchFast> CRegFast{"BENCH-FAST"};
const TRegisterProt<TBenchSilent> CRegSilent{"BENCH-SILENT"};

}  // namespace
}  // namespace tavrix
