#include "protocols/scales/ScalesProtocols.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tasks/IntException.h"

namespace tavrix {

namespace {

// ---------------------------------------------------------------- frame layouts

// A byte a frame must carry at a position: one of Allowed.
struct TFixed {
  std::uint8_t Pos;
  const char* Allowed;
};
// A digit of the weight: the digit at Pos counts 10^Exp kilograms.
struct TPlace {
  std::uint8_t Pos;
  std::int8_t Exp;
};

struct TLayout {
  size_t Length;
  std::vector<TFixed> Fixed;
  std::vector<TPlace> Weight;
  int SignPos = -1;         // "-" there makes the weight negative; -1: never negative
  int BlankZeroPos = -1;    // a blank there counts as 0 (the empty tens place)
  int StablePos = -1;       // -1: every frame is stable
  const char* StableSet = "";
  bool AllDigits = false;   // every byte of the frame must be a digit
  bool RawDigits = false;   // digits are byte values 0..9, not ASCII
  bool DumpFrameOnBadDigit = false;
};

//   pos  0   1   2   3   4   5   6   7   8
//        s   d   .   d   d   d   d   k   g        " 1.2345kg"
const TLayout CSW2{.Length = 9,
                   .Fixed = {{0, " -"}, {2, "."}, {7, "k"}, {8, "g"}},
                   .Weight = {{1, 0}, {3, -1}, {4, -2}, {5, -3}, {6, -4}},
                   .SignPos = 0,
                   .DumpFrameOnBadDigit = true};

//   pos  0   1   2   3   4   5   6   7   8
//        _   s   d   .   d   d   d   k   g        "  2.345kg"
const TLayout CSW5{.Length = 9,
                   .Fixed = {{0, " "}, {1, " -"}, {3, "."}, {7, "k"}, {8, "g"}},
                   .Weight = {{2, 0}, {4, -1}, {5, -2}, {6, -3}},
                   .SignPos = 1};

//   pos  0   1   2   3   4   5   6   7   8   9   10  11
//        STX f   s   t   u   .   d   d   d   k   g   ?     STX "S  2.500kg" ?
const TLayout CType6{.Length = 12,
                     .Fixed = {{0, "\x02"}, {1, "SU"}, {2, " -"}, {5, "."}, {9, "k"}, {10, "g"}},
                     .Weight = {{3, 1}, {4, 0}, {6, -1}, {7, -2}, {8, -3}},
                     .SignPos = 2,
                     .BlankZeroPos = 3,
                     .StablePos = 1,
                     .StableSet = "S"};

//   pos  0   1    2     3   4    5     6 .. 17
//        g   10g  100g  kg  10kg 100kg (not read)      "543210000000000000" -> 12.345 kg
const TLayout CVagar{.Length = 18,
                     .Fixed = {},
                     .Weight = {{5, 2}, {4, 1}, {3, 0}, {2, -1}, {1, -2}, {0, -3}},
                     .AllDigits = true};
const TLayout CVTA60{.Length = 18,
                     .Fixed = {},
                     .Weight = {{5, 2}, {4, 1}, {3, 0}, {2, -1}, {1, -2}, {0, -3}},
                     .AllDigits = true,
                     .RawDigits = true};

//   pos  0   1   2   3   4   5   6   7   8   9   10
//        f   CR  h   t   u   .   d   d   d   CR  LF     "B\r012.345\r\n"
const TLayout CDigi{.Length = 11,
                    .Fixed = {{1, "\r"}, {5, "."}, {9, "\r"}, {10, "\n"}},
                    .Weight = {{2, 2}, {3, 1}, {4, 0}, {6, -1}, {7, -2}, {8, -3}},
                    .StablePos = 0,
                    .StableSet = "BC"};

[[noreturn]] void Refuse(const std::uint8_t* ABytes, size_t ACount) {
  throw EIntException::CreateArg(TIntErr::e504IncorrectData, {TCOMUtils::BufferToStr(ABytes, ACount)});
}

bool OneOf(std::uint8_t AByte, const char* ASet) {
  return AByte != 0 && std::strchr(ASet, AByte) != nullptr;
}

// The value of the digit at APos; a byte that is no digit is refused.
std::int64_t Digit(const TBytes& B, size_t APos, const TLayout& L) {
  const std::uint8_t b = B[APos];
  const bool bad = L.RawDigits ? b > 9 : b < 0x30;
  if (bad) {
    if (L.DumpFrameOnBadDigit) Refuse(B.data(), B.size());
    Refuse(&B[APos], 1);
  }
  return L.RawDigits ? b : b - 0x30;
}

TWeight Convert(const TBytes& B, const TLayout& L) {
  if (B.size() != L.Length) Refuse(B.data(), B.size());
  for (const TFixed& f : L.Fixed)
    if (!OneOf(B[f.Pos], f.Allowed)) Refuse(B.data(), B.size());
  if (L.AllDigits)
    for (size_t i = 0; i < B.size(); ++i) Digit(B, i, L);
  // Summed in whole units of the smallest place, then scaled once: the
  // weight is the double nearest to the decimal the scale shows.
  int minExp = 0;
  for (const TPlace& p : L.Weight) minExp = std::min<int>(minExp, p.Exp);
  std::int64_t units = 0;
  for (const TPlace& p : L.Weight) {
    if (static_cast<int>(p.Pos) == L.BlankZeroPos && B[p.Pos] == ' ') continue;
    std::int64_t place = 1;
    for (int e = minExp; e < p.Exp; ++e) place *= 10;
    units += Digit(B, p.Pos, L) * place;
  }
  double scale = 1;
  for (int e = minExp; e < 0; ++e) scale *= 10;
  TWeight w;
  w.Value = static_cast<double>(units) / scale;
  if (L.SignPos >= 0 && B[static_cast<size_t>(L.SignPos)] == '-' && units != 0) w.Value = -w.Value;
  w.UnitV = TWeight::TUnit::Kg;
  w.Stable = L.StablePos < 0 || OneOf(B[static_cast<size_t>(L.StablePos)], L.StableSet);
  return w;
}

// ---------------------------------------------------------------- models

struct TModelEntry {
  TScaleModel Model;
  TBytes Request;       // empty: the scale sends by itself
  std::uint8_t Start;   // framed models only
  TBytes End;
  std::int32_t TotalCount;
  bool FillMode, ReStartMode;
  TWeight (*Convertor)(const TBytes&);
};

const TBytes CAskVagar{0x00, 0x00, 0x03};
const TBytes CCrLf{0x0D, 0x0A};
const TBytes CEtxEot{0x03, 0x04};

//  model               request   start  end     total fill   restart converter
const TModelEntry CModels[] = {
    {TScaleModel::CAS_SW_2, {}, 0x53, CCrLf, 12, false, true, TScalesProtocols::Convert_CAS_SW_2},
    {TScaleModel::CAS_SW_5_OR_10, {}, 0x53, CCrLf, 12, false, true, TScalesProtocols::Convert_CAS_SW_5_OR_10},
    {TScaleModel::VAGAR_VP_LN, CAskVagar, 0x00, {}, 18, true, true, TScalesProtocols::Convert_VAGAR_VP_LN},
    {TScaleModel::PROM_PRYLAD_VTA60, CAskVagar, 0x00, {}, 18, true, true,
     TScalesProtocols::Convert_PROM_PRYLAD_VTA60},
    {TScaleModel::CAS_TYPE_6, {TScalesProtocols::CDC1}, 0x01, CEtxEot, 15, false, true,
     TScalesProtocols::Convert_CAS_TYPE_6},
    // PR-2 asks with its own handshake (ENQ, ACK, DC1), not with request bytes
    {TScaleModel::CAS_PR_2, {}, 0x01, CEtxEot, 15, false, true, TScalesProtocols::Convert_CAS_TYPE_6},
    {TScaleModel::ICS_NT, CAskVagar, 0x00, {}, 18, true, true, TScalesProtocols::Convert_VAGAR_VP_LN},
    {TScaleModel::DIGI_DS, {}, 0x40, {}, 12, false, false, TScalesProtocols::Convert_DIGI_DS},
};

const TModelEntry& Entry(TScaleModel AModel) {
  for (const TModelEntry& e : CModels)
    if (e.Model == AModel) return e;
  throw EIntException::CreateArg(TIntErr::e322CantFindModel, {ScaleModelName(AModel)});
}

}  // namespace

const char* ScaleModelName(TScaleModel AModel) {
  static constexpr const char* CNames[] = {"DEFAULT",      "CAS_SW_2",   "CAS_SW_5_OR_10", "VAGAR_VP_LN", "PROM_PRYLAD_VTA60",
                                           "CAS_TYPE_6",   "CAS_PR_2",   "ICS_NT",         "DIGI_DS"};
  const auto i = static_cast<size_t>(AModel);
  return i < std::size(CNames) ? CNames[i] : "?";
}

std::unique_ptr<TCOMPacket> TScalesProtocols::GetCOMPacket(TScaleModel AModel) {
  const TModelEntry& e = Entry(AModel);
  return std::make_unique<TCOMPacket>(e.Start, e.End, e.TotalCount, e.FillMode, e.ReStartMode);
}

TWeightConvertor TScalesProtocols::GetConvertor(TScaleModel AModel) { return Entry(AModel).Convertor; }

TBytes TScalesProtocols::GetATCommand(TScaleModel AModel) { return Entry(AModel).Request; }

TComConfig TScalesProtocols::GetComConfig(TScaleModel AModel) {
  TComConfig c;  // 9600 8N1, no DTR
  c.UseDTR = false;
  c.AndroidAsynchMode = TAndroidAsynchMode::aamAuto;
  if (AModel == TScaleModel::PROM_PRYLAD_VTA60 || AModel == TScaleModel::ICS_NT) {
    c.BaudRate = TBaudRate::br4800;
    c.StopBits = TStopBits::sbTwoStopBits;
  }
  return c;
}

TWeight TScalesProtocols::Convert_CAS_SW_2(const TBytes& B) { return Convert(B, CSW2); }
TWeight TScalesProtocols::Convert_CAS_SW_5_OR_10(const TBytes& B) { return Convert(B, CSW5); }
TWeight TScalesProtocols::Convert_CAS_TYPE_6(const TBytes& B) { return Convert(B, CType6); }
TWeight TScalesProtocols::Convert_VAGAR_VP_LN(const TBytes& B) { return Convert(B, CVagar); }
TWeight TScalesProtocols::Convert_PROM_PRYLAD_VTA60(const TBytes& B) { return Convert(B, CVTA60); }
TWeight TScalesProtocols::Convert_DIGI_DS(const TBytes& B) { return Convert(B, CDigi); }

}  // namespace tavrix
