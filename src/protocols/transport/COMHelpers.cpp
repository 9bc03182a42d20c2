/*
 * Names and converts the serial line settings, reads from the port against a deadline, and packs
 * integers and hex text into byte arrays. Port reads run on the platform clock. ReadBytes collects
 * an exact byte count, while ReadUntil hands each chunk, empty after a silent interval, to a
 * handler that decides when to stop. Integer conversions are little-endian in both directions.
 */
#include "protocols/transport/COMHelpers.h"

#include <chrono>

#include "platform/Deadline.h"
#include <stdexcept>

#include "protocols/transport/COMParser.h"
#include "tasks/Format.h"

namespace tavrix {

namespace {

using platform::TClock;

template <typename T>
T FromLE(const TBytes& B, const char* AName) {
  // Example: a Word from {0x34, 0x12} is 0x1234, byte 0 being the least significant; any other
  // length is refused.
  if (B.size() != sizeof(T))
    throw std::invalid_argument(FormatMsg("The \"%s\" type should consist of %d bytes", {AName, sizeof(T)}));
  std::uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(B[i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
TBytes ToLE(T AValue) {
  TBytes b(sizeof(T));
  // Going through the unsigned type of the same width keeps a negative value from sign-extending,
  // so -1 as int32 gives FF FF FF FF.
  const auto u = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(AValue));
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  return b;
}

}  // namespace

const char* EnumName(TBaudRate v) {
  static constexpr const char* N[] = {"brCustom", "br110",    "br300",    "br600",   "br1200",   "br2400",
                                      "br4800",   "br9600",   "br14400",  "br19200", "br38400",  "br56000",
                                      "br57600",  "br115200", "br128000", "br256000"};
  return N[static_cast<size_t>(v)];
}
const char* EnumName(TStopBits v) {
  static constexpr const char* N[] = {"sbOneStopBit", "sbOne5StopBits", "sbTwoStopBits"};
  return N[static_cast<size_t>(v)];
}
const char* EnumName(TDataBits v) {
  static constexpr const char* N[] = {"dbFive", "dbSix", "dbSeven", "dbEight"};
  return N[static_cast<size_t>(v)];
}
const char* EnumName(TParityBits v) {
  static constexpr const char* N[] = {"prNone", "prOdd", "prEven", "prMark", "prSpace"};
  return N[static_cast<size_t>(v)];
}

std::uint32_t BaudValue(TBaudRate v) {
  // Index 0 (brCustom) yields 9600, the first entry.
  static constexpr std::uint32_t R[] = {9600,  110,   300,   600,   1200,   2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  return R[static_cast<size_t>(v)];
}

platform::TLineSettings TComConfig::ToLine() const {
  platform::TLineSettings l;
  l.Baud = BaudValue(BaudRate);
  // dbFive..dbEight are positions 0..3, so dbEight gives 8 data bits.
  l.DataBits = 5 + static_cast<int>(DataBits);
  // These casts keep the enumerator's position, so the platform's parity and stop-bit enums must
  // list their values in the same order.
  l.Parity = static_cast<platform::TParity>(ParityBits);
  l.Stop = static_cast<platform::TStopBits>(StopBits);
  return l;
}

// ---------------------------------------------------------------- TComPortHelper

void TComPortHelper::SetDefaults() { FPort.Configure(platform::TLineSettings{}); }

void TComPortHelper::ApplyConfig(const TComConfig& AConfig) { FPort.Configure(AConfig.ToLine()); }

bool TComPortHelper::ReadBytes(TBytes& ABytes, size_t ACount, int ATimeOut) {
  ABytes.clear();
  ABytes.resize(ACount);
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeOut);
  size_t got = 0;
  while (got < ACount) {
    const int left = platform::RemainingMs(deadline);
    got += FPort.Read(ABytes.data() + got, ACount - got, left);
    // A short read with time left loops again; only once the deadline is reached does a short
    // count clear the buffer and fail.
    if (got < ACount && left == 0) {
      ABytes.clear();
      return false;
    }
  }
  return true;
}

bool TComPortHelper::ReadUntil(int ATimeOut, const TReadHandler& AHandler) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeOut);
  std::uint8_t buf[1024];
  for (;;) {
    const int left = platform::RemainingMs(deadline);
    // Returns false only when the deadline passes without the handler accepting a chunk.
    if (left == 0) return false;
    // Each read waits at most CSilentChunkMs, so the handler also sees empty chunks (n = 0) on a
    // quiet line and can treat silence as an answer.
    const size_t n = FPort.Read(buf, sizeof buf, std::min(left, CSilentChunkMs));
    if (AHandler(buf, n)) return true;
  }
}

// ---------------------------------------------------------------- TBytesHelper

std::int64_t TBytesHelper::ToInt64(const TBytes& B) { return FromLE<std::int64_t>(B, "Int64"); }
std::int32_t TBytesHelper::ToInteger(const TBytes& B) { return FromLE<std::int32_t>(B, "Integer"); }
std::uint16_t TBytesHelper::ToWord(const TBytes& B) { return FromLE<std::uint16_t>(B, "Word"); }
TBytes TBytesHelper::FromInteger(std::int32_t AValue) { return ToLE(AValue); }
TBytes TBytesHelper::FromWord(std::uint16_t AValue) { return ToLE(AValue); }
std::string TBytesHelper::ToHexStr(const TBytes& B) { return TCOMUtils::BytesToStr(B); }

TBytes TBytesHelper::FromHexStr(const std::string& AText) {
  static constexpr std::string_view digits = "0123456789ABCDEF";
  TBytes out;
  // Only uppercase hex digits are accepted. An odd final digit becomes a byte of its own value, so
  // "ABC" gives {0xAB, 0x0C}.
  for (size_t i = 0; i < AText.size(); i += 2) {
    const size_t hi = digits.find(AText[i]);
    if (hi == std::string_view::npos) throw std::invalid_argument("Error CreateHexStr");
    if (i + 1 == AText.size()) {
      out.push_back(static_cast<std::uint8_t>(hi));
      break;
    }
    const size_t lo = digits.find(AText[i + 1]);
    if (lo == std::string_view::npos) throw std::invalid_argument("Error CreateHexStr");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

TBytes TBytesHelper::SubBytes(const TBytes& B, size_t AStart, size_t ACount) {
  // A start past the end yields an empty array, and the count is clipped: from 5 bytes, start 3
  // with count 10 gives bytes 3 and 4.
  if (AStart >= B.size()) return {};
  return TBytes(B.begin() + static_cast<std::ptrdiff_t>(AStart),
                B.begin() + static_cast<std::ptrdiff_t>(std::min(B.size(), AStart + ACount)));
}

}  // namespace tavrix
