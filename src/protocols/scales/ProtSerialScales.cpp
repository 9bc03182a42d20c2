#include "protocols/scales/ProtSerialScales.h"

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtVAGAR> CRegVAGAR{catalog::ProtVagarRS232};
const TRegisterProt<TProtPromPrylad> CRegPromPrylad{catalog::ProtPromPryladRS232};
const TRegisterProt<TProtICSScales> CRegICSScales{catalog::ProtXXNT};
const TRegisterProt<TProtDIGI> CRegDIGI{catalog::ProtDIGI};

// Only AModelID is read by this protocol.
void RequireModel(const TADevInfo& ADevInfo, const char* AModelID) {
  if (ADevInfo.DevID() != AModelID) throw EIntException::CreateArg(TIntErr::e320ProtNotReg, {ADevInfo.DevName()});
}

}  // namespace

TProtVAGAR::TProtVAGAR(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                       TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  RequireModel(ADevInfo, catalog::ModelVPLN);
  TSerialScale::Setup(*this, TScaleModel::VAGAR_VP_LN, false);  // the base's 9600 8N1
}

TProtPromPrylad::TProtPromPrylad(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                 TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  RequireModel(ADevInfo, catalog::ModelVTA60);
  TSerialScale::Setup(*this, TScaleModel::PROM_PRYLAD_VTA60, true);
}

TProtICSScales::TProtICSScales(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                               TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  TSerialScale::Setup(*this, TScaleModel::ICS_NT, true);
}

TProtDIGI::TProtDIGI(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                     TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  TSerialScale::Setup(*this, TScaleModel::DIGI_DS, true);
}

}  // namespace tavrix
