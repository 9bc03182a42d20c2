// The command line of tavrix-ctl: its arguments, its two kinds of failure
// (a usage error, exit 1; a refused operation, exit 2) and its listings as
// tables that fit the terminal, or as JSON.
#pragma once

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::ctl {

inline constexpr int CExitOK = 0, CExitUsage = 1, CExitRefused = 2;

// A command line that makes no sense: exit 1, with the command's usage.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An operation the hub refuses or cannot do: exit 2, with the reason.
class ERefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the command's name: options ("--name VALUE" or
// "--name=VALUE" for those that take a value, "--name" for flags) and the
// rest in order. An option the command does not know is a usage error.
class TArgs {
 public:
  TArgs(const std::vector<std::string>& AArgs, std::initializer_list<const char*> AValued,
        std::initializer_list<const char*> AFlags);

  const std::vector<std::string>& Positional() const { return FPos; }
  // The positional argument AIndex, or ADefault when there are fewer.
  std::string Pos(size_t AIndex, const std::string& ADefault = "") const;
  // No more than AMax positional arguments.
  void AtMost(size_t AMax) const;
  bool Has(const std::string& AOption) const;
  std::string Get(const std::string& AOption, const std::string& ADefault = "") const;
  // Every value of an option that may repeat, in order.
  std::vector<std::string> All(const std::string& AOption) const;

 private:
  std::vector<std::string> FPos;
  std::multimap<std::string, std::string> FOpts;
};

// One listing: its columns (a header for the table, a key for JSON) and rows.
struct TTable {
  struct TColumn {
    std::string Header;
    std::string Key;
    bool Keep = false;  // a code, an address: cut only when nothing else can give way
  };
  std::vector<TColumn> Columns;
  std::vector<std::vector<std::string>> Rows;
};

// The width tables are fitted to: $COLUMNS, else the terminal's, else 80.
int OutputWidth();
// The table in AWidth columns at most: columns narrowed, widest first, and
// cut texts ending in "~"; columns marked Keep are cut only when nothing
// else is left to cut.
std::string TableText(const TTable& ATable, int AWidth);
// An array of objects, one a row, the column keys as names.
std::string TableJson(const TTable& ATable);
// Prints the table as text or JSON on standard output; "(none)" for an
// empty text table.
void PrintTable(const TTable& ATable, bool AJson);
// Characters (not bytes) of a UTF-8 text.
size_t TextWidth(const std::string& AText);
// "****" for a secret that is set, empty for one that is not.
std::string Masked(const std::string& ASecret);

}  // namespace tavrix::ctl
