#include "tasks/SDoc.h"

#include <algorithm>
#include <cmath>

#include "tasks/Unicode.h"

namespace tavrix {

namespace {

std::int32_t SafeFontW(std::int32_t AFontW) { return AFontW > 0 ? AFontW : 1; }
std::u32string SafeFill(const std::string& AFill) { return AFill.empty() ? U" " : Utf8ToU32(AFill); }

std::u32string Pattern(std::int32_t W, const std::u32string& AFill) {
  std::u32string out;
  if (W <= 0) return out;
  out.reserve(static_cast<size_t>(W));
  while (out.size() < static_cast<size_t>(W)) out += AFill;
  out.resize(static_cast<size_t>(W));
  return out;
}

}  // namespace

std::string TSDoc::FillPattern(std::int32_t W, const std::string& Fill) { return U32ToUtf8(Pattern(W, SafeFill(Fill))); }

std::vector<std::string> TSDoc::FormatLine(const std::string& Text, std::int32_t PaperW, std::int32_t FontW,
                                           std::uint8_t Align, const std::string& Fill) {
  const std::int32_t W = std::max<std::int32_t>(1, PaperW / SafeFontW(FontW));
  const std::u32string text = Utf8ToU32(Text);
  const std::u32string fill = SafeFill(Fill);
  std::vector<std::string> pieces;
  const size_t w = static_cast<size_t>(W);
  for (size_t pos = 0; pos < text.size(); pos += w) {
    std::u32string piece = text.substr(pos, w);
    const auto r = static_cast<std::int32_t>(piece.size());
    // Only a short last piece is padded; full pieces are never aligned.
    if (r < W) {
      switch (Align) {
        case 1:
          piece += Pattern(W - r, fill);
          break;
        case 2: {
          const std::int32_t b = (W - r) / 2;  // the odd fill character goes right
          piece = Pattern(b, fill) + piece + Pattern(W - b - r, fill);
          break;
        }
        case 3:
          piece = Pattern(W - r, fill) + piece;
          break;
        default:
          break;
      }
    }
    pieces.push_back(U32ToUtf8(piece));
  }
  return pieces;
}

void TSDoc::FormatCols(TPrnCmdList& PC, const std::vector<TDocLine>& Cols, std::int32_t PaperW) {
  if (Cols.empty()) return;
  const size_t n = Cols.size();
  std::vector<std::int32_t> width(n, 0);
  std::int64_t fixedSum = 0;
  std::int64_t weightTotal = 0;
  for (size_t i = 0; i < n; ++i) {
    if (Cols[i].WD > 0) {
      width[i] = Cols[i].WD;
      fixedSum += Cols[i].WD;
    } else {
      weightTotal += Cols[i].WT;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (Cols[i].WD > 0) continue;
    const double share = weightTotal > 0
                             ? static_cast<double>(Cols[i].WT) * static_cast<double>(PaperW - fixedSum) /
                                   static_cast<double>(weightTotal)
                             : static_cast<double>(Cols[i].WT);
    width[i] = static_cast<std::int32_t>(std::clamp(std::nearbyint(share), -1.0, 2147483647.0));  // halves to even
  }
  // A column wider than the paper cannot be printed; laid out, it would send
  // the printer as many fill characters as the packet asks for.
  for (size_t i = 0; i < n; ++i)
    if (width[i] > std::max<std::int32_t>(PaperW, 1))
      throw EIntException::CreateArg(TIntErr::e325LimitExceeded, {Cols[i].WD > 0 ? "wd" : "wt", PaperW});

  std::vector<std::vector<std::string>> pieces(n);
  size_t rows = 0;
  for (size_t i = 0; i < n; ++i) {
    pieces[i] = FormatLine(Cols[i].Txt, width[i], Cols[i].FontW, Cols[i].Align, Cols[i].Fill);
    rows = std::max(rows, pieces[i].size());
  }
  for (size_t i = 0; i < n; ++i) {
    // Below its text a column keeps its printed width; a column of no width
    // and no text takes no room at all (FormatLine gives text at least one
    // character per line, but an empty column has nothing that must fit).
    std::int32_t chars = std::max<std::int32_t>(0, width[i] / SafeFontW(Cols[i].FontW));
    if (!pieces[i].empty()) chars = std::max<std::int32_t>(1, chars);
    while (pieces[i].size() < rows) pieces[i].push_back(FillPattern(chars, Cols[i].Fill));
  }

  for (size_t k = 0; k < rows; ++k) {
    TPrnCmd cur{TPrnCmd::Text, {Cols[0].FontH, SafeFontW(Cols[0].FontW)}, pieces[0][k]};
    for (size_t i = 1; i < n; ++i) {
      // Neighbours of equal width multiplier share one text command, even
      // when their heights differ; the command keeps the first height.
      if (SafeFontW(Cols[i].FontW) == cur.FStyle.W) {
        cur.Txt += pieces[i][k];
      } else {
        PC.push_back(std::move(cur));
        cur = TPrnCmd{TPrnCmd::Text, {Cols[i].FontH, SafeFontW(Cols[i].FontW)}, pieces[i][k]};
      }
    }
    PC.push_back(std::move(cur));
    PC.push_back(TPrnCmd{});
  }
}

TPrnCmdList TSDoc::Translate(std::int32_t PaperW, const std::vector<TDocCmd>& Coms) {
  TPrnCmdList out;
  for (const TDocCmd& c : Coms) {
    if (c.DocTaskType == 2) {
      FormatCols(out, c.Cols, PaperW);
      continue;
    }
    const TDocLine& l = c.Line;
    for (auto& piece : FormatLine(l.Txt, PaperW, l.FontW, l.Align, l.Fill)) {
      out.push_back(TPrnCmd{TPrnCmd::Text, {l.FontH, SafeFontW(l.FontW)}, std::move(piece)});
      out.push_back(TPrnCmd{});
    }
  }
  return out;
}

}  // namespace tavrix
