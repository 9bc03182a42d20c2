// The scale models the hub reads over a serial line: for each model its line
// settings, the bytes that ask for a reading, how its answer is framed and
// how a frame becomes a weight. No I/O, no clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/COMParser.h"
#include "tasks/Scales.h"

namespace tavrix {

enum class TScaleModel : std::uint8_t {
  DEFAULT,  // no model: no framing, request or converter
  CAS_SW_2,
  CAS_SW_5_OR_10,
  VAGAR_VP_LN,
  PROM_PRYLAD_VTA60,
  CAS_TYPE_6,
  CAS_PR_2,
  ICS_NT,
  DIGI_DS
};
// The enumerator's own name ("DEFAULT", "CAS_SW_2", …).
const char* ScaleModelName(TScaleModel AModel);

// Turns the data of one complete frame into a weight.
using TWeightConvertor = std::function<TWeight(const TBytes& ABytes)>;

// Frames of the models (the converters get the bytes between start and end
// marker; the fill-mode models give all 18 bytes):
//
//   CAS SW-2          53 | 20 31 2E 32 33 34 35 6B 67 | 0D 0A     " 1.2345kg"   -> 1.2345 kg
//                     S    s  d  .  d  d  d  d  k  g    CR LF     s: " " or "-"
//   CAS SW-5, SW-10   53 | 20 2D 32 2E 33 34 35 6B 67 | 0D 0A     "  -2.345kg"  -> -2.345 kg
//                     S    _  s  d  .  d  d  d  k  g    CR LF
//   CAS type 6, PR-2  01 | 02 53 20 20 32 2E 35 30 30 6B 67 xx | 03 04
//                     SOH  STX f  s  t  u  .  d  d  d  k  g  ?    ETX EOT
//                     f: "S" stable, "U" unstable; t: tens digit or blank; ? unread
//   VAGAR VP-LN,      35 34 33 32 31 30 | 30 … 30 (12 more)        18 ASCII digits,
//   ICS NT            d0 d1 d2 d3 d4 d5                           the weight least significant first:
//                                                                 "543210…" -> 12.345 kg (grams 012345)
//   PromPrylad VTA-60 as VAGAR, but raw byte values 0..9 instead of ASCII digits
//   DIGI DS           40 | 42 0D 30 31 32 2E 33 34 35 0D 0A        "B\r012.345\r\n" -> 12.345 kg
//                     @    f  CR h  t  u  .  d  d  d  CR LF        f: "B" or "C" stable
//
// A digit is its byte minus 0x30; a byte below 0x30 is refused, one above "9"
// counts as its value (":" is 10), as the scales' own firmware computes it.
class TScalesProtocols {
 public:
  // The CAS PR-2 handshake: ENQ, the scale's ACK, then DC1 asks for the frame.
  static constexpr std::uint8_t CENQ = 0x05, CACK = 0x06, CDC1 = 0x11;

  // A new frame assembler for the model, owned by the caller. e322CantFindModel
  // (the model's name) for a model without an entry, as GetConvertor and GetATCommand.
  static std::unique_ptr<TCOMPacket> GetCOMPacket(TScaleModel AModel);
  static TWeightConvertor GetConvertor(TScaleModel AModel);
  // Empty: the scale sends its readings without being asked.
  static TBytes GetATCommand(TScaleModel AModel);
  // 4800 8N2 for PromPrylad VTA-60 and ICS NT; 9600 8N1 for every other model.
  static TComConfig GetComConfig(TScaleModel AModel);

  // Each converter checks the frame's layout and digits: e504IncorrectData
  // with the hex dump of the frame, or of the one bad digit byte (CAS SW-2:
  // of the whole frame). The weight is in kilograms.
  static TWeight Convert_CAS_SW_2(const TBytes& ABytes);
  static TWeight Convert_CAS_SW_5_OR_10(const TBytes& ABytes);
  static TWeight Convert_CAS_TYPE_6(const TBytes& ABytes);
  static TWeight Convert_VAGAR_VP_LN(const TBytes& ABytes);
  static TWeight Convert_PROM_PRYLAD_VTA60(const TBytes& ABytes);
  static TWeight Convert_DIGI_DS(const TBytes& ABytes);
};

}  // namespace tavrix
