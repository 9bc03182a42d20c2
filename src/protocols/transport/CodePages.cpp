/*
 * Converts text between UTF-8 and numbered single-byte code pages through iconv, one character at
 * a time, and adapts Ukrainian text for registers that print 866. TIconv owns one conversion
 * descriptor. Encode and Decode open one per call and throw e324IncorrectValue when iconv knows no
 * "CP<number>" page.
 */
#include "protocols/transport/CodePages.h"

#include <iconv.h>

#include <cerrno>

#include "tasks/IntException.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

class TIconv {
 public:
  TIconv(const std::string& ATo, const std::string& AFrom) : FCd(iconv_open(ATo.c_str(), AFrom.c_str())) {}
  ~TIconv() {
    if (Ok()) iconv_close(FCd);
  }
  bool Ok() const { return FCd != reinterpret_cast<iconv_t>(-1); }
  // Converts one piece; false when it cannot be represented.
  bool Convert(const char* AIn, size_t ALen, std::string& AOut) {
    // Resetting the shift state makes each piece convert independently of the previous one.
    iconv(FCd, nullptr, nullptr, nullptr, nullptr);
    char buf[64];
    char* in = const_cast<char*>(AIn);
    size_t inLeft = ALen;
    std::string out;
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      const size_t rc = iconv(FCd, &in, &inLeft, &o, &oLeft);
      out.append(buf, static_cast<size_t>(o - buf));
      // E2BIG only means the 64-byte buffer filled, so the loop drains it and goes on. Any other
      // error abandons the piece, and AOut keeps nothing of it.
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    AOut += out;
    return true;
  }

 private:
  iconv_t FCd;
};

std::string PageName(int ACodePage) { return "CP" + std::to_string(ACodePage); }

[[noreturn]] void Unknown(int ACodePage) {
  throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CodePage", std::to_string(ACodePage), "code does exists"});
}

}  // namespace

// Numbers of zero or less are refused before iconv is asked.
bool TCodePages::IsSupported(int ACodePage) { return ACodePage > 0 && TIconv(PageName(ACodePage), "UTF-8").Ok(); }

TBytes TCodePages::Encode(const std::string& AText, int ACodePage) {
  TIconv cv(PageName(ACodePage), "UTF-8");
  if (ACodePage <= 0 || !cv.Ok()) Unknown(ACodePage);
  std::string out;
  out.reserve(AText.size());
  // One character at a time, so that one the page lacks costs only itself.
  size_t i = 0;
  while (i < AText.size()) {
    size_t n = Utf8SequenceLength(AText, i);
    // A length of zero is taken as one byte, so the loop always advances.
    if (n == 0) n = 1;
    if (!cv.Convert(AText.data() + i, n, out)) out += '?';
    i += n;
  }
  return TBytes(out.begin(), out.end());
}

std::string TCodePages::Decode(const TBytes& ABytes, int ACodePage) {
  TIconv cv("UTF-8", PageName(ACodePage));
  if (ACodePage <= 0 || !cv.Ok()) Unknown(ACodePage);
  std::string out;
  for (std::uint8_t b : ABytes) {
    const char c = static_cast<char>(b);
    // A byte the page does not map becomes U+FFFD, the Unicode replacement character, written in
    // UTF-8.
    if (!cv.Convert(&c, 1, out)) out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string TCodePages::Fit866(const std::string& AText, int AMaxLength) {
  std::u32string t = Utf8ToU32(AText);
  // The cut counts code points, not bytes.
  if (AMaxLength >= 0 && t.size() > static_cast<size_t>(AMaxLength)) t.resize(static_cast<size_t>(AMaxLength));
  for (char32_t& c : t) {
    if (c == U'\u0406') c = U'I';
    else if (c == U'\u0456') c = U'i';
    else if (c == U'\u0490') c = U'\u0413';
    else if (c == U'\u0491') c = U'\u0433';
  }
  return U32ToUtf8(t);
}

}  // namespace tavrix
