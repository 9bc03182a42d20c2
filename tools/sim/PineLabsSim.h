// The Pine Labs cloud service as the hub meets it: POST
// /API/CloudBasedIntegration/V1/<method> with a JSON body, answered with
// {"ResponseCode":..,"ResponseMessage":..,"PlutusTransactionReferenceID":..}.
// An uploaded bill is pending (1001) for a number of status polls, then ends
// with the scripted final code. Records every request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TPineCloudSim {
 public:
  enum class TFault { None, Silence, Drop };
  static constexpr int CPending = 1001;

  TPineCloudSim();
  ~TPineCloudSim();
  std::uint16_t Port() const { return FServer->Port(); }
  std::vector<THttpRequest> Requests() const { return FServer->Requests(); }

  // The upload's code (0: taken).
  void SetUploadCode(int A) { Lock(), FUploadCode = A; }
  // Status polls answered pending before the final code.
  void SetPendingPolls(int A) { Lock(), FPendingPolls = A; }
  void SetFinalCode(int A) { Lock(), FFinalCode = A; }
  void SetCancelCode(int A) { Lock(), FCancelCode = A; }
  // Status answers carry no "TransactionData".
  void SetNoTransactionData(bool A) { Lock(), FNoData = A; }
  // What happens to requests of this method.
  void SetFault(const std::string& AMethod, TFault A) { Lock(), FFaultMethod = AMethod, FFault = A; }
  // The upload is answered this long after it arrived (a slow cloud); AOnArrival
  // runs as it arrives.
  void SetUploadDelay(int AMs, std::function<void()> AOnArrival = {}) {
    Lock(), FUploadDelayMs = AMs, FOnUpload = std::move(AOnArrival);
  }
  // The reference id the next upload gets.
  std::int64_t NextReference() const { return Lock(), FReference; }

 private:
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  THttpResponse Handle(const THttpRequest& ARequest);

  mutable std::mutex FLock;
  int FUploadCode = 0;
  int FUploadDelayMs = 0;
  std::function<void()> FOnUpload;
  int FPendingPolls = 0;
  int FFinalCode = 0;
  int FCancelCode = 0;
  bool FNoData = false;
  std::string FFaultMethod;
  TFault FFault = TFault::None;
  std::int64_t FReference = 7001;
  int FPolls = 0;
  std::int64_t FAmount = 0;
  std::unique_ptr<THttpServer> FServer;
};

}  // namespace tavrix::sim
