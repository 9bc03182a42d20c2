// What the main window decides, without a widget: the list of attached
// devices it shows, deleting one, its caption, its size on a given screen
// and the restore offer for a damaged database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/ADevInfo.h"

namespace tavrix {

class TBox;
class EIntException;

// The window's and the grid's sizes for one screen (logical pixels).
struct TMainFormGeometry {
  int RowHeight = 50;
  int ImageColumn = 50;  // the five image columns
  int TextColumn = 0;    // Code, Device name, Protocol, Details
  int Width = 0, Height = 0;
};

class TUIMainFormLogic {
 public:
  explicit TUIMainFormLogic(TBox& ABox) : FBox(ABox) {}

  // Reloads every device in the order the database gives them. A failure is
  // logged and keeps the list as it was; false then.
  bool Refresh();
  const std::vector<std::unique_ptr<TADevInfo>>& Devices() const { return FADevs; }
  size_t Count() const { return FADevs.size(); }

  // The confirmation asked before deleting row ARow.
  std::string DeleteQuestion(size_t ARow) const;
  // Deletes the device of row ARow (its row of adev only: settings,
  // counter and events stay), logs it and reloads the list.
  void Delete(size_t ARow);

  // "Tavrix v.1.2.3.4" from a version text ("1.2.3" gets a build 0).
  static std::string Caption(const std::string& AVersion);
  static TMainFormGeometry Geometry(int AScreenWidth, int AScreenHeight);
  // The tool bar's spacing: each of AButtons buttons AButtonW wide gets this
  // margin on either side (at most 20) on a bar ABarW wide whose caption
  // label is ALabelW wide at ALabelX. A negative value is the shortfall the
  // label gives up (the margins are then 0).
  static int ButtonMargin(int ABarW, int AButtons, int AButtonW, int ALabelW, int ALabelX);
  // True when the start failed on a damaged database for which a backup
  // exists: the window then offers to restore it.
  static bool OffersRestore(const EIntException& E);

 private:
  TBox& FBox;
  std::vector<std::unique_ptr<TADevInfo>> FADevs;
};

}  // namespace tavrix
