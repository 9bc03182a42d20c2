// What the log viewer shows: the filter (level and device) and its query,
// built with bound values only; the events read into compact rows, so that
// a log of a hundred thousand events loads in a blink and is drawn only
// where the grid looks; and the viewer's fixed choices (columns, colours,
// title). The viewer's widgets only show these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DBS.h"
#include "storage/Records.h"

namespace tavrix {

struct TLogFilter {
  // The level list of the viewer, most severe first; item i stands for level i + 1.
  static const std::vector<std::string>& LevelNames();
  // The level of a list item (0 = Error ... 3 = Debug); out of range reads as Debug.
  static int LevelOfItem(int AItem);

  std::string DevGuid;  // empty: every device
  int Level = 4;        // this level and every more severe one
  std::string Since;    // "yyyymmddhhmmsszzz": events written at or after it; empty: any time
  std::int64_t AfterRow = 0;  // only events written after this row (a reader that follows the log)
  int Limit = 0;              // the newest Limit events; 0: every one

  // Newest first. Events whose device row no longer exists are not listed;
  // events without a device appear with the placeholder device's code "-".
  TSqlCmd Sql() const;
};

// The events of one load, one small record each and their texts in one pool.
class TLogRows {
 public:
  enum TField : std::uint8_t { fStamp, fTag, fSource, fDevCode, fInfo, fDevID, fCount };

  // Replaces the rows; e903LoadLog ("Error loading event log data: %s") on failure.
  void Load(TDBS& ADBS, const TLogFilter& AFilter);
  size_t Count() const { return FRows.size(); }
  std::int32_t Level(size_t ARow) const { return FRows[ARow].Level; }
  // The event's row in the log (rows grow in the order of writing).
  std::int64_t RowId(size_t ARow) const { return FRows[ARow].RowId; }
  std::string_view Field(size_t ARow, TField AField) const;
  // "yyyymmddhhmmsszzz" as written
  std::string_view Stamp(size_t ARow) const { return Field(ARow, fStamp); }
  // The whole event, for the event window.
  TLogRec Rec(size_t ARow) const;

 private:
  struct TRow {
    size_t Start;  // in FPool
    std::uint32_t Len[fCount];
    std::int32_t Level;
    std::int64_t RowId;
  };
  std::vector<TRow> FRows;
  std::string FPool;
};

// The viewer's fixed choices.
struct TLogView {
  enum TColumn { cDate, cTime, cSource, cDev, cTag, cLevel, cInfo, cColumnCount };
  static const std::vector<std::string>& Headers();
  // Widths in per cent of half the screen's larger side; the device column
  // is hidden (0) in a one-device viewer, whose info column is wider.
  static std::vector<int> ColumnPercents(bool AOneDevice);
  // The text colour of a row (ARGB): errors red, warnings orange, info green.
  static std::uint32_t LevelColour(std::int32_t ALevel);
  static std::string Title(const std::string& ADevCode);
  // "hh:mm:ss.zzz" and "yyyy-mm-dd" parts of a stamp ("" for a malformed one).
  static std::string TimeText(std::string_view AStamp);
  static bool DateParts(std::string_view AStamp, int& AYear, int& AMonth, int& ADay);
};

}  // namespace tavrix
