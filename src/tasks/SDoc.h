// Lays a document's lines and columns out for the paper width of a printer
// and hands the driver a flat list of styled text pieces and line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/TavTasks.h"

namespace tavrix {

struct TPrnFontStyle {
  std::int32_t H = 1;
  std::int32_t W = 1;
  bool operator==(const TPrnFontStyle&) const = default;
};

struct TPrnCmd {
  static constexpr std::uint8_t LineBreak = 0;
  static constexpr std::uint8_t Text = 1;

  std::uint8_t CmdType = LineBreak;
  TPrnFontStyle FStyle;
  std::string Txt;  // empty for a line break

  bool operator==(const TPrnCmd&) const = default;
};

using TPrnCmdList = std::vector<TPrnCmd>;

// Widths and lengths count characters (code points), not bytes.
//
// Values a caller may send that leave a layout undefined are substituted,
// so a slip still prints: an empty fill becomes a blank, a font width
// multiplier of 0 or less becomes 1, a negative column width shares the rest
// like 0, and a line narrower than one character holds one character when it
// has text (an empty column of no width takes no room). A column wider than
// the paper is refused: e325 naming "wd" (or "wt" for a shared column).
class TSDoc {
 public:
  static TPrnCmdList Translate(std::int32_t PaperW, const std::vector<TDocCmd>& Coms);
  static std::vector<std::string> FormatLine(const std::string& Text, std::int32_t PaperW, std::int32_t FontW,
                                             std::uint8_t Align, const std::string& Fill);
  static void FormatCols(TPrnCmdList& PC, const std::vector<TDocLine>& Cols, std::int32_t PaperW);
  static std::string FillPattern(std::int32_t W, const std::string& Fill);
};

}  // namespace tavrix
