// Receipt printers built into Android point-of-sale devices: the Sunmi
// printer service (V1s, T1mini, T1mini 80 mm, S2, whose built-in scale is
// read through the device-services application) and the Basewin P2000L's
// own library. Here both drivers exist and every task ends with
// e319NotAndroid; what they hand the printer service is fixed so that an
// Android build keeps it.
#pragma once

#include <memory>

#include "protocols/base/ProtTavLibs.h"

namespace tavrix {

// The printer service of the device as the driver sees it.
class TAndroidServiceModel {
 public:
  virtual ~TAndroidServiceModel() = default;
  virtual void Connect(const std::string& AService) { FIsConnected = true; }
  virtual void Disconnect() { FIsConnected = false; }
  bool IsConnected() const { return FIsConnected; }

 protected:
  bool FIsConnected = false;
};

class TSunmiAidlModel : public TAndroidServiceModel {
 public:
  TSunmiAidlModel(int ALinesWrapEnd, bool AWithCutter) : FLinesWrapEnd(ALinesWrapEnd), FWithCutter(AWithCutter) {}
  virtual std::string PrinterModel() { return {}; }
  virtual void InitPrinter() {}
  virtual void SetFontSize(int ASize) {}
  virtual void PrintText(const std::string& AText) {}
  virtual void PrintQRCode(const std::string& AText) {}
  virtual void LineWrap(int ALines) {}
  virtual void PrintBitmap(const std::string& AFileName, int AAlignment) {}
  // The paper feed after a document (and the cut on models that have it).
  virtual void PrintEnd() { LineWrap(FLinesWrapEnd); }
  int LinesWrapEnd() const { return FLinesWrapEnd; }
  bool WithCutter() const { return FWithCutter; }

 protected:
  int FLinesWrapEnd;
  bool FWithCutter;
};

// The Sunmi printer service; its calls reach the device on Android only.
class TSunmiV1s : public TSunmiAidlModel {
 public:
  explicit TSunmiV1s(int ALinesWrapEnd, bool AWithCutter = false) : TSunmiAidlModel(ALinesWrapEnd, AWithCutter) {}
  void PrintEnd() override { TSunmiAidlModel::PrintEnd(); }
};

class TSunmiT1mini : public TSunmiV1s {
 public:
  explicit TSunmiT1mini(int ALinesWrapEnd) : TSunmiV1s(ALinesWrapEnd, false) {}
  // The 80 mm printer has a cutter: it reports its model as "T1mini-80".
  void Connect(const std::string& AService) override;
};

class TSunmiS2 : public TSunmiV1s {
 public:
  explicit TSunmiS2(int ALinesWrapEnd) : TSunmiV1s(ALinesWrapEnd, true) {}
};

class TProtSunmiAIDL : public TDevProtOf<TProtSunmiAIDL, TProtTavLibs> {
 public:
  static constexpr const char* CClassName = "TProtSunmiAIDL";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr const char* CServicePackage = "woyou.aidlservice.jiuiv5";
  static constexpr const char* CServiceAction = "woyou.aidlservice.jiuiv5.IWoyouService";
  // e320ProtNotReg with the model's name for a model that is no Sunmi printer.
  TProtSunmiAIDL(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  TSunmiAidlModel* Model() const { return FModel.get(); }

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;

 private:
  std::unique_ptr<TSunmiAidlModel> FModel;  // none for the S2's weighing
};

class TProtBasewin : public TDevProtOf<TProtBasewin> {
 public:
  static constexpr const char* CClassName = "TProtBasewin";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static TSpecStates SpecStates() { return {TSpecState::InSecondaryThread}; }
  TProtBasewin(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;
};

}  // namespace tavrix
