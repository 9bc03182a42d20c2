// The serial scales that only choose their scale model; the base's weighing
// loop does the traffic. VAGAR reads the VP-LN, PromPrylad the VTA-60, the
// ICS XX-NT protocol any ICS scale, DIGI any DIGI scale.
#pragma once

#include "protocols/base/DevProt.h"
#include "protocols/scales/ScalesProtocols.h"

namespace tavrix {

// Fills the weighing fields of a serial scale driver for AModel.
class TSerialScale {
 public:
  template <class D>
  static void Setup(D& ADriver, TScaleModel AModel, bool AOwnLineSettings) {
    ADriver.mConnectionType = TConnectionType::USB_RS232;
    ADriver.FWeightPacket = TScalesProtocols::GetCOMPacket(AModel);
    ADriver.FWeightConvertor = TScalesProtocols::GetConvertor(AModel);
    ADriver.FWeightATCommand = TScalesProtocols::GetATCommand(AModel);
    if (AOwnLineSettings) ADriver.FUSBRS232Config = TScalesProtocols::GetComConfig(AModel);
  }
};

class TProtVAGAR : public TDevProtOf<TProtVAGAR> {
 public:
  static constexpr const char* CClassName = "TProtVAGAR";
  // e320ProtNotReg (the device name) for any catalog model but VP-LN.
  TProtVAGAR(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 private:
  friend class TSerialScale;
};

class TProtPromPrylad : public TDevProtOf<TProtPromPrylad> {
 public:
  static constexpr const char* CClassName = "TProtPromPrylad";
  // e320ProtNotReg (the device name) for any catalog model but VTA-60.
  TProtPromPrylad(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                  TAsyncExecutorFinish& AExecutorFinish);

 private:
  friend class TSerialScale;
};

class TProtICSScales : public TDevProtOf<TProtICSScales> {
 public:
  static constexpr const char* CClassName = "TProtICSScales";
  TProtICSScales(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                 TAsyncExecutorFinish& AExecutorFinish);

 private:
  friend class TSerialScale;
};

class TProtDIGI : public TDevProtOf<TProtDIGI> {
 public:
  static constexpr const char* CClassName = "TProtDIGI";
  TProtDIGI(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 private:
  friend class TSerialScale;
};

}  // namespace tavrix
