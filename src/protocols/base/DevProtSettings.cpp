// The driver base: what a device's own settings decide for a task (its code
// page, article codes, pay codes, refunds it does not carry out, logos).
#include <cctype>

#include "platform/Paths.h"
#include "protocols/base/DevProt.h"
#include "storage/ADevInfo.h"
#include "storage/DBS.h"

namespace tavrix {

int TDevProt::ParseCodePage(const std::string& AText) {
  size_t i = 0;
  while (i < AText.size() && !std::isdigit(static_cast<unsigned char>(AText[i]))) ++i;
  size_t j = i;
  while (j < AText.size() && std::isdigit(static_cast<unsigned char>(AText[j]))) ++j;
  if (i == j || j - i > 9)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CodePage", AText, "code does exists"});
  return std::stoi(AText.substr(i, j - i));
}

bool TDevProt::TaskFIS_NeedAutoGenCodes() {
  return Class().SpecStates().Has(TSpecState::IsAutoGenCodes) || mADevInfo.GenFCode();
}

void TDevProt::TaskFIS_AutoGenCodes() {
  const std::string gen = mADevInfo.GUID("CODE");
  for (TFisReceiptRow& row : mFIS_Task.Receipt.Rows)
    row.Code = static_cast<std::uint32_t>(mDBS.Generator_GenId(gen) & 0xFFFF);  // the generator counts in 16 bits
}

std::optional<TJson> TDevProt::TaskPAY_Refund(const TPayTavTask& Task) {
  if (mADevInfo.Settings().TaskPAY_FictitiousRefund != 1) return std::nullopt;
  // Refunds this device does not carry out are answered without touching it.
  return TTavTasks::CreateJSON_Answ_pay_OLD("", "", "", Task.RefundID, "", "", "", "", Task.Sum, false, nullptr);
}

std::int32_t TDevProt::TaskFIS_PayTypeCode(std::uint8_t APType) {
  std::int32_t code;
  if (APType == paycode::Cash) {
    code = static_cast<std::int32_t>(mADevInfo.Settings().PayTypeCodeCash);
    if (code == -1) code = Class().TaskFIS_PayTypeDefaultCode(TPayType::Cash);
  } else if (APType == paycode::Card) {
    code = static_cast<std::int32_t>(mADevInfo.Settings().PayTypeCodeCard);
    if (code == -1) code = Class().TaskFIS_PayTypeDefaultCode(TPayType::Card);
  } else {
    code = APType;
  }
  return CheckPayTypeCode(code);
}

std::int32_t TDevProt::CheckPayTypeCode(std::int32_t ACode) {
  if (ACode >= 0 && ACode <= 10) return ACode;
  // A negative code -k stands for the character with code k - 1.
  if (ACode >= -254 && ACode <= -2) return -ACode - 1;
  throw EIntException::CreateArg(TIntErr::e323UnknownPayType, {std::to_string(ACode), "not in [0..10]"});
}

std::string TDevProt::TaskDOC_GetLogo(bool ATop) {
  const TADevSettings& s = mADevInfo.Settings();
  std::string name;
  if (ATop && s.TaskDOC_LogoTopActive) name = s.TaskDOC_LogoTopFileName;
  if (!ATop && s.TaskDOC_LogoBottomActive) name = s.TaskDOC_LogoBottomFileName;
  if (!name.empty() && !platform::FileExists(name)) throw EIntException::CreateArg(TIntErr::e326FileNotFound, {name});
  return name;
}

}  // namespace tavrix
