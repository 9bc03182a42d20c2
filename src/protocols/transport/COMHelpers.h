// Byte arrays, serial settings and the serial-port helper drivers read with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace tavrix {

using TBytes = std::vector<std::uint8_t>;

enum class TBaudRate : std::uint8_t {
  brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600,
  br115200, br128000, br256000
};
enum class TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum class TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum class TAndroidAsynchMode : std::uint8_t { aamTrue, aamFalse, aamAuto };

const char* EnumName(TBaudRate);
const char* EnumName(TStopBits);
const char* EnumName(TDataBits);
const char* EnumName(TParityBits);
// The rate in bits per second (brCustom: 9600).
std::uint32_t BaudValue(TBaudRate);

struct TComConfig {
  TBaudRate BaudRate = TBaudRate::br9600;
  TStopBits StopBits = TStopBits::sbOneStopBit;
  TDataBits DataBits = TDataBits::dbEight;
  TParityBits ParityBits = TParityBits::prNone;
  bool UseDTR = false;
  TAndroidAsynchMode AndroidAsynchMode = TAndroidAsynchMode::aamAuto;

  platform::TLineSettings ToLine() const;
};

// A chunk handler of ReadUntil: true stops the reading.
using TReadHandler = std::function<bool(const std::uint8_t* ABuffer, size_t ACount)>;

// The serial port as drivers use it. Reads wait on the line with deadlines
// and never spin.
class TComPortHelper {
 public:
  TComPortHelper() = default;

  void Open(const std::string& APortName) { FPort.Open(APortName); }
  void Close() { FPort.Close(); }
  bool IsOpen() const { return FPort.IsOpen(); }
  // The line settings every port starts with: 9600 8N1, no flow control.
  void SetDefaults();
  void ApplyConfig(const TComConfig& AConfig);
  bool SetDTR(bool AOn) { return FPort.SetDTR(AOn); }
  platform::TSerialPort& Port() { return FPort; }

  // Exactly ACount bytes within ATimeOut ms of the call; false (and nothing
  // kept) when the time runs out first.
  bool ReadBytes(TBytes& ABytes, size_t ACount, int ATimeOut);
  // Hands each chunk (up to 1024 bytes) to AHandler until it returns true;
  // false when ATimeOut ms pass first. When the line stays silent the handler
  // is called with an empty chunk every CSilentChunkMs.
  bool ReadUntil(int ATimeOut, const TReadHandler& AHandler);
  void WriteBytes(const TBytes& ABytes) { FPort.Write(ABytes.data(), ABytes.size()); }

  static constexpr int CSilentChunkMs = 20;

 private:
  platform::TSerialPort FPort;
};

class TBytesHelper {
 public:
  // Little-endian; the array must hold exactly 8, 4 or 2 bytes, else
  // std::invalid_argument "The \"Integer\" type should consist of 4 bytes".
  static std::int64_t ToInt64(const TBytes& B);
  static std::int32_t ToInteger(const TBytes& B);
  static std::uint16_t ToWord(const TBytes& B);
  static TBytes FromInteger(std::int32_t AValue);
  static TBytes FromWord(std::uint16_t AValue);
  // "02  1B": two upper-case digits a byte, two blanks between.
  static std::string ToHexStr(const TBytes& B);
  // Upper-case digits, two a byte, high nibble first; an odd last digit is a
  // byte of its own. Any other character: std::invalid_argument "Error CreateHexStr".
  static TBytes FromHexStr(const std::string& AText);
  static TBytes SubBytes(const TBytes& B, size_t AStart, size_t ACount);
  static bool IsEmpty(const TBytes& B) { return B.empty(); }
  static bool IsEqual(const TBytes& A, const TBytes& B) { return A == B; }
  static size_t Size(const TBytes& B) { return B.size(); }
};

}  // namespace tavrix
