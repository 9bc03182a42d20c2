/*
 * Keeps the main window's device list as owned TADevInfo objects built from the adev records, and
 * answers the window's other questions without a widget: the confirmation and deletion of a row,
 * the caption from a version text, the form size for a screen, the tool bar's margins and whether
 * a failed start offers a database restore. Delete ends by reloading the list through Refresh, so
 * row numbers taken before a Delete no longer hold after it.
 */
#include "core/UIMainFormLogic.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "storage/Box.h"
#include "storage/DBS.h"
#include "tasks/Format.h"
#include "tasks/IntException.h"

namespace tavrix {

bool TUIMainFormLogic::Refresh() {
  try {
    const ADevArr recs = FBox.DBS().LoadADev("");
    // The new list is built apart and moved into FADevs only once every record is wrapped, so an
    // exception thrown halfway leaves the shown list untouched.
    std::vector<std::unique_ptr<TADevInfo>> devs;
    devs.reserve(recs.size());
    for (const auto& r : recs) devs.push_back(std::make_unique<TADevInfo>(FBox.DBS(), r));
    FADevs = std::move(devs);
    return true;
  } catch (const std::exception& e) {
    FBox.Log().UIE(e);
    return false;
  }
}

std::string TUIMainFormLogic::DeleteQuestion(size_t ARow) const {
  // at() throws std::out_of_range for a row past the end instead of reading outside the list.
  return FormatMsg("Delete device \"%s\"?", {FADevs.at(ARow)->Code()});
}

void TUIMainFormLogic::Delete(size_t ARow) {
  const TADevInfo& d = *FADevs.at(ARow);
  const std::string code = d.Code();
  // The record is matched by its rid, not by its code.
  FBox.DBS().ExecSQL({TDBS::SQL_Delete("adev", {TDBS::FV("rid", d.ID())})}, true);
  FBox.Log().UI(llInfo, FormatMsg("Deleted device %s", {code}));
  // The reload shifts every later row up by one.
  Refresh();
}

std::string TUIMainFormLogic::Caption(const std::string& AVersion) {
  int parts[4] = {0, 0, 0, 0};
  std::istringstream in(AVersion);
  std::string piece;
  // At most four dot-separated pieces are read and each goes through atoi, so "1.2.3" gives
  // 1,2,3,0, a piece such as "x" gives 0 and a fifth piece is ignored.
  for (int i = 0; i < 4 && std::getline(in, piece, '.'); ++i) parts[i] = std::atoi(piece.c_str());
  return FormatMsg("Tavrix v.%s", {FormatMsg("%d.%d.%d.%d", {parts[0], parts[1], parts[2], parts[3]})});
}

TMainFormGeometry TUIMainFormLogic::Geometry(int AScreenWidth, int AScreenHeight) {
  TMainFormGeometry g;
  // Traced for 1920x1080: s = 1920, r = 1920 - 250 = 1670, TextColumn = 1670*25/100/2 = 208, Width
  // = lround(250 + 835 + 30) = 1115, Height = 540.
  const int s = std::max(AScreenWidth, AScreenHeight);
  const int r = s - 5 * g.RowHeight;
  g.TextColumn = r * 25 / 100 / 2;
  // Wide enough for every column at its first width: the five image
  // columns, the four text columns (r / 2 together) and the frame.
  g.Width = static_cast<int>(std::lround(5.0 * g.ImageColumn + r / 2.0 + 30));
  g.Height = static_cast<int>(std::lround(std::min(AScreenWidth, AScreenHeight) / 2.0));
  return g;
}

int TUIMainFormLogic::ButtonMargin(int ABarW, int AButtons, int AButtonW, int ALabelW, int ALabelX) {
  if (AButtons <= 0) return 0;
  // Integer division truncates toward zero: a bar 800 wide with 5 buttons 100 wide and a label 150
  // wide at 20 gives (800-500-150-20)/5/2 = 13, and the cap of 20 applies only to wider bars.
  const int m = (ABarW - AButtons * AButtonW - ALabelW - ALabelX) / AButtons / 2;
  return std::min(m, 20);
}

bool TUIMainFormLogic::OffersRestore(const EIntException& E) {
  // All three must hold: the database error code, the malformed-image message within the
  // exception's text, and an existing backup; the backup check runs only when the first two match.
  return E.IntErr() == TIntErr::e202DB && std::string(E.what()).find("database disk image is malformed") != std::string::npos &&
         TDBS::BackupIsExists();
}

}  // namespace tavrix
