/*
 * Parses a command's arguments and renders listings for the terminal or as JSON. TArgs splits the
 * words once, in its constructor, into positional arguments and a multimap of options; commands
 * then read them through Pos, Has, Get and All. TableText measures each column in UTF-8
 * characters, narrows columns in three stages until the table fits the width OutputWidth reports,
 * and cuts over-long cells with "~". PrintTable chooses between that text and the JSON array that
 * TableJson builds from the same rows.
 */
#include "ctl/CtlText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/Console.h"
#include "platform/Process.h"
#include "tasks/IntException.h"

namespace tavrix::ctl {

TArgs::TArgs(const std::vector<std::string>& AArgs, std::initializer_list<const char*> AValued,
             std::initializer_list<const char*> AFlags) {
  auto known = [](std::initializer_list<const char*> AList, const std::string& AName) {
    return std::any_of(AList.begin(), AList.end(), [&](const char* n) { return AName == n; });
  };
  bool onlyPositional = false;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& a = AArgs[i];
    // A word is positional when it comes after "--", is shorter than two characters, or does not
    // begin with "--". A single-dash word fails, unless it is "-" alone or its second character is
    // a digit, as in "-5".
    if (onlyPositional || a.size() < 2 || a.rfind("--", 0) != 0) {
      // "-" alone (standard input) and negative numbers are plain arguments.
      if (!onlyPositional && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'))
        throw EUsage("unknown option \"" + a + "\"");
      FPos.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = a, value;
    const size_t eq = a.find('=');
    // "--name=value" is split at the first "=", so "--out=a=b" gives the value "a=b".
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    if (known(AValued, name)) {
      if (!inlineValue) {
        if (i + 1 >= AArgs.size()) throw EUsage("option " + name + " needs a value");
        // The next word is taken as the value whatever it looks like, so "--out --json" stores
        // "--json" as the output name.
        value = AArgs[++i];
      }
      FOpts.emplace(name, value);
    } else if (known(AFlags, name) && !inlineValue) {
      FOpts.emplace(name, "");
    } else {
      throw EUsage("unknown option \"" + a + "\"");
    }
  }
}

std::string TArgs::Pos(size_t AIndex, const std::string& ADefault) const {
  return AIndex < FPos.size() ? FPos[AIndex] : ADefault;
}

void TArgs::AtMost(size_t AMax) const {
  if (FPos.size() > AMax) throw EUsage("unexpected argument \"" + FPos[AMax] + "\"");
}

bool TArgs::Has(const std::string& AOption) const { return FOpts.count(AOption) > 0; }

std::string TArgs::Get(const std::string& AOption, const std::string& ADefault) const {
  // The last one given counts, as in most tools.
  auto range = FOpts.equal_range(AOption);
  if (range.first == range.second) return ADefault;
  // std::multimap keeps equal keys in insertion order, so the last element of the range is the one
  // given last.
  return std::prev(range.second)->second;
}

std::vector<std::string> TArgs::All(const std::string& AOption) const {
  std::vector<std::string> out;
  auto range = FOpts.equal_range(AOption);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);  // insertion order
  return out;
}

size_t TextWidth(const std::string& AText) {
  size_t n = 0;
  for (unsigned char c : AText)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

// The first AWidth characters of a UTF-8 text.
std::string Head(const std::string& AText, size_t AWidth) {
  // Stops at the lead byte of character AWidth+1. For example, Head("héllo", 2) gives "hé", which
  // is three bytes.
  size_t n = 0, i = 0;
  for (; i < AText.size(); ++i) {
    if ((static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80) {
      if (n == AWidth) break;
      ++n;
    }
  }
  return AText.substr(0, i);
}

// One line a cell: line ends and tabs would break the table's rows.
std::string OneLine(std::string AText) {
  for (char& c : AText)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return AText;
}

}  // namespace

int OutputWidth() {
  // A positive $COLUMNS overrides the terminal. A value that is zero, negative or not a number
  // falls through to the next source.
  if (auto cols = std::atoi(platform::EnvVar("COLUMNS").c_str()); cols > 0) return cols;
  if (int cols = platform::TerminalColumns(); cols > 0) return cols;
  return 80;
}

std::string TableText(const TTable& ATable, int AWidth) {
  const size_t n = ATable.Columns.size();
  std::vector<size_t> width(n);
  for (size_t c = 0; c < n; ++c) {
    width[c] = TextWidth(ATable.Columns[c].Header);
    for (const auto& row : ATable.Rows) width[c] = std::max(width[c], TextWidth(OneLine(row[c])));
  }
  auto total = [&] {
    // Each gap between columns is two spaces. Three columns of widths 5, 8 and 3 need 5+8+3+2·2 =
    // 20 characters.
    size_t t = n > 0 ? 2 * (n - 1) : 0;
    for (size_t w : width) t += w;
    return t;
  };
  // A width below 1 is treated as 1.
  const size_t limit = static_cast<size_t>(std::max(AWidth, 1));
  // Narrow the widest column that may give until the table fits: first the
  // columns that may be cut, down to their headers; then down to 4
  // characters (headers cut too); a column kept whole gives way last.
  for (int stage = 0; stage < 3 && total() > limit; ++stage) {
    std::vector<size_t> least(n);
    for (size_t c = 0; c < n; ++c) {
      const size_t header = std::max<size_t>(TextWidth(ATable.Columns[c].Header), 4);
      const bool keep = ATable.Columns[c].Keep;
      // The stage picks each column's floor. Stage 0 lets non-Keep columns shrink to max(header,
      // 4). Stage 1 lets them shrink to 4. Stage 2 also lets Keep columns shrink to their header
      // width. The min keeps a floor from ever exceeding the width the column already has.
      least[c] = std::min(width[c], stage == 0 ? (keep ? width[c] : header)
                                     : stage == 1 ? (keep ? width[c] : 4)
                                                  : (keep ? header : 4));
    }
    while (total() > limit) {
      size_t widest = n;
      for (size_t c = 0; c < n; ++c)
        if (width[c] > least[c] && (widest == n || width[c] > width[widest])) widest = c;
      // No column can give any more at this stage, so the next stage lowers the floors. After
      // stage 2 the table may stay wider than the limit.
      if (widest == n) break;
      --width[widest];
    }
  }
  auto line = [&](const std::vector<std::string>& ACells) {
    std::string out;
    for (size_t c = 0; c < n; ++c) {
      std::string cell = OneLine(ACells[c]);
      // A cell wider than its column keeps width-1 characters and gets "~": "abcdefgh" in a 5-wide
      // column becomes "abcd~".
      if (TextWidth(cell) > width[c]) cell = Head(cell, width[c] - 1) + "~";
      const bool last = c + 1 == n;
      out += cell;
      // Every column except the last is padded to its width plus the two-space gap. Trailing
      // spaces are then trimmed from the line.
      if (!last) out += std::string(width[c] - TextWidth(cell) + 2, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::vector<std::string> headers;
  for (const auto& col : ATable.Columns) headers.push_back(col.Header);
  std::string out = line(headers);
  for (const auto& row : ATable.Rows) out += line(row);
  return out;
}

std::string TableJson(const TTable& ATable) {
  TJson arr = TJson::array();
  for (const auto& row : ATable.Rows) {
    TJson o = TJson::object();
    // Cells go into JSON as they are; only the text table makes them single-line and cuts them.
    for (size_t c = 0; c < ATable.Columns.size(); ++c) o[ATable.Columns[c].Key] = row[c];
    arr.push_back(std::move(o));
  }
  return arr.dump(2) + "\n";
}

void PrintTable(const TTable& ATable, bool AJson) {
  if (AJson) std::fputs(TableJson(ATable).c_str(), stdout);
  else if (ATable.Rows.empty()) std::fputs("(none)\n", stdout);
  else std::fputs(TableText(ATable, OutputWidth()).c_str(), stdout);
}

std::string Masked(const std::string& ASecret) { return ASecret.empty() ? "" : "****"; }

}  // namespace tavrix::ctl
