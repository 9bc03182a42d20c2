// Framing tools of the device protocols: the packet collector, the read
// function drivers hand to their answer readers, answer-error kinds and the
// hex dump used in log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocols/transport/COMHelpers.h"

namespace tavrix {

// Reads exactly ACount bytes within ATimeOut ms; false when they did not come.
using TReadBytes = std::function<bool(TBytes& ABytes, int ACount, int ATimeOut)>;

enum class TAnswerError : std::uint8_t {
  None, ReadTimeOut, WrongSize, WrongCRC16, WrongCS, WrongBCC, UnknownAnswerSymbol, UnknownPacketSymbol,
  PacketSizeExceeded, WrongPackageSize
};
// "ReadTimeOut", "WrongCRC16", … as they appear in log lines.
const char* AnswerErrorName(TAnswerError AError);

// Collects one packet of fixed length out of a byte stream fed in chunks.
//
// Framed mode: a packet starts with AStart and its last bytes are AEnd; bytes
// before a start byte are skipped, a packet whose end does not match is
// dropped and collection starts again. With AReStartMode a start byte inside
// a packet begins a new one. Fill mode takes the next ATotalCount bytes as
// they come.
class TCOMPacket {
 public:
  TCOMPacket(std::uint8_t AStart, TBytes AEnd, std::int32_t ATotalCount, bool AFillMode, bool AReStartMode);
  // True when a packet is complete (the rest of the chunk is dropped).
  bool Handle(const std::uint8_t* ABuffer, size_t ACount);
  // Fill mode: the whole packet; framed mode: the bytes between start and end.
  TBytes GetData() const;
  std::int64_t IncomBytes() const { return FIncomBytes; }

 private:
  std::uint8_t FStart;
  TBytes FEnd;
  std::int32_t FTotalCount;
  TBytes FBuffer;
  bool FFillMode;
  bool FReStartMode;
  std::int64_t FIncomBytes = 0;
};

// CRC-16/KERMIT (polynomial 0x1021 reflected, start 0, no final XOR), the
// check of the serial fiscal frames; sent low byte first. "123456789" gives
// 0x2189.
std::uint16_t Crc16Kermit(const std::uint8_t* AData, size_t ACount);
inline std::uint16_t Crc16Kermit(const TBytes& ABytes) { return Crc16Kermit(ABytes.data(), ABytes.size()); }

class TCOMUtils {
 public:
  // "02  1B": each byte as two upper-case hex digits, two blanks between.
  static std::string BufferToStr(const std::uint8_t* ABuffer, size_t ACount);
  static std::string BytesToStr(const TBytes& ABytes) { return BufferToStr(ABytes.data(), ABytes.size()); }
};

}  // namespace tavrix
