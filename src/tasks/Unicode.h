// UTF-8 <-> code points, for code that counts characters rather than bytes.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// Invalid byte sequences become U+FFFD, one per offending byte.
std::u32string Utf8ToU32(std::string_view AText);
std::string U32ToUtf8(std::u32string_view AText);
void AppendUtf8(std::string& AOut, char32_t ACodePoint);
// Length of the valid UTF-8 sequence at AText[AIndex], 0 when it is not one.
size_t Utf8SequenceLength(std::string_view AText, size_t AIndex);

}  // namespace tavrix
