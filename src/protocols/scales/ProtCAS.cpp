/*
 * Registers the CAS serial protocol and maps a catalog model id to a scale model through a fixed
 * table. The constructor refuses any id the table lacks, before any frame reading is set up.
 * Weighing goes through the base's request or stream loop, except for the PR-2 model, VTA-60
 * included. That model runs its own ENQ/ACK/DC1 handshake, round by round on the line's clock,
 * until a frame reports a stable weight.
 */
#include "protocols/scales/ProtCAS.h"

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtCAS> CRegCAS{catalog::ProtCASRS232};

// The catalog models CAS reads, and how.
struct TCasModel {
  const char* DevID;
  TScaleModel Model;
};
const TCasModel CCasModels[] = {
    {catalog::ModelSW2, TScaleModel::CAS_SW_2},          // "SW-2"
    {catalog::ModelVPLN, TScaleModel::CAS_TYPE_6},       // "VP-LN"
    {catalog::ModelSW5, TScaleModel::CAS_SW_5_OR_10},    // "SW-5"
    {catalog::ModelPR2, TScaleModel::CAS_PR_2},          // "PR-2"
    {catalog::ModelSW10, TScaleModel::CAS_SW_5_OR_10},   // "SW-10"
    {catalog::ModelVTA60, TScaleModel::CAS_PR_2},        // "VTA-60"
};

}  // namespace

TScaleModel TProtCAS::ModelOf(const std::string& ADevID) {
  // The first match wins; VTA-60 maps to CAS_PR_2 here, so it weighs through the handshake rather
  // than the base loop.
  for (const TCasModel& m : CCasModels)
    if (ADevID == m.DevID) return m.Model;
  return TScaleModel::DEFAULT;
}

TProtCAS::TProtCAS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                   TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  FScaleModel = ModelOf(ADevInfo.DevID());
  if (FScaleModel == TScaleModel::DEFAULT)
    throw EIntException::CreateArg(TIntErr::e320ProtNotReg, {ADevInfo.DevName()});
  // UseModel runs only after the check, so a refused device never gets a packet assembler or
  // converter.
  UseModel(FScaleModel);
}

TWeight TProtCAS::TaskWEIGHT_Measuring() {
  if (FScaleModel == TScaleModel::CAS_PR_2) return MeasurePR2();
  return TScaleProt::TaskWEIGHT_Measuring();
}

TWeight TProtCAS::MeasurePR2() {
  // Time runs on the line's clock, as the line's own time-outs do.
  const auto start = LineNow();
  TWeight result;
  result.Stable = false;
  while (!result.Stable) {
    // The deadline is checked only here, so a round begun just before it still runs all its reads
    // to the end.
    if (LineNow() - start > std::chrono::milliseconds(CWeightTimeOutMs))
      throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    // whatever the scale sent before is stale
    ReceiveUntil(CHandshakeReadMs, [](const std::uint8_t*, size_t ACount) { return ACount == 0; });
    SendBytes({TScalesProtocols::CENQ});
    Pause(FWeightATPause);
    bool acknowledged = false;
    // Only a chunk of exactly one ACK byte counts. Any other bytes, even an ACK with more bytes
    // after it in the same chunk, end the weighing with e504.
    ReceiveUntil(CHandshakeReadMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (ACount == 0) return false;
      if (ACount == 1 && ABuf[0] == TScalesProtocols::CACK) {
        acknowledged = true;
        return true;
      }
      throw EIntException::CreateArg(TIntErr::e504IncorrectData, {TCOMUtils::BufferToStr(ABuf, ACount)});
    });
    if (!acknowledged) {
      ProtLog("AT answer \"$06\" not found, try again..");
      continue;
    }
    SendBytes({TScalesProtocols::CDC1});
    Pause(FWeightATPause);
    // a frame cut short stays in the assembler for the next round
    ReceiveUntil(CHandshakeReadMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (!FWeightPacket->Handle(ABuf, ACount)) return false;
      // A frame flagged U converts with Stable false, so the loop begins another round, draining
      // and asking again.
      result = FWeightConvertor(FWeightPacket->GetData());
      return true;
    });
  }
  return result;
}

}  // namespace tavrix
