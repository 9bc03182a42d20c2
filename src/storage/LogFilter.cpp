/*
 * Builds the viewer's parameterised query from a TLogFilter and runs it into TLogRows. TLogRows
 * keeps one fixed-size record per event and all six texts in a single string pool, and Field and
 * Rec read that pool back by the offsets Load recorded. TLogView supplies the fixed headers,
 * widths, colours and stamp parsing.
 */
#include "storage/LogFilter.h"

#include <algorithm>

#include "tasks/IntException.h"

namespace tavrix {

const std::vector<std::string>& TLogFilter::LevelNames() {
  static const std::vector<std::string> names = {"Error", "Warning", "Info", "Debug"};
  return names;
}

// Example: item 2 gives level 3 (Info), while -1 or 7 give 4.
int TLogFilter::LevelOfItem(int AItem) { return AItem >= 0 && AItem < 4 ? AItem + 1 : 4; }

TSqlCmd TLogFilter::Sql() const {
  // The same join and order as the full event list; the values travel as
  // parameters, so a device identifier can never change the statement.
  TSqlCmd cmd;
  cmd.Sql =
      "SELECT log.dt, log.tag, log.source, adev.code, log.info, log.adev_id, log.level, log.rowid "
      "FROM log, adev WHERE adev.rid = log.adev_id AND log.level <= :p0";
  // The level is always :p0, so each later parameter is numbered by the current list size: Since
  // becomes :p1 without a device filter and :p2 with one.
  cmd.Params.emplace_back(static_cast<std::int64_t>(Level));
  if (!DevGuid.empty()) {
    cmd.Sql += " AND log.adev_id = :p1";
    cmd.Params.emplace_back(DevGuid);
  }
  if (!Since.empty()) {
    cmd.Sql += " AND log.dt >= :p" + std::to_string(cmd.Params.size());
    cmd.Params.emplace_back(Since);
  }
  if (AfterRow > 0) {
    cmd.Sql += " AND log.rowid > :p" + std::to_string(cmd.Params.size());
    cmd.Params.emplace_back(AfterRow);
  }
  cmd.Sql += " ORDER BY log.rowid DESC";
  // The limit is appended as digits only when positive, so 0 or below keeps every row.
  if (Limit > 0) cmd.Sql += " LIMIT " + std::to_string(Limit);
  return cmd;
}

void TLogRows::Load(TDBS& ADBS, const TLogFilter& AFilter) {
  std::vector<TRow> rows;
  std::string pool;
  try {
    ADBS.ForEachRow(AFilter.Sql(), [&](const TRowView& r) {
      // Columns 0 to 5 are the texts in TField order, 6 is the level and 7 the rowid; Start is the
      // pool size before this row's texts are appended.
      TRow row{pool.size(), {}, static_cast<std::int32_t>(r.Int(6)), r.Int(7)};
      for (int f = 0; f < fCount; ++f) {
        const std::string_view t = r.Text(f);
        row.Len[f] = static_cast<std::uint32_t>(t.size());
        pool.append(t);
      }
      rows.push_back(row);
    });
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e903LoadLog, {e.what()});
  }
  // Rows are built locally and moved in only after the whole query ran, so a failed load keeps the
  // previous rows.
  FRows = std::move(rows);
  FPool = std::move(pool);
}

std::string_view TLogRows::Field(size_t ARow, TField AField) const {
  const TRow& r = FRows[ARow];
  size_t start = r.Start;
  // A row's texts lie back to back, so a field starts after the lengths of all earlier ones; for
  // example, a 17-byte stamp and a 3-byte tag put fSource at Start + 20. ARow must be below
  // Count().
  for (int f = 0; f < AField; ++f) start += r.Len[f];
  return std::string_view(FPool).substr(start, r.Len[AField]);
}

TLogRec TLogRows::Rec(size_t ARow) const {
  TLogRec rec;
  try {
    rec.DT = TDBS::GetDtFromStr(std::string(Stamp(ARow)));
  } catch (const std::exception&) {
    rec.DT = {};  // a malformed stamp shows no date, the rest still reads
  }
  rec.L = Level(ARow);
  rec.Tag = Field(ARow, fTag);
  rec.Source = Field(ARow, fSource);
  rec.ADevCode = Field(ARow, fDevCode);
  rec.Info = Field(ARow, fInfo);
  rec.ADevID = Field(ARow, fDevID);
  return rec;
}

const std::vector<std::string>& TLogView::Headers() {
  static const std::vector<std::string> headers = {"Date", "Time", "Source", "Device", "Tag", "Level", "Info"};
  return headers;
}

std::vector<int> TLogView::ColumnPercents(bool AOneDevice) {
  // Both sets add up to 100; the info column takes the 10 points the hidden device column frees.
  if (AOneDevice) return {10, 10, 15, 0, 10, 5, 45};
  return {10, 10, 15, 10, 10, 5, 35};
}

std::uint32_t TLogView::LevelColour(std::int32_t ALevel) {
  switch (ALevel) {
    case 1: return 0xFFFF0000;
    case 2: return 0xFFFFA500;
    case 3: return 0xFF008000;
    default: return 0xFF000000;
  }
}

std::string TLogView::Title(const std::string& ADevCode) {
  return ADevCode.empty() ? "Main event log" : "Event log of device " + ADevCode;
}

namespace {
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::string TLogView::TimeText(std::string_view AStamp) {
  // Anything but 17 digits gives an empty text; for example, a stamp ending in 143005123 gives
  // "14:30:05.123".
  if (AStamp.size() != 17 || !AllDigits(AStamp)) return {};
  std::string t;
  t.append(AStamp.substr(8, 2)).append(":").append(AStamp.substr(10, 2)).append(":");
  t.append(AStamp.substr(12, 2)).append(".").append(AStamp.substr(14, 3));
  return t;
}

bool TLogView::DateParts(std::string_view AStamp, int& AYear, int& AMonth, int& ADay) {
  // Only the first eight digits are read, and month and day are not range-checked here.
  if (AStamp.size() != 17 || !AllDigits(AStamp)) return false;
  auto num = [&](size_t p, size_t n) {
    int v = 0;
    for (size_t i = p; i < p + n; ++i) v = v * 10 + (AStamp[i] - '0');
    return v;
  };
  AYear = num(0, 4);
  AMonth = num(4, 2);
  ADay = num(6, 2);
  return true;
}

}  // namespace tavrix
