// The serial scales that only choose their scale model; the base's weighing
// loop does the traffic. VAGAR reads the VP-LN, PromPrylad the VTA-60, the
// ICS XX-NT protocol any ICS scale, DIGI any DIGI scale.
#pragma once

#include "protocols/scales/ScaleProt.h"

namespace tavrix {

class TProtVAGAR : public TDevProtOf<TProtVAGAR, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TProtVAGAR";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return SerialTraits(TScaleModel::VAGAR_VP_LN, false); }
  // e320ProtNotReg (the device name) for any catalog model but VP-LN.
  TProtVAGAR(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
};

class TProtPromPrylad : public TDevProtOf<TProtPromPrylad, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TProtPromPrylad";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return SerialTraits(TScaleModel::PROM_PRYLAD_VTA60, true); }
  // e320ProtNotReg (the device name) for any catalog model but VTA-60.
  TProtPromPrylad(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                  TAsyncExecutorFinish& AExecutorFinish);
};

class TProtICSScales : public TDevProtOf<TProtICSScales, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TProtICSScales";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return SerialTraits(TScaleModel::ICS_NT, true); }
  TProtICSScales(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                 TAsyncExecutorFinish& AExecutorFinish);
};

class TProtDIGI : public TDevProtOf<TProtDIGI, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TProtDIGI";
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return SerialTraits(TScaleModel::DIGI_DS, true); }
  TProtDIGI(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
};

}  // namespace tavrix
