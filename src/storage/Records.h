// Plain records the storage layer reads out of the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/CT.h"

namespace tavrix {

// One row of the attached-device join.
struct ADevRec {
  std::string ID, Code, ManID, ManName, DevID, DevName, ProtID, ProtName;
  bool IsFis = false, IsDoc = false, IsPay = false, IsScl = false;
  std::string IfID, IfName, IfDet, DAuth, DUser, DPwd, CPageID;
  std::int32_t RFontNw = 0, RFontSw = 0, AFontNw = 0, AFontSw = 0;
  std::string FisID, SpcConf;
  bool GenFCode = false;
};
using ADevArr = std::vector<ADevRec>;

// One event read back from the log.
struct TLogRec {
  TDateTime DT;
  std::int32_t L = 0;
  std::string Tag, ADevID, Source, ADevCode, Info;
};
using TLogArr = std::vector<TLogRec>;

// One picker item: the text shown and the identifier it stands for.
struct TStrItem {
  std::string Text;
  std::string Id;
};
using TStrList = std::vector<TStrItem>;

}  // namespace tavrix
