/*
 * Encodes and decodes the wire format of a fiscal printer (TUnisFP) and drives its fiscal tasks
 * (TProtUnisFP). The TUnisFP helpers build each record as little-endian bytes: goods, sold item,
 * discount, pay, cash, comment, cashier and report. PrepareRequest frames a record with a length
 * and a Crc16Kermit checksum, and ReadAnswer reads one answer back, passing over stray bytes
 * first. TaskFIS_Start builds every record the task would send before the base start runs, so a
 * bad value is refused before anything goes out. Each task then checks the printer state,
 * registers the cashier and sends its commands through SendAndReadAnswer, which leaves the final
 * joined answer in FLastAnswer. Receipts run through RunReceipt, with CutOffSteps deciding what
 * happens to a receipt left open.
 */
#include "protocols/fiscal/ProtUnisFP.h"

#include <cmath>
#include <stdexcept>

#include "protocols/base/CommandLoop.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/base/ReceiptRun.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

// Registers TProtUnisFP under catalog::ProtMiniTxxFpxx when this file's statics are initialised.
const TRegisterProt<TProtUnisFP> CRegUnis{catalog::ProtMiniTxxFpxx};

// The printer's texts of its NAC0 codes 1..8.
constexpr const char* CNAC0Texts[] = {
    "Нет возможности запустить команду", "Невозможно обработать команду", "Код команды отсутствует",
    "Много данных в команде",           "Недостаточно данных в команде",  "Ошибка при приеме данных",
    "Недопустимый идентификатор команды", "Невозможно выполнить команду",
};

// The printer's texts of its NAC1 codes, searched from the first row.
struct TNAC1ErrorCode {
  std::uint16_t Code;
  const char* Text;
};
// NAC1Text searches this table from the top and returns the first row whose code matches. The
// codes are not in order (545 follows 288, 547 follows 290), so the table must not be
// binary-searched.
constexpr TNAC1ErrorCode CNAC1Texts[] = {
    {10, "ошибка ввода"},
    {11, "необходимо снять z1 отчет"},
    {12, "скидки/наценки запрещены"},
    {13, "переполнение по чеку"},
    {14, "команда запрещена"},
    {15, "кассир не зарегистрирован"},
    {16, "отрицательная сумма"},
    {17, "количество товара отрицательное"},
    {18, "время смены исчерпано"},
    {19, "неверный тип оплаты"},
    {20, "неправильная или отсутствующая цена"},
    {21, "неверный параметр на входе команды"},
    {22, "товар находится в открытом чеке, нельзя редактировать"},
    {23, "некорректно запрограммированный товар"},
    {24, "неверный или отсутствующий штрихкод товара"},
    {27, "неверный или отсутствующий код товара"},
    {28, "товар не весовой(штучный)"},
    {29, "ФП почти заполнена"},
    {30, "ФП заполнена"},
    {31, "память инициализаций заполнена"},
    {32, "есть отложенная операция, оплата запрещена"},
    {33, "карточка клиента не принята"},
    {34, "не хватает денег на сдачу"},
    {35, "запрещена комбинированная оплата"},
    {36, "неправильный номер кассира"},
    {37, "места недостаточно"},
    {38, "нет места в Журнале"},
    {39, "нет места в базе товаров"},
    {40, "нет места в Архиве"},
    {41, "товар есть комплекс"},
    {42, "код не принадлежит комплексу"},
    {43, "РРО занят и не может выполнить команду"},
    {44, "необходимо выполнить Z1 отчет"},
    {45, "неправильный пароль кассира"},
    {46, "комплекс нельзя продать"},
    {47, "цена товара указана"},
    {48, "отмена запрещена"},
    {49, "продажа товара запрещена"},
    {50, "ошибка чтения ФП"},
    {51, "номер производителя неверен"},
    {52, "ошибка записи во флеш"},
    {54, "товар нельзя удалить"},
    {55, "нет данных в ФП"},
    {56, "неверный пароль налогового инспектора"},
    {57, "неверный пароль администратора"},
    {58, "неверный пароль старшего кассира"},
    {60, "РРО заблокирован. Истекло время для передачи данных"},
    {61, "РРО заблокирован. Персонализация не проведена"},
    {67, "ошибка работы с SAM"},
    {68, "есть неотправленные документы"},
    {69, "документы отсутствуют"},
    {70, "вал отсутствует"},
    {71, "нет питания 3.3В на плате клавиатуры"},
    {79, "дата сервисного обслуживания превышена"},
    {80, "ошибка записи в ФП"},
    {81, "ошибка часов реального времени, дата последнего Z1 отчета больше текущей"},
    {82, "ошибка данных в интерфейсе"},
    {83, "ошибка часов реального времени, дата/время последнего документа больше текущей"},
    {86, "отсутствует индикатор клиента"},
    {91, "напряжение питания превышает допустимое"},
    {92, "напряжение питания ниже допустимого"},
    {93, "критическое снижение напряжения питания"},
    {95, "температура термоголовки ниже допустимой"},
    {96, "температура термоголовки превышает допустимую"},
    {97, "нет бумаги"},
    {200, "выключен коммуникационный блок"},
    {201, "нет связи с коммуникационном блоком"},
    {203, "карточка не принята"},
    {205, "ошибка платежного терминала"},
    {206, "ошибка транзакции"},
    {207, "невозможность выполнить операцию"},
    {208, "отмена операции"},
    {209, "операция прервана"},
    {241, "носитель нуждается в форматировании"},
    {242, "носитель отсутствует"},
    {254, "носитель заполнен"},
    {257, "ошибка SAM модуля"},
    {258, "не правильный ID DEV"},
    {259, "не правильный ID SAM"},
    {260, "ошибка SAM модуля"},
    {261, "ошибка инициализации SAM модуля"},
    {262, "ошибка SAM модуля"},
    {263, "нет ID_DEV"},
    {264, "SAM модуль не персонализирован"},
    {265, "ошибка SAM модуля"},
    {266, "ошибка SAM модуля"},
    {267, "ошибка синхронной сессии"},
    {268, "ошибка подписи MAC"},
    {269, "неудовлетворительное использование"},
    {270, "ошибка обмена данными с SAM"},
    {271, "ошибка обмена данными с SAM"},
    {272, "ошибка обмена данными с SAM"},
    {273, "Ошибка обмена данными с SAM"},
    {274, "Ошибка обмена данными с SAM"},
    {275, "Ошибка обмена данными"},
    {276, "Неверная версия VkMAC"},
    {288, "Ошибка персонализации SAM"},
    {545, "Ошибка персонализации SAM"},
    {289, "Ошибка персонализации РРО"},
    {546, "Ошибка персонализации РРО"},
    {290, "Ошибка передачи данных"},
    {547, "Ошибка передачи данных"},
    {305, "Ошибка передачи данных"},
    {300, "Ошибка подключения к серверу"},
    {302, "Ошибка подключения к серверу"},
    {301, "Ошибка подключения к коммуникационному блоку"},
    {303, "Ошибка сети"},
    {304, "Ошибка коммуникационного блока"},
    {307, "Ошибка коммуникационного блока"},
    {308, "Ошибка формата URL"},
    {900, "Ошибка файловой системы при поиске документов"},
    {901, "Ошибка размера файла"},
    {902, "Превышение времени ожидания ответа"},
    {903, "Ошибка целостности данных на носителе"},
};

// What the printer's state byte means, for the operator.
constexpr const char* CShiftOpen = "Смена открыта";
constexpr const char* CShiftClosed = "Смена закрыта";
// DevStatesToStr appends these after the shift text in a fixed order: return or sale label, then
// goods and/or payment, then each block text.
constexpr const char* CBackCheck = "; Чек возврата: ";
constexpr const char* CSaleCheck = "; Чек продаж: ";
constexpr const char* CCheckGoods = " Открыт";
constexpr const char* CCheckPay = " Открыт для оплаты";
constexpr const char* CBlockUnReg = "; ЭККА заблокирован по причине отсутствия персонализации";
constexpr const char* CBlock72 =
    "; ЭККА заблокирован по прошествии 72 часов с момента выполнения меньшего по номеру Z отчета, который не передан "
    "на сервер";
// A receipt open for payment cannot be cancelled by a command.
constexpr const char* CManualCancel =
    "Чек возможно отменить только вручную. Выключите и включите РРО с нажатием кнопки продвижения ленты.Перезапустите";
constexpr const char* CCancelInTavrix = "Отмените чек через приложение Tavrix";
constexpr const char* CNotFinished = "Чек не завершен. \r\n";
constexpr const char* CCancelled = "Чек отменен";

// Partial answers joined beyond this are not a printer's answer any more.
constexpr size_t CMaxJoinedData = 1 << 20;

// Renders bytes the way TCOMUtils::BytesToStr writes them. Used for logs and error descriptions
// only.
std::string Hex(const TBytes& B) { return TCOMUtils::BytesToStr(B); }

// Copies the string's bytes as they stand, with no code page conversion. Used for command letters
// such as "GS" and "O2", which are compared with an answer's CMD.
TBytes Text(const std::string& A) { return TBytes(A.begin(), A.end()); }

// Appends the low ACount bytes of AValue, lowest first, and silently drops any higher bytes. For
// example, 0x01020304 with a count of 2 appends 04 03.
void PutLE(TBytes& AOut, std::uint64_t AValue, int ACount) {
  for (int i = 0; i < ACount; ++i) AOut.push_back(static_cast<std::uint8_t>((AValue >> (8 * i)) & 0xFF));
}

// Reads ACount bytes starting at AStart as little-endian. B must hold at least AStart + ACount
// bytes; for example, 04 03 reads as 0x0304.
std::uint64_t GetLE(const TBytes& B, size_t AStart, size_t ACount) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < ACount; ++i) v |= static_cast<std::uint64_t>(B[AStart + i]) << (8 * i);
  return v;
}

// Throws e324 carrying the field name, the value as it should be shown and the allowed range. It
// never returns, so value-returning callers such as ReportPassword can end a path with it.
[[noreturn]] void Incorrect(const std::string& AName, const std::string& AValue, const std::string& ARange) {
  throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AName, AValue, ARange});
}

// The allowed range is 0..AMax inclusive; a negative value is refused too.
void CheckRange(const std::string& AName, std::int64_t AValue, std::int64_t AMax) {
  if (AValue < 0 || AValue > AMax) Incorrect(AName, std::to_string(AValue), "0.." + std::to_string(AMax));
}

// A decimal number 0..AMax written as text; AShown is what an error repeats.
std::int64_t DecimalIn(const std::string& AName, const std::string& AText, std::int64_t AMax,
                       const std::string& AShown) {
  // StrToInt64 yields an empty optional for text that is not a number, and that case is refused
  // just like an out-of-range value.
  const auto v = TJSONTools::StrToInt64(AText);
  if (!v || *v < 0 || *v > AMax) Incorrect(AName, AShown, "0.." + std::to_string(AMax));
  return *v;
}

// The first ACount characters of AText in code page 1251.
TBytes Cp1251(const std::string& AText, size_t ACount) {
  // Truncating by characters first keeps a multi-byte UTF-8 character from being split. The cut by
  // bytes afterwards guarantees at most ACount bytes whatever the encoder produces.
  std::u32string t = Utf8ToU32(AText);
  if (t.size() > ACount) t.resize(ACount);
  TBytes b = TCodePages::Encode(U32ToUtf8(t), TUnisFP::CCodePage);
  if (b.size() > ACount) b.resize(ACount);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- TUnisFP::T5Bytes

TBytes TUnisFP::T5Bytes::GrivnaToBytes(double AAmount) {
  // Kopecks of the amount as written, a half to the even neighbour.
  std::int64_t penny = 0;
  // fits is false for infinity, NaN, or an amount that TMoney::Round cannot bring to kopecks.
  const bool fits = std::isfinite(AAmount) && TMoney::Round(TMoney::Decimal(AAmount), TMoney::CPennyDigits, penny);
  // When the amount rounded, the sign of the kopecks decides, so -0.004 rounds to 0 and passes as
  // zero. When it did not round, the raw sign decides. NaN skips this test and is reported by the
  // maximum check below.
  if (!std::isnan(AAmount) && (fits ? penny < 0 : AAmount < 0))
    throw std::invalid_argument(FormatMsg("[T5Bytes] Min alloyed sum: %s(%s)", {FloatToStr(AAmount), "0"}));
  // Anything that did not fit, including NaN and infinity, is reported as exceeding the maximum,
  // just like an amount above CMaxPenny.
  if (!fits || penny > CMaxPenny)
    throw std::invalid_argument(FormatMsg("[T5Bytes] Max alloyed sum: %s(%s)",
                                          {FloatToStr(AAmount), FloatToStr(TMoney::FromPenny(CMaxPenny))}));
  TBytes out;
  // The amount goes out as five bytes, little-endian. For example, 12.34 is 1234 kopecks, written
  // as D2 04 00 00 00.
  PutLE(out, static_cast<std::uint64_t>(penny), 5);
  return out;
}

// Inverse of GrivnaToBytes. It accepts exactly five bytes, read little-endian, and throws for any
// other size.
std::int64_t TUnisFP::T5Bytes::ToPenny(const TBytes& ABytes) {
  if (ABytes.size() != 5)
    throw std::invalid_argument(FormatMsg("The \"%s\" type should consist of %d bytes", {"T5Bytes", 5}));
  return static_cast<std::int64_t>(GetLE(ABytes, 0, 5));
}

// ---------------------------------------------------------------- TUnisFP frames

TBytes TUnisFP::PrepareRequest(const std::string& ACmd, const TBytes& AData, std::uint8_t AReq) {
  // The frame is the request byte, a two-byte length, the command letters, the data, and finally a
  // Crc16Kermit over everything before it, low byte first. For example, "GS" with data 00 becomes
  // AReq, 03 00, 'G' 'S', 00, then the CRC.
  TBytes f{AReq};
  // The length counts the command and the data only, not the request byte or the CRC.
  // ReadAsItComes reads answers with the same rule.
  PutLE(f, ACmd.size() + AData.size(), 2);
  f.insert(f.end(), ACmd.begin(), ACmd.end());
  f.insert(f.end(), AData.begin(), AData.end());
  PutLE(f, Crc16Kermit(f), 2);
  return f;
}

namespace {

// The five answer kinds. ReadAnswer passes over any other byte that comes before an answer.
bool StartsAnswer(std::uint8_t B) {
  return B == TUnisFP::CACK0 || B == TUnisFP::CACK1 || B == TUnisFP::CACK2 || B == TUnisFP::CNAC0 ||
         B == TUnisFP::CNAC1;
}

// One answer as it comes: its first byte is its kind.
TAnswerError ReadAsItComes(TUnisFP::TAnswer& A, const TReadBytes& AReadBytes) {
  // Resets A so that nothing from an earlier answer survives an early return.
  A = TUnisFP::TAnswer{};
  TBytes b;
  // Each part must come in full within CByteTimeOutMs; a short read counts as a timeout. Every
  // part read is appended to A.Bytes, so both the CRC and the log see the whole frame.
  auto read = [&](size_t ACount) {
    if (!AReadBytes(b, static_cast<int>(ACount), TUnisFP::CByteTimeOutMs) || b.size() != ACount) return false;
    A.Bytes.insert(A.Bytes.end(), b.begin(), b.end());
    return true;
  };
  if (!read(1)) return TAnswerError::ReadTimeOut;
  A.Id = b[0];
  if (!read(2)) return TAnswerError::ReadTimeOut;
  // The length covers the two command bytes plus the data, so a value below 2 cannot even hold the
  // command.
  const size_t length = static_cast<size_t>(GetLE(b, 0, 2));
  if (length < 2) return TAnswerError::WrongSize;
  if (!read(2)) return TAnswerError::ReadTimeOut;
  A.CMD = b;
  if (length > 2) {
    // Only the bytes after the command are data. For example, a length of 3 means one data byte.
    if (!read(length - 2)) return TAnswerError::ReadTimeOut;
    A.Data = b;
  }
  // The CRC is computed before the CRC bytes are read into A.Bytes. It therefore covers the kind,
  // length, command and data, matching PrepareRequest.
  const std::uint16_t crc = Crc16Kermit(A.Bytes);
  if (!read(2)) return TAnswerError::ReadTimeOut;
  // The received CRC is compared low byte first, as PrepareRequest writes it.
  if (GetLE(b, 0, 2) != crc) return TAnswerError::WrongCRC16;
  return TAnswerError::None;
}

// Bytes that came with foreign ones first and no whole answer after them,
// read as they came: their own error, never silence.
TAnswerError ReadAsTheyCame(TUnisFP::TAnswer& A, const TBytes& ABytes) {
  // Replays ABytes as if they were the line. A read past the end fails instead of waiting.
  size_t pos = 0;
  const TAnswerError e = ReadAsItComes(A, [&](TBytes& B, int ACount, int) {
    const auto n = static_cast<size_t>(ACount);
    if (pos + n > ABytes.size()) return false;
    B.assign(ABytes.begin() + static_cast<std::ptrdiff_t>(pos), ABytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
  });
  // Running out of buffered bytes is not a line timeout here: the bytes did come but did not form
  // an answer. It is therefore reported as UnknownAnswerSymbol. WrongSize and WrongCRC16 pass
  // through unchanged.
  return e == TAnswerError::ReadTimeOut ? TAnswerError::UnknownAnswerSymbol : e;
}

}  // namespace

// Foreign bytes before an answer (the rest of one to a task that was cut
// short) are passed over up to a byte that starts one.
TAnswerError TUnisFP::ReadAnswer(TAnswer& A, const TReadBytes& AReadBytes) {
  A = TAnswer{};
  TBytes first;
  // A plain ReadTimeOut is reported only when not even one byte came.
  if (!AReadBytes(first, 1, CByteTimeOutMs) || first.size() != 1) return TAnswerError::ReadTimeOut;
  TBytes foreign;
  while (!StartsAnswer(first[0])) {
    foreign.push_back(first[0]);
    // Waiting ends when more than CMaxSkipped stray bytes have piled up or the line goes quiet.
    // The stray bytes are then parsed as if they were an answer, so the error reflects what
    // actually arrived.
    if (foreign.size() > CMaxSkipped || !AReadBytes(first, 1, CByteTimeOutMs) || first.size() != 1)
      return ReadAsTheyCame(A, foreign);
  }
  // The byte that ended the skipping is handed back as the start of the answer. It is joined with
  // the rest of the first read ReadAsItComes asks for, and later reads go straight to the line.
  bool pending = true;  // the answer's first byte, read already
  const TAnswerError e = ReadAsItComes(A, [&](TBytes& B, int ACount, int ATimeOut) {
    if (!pending) return AReadBytes(B, ACount, ATimeOut);
    pending = false;
    TBytes rest;
    // A request for a single byte is met by the pending byte alone, with no further read.
    if (ACount > 1 && !AReadBytes(rest, ACount - 1, ATimeOut)) return false;
    B = first;
    B.insert(B.end(), rest.begin(), rest.end());
    return true;
  });
  // A timeout in the middle of an answer that followed stray bytes is re-parsed with the stray
  // bytes and everything received, so the error describes all of it. Without stray bytes, the
  // timeout stands as it is.
  if (e != TAnswerError::ReadTimeOut || foreign.empty()) return e;
  foreign.insert(foreign.end(), A.Bytes.begin(), A.Bytes.end());
  return ReadAsTheyCame(A, foreign);
}

// Codes 1..8 index the table starting from 1. Code 0 or anything above 8 gives nullptr, and the
// caller then shows only the number.
const char* TUnisFP::NAC0Text(std::uint32_t ACode) {
  return ACode >= 1 && ACode <= std::size(CNAC0Texts) ? CNAC0Texts[ACode - 1] : nullptr;
}

// Returns the text of the first row with this code, or nullptr for a code the table lacks.
const char* TUnisFP::NAC1Text(std::uint32_t ACode) {
  for (const auto& e : CNAC1Texts)
    if (e.Code == ACode) return e.Text;
  return nullptr;
}

// Fills ADescription for every answer kind but returns true only for NAC0 and NAC1. ACK kinds and
// unknown kinds return false, so SendAndReadAnswer decides by A.Id rather than by this result.
bool TUnisFP::IsAnswerError(const TAnswer& A, std::string& ADescription) {
  const std::string cmd = Hex(A.CMD), data = Hex(A.Data);
  auto withData = [&](const char* AKind) { return FormatMsg("[%s] CMD: [%s]; DATA: [%s]", {AKind, cmd, data}); };
  // The code of a refusal: two bytes; an answer of another size still gets
  // its description rather than failing on it.
  auto refusal = [&](const char* AKind, const char* (*AText)(std::uint32_t)) {
    ADescription = FormatMsg("[%s] CMD: [%s]", {AKind, cmd}) + "; Error: ";
    if (A.Data.size() < 2) {
      ADescription += A.Data.empty() ? "???" : "[" + data + "]";
      return true;
    }
    // The code is the first two data bytes, read little-endian; any further bytes are ignored.
    const auto code = static_cast<std::uint32_t>(GetLE(A.Data, 0, 2));
    ADescription += std::to_string(code);
    if (const char* t = AText(code)) ADescription += std::string("; Descr: ") + t;
    return true;
  };
  switch (A.Id) {
    case CACK0:
      ADescription = withData("ACK0");
      // For a GS answer, the first data byte is the state byte, decoded by DevStates.
      if (A.CMD == Text("GS"))
        ADescription += "; Descr: " + (A.Data.empty() ? std::string("???") : DevStatesToStr(DevStates(A.Data[0])));
      else if (A.CMD == Text("O2"))
        // the change in kopecks ("С" is Cyrillic in the printer's text)
        ADescription += "; Descr: \xD0\xA1hange: " +
                        (A.Data.size() == 8 ? std::to_string(static_cast<std::int64_t>(GetLE(A.Data, 0, 8)))
                                            : std::string("???"));
      return false;
    case CACK1:
      // ACK1 is described by its command alone; any data it carries is not shown.
      ADescription = FormatMsg("[%s] CMD: [%s]", {"ACK1", cmd});
      return false;
    case CACK2:
      ADescription = withData("ACK2");
      return false;
    case CNAC0:
      return refusal("NAC0", &NAC0Text);
    case CNAC1:
      return refusal("NAC1", &NAC1Text);
    // An unknown kind gets a description but is not reported as a refusal here.
    default:
      ADescription = withData("???");
      return false;
  }
}

// ---------------------------------------------------------------- TUnisFP states

// The state byte:
//   bit 7 shift open | 6 receipt open for payment | 5 receipt open for goods
//   | 4 the open receipt is a return | 1 blocked, not personalised
//   | 0 blocked, 72 hours without sending a Z report
// Bit 4 counts only while bit 5 or 6 says a receipt is open.
TUnisFP::TStates TUnisFP::DevStates(std::uint8_t AByte) {
  TStates s;
  if (AByte & 0x80) s << TState::ShiftOpen;
  // 0x60 tests bits 5 and 6 together. For example, 0xB0 gives ShiftOpen, CheckOpen, CheckGoods and
  // BackCheck, while 0x90 gives only ShiftOpen because no receipt is open. CheckOpen is set only
  // together with CheckGoods or CheckPay.
  if (AByte & 0x60) {
    s << TState::CheckOpen;
    if (AByte & 0x10) s << TState::BackCheck;
    if (AByte & 0x20) s << TState::CheckGoods;
    if (AByte & 0x40) s << TState::CheckPay;
  }
  if (AByte & 0x02) s << TState::BlockUnReg;
  if (AByte & 0x01) s << TState::Block72;
  return s;
}

// Always starts with the shift text. The receipt labels are added only with CheckOpen, and each
// block adds its own text after that.
std::string TUnisFP::DevStatesToStr(TStates S) {
  std::string r = S.Has(TState::ShiftOpen) ? CShiftOpen : CShiftClosed;
  if (S.Has(TState::CheckOpen)) {
    r += S.Has(TState::BackCheck) ? CBackCheck : CSaleCheck;
    if (S.Has(TState::CheckGoods)) r += CCheckGoods;
    if (S.Has(TState::CheckPay)) r += CCheckPay;
  }
  if (S.Has(TState::BlockUnReg)) r += CBlockUnReg;
  if (S.Has(TState::Block72)) r += CBlock72;
  return r;
}

// ---------------------------------------------------------------- TUnisFP records

// "30", an article of the goods base, 70 bytes. Article 7 "Хліб", tax group
// 1, sold by the piece:
//   07 00 00 00  21  00  00 00 00 00  00 .. 00  D5 EB B3 E1 00 .. 00  00 00 00 00
//   | code      flags |  price 0      8 zeros   name, 48 bytes (1251)  quantity 0
//   flags: tax group (bits 0-2) | 08 sold by weight | 20 quantity not counted
//   (read back also: 40 single sale, 10 sale off)
//
//   offset  width  content
//   0       4      article code, little-endian
//   4       1      flags
//   5       1      00
//   6       4      price 0
//   10      8      zeros
//   18      48     name, zero-filled
//   66      4      quantity 0
TBytes TUnisFP::NewGoods(std::int64_t ACode, const std::string& AName, std::int64_t ATaxGrp, bool AIsWeight) {
  // Both range checks run before any byte is built, which lets CheckTask call this purely to
  // validate.
  CheckRange("Code", ACode, CMaxCode);
  CheckRange("TaxGrp", ATaxGrp, CMaxTaxGrp);
  TBytes g;
  g.reserve(CGoodsSize);
  PutLE(g, static_cast<std::uint64_t>(ACode), 4);
  // The mask keeps only the low three bits of the tax group; 0x20 is set on every article sent.
  g.push_back(static_cast<std::uint8_t>((ATaxGrp & 0x07) | (AIsWeight ? 0x08 : 0x00) | 0x20));
  g.push_back(0x00);
  PutLE(g, 0, 4);
  g.insert(g.end(), 8, 0x00);
  TBytes name = Cp1251(AName, 48);
  // The name is cut to 48 bytes and zero-filled to exactly 48, so the record keeps its fixed
  // layout and GoodsInfo finds the quantity at offset 66.
  name.resize(48, 0x00);
  g.insert(g.end(), name.begin(), name.end());
  PutLE(g, 0, 4);
  return g;
}

// "O1", a programmed article sold, 13 bytes. 0.333 of article 7 at 12.34:
//   04  4D 01 00 00  07 00 00 00  D2 04 00 00
//   |   quantity     code         price in kopecks
//   |   in thousandths
TBytes TUnisFP::NewItem(std::int64_t ACode, std::int64_t APrice, double ACount) {
  CheckRange("Code", ACode, CMaxCode);
  // The largest signed 32-bit value, used as the ceiling for both the price in kopecks and the
  // quantity in thousandths.
  constexpr std::int64_t CMax32 = 0x7FFFFFFF;
  // The error shows the price in grivna, not in kopecks.
  if (APrice < 0 || APrice > CMax32) Incorrect("Price", FloatToStr(TMoney::FromPenny(APrice)), "0..21474836.47");
  std::int64_t count = 0;
  // The quantity is rounded to CQuantityDigits thousandths. NaN, infinity, an unroundable value, a
  // negative value or anything above CMax32 is refused.
  if (!std::isfinite(ACount) || !TMoney::Round(TMoney::Decimal(ACount), TMoney::CQuantityDigits, count) || count < 0 ||
      count > CMax32)
    Incorrect("Cnt", FloatToStr(ACount), "0..2147483.647");
  TBytes i{0x04};
  PutLE(i, static_cast<std::uint64_t>(count), 4);
  PutLE(i, static_cast<std::uint64_t>(ACode), 4);
  PutLE(i, static_cast<std::uint64_t>(APrice), 4);
  return i;
}

// "O3": 80 and the amount for a discount, 00 and the amount for a mark-up.
TBytes TUnisFP::NewDisc(double ASumGr) {
  // A positive ASumGr gives 0x80 (discount); zero or negative gives 0x00 (mark-up), and the amount
  // itself is always sent unsigned. For example, 1.50 gives 80 96 00 00 00 00 and -1.50 gives 00
  // 96 00 00 00 00.
  TBytes d{static_cast<std::uint8_t>(ASumGr > 0 ? 0x80 : 0x00)};
  const TBytes sum = T5Bytes::GrivnaToBytes(std::fabs(ASumGr));
  d.insert(d.end(), sum.begin(), sum.end());
  return d;
}

// "O2": the pay code (0 cash, 1 cheque, 2 card) and the amount.
TBytes TUnisFP::NewPay(std::int64_t APayCode, double ASumGr) {
  // A negative or too-large sum is refused later, by GrivnaToBytes.
  CheckRange("PayCode", APayCode, CMaxPayCode);
  TBytes p{static_cast<std::uint8_t>(APayCode)};
  const TBytes sum = T5Bytes::GrivnaToBytes(ASumGr);
  p.insert(p.end(), sum.begin(), sum.end());
  return p;
}

// "O6": cash in is the pay code and the amount, cash out 80 and the amount.
TBytes TUnisFP::NewCash(bool AIn, double ASumGr, std::int64_t APayCode) {
  // Cash in keeps the low seven bits of APayCode, so bit 7 alone marks cash out. Cash out ignores
  // APayCode entirely.
  TBytes c{static_cast<std::uint8_t>(AIn ? (APayCode & 0x7F) : 0x80)};
  const TBytes sum = T5Bytes::GrivnaToBytes(ASumGr);
  c.insert(c.end(), sum.begin(), sum.end());
  return c;
}

// "O5": length of the text, flags (10 for type 0, 04 for type 2, else 00),
// the text in code page 1251, at most 240 characters.
TBytes TUnisFP::NewComment(const std::string& AText, std::uint8_t AType) {
  // The text is cut to CMaxComment characters and bytes, and the length byte carries the byte
  // count that remains after the cut.
  const TBytes text = Cp1251(AText, CMaxComment);
  TBytes c{static_cast<std::uint8_t>(text.size())};
  // Receipts pass type 1, which gives flags 00.
  c.push_back(AType == 0 ? 0x10 : AType == 2 ? 0x04 : 0x00);
  c.insert(c.end(), text.begin(), text.end());
  return c;
}

TBytes TUnisFP::NewCashier(const std::string& ACasher, const std::string& APwd) {
  // The cashier number goes in one byte and the password in four little-endian bytes. For example,
  // "3" and "1234", if within range, give 03 D2 04 00 00.
  const auto cashier = DecimalIn("casher", ACasher, CMaxCashier, ACasher);
  // the password is never repeated in an error
  const auto pwd = DecimalIn("cpwd", APwd, CMaxPassword, "****");
  TBytes r{static_cast<std::uint8_t>(cashier)};
  PutLE(r, static_cast<std::uint64_t>(pwd), 4);
  return r;
}

TBytes TUnisFP::NewReport(bool AIsZ, std::uint32_t APassword) {
  // 01 requests a Z report and 00 an X report, followed by the password in four little-endian
  // bytes.
  TBytes r{static_cast<std::uint8_t>(AIsZ ? 0x01 : 0x00)};
  PutLE(r, APassword, 4);
  return r;
}

std::vector<std::string> TUnisFP::GoodsInfo(const TBytes& AData) {
  std::vector<std::string> out;
  // Walks whole CGoodsSize records only; a partial record left at the end is ignored. Offsets
  // follow the NewGoods layout: flags at 4, price at 6, name at 18..66 and quantity at 66.
  for (size_t at = 0; at + CGoodsSize <= AData.size(); at += CGoodsSize) {
    const TBytes g(AData.begin() + static_cast<std::ptrdiff_t>(at),
                   AData.begin() + static_cast<std::ptrdiff_t>(at + CGoodsSize));
    TBytes name(g.begin() + 18, g.begin() + 66);
    // The name ends at its first zero byte, since NewGoods zero-fills it.
    for (size_t i = 0; i < name.size(); ++i)
      if (name[i] == 0) {
        name.resize(i);
        break;
      }
    const std::uint8_t flags = g[4];
    std::string line = "Code: " + std::to_string(GetLE(g, 0, 4)) + "; Name: " + TCodePages::Decode(name, CCodePage) +
                       "; Tax: " + std::to_string(flags & 0x07) +
                       "; Price: " + FloatToStr(TMoney::FromPenny(static_cast<std::int64_t>(GetLE(g, 6, 4)))) +
                       "; Quantity: " + std::to_string(GetLE(g, 66, 4));
    if (flags & 0x40) line += "; single sale";
    if (flags & 0x20) line += "; quantity counting off";
    if (flags & 0x10) line += "; sale off";
    if (flags & 0x08) line += "; weighed";
    out.push_back(std::move(line));
  }
  return out;
}

// ---------------------------------------------------------------- TProtUnisFP

std::int32_t TProtUnisFP::TaskFIS_PayTypeDefaultCode(TPayType APayType) {
  // Cash is 0, cheque 1 and card 2, the codes NewPay describes. Any other pay type throws e323
  // naming the type and this protocol.
  switch (APayType) {
    case TPayType::Cash: return 0;
    case TPayType::Check: return 1;
    case TPayType::Card: return 2;
    default:
      throw EIntException::CreateArg(TIntErr::e323UnknownPayType,
                                     {PayTypeName(APayType), std::string("Protocol: ") + CClassName});
  }
}

std::string TProtUnisFP::GetSpecConfigJsonTemplate() {
  // The spec config template holds a single key, reportpwd, set to its default.
  return R"({"reportpwd":)" + std::to_string(TUnisFP::CReportPassword) + "}";
}

TDriverTraits TProtUnisFP::Traits(const TADevInfo& ADevInfo, TTaskType) {
  TComConfig line;
  // Traits set the Android asynchronous mode, the TCP port CTcpPort and the name UNISFP.
  line.AndroidAsynchMode = TAndroidAsynchMode::aamTrue;
  return RegisterTraits(ADevInfo, CTcpPort, line, "UNISFP");
}

TProtUnisFP::TProtUnisFP(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                         TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::uint32_t TProtUnisFP::ReportPassword() const {
  const std::string& conf = mADevInfo.SpcConf();
  // A config that is empty or whitespace only gives the default report password.
  if (conf.find_first_not_of(" \t\r\n") == std::string::npos) return TUnisFP::CReportPassword;
  const auto obj = TJSONTools::GetObject(conf, false);
  // Config that is not a JSON object, or a reportpwd that fails ParseIntRange, throws e324 with
  // the value masked.
  if (!obj) Incorrect("reportpwd", "****", "0.." + std::to_string(TUnisFP::CMaxPassword));
  try {
    return static_cast<std::uint32_t>(
        TJSONTools::ParseIntRange(*obj, "reportpwd", false, TUnisFP::CReportPassword, 0, TUnisFP::CMaxPassword));
  } catch (const EParceException&) {
    // Incorrect never returns, so this path needs no return value.
    Incorrect("reportpwd", "****", "0.." + std::to_string(TUnisFP::CMaxPassword));
  }
}

// Builds every record the task would send and discards them, so any range error surfaces before
// the connection opens. A zero receipt is checked as a cash pay of 0; receipts check each row's
// goods, item and discount plus every pay; cash tasks check the cash record; reports check the
// report password.
void TProtUnisFP::CheckTask(const TFisTavTask& T) {
  const std::uint8_t task = T.FisTaskType;
  if (task >= fistask::SpecCancel) return;  // 21..23 register no cashier and send no records
  TUnisFP::NewCashier(T.Casher, T.CPwd);
  switch (task) {
    case fistask::Zero:
      TUnisFP::NewPay(TaskFIS_PayTypeCode(paycode::Cash), 0);
      break;
    case fistask::Receipt:
    case fistask::BackReceipt:
      for (const auto& row : T.Receipt.Rows) {
        // The same expression TaskFIS_Receipt sends: a count with a fraction, such as 1.5, marks a
        // weighed article, while 2.0 does not.
        TUnisFP::NewGoods(row.Code, row.Name, row.TaxGrp, row.Cnt != std::trunc(row.Cnt));
        TUnisFP::NewItem(row.Code, TMoney::ToPenny(row.Price, "price"), row.Cnt);
        if (const std::int64_t d = TReceiptCheck::DiscountPenny(row, TUnisFP::Limits()))
          TUnisFP::NewDisc(TMoney::FromPenny(d));
      }
      for (const auto& p : T.Receipt.Pays) TUnisFP::NewPay(TaskFIS_PayTypeCode(p.PType), p.Sum);
      break;
    case fistask::CashIn:
    case fistask::CashOut:
      TUnisFP::NewCash(task == fistask::CashIn, T.Pay.Sum, TaskFIS_PayTypeCode(T.Pay.PType));
      break;
    case fistask::ReportX:
    case fistask::ReportZ:
      ReportPassword();
      break;
    default:
      break;
  }
}

// Runs the receipt check first, then this protocol's own checks, and only then the base start. An
// exception from either check stops the task before anything is sent.
void TProtUnisFP::TaskFIS_Start(const TFisTavTask& ATask) {
  TaskFIS_CheckReceipt(ATask);
  CheckTask(ATask);
  TDevProt::TaskFIS_Start(ATask);
}

void TProtUnisFP::SendAndReadAnswer(const std::string& ACmd, const TBytes& AData) {
  // Builds one request together with its log line. It is used both for the first request and for
  // each continuation.
  const auto request = [](const std::string& ACommand, const TBytes& AD, std::uint8_t AReq) {
    TCommandLoop::TRequest r;
    r.Frame = TUnisFP::PrepareRequest(ACommand, AD, AReq);
    r.Log = FormatMsg("CMD: [%s]; DATA: [", {Hex(Text(ACommand))});
    // the cashier's and the report password stay out of the log
    if ((ACommand == "OB" || ACommand == "OC") && !AD.empty())
      r.Log.Secret(Hex(TBytes(AD.begin() + 1, AD.end())), Hex(TBytes{AD[0]}) + "  ****");
    else
      r.Log += Hex(AD);
    r.Log += "]";
    return r;
  };
  // ACK1: busy, the next answer follows unasked; ACK2: a part of the data,
  // the rest is asked for and joined.
  TBytes joined;
  TCommandLoop::TDriverSide side;
  // Every answer is read into FLastAnswer, and Classify and Malformed then inspect it there.
  side.Read = [this](const TReadBytes& AReadBytes) { return TUnisFP::ReadAnswer(FLastAnswer, AReadBytes); };
  side.TimeOutMs = TUnisFP::CByteTimeOutMs;
  // A frame that could not be read is reported with its error name and the raw bytes received.
  side.Malformed = [this](TAnswerError AError) {
    const std::string text = FormatMsg("%s(%s)", {AnswerErrorName(AError), Hex(FLastAnswer.Bytes)});
    return TCommandLoop::Malformed(text, {"Read Error: " + text});
  };
  // IsAnswerError is called only for its description; the answer's Id decides the outcome.
  side.Classify = [&]() {
    std::string description;
    TUnisFP::IsAnswerError(FLastAnswer, description);
    if (FLastAnswer.Id == TUnisFP::CACK1) return TCommandLoop::Busy();
    if (FLastAnswer.Id == TUnisFP::CACK2) {
      joined.insert(joined.end(), FLastAnswer.Data.begin(), FLastAnswer.Data.end());
      // Stops joining once the parts exceed CMaxJoinedData, rather than asking for more without
      // end.
      if (joined.size() > CMaxJoinedData)
        return TCommandLoop::Malformed(
            FormatMsg("%s(%s)", {AnswerErrorName(TAnswerError::PacketSizeExceeded), std::to_string(CMaxJoinedData)}));
      // Asks for the next part with the CContinue request byte and an empty command.
      return TCommandLoop::More(request("", {}, TUnisFP::CContinue));
    }
    // NAC0, NAC1 and unknown kinds all end the command as a device error carrying the description.
    if (FLastAnswer.Id != TUnisFP::CACK0) return TCommandLoop::DeviceError(description, {"[<<<] " + description});
    joined.insert(joined.end(), FLastAnswer.Data.begin(), FLastAnswer.Data.end());
    // The final data is every ACK2 part followed by the ACK0's own data, so callers read
    // FLastAnswer.Data as one block.
    FLastAnswer.Data = std::move(joined);
    return TCommandLoop::Done({"[<<<] " + description});
  };
  TCommandLoop(*this, std::move(side)).Run(ACmd, [&] { return request(ACmd, AData, TUnisFP::CReq); });
}

// Sends GS with data 00 and decodes the first answer byte. With ACheck, it refuses a 72-hour
// block, a receipt open for payment and a receipt open for goods, in that order, so the block wins
// when several hold. BlockUnReg alone is not refused.
TUnisFP::TStates TProtUnisFP::CheckState(bool ACheck) {
  SendAndReadAnswer("GS", {0x00});
  if (FLastAnswer.Data.empty())
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {"Empty \"state\" packet"});
  const TUnisFP::TStates s = TUnisFP::DevStates(FLastAnswer.Data[0]);
  if (ACheck) {
    using S = TUnisFP::TState;
    const std::string text = TUnisFP::DevStatesToStr(s);
    if (s.Has(S::Block72)) throw EIntException::CreateArg(TIntErr::e430DevError, {text});
    if (s.Has(S::CheckPay))
      throw EIntException::CreateArg(TIntErr::e430DevError, {text + "\r\n" + CManualCancel});
    if (s.Has(S::CheckGoods))
      throw EIntException::CreateArg(TIntErr::e430DevError, {text + "\r\n" + CCancelInTavrix});
  }
  return s;
}

void TProtUnisFP::RegisterCashier(const std::string& ACasher, const std::string& APwd) {
  // The password leaves the log masked, as SendAndReadAnswer arranges for OB.
  SendAndReadAnswer("OB", TUnisFP::NewCashier(ACasher, APwd));
}

std::optional<TJson> TProtUnisFP::TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                                  const std::string&, const TFisReceipt& R, bool isBack) {
  // Starts from CutOffSteps, which always returns steps holding StillOpen and Annul, and adds the
  // receipt's own steps to them.
  TReceiptSteps steps = *CutOffSteps();
  steps.Prepare = [&] {
    CheckState(true);
    RegisterCashier(Casher, Pwd);
  };
  // O8 opens the receipt: 01 for a return, 00 for a sale.
  steps.Open = [&] { SendAndReadAnswer("O8", {static_cast<std::uint8_t>(isBack ? 0x01 : 0x00)}); };
  steps.Body = [&] {
    // Header text first, then each row, then the bottom text, and finally the pays.
    if (!R.HdTxt.empty()) SendAndReadAnswer("O5", TUnisFP::NewComment(R.HdTxt, 1));
    for (const auto& row : R.Rows) {
      // the article as it is sold now, then the sale of that very article
      SendAndReadAnswer("30", TUnisFP::NewGoods(row.Code, row.Name, row.TaxGrp, row.Cnt != std::trunc(row.Cnt)));
      SendAndReadAnswer("O1", TUnisFP::NewItem(row.Code, TMoney::ToPenny(row.Price, "price"), row.Cnt));
      // A discount is sent only when DiscountPenny is nonzero for these limits. A negative value
      // goes out as a mark-up through NewDisc.
      if (const std::int64_t d = TReceiptCheck::DiscountPenny(row, TUnisFP::Limits()))
        SendAndReadAnswer("O3", TUnisFP::NewDisc(TMoney::FromPenny(d)));
      if (!row.Txt.empty()) SendAndReadAnswer("O5", TUnisFP::NewComment(row.Txt, 1));
    }
    if (!R.BtmTxt.empty()) SendAndReadAnswer("O5", TUnisFP::NewComment(R.BtmTxt, 1));
    // the pays close the receipt
    for (const auto& p : R.Pays) SendAndReadAnswer("O2", TUnisFP::NewPay(TaskFIS_PayTypeCode(p.PType), p.Sum));
  };
  RunReceipt(steps);
  // The fiscal JSON answer is returned only when RunReceipt completes without throwing.
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TReceiptSteps> TProtUnisFP::CutOffSteps() {
  using S = TUnisFP::TState;
  TReceiptSteps steps;
  // A receipt still open for goods is cancelled; one open for payment only
  // the operator can end.
  steps.StillOpen = [this]() -> std::optional<TReceiptSteps::TOpenReceipt> {
    // CheckState(false) lets an open receipt be reported here instead of thrown.
    const TUnisFP::TStates st = CheckState(false);
    if (!st.Has(S::CheckOpen)) return std::nullopt;
    // A receipt open for payment gets the manual-cancel message, with the second field set to
    // false.
    if (st.Has(S::CheckPay)) return TReceiptSteps::TOpenReceipt{std::string(CNotFinished) + CManualCancel, false};
    // A receipt open for goods gets the cancelled message.
    if (st.Has(S::CheckGoods)) return TReceiptSteps::TOpenReceipt{std::string(CNotFinished) + CCancelled};
    return std::nullopt;
  };
  // O4 with no data annuls the open receipt.
  steps.Annul = [this] { SendAndReadAnswer("O4", {}); };
  return steps;
}

std::optional<TJson> TProtUnisFP::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                   const std::string& FisID) {
  // A zero receipt is run as a sale with no rows, a sum of 0 and a single cash pay of 0.
  TFisReceipt r;
  r.Sum = 0;
  r.Pays = {TFisPayRow{paycode::Cash, 0}};
  return TaskFIS_Receipt(Casher, Pwd, FisID, r, false);
}

std::optional<TJson> TProtUnisFP::TaskFIS_Cash(const std::string& Casher, const std::string& Pwd, const std::string&,
                                               const TFisPayRow& PAY, bool isCashOut) {
  CheckState(true);
  RegisterCashier(Casher, Pwd);
  // isCashOut is inverted because NewCash expects true for cash in.
  SendAndReadAnswer("O6", TUnisFP::NewCash(!isCashOut, PAY.Sum, TaskFIS_PayTypeCode(PAY.PType)));
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtUnisFP::TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd,
                                                    const std::string&, bool isZ) {
  CheckState(true);
  RegisterCashier(Casher, Pwd);
  SendAndReadAnswer("OC", TUnisFP::NewReport(isZ, ReportPassword()));
  // No JSON answer is built for reports.
  return std::nullopt;
}

std::optional<TJson> TProtUnisFP::TaskFIS_LastDoc(const std::string& Casher, const std::string& Pwd,
                                                  const std::string&) {
  CheckState(true);
  RegisterCashier(Casher, Pwd);
  // OF is sent with no data.
  SendAndReadAnswer("OF", {});
  return std::nullopt;
}

std::optional<TJson> TProtUnisFP::TaskFIS_SpecCommand(const std::string&, const std::string&, const std::string&,
                                                      std::int32_t ACommand) {
  // Only SpecCancel does anything; every other command returns without sending.
  if (ACommand != fistask::SpecCancel) return std::nullopt;
  // A receipt open for payment cannot be cancelled by a command. In any other state, O4 is sent.
  if (CheckState(false).Has(TUnisFP::TState::CheckPay))
    throw EIntException::CreateArg(TIntErr::e430DevError, {CManualCancel});
  SendAndReadAnswer("O4", {});
  return std::nullopt;
}

std::optional<TReceiptLimits> TProtUnisFP::ReceiptLimits() const { return TUnisFP::Limits(); }

TReceiptLimits TUnisFP::Limits() {
  TReceiptLimits l;
  // Each line is priced by unit price, with half-up rounding when lines are corrected.
  l.Line = TReceiptLimits::TLine::UnitPrice;
  l.LineRounding = TMoney::TRounding::HalfUp;
  l.CorrectsLines = true;
  l.MinPricePenny = 1;  // the printer sells nothing at 0.00
  // The price and count ceilings match the 32-bit checks in NewItem, the sum ceiling matches the
  // five-byte amount, and the article ceiling matches the code checks in NewGoods and NewItem.
  l.MaxPricePenny = 0x7FFFFFFF;
  l.MaxCountMilli = 0x7FFFFFFF;
  l.MaxSumPenny = TUnisFP::T5Bytes::CMaxPenny;
  l.MaxArticle = TUnisFP::CMaxCode;
  return l;
}

}  // namespace tavrix
