/*
 * Simulates a cloud payment service over HTTP. Handle accepts only POST under a fixed prefix,
 * parses the JSON body and dispatches on the method name after the prefix. An upload stores the
 * amount, resets the poll count and hands out a reference. Status polls answer pending for
 * FPendingPolls calls, then the final code, with transaction data only on approval. A cancel
 * answers with its scripted code. Faults, the upload delay and the arrival hook come from setters
 * and are read under the lock.
 */
#include "tools/sim/PineLabsSim.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* CPrefix = "/API/CloudBasedIntegration/V1/";

// A null reference or data pointer leaves that key out of the reply. The HTTP status is whatever
// THttpResponse starts with.
THttpResponse Answer(int ACode, const std::string& AMessage, const std::int64_t* AReference, const json* AData) {
  json a = json::object();
  a["ResponseCode"] = ACode;
  a["ResponseMessage"] = AMessage;
  if (AReference) a["PlutusTransactionReferenceID"] = *AReference;
  if (AData) a["TransactionData"] = *AData;
  THttpResponse r;
  r.Body = a.dump();
  return r;
}

std::string MessageOf(int ACode) {
  // Codes without a fixed text read, for example, "CODE 1002".
  switch (ACode) {
    case 0: return "APPROVED";
    case 1001: return "TXN UPLOADED";
    case 1003: return "TXN DECLINED";
    default: return "CODE " + std::to_string(ACode);
  }
}

}  // namespace

TPineCloudSim::TPineCloudSim()
    : FServer(std::make_unique<THttpServer>([this](const THttpRequest& r) { return Handle(r); })) {}

TPineCloudSim::~TPineCloudSim() { FServer->Stop(); }

THttpResponse TPineCloudSim::Handle(const THttpRequest& ARequest) {
  const std::string target = ARequest.Target;
  if (ARequest.Method != "POST" || target.rfind(CPrefix, 0) != 0) {
    THttpResponse r;
    r.Status = 404;
    r.Body = "not found";
    return r;
  }
  const std::string method = target.substr(std::string(CPrefix).size());
  json body;
  try {
    body = json::parse(ARequest.Body);
  } catch (const std::exception&) {
    // A body that is not JSON gets code 1 and leaves state untouched.
    return Answer(1, "BAD REQUEST", nullptr, nullptr);
  }
  if (method == "UploadBilledTransaction") {
    // The hook and delay are copied under the lock and used after it is released, so the hook may
    // call setters and the delay does not hold up other requests.
    std::function<void()> onArrival;
    int delay = 0;
    {
      auto l = Lock();
      onArrival = FOnUpload;
      delay = FUploadDelayMs;
    }
    if (onArrival) onArrival();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  auto l = Lock();
  // A fault hits every request of its method, after any upload delay, and takes precedence over
  // the scripted codes.
  if (method == FFaultMethod && FFault != TFault::None) {
    THttpResponse r;
    r.Fault = FFault == TFault::Silence ? THttpResponse::TFault::Silence : THttpResponse::TFault::Drop;
    return r;
  }
  if (method == "UploadBilledTransaction") {
    FPolls = 0;
    FAmount = body.value("Amount", std::int64_t{0});
    // A taken upload uses the next reference, 7001 for the first. A refused one reports 0 and does
    // not advance the counter.
    const std::int64_t ref = FUploadCode == 0 ? FReference++ : 0;
    return Answer(FUploadCode, FUploadCode == 0 ? "TXN UPLOADED" : MessageOf(FUploadCode), &ref, nullptr);
  }
  if (method == "GetCloudBasedTxnStatus") {
    const std::int64_t ref = body.value("PlutusTransactionReferenceID", std::int64_t{0});
    // FPolls counts polls since the last upload. With FPendingPolls at 2, the first two polls give
    // 1001 and the third gives the final code.
    const int code = FPolls++ < FPendingPolls ? CPending : FFinalCode;
    if (code == CPending || code != 0 || FNoData) return Answer(code, MessageOf(code), &ref, nullptr);
    const json data = json::array({{{"Tag", "TID"}, {"Value", "29000123"}},
                                   {{"Tag", "PaymentMode"}, {"Value", "CARD"}},
                                   {{"Tag", "Card Number"}, {"Value", "************1111"}},
                                   {{"Tag", "FinalAmount"}, {"Value", std::to_string(FAmount)}}});
    return Answer(code, MessageOf(code), &ref, &data);
  }
  if (method == "CancelTransaction") {
    if (FCancelCode != 0) return Answer(FCancelCode, MessageOf(FCancelCode), nullptr, nullptr);
    // The amount is taken from the request, or 0 if it is absent.
    const json data = json::array({{{"Tag", "TID"}, {"Value", "29000123"}},
                                   {{"Tag", "Card Number"}, {"Value", "************1111"}},
                                   {{"Tag", "FinalAmount"}, {"Value", std::to_string(body.value("Amount", 0))}}});
    return Answer(0, "TXN CANCELLED", nullptr, &data);
  }
  return Answer(1, "UNKNOWN METHOD", nullptr, nullptr);
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

int RunPineLabs(const TSimArgs& A) {
  TPineCloudSim cloud;
  // The defaults are: upload taken, one pending poll, final approval, cancel approved.
  cloud.SetUploadCode(std::stoi(A.Get("--upload", "0")));
  cloud.SetPendingPolls(std::stoi(A.Get("--pending", "1")));
  cloud.SetFinalCode(std::stoi(A.Get("--final", "0")));
  cloud.SetCancelCode(std::stoi(A.Get("--cancel", "0")));
  Serve("http://127.0.0.1:" + std::to_string(cloud.Port()));
  for (const auto& r : cloud.Requests()) std::printf("<<< %s %s\n", r.Target.c_str(), r.Body.c_str());
  return 0;
}

}  // namespace

const TSimMode CPineLabsMode{"pinelabs",
    "[--upload CODE] [--pending N] [--final CODE] [--cancel CODE]  the Pine Labs cloud terminal service",
    RunPineLabs};

}  // namespace tavrix::sim
