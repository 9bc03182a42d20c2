// The base of the serial scales: the reading of a weight over the line. A
// scale either answers a request (the model's AT command) with one frame, or
// streams frames by itself; the model's packet assembler and converter turn
// a frame into a weight.
#pragma once

#include <functional>
#include <memory>

#include "protocols/base/DevProt.h"
#include "protocols/scales/ScalesProtocols.h"

namespace tavrix {

class TScaleProt : public TDevProt {
 public:
  TScaleProt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish)
      : TDevProt(ABox, AIncTask, ADevInfo, AExecutorFinish) {}

  // A serial scale of AModel: its line on the serial port, with the model's
  // own settings when AOwnLineSettings (else 9600 8N1).
  static TDriverTraits SerialTraits(TScaleModel AModel, bool AOwnLineSettings);

 protected:
  // Reads frames of AModel (its packet, converter and request).
  void UseModel(TScaleModel AModel);
  // A scale whose frames are not one of the models' (a test scale).
  void UseFrames(std::unique_ptr<TCOMPacket> APacket, TWeightConvertor AConvertor, TBytes ARequest = {});

  // The request, answered by one frame; or, without a request, the scale's
  // own stream until a stable reading. e411 when no frame comes in time.
  TWeight TaskWEIGHT_Measuring() override;

  std::unique_ptr<TCOMPacket> FWeightPacket;
  TWeightConvertor FWeightConvertor;
  TBytes FWeightATCommand;
  std::int32_t FWeightATPause = 100;
};

}  // namespace tavrix
