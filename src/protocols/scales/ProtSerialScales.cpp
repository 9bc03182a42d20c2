/*
 * Registers four serial scale protocols whose constructors only pick the scale model that the base
 * class reads. VAGAR and PromPrylad also require one particular catalog model, while the ICS and
 * DIGI protocols accept any.
 */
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
  // Compares the catalog id string with the model constant; a mismatch is reported with the device
  // name, before any frame reader is chosen.
  if (ADevInfo.DevID() != AModelID) throw EIntException::CreateArg(TIntErr::e320ProtNotReg, {ADevInfo.DevName()});
}

}  // namespace

TProtVAGAR::TProtVAGAR(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                       TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  RequireModel(ADevInfo, catalog::ModelVPLN);
  // UseModel runs only after RequireModel passes, so a refused device never gets a packet
  // assembler.
  UseModel(TScaleModel::VAGAR_VP_LN);
}

TProtPromPrylad::TProtPromPrylad(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                 TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  RequireModel(ADevInfo, catalog::ModelVTA60);
  UseModel(TScaleModel::PROM_PRYLAD_VTA60);
}

TProtICSScales::TProtICSScales(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                               TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // There is no catalog check: any device registered under this protocol is read with ICS NT
  // frames.
  UseModel(TScaleModel::ICS_NT);
}

TProtDIGI::TProtDIGI(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                     TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  UseModel(TScaleModel::DIGI_DS);
}

}  // namespace tavrix
