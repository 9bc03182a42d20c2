/*
 * Holds the serial scale's frame assembler, converter and optional request, which UseModel or
 * UseFrames must set before weighing. Weighing runs one of two ways. With a request, it drains the
 * line, asks, and takes the first complete frame whatever its stability. Without one, it reads the
 * scale's stream until a frame reports a stable weight.
 */
#include "protocols/scales/ScaleProt.h"

namespace tavrix {

TDriverTraits TScaleProt::SerialTraits(TScaleModel AModel, bool AOwnLineSettings) {
  TDriverTraits t;
  t.Connection = TConnectionType::USB_RS232;
  // Without own settings, Serial keeps its default value.
  if (AOwnLineSettings) t.Serial = TScalesProtocols::GetComConfig(AModel);
  return t;
}

void TScaleProt::UseModel(TScaleModel AModel) {
  // Each of the three lookups throws e322 for a model with no table entry, such as DEFAULT.
  UseFrames(TScalesProtocols::GetCOMPacket(AModel), TScalesProtocols::GetConvertor(AModel),
            TScalesProtocols::GetATCommand(AModel));
}

void TScaleProt::UseFrames(std::unique_ptr<TCOMPacket> APacket, TWeightConvertor AConvertor, TBytes ARequest) {
  FWeightPacket = std::move(APacket);
  FWeightConvertor = std::move(AConvertor);
  FWeightATCommand = std::move(ARequest);
}

TWeight TScaleProt::TaskWEIGHT_Measuring() {
  if (!FWeightPacket || !FWeightConvertor) throw std::logic_error("the driver has no weight packet");
  TWeight result;
  if (!FWeightATCommand.empty()) {
    // Whatever the scale sent before the request is stale; a scale that
    // never falls silent would mix its stream into the answer.
    if (!ReceiveUntil(CWeightTimeOutMs, [](const std::uint8_t*, size_t ACount) { return ACount == 0; }))
      throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    SendBytes(FWeightATCommand);
    Pause(FWeightATPause);
    int attempts = 1;
    const bool ok = ReceiveUntil(CWeightTimeOutMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (FWeightPacket->Handle(ABuf, ACount)) {
        result = FWeightConvertor(FWeightPacket->GetData());
        return true;
      }
      // Bytes that do not finish a frame mean the answer is still arriving, so only a silent chunk
      // triggers a resend and a new attempt.
      if (ACount > 0) {
        Pause(FWeightATPause);
      } else {
        SendBytes(FWeightATCommand);
        Pause(FWeightATPause);
        ++attempts;
      }
      return false;
    });
    if (!ok) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    ProtLog("Attempts count: " + std::to_string(attempts));
    return result;
  }
  // The scale streams readings by itself: wait for a stable one.
  for (;;) {
    // Unstable frames are dropped, and each new round restarts the timeout and checks for
    // cancellation first.
    CheckCancel();
    const bool ok = ReceiveUntil(CWeightTimeOutMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (!FWeightPacket->Handle(ABuf, ACount)) return false;
      result = FWeightConvertor(FWeightPacket->GetData());
      return true;
    });
    if (!ok) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    if (result.Stable) return result;
  }
}

}  // namespace tavrix
