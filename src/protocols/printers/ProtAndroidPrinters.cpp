/*
 * Registers and implements the Sunmi and Basewin drivers. The Sunmi driver picks a printer model
 * object from the device ID when it is constructed. It then prints through that model's virtual
 * calls. For the S2 weighing task no model object is made and only the library model is set, so a
 * print there fails with e433ServiceUnavailable.
 */
#include "protocols/printers/ProtAndroidPrinters.h"

#include <cctype>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {
const TRegisterProt<TProtSunmiAIDL> CRegSunmi{catalog::ProtSunmiAIDL, catalog::ProtSunmiAIDLTavLibs};
const TRegisterProt<TProtBasewin> CRegBasewin{catalog::ProtBasewin};

// Strips spaces, tabs, CR and LF from both ends; an all-blank string yields "".
std::string Trim(const std::string& A) {
  const auto b = A.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? "" : A.substr(b, A.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

void TSunmiT1mini::Connect(const std::string& AService) {
  TSunmiV1s::Connect(AService);
  // Runs after the base connect. Only a reported model of exactly "T1mini-80" after trimming turns
  // the cutter on; any other value leaves it off.
  FWithCutter = Trim(PrinterModel()) == "T1mini-80";
}

TDriverTraits TProtSunmiAIDL::Traits(const TADevInfo& ADevInfo, TTaskType ATask) {
  TDriverTraits t;
  // The S2's scale is read through the device-services application.
  const bool scale = ADevInfo.DevID() == catalog::ModelSunmiS2 && ATask == TTaskType::WEIGHT;
  t.Connection = scale ? TConnectionType::INT_Async : TConnectionType::AIDL_Async;
  return t;
}

TProtSunmiAIDL::TProtSunmiAIDL(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                               TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  const std::string& model = ADevInfo.DevID();
  // Each model's number is the count of lines PrintEnd feeds after a document: 4 for the V1s, 6
  // for the T1mini, and 2 for the 80 mm T1mini and the S2.
  if (model == catalog::ModelSunmiV1s) {
    FModel = std::make_unique<TSunmiV1s>(4);
  } else if (model == catalog::ModelSunmiT1mini) {
    FModel = std::make_unique<TSunmiT1mini>(6);
  } else if (model == catalog::ModelSunmiT1mini80) {
    FModel = std::make_unique<TSunmiT1mini>(2);
  } else if (model == catalog::ModelSunmiS2) {
    // The S2 scale is served by the library model, so FModel stays null on this path.
    if (AIncTask.TaskType == TTaskType::WEIGHT) {
      FTavLibsModel = TTavLibsModel::SUNMI_S2;
    } else {
      FModel = std::make_unique<TSunmiS2>(2);
    }
  } else {
    throw EIntException::CreateArg(TIntErr::e320ProtNotReg, {ADevInfo.DevName()});
  }
}

void TProtSunmiAIDL::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {
  // Throws before any output when there is no model or it is not connected.
  if (!FModel || !FModel->IsConnected()) throw EIntException::CreateArg(TIntErr::e433ServiceUnavailable, {"null"});
  FModel->InitPrinter();
  ProtLog("Model: " + FModel->PrinterModel());
  const std::string top = TaskDOC_GetLogo(true);
  if (!top.empty()) FModel->PrintBitmap(top, 1);
  // Each copy replays the whole list between one top logo and one bottom logo; line breaks are
  // skipped and each text run is its own call.
  for (std::int32_t copy = 0; copy < CopyCount; ++copy)
    for (const auto& c : Cmds) {
      if (c.CmdType == TPrnCmd::LineBreak) continue;
      // The font size is 24 times the style's height multiple; e.g. H=2 gives 48.
      FModel->SetFontSize(24 * c.FStyle.H);
      std::string qr;
      // Text that FiscalQrUrl recognises is printed as a QR code of the value it yields, in place
      // of the text.
      if (FiscalQrUrl(c.Txt, qr)) FModel->PrintQRCode(qr);
      else FModel->PrintText(c.Txt);
    }
  const std::string bottom = TaskDOC_GetLogo(false);
  if (!bottom.empty()) FModel->PrintBitmap(bottom, 1);
  // Feeds the model's LinesWrapEnd lines once, after all copies.
  FModel->PrintEnd();
}

TDriverTraits TProtBasewin::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.Connection = TConnectionType::INT_Sync;
  return t;
}

TProtBasewin::TProtBasewin(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                           TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

void TProtBasewin::TaskDOC_Print(const TPrnCmdList&, std::int32_t) { throw EIntException(TIntErr::e319NotAndroid); }

}  // namespace tavrix
