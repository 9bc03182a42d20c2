// CAS scales on a serial line. The catalog model chooses the scale model:
// SW-2 and SW-5/SW-10 stream their readings, VP-LN answers DC1 with a type-6
// frame, PR-2 (and VTA-60 read as a CAS scale) first answers ENQ with ACK.
#pragma once

#include "protocols/scales/ScaleProt.h"

namespace tavrix {

class TProtCAS : public TDevProtOf<TProtCAS, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TProtCAS";
  // the line keeps 9600 8N1
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return SerialTraits(TScaleModel::DEFAULT, false); }

  // e320ProtNotReg (the device name) for a catalog model CAS does not make.
  TProtCAS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

  TScaleModel ScaleModel() const { return FScaleModel; }
  // The scale model of a catalog model id; DEFAULT when CAS does not make it.
  static TScaleModel ModelOf(const std::string& ADevID);

 protected:
  TWeight TaskWEIGHT_Measuring() override;

 private:
  // The PR-2 way: ENQ, wait for ACK, DC1, read the frame; again until the
  // scale reports a stable weight or 4000 ms have passed.
  TWeight MeasurePR2();

  TScaleModel FScaleModel = TScaleModel::DEFAULT;

  static constexpr int CHandshakeReadMs = 100;
};

}  // namespace tavrix
