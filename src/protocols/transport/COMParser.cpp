/*
 * Assembles fixed-length device packets from serial input that arrives in chunks, computes the
 * CRC-16/KERMIT check and renders bytes and answer errors as log text. A TCOMPacket keeps its
 * partial packet in FBuffer between Handle calls. After Handle returns true the caller reads
 * GetData, and the next non-empty chunk starts a new packet.
 */
#include "protocols/transport/COMParser.h"

#include <algorithm>
#include <iterator>

namespace tavrix {

TCOMPacket::TCOMPacket(std::uint8_t AStart, TBytes AEnd, std::int32_t ATotalCount, bool AFillMode, bool AReStartMode)
    : FStart(AStart), FEnd(std::move(AEnd)), FTotalCount(ATotalCount), FFillMode(AFillMode), FReStartMode(AReStartMode) {}

bool TCOMPacket::Handle(const std::uint8_t* ABuffer, size_t ACount) {
  // Every call is counted, empty ones included, before anything else is checked.
  FIncomBytes += static_cast<std::int64_t>(ACount);
  if (ACount < 1) return false;
  const auto total = static_cast<size_t>(std::max(FTotalCount, 1));
  // A full buffer on entry means the last packet was delivered. An FTotalCount below 1 is treated
  // as a one-byte packet.
  if (FBuffer.size() >= total) FBuffer.clear();  // the previous packet was taken
  size_t i = 0;
  if (FFillMode) {
    for (; i < ACount; ++i) {
      FBuffer.push_back(ABuffer[i]);
      if (FBuffer.size() >= total) return true;
    }
    return false;
  }
  for (; i < ACount; ++i) {
    const std::uint8_t b = ABuffer[i];
    if (FBuffer.empty() && b != FStart) continue;  // hunt for the start byte
    if (FReStartMode && b == FStart) FBuffer.clear();
    FBuffer.push_back(b);
    if (FBuffer.size() == total) {
      // The packet counts only if its last FEnd.size() bytes equal FEnd; an empty FEnd always
      // matches.
      if (FEnd.size() <= FBuffer.size() && std::equal(FEnd.begin(), FEnd.end(), FBuffer.end() - static_cast<std::ptrdiff_t>(FEnd.size())))
        return true;
      FBuffer.clear();
      return false;
    }
  }
  return false;
}

TBytes TCOMPacket::GetData() const {
  if (FFillMode) return FBuffer;
  // The payload excludes the start byte and the end bytes. With FTotalCount 8 and a 2-byte FEnd,
  // bytes 1 to 5 are returned; a length of zero or less gives an empty array.
  const std::int64_t n = static_cast<std::int64_t>(FTotalCount) - static_cast<std::int64_t>(FEnd.size()) - 1;
  if (n <= 0 || FBuffer.size() < 1 + static_cast<size_t>(n)) return {};
  return TBytes(FBuffer.begin() + 1, FBuffer.begin() + 1 + n);
}

std::uint16_t Crc16Kermit(const std::uint8_t* AData, size_t ACount) {
  std::uint16_t crc = 0;
  for (size_t i = 0; i < ACount; ++i) {
    // The low byte of the running CRC, mixed with the data byte, is spread by the shifts below,
    // which updates the CRC without a lookup table.
    std::uint16_t x = (crc ^ AData[i]) & 0xFF;
    x = (x ^ (x << 4)) & 0xFF;
    crc = static_cast<std::uint16_t>((crc >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4));
  }
  return crc;
}

std::string TCOMUtils::BufferToStr(const std::uint8_t* ABuffer, size_t ACount) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ACount * 4);
  for (size_t i = 0; i < ACount; ++i) {
    if (i) out += "  ";
    out += hex[ABuffer[i] >> 4];
    out += hex[ABuffer[i] & 0xF];
  }
  return out;
}

const char* AnswerErrorName(TAnswerError AError) {
  static constexpr const char* CNames[] = {"None",    "ReadTimeOut",         "WrongSize",           "WrongCRC16",
                                           "WrongCS", "WrongBCC",            "UnknownAnswerSymbol", "UnknownPacketSymbol",
                                           "PacketSizeExceeded", "WrongPackageSize"};
  const auto i = static_cast<size_t>(AError);
  // The names follow the enum's declaration order, and a value past the table gives "?".
  return i < std::size(CNames) ? CNames[i] : "?";
}

}  // namespace tavrix
