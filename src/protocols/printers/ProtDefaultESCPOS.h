// A generic ESC/POS receipt printer.
#pragma once

#include "protocols/base/DevProt.h"

namespace tavrix {

class TProtDefaultESCPOS : public TDevProtOf<TProtDefaultESCPOS> {
 public:
  static constexpr const char* CClassName = "TProtDefaultESCPOS";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static TSpecStates SpecStates() { return {TSpecState::IsUseCodePage}; }
  static void FillCodePages(std::vector<std::string>& AList);
  // The ESC t number of a code page; a page the list lacks gets 0 (cp437).
  static std::uint8_t EscTNumber(int ACodePage);

  TProtDefaultESCPOS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                     TAsyncExecutorFinish& AExecutorFinish);

  // One command each, so that a descendant can change one.
  virtual TBytes CmdInit();
  virtual TBytes CmdCodePage(int ACodePage);
  virtual TBytes CmdNewLine();
  virtual TBytes CmdCut();
  virtual TBytes CmdFontSize(const TPrnFontStyle& AStyle);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;
};

}  // namespace tavrix
