/*
 * Builds fixed-width text records from a layout table and sums a layout's width.
 */
#include "protocols/transport/FixedRecord.h"

#include <stdexcept>

#include "tasks/Unicode.h"

namespace tavrix {

size_t TFixedRecord::Width(const TFieldLayout* ALayout, size_t ACount) {
  size_t w = 0;
  for (size_t i = 0; i < ACount; ++i) w += ALayout[i].Width;
  return w;
}

std::string TFixedRecord::Build(const TFieldLayout* ALayout, size_t ACount, std::initializer_list<std::string> AValues) {
  if (AValues.size() != ACount)
    throw std::logic_error("a record of " + std::to_string(ACount) + " fields given " +
                           std::to_string(AValues.size()) + " values");
  std::string out;
  const TFieldLayout* f = ALayout;
  for (const std::string& v : AValues) {
    // Width is measured in code points, so a Cyrillic letter counts once although it takes two
    // bytes.
    const size_t len = Utf8ToU32(v).size();
    if (len > f->Width)
      throw std::logic_error(std::string("\"") + v + "\" is wider than the field " + f->Meaning + " (" +
                             std::to_string(f->Width) + ")");
    const std::string pad(f->Width - len, f->Fill);
    // With width 6 and fill '0', "42" becomes "000042". With fill ' ', "AB" becomes "AB" followed
    // by four blanks.
    out += f->Fill == ' ' ? v + pad : pad + v;
    ++f;
  }
  return out;
}

}  // namespace tavrix
