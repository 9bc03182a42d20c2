// Positional records: a device's record of fixed-width fields written as a
// layout table (meaning, width, fill) with a sample record in a comment
// above it, and built from the field values in table order.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace tavrix {

struct TFieldLayout {
  const char* Meaning;
  size_t Width;  // in characters (text is UTF-8)
  // '0' (numbers): right-aligned, zeros on the left. ' ' (text): left-aligned,
  // blanks on the right.
  char Fill;
};

class TFixedRecord {
 public:
  // The values in table order, each padded to its field. A value wider than
  // its field, or a count of values unlike the table's, is a fault of the
  // caller (values are range-checked before) and throws std::logic_error
  // naming the field.
  template <size_t N>
  static std::string Build(const TFieldLayout (&ALayout)[N], std::initializer_list<std::string> AValues) {
    return Build(ALayout, N, AValues);
  }
  static size_t Width(const TFieldLayout* ALayout, size_t ACount);

 private:
  static std::string Build(const TFieldLayout* ALayout, size_t ACount, std::initializer_list<std::string> AValues);
};

}  // namespace tavrix
