/*
 * Drives a fiscal printer over a serial line with a binary framed protocol. TISCUtils builds
 * request frames (number, code, parameters, checksum, DLE doubling, CRC16) and reads answers byte
 * by byte into a TAnswer. It also encodes the item, discount, payment, cash and cashier records
 * and decodes the status bits. TProtICS sends each command through SARA, which runs a TCommandLoop
 * and leaves the parsed answer in FLastAnswer for CheckStatus and the cut-off steps to read. Cash,
 * report and copy tasks run status check, sign-in, command, sign-out; receipts go through
 * RunReceipt with steps that can annul a receipt left open.
 */
#include "protocols/fiscal/ProtICS.h"

#include <cmath>
#include <stdexcept>

#include "protocols/base/CommandLoop.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/base/ReceiptRun.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/transport/CodePages.h"
#include "tasks/Format.h"
#include "tasks/Money.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

// A namespace-scope object built during static initialization; its constructor receives the
// catalog entry ProtICSFP.
const TRegisterProt<TProtICS> CRegICS{catalog::ProtICSFP};

// Bits of the answer's Status byte, bit 0 first.
constexpr const char* CStatusBits[8] = {
    "принтер не готов(проверить принтер)",
    "ошибка модема выключить\\включить ЭККР(обратиться в сервис-центр)",
    "ошибка или переполнение фискальной памяти(обратиться в сервис-центр)",
    "неправильная дата или ошибка часов(обратиться в сервис-центр)",
    "ошибка индикатора(подключить индикатор)",
    "превышение продолжительности смены(сделать z-отчет)",
    "снижение рабочего напряжения питания(проверить блок питания)",
    "команда не существует или запрещена в данном режиме(проверить последовательность выполнения команд)",
};

// Bits of the answer's Rezerv (mode) byte.
constexpr const char* CRezervBits[8] = {
    "открыт чек служебного отчета",
    "состояние аварии (команда завершится после устранения ошибки)",
    "отсутствие бумаги, если принтер не готов",
    "чек: продажи/выплаты (0/1)",
    "принтер фискализирован",
    "смена открыта",
    "открыт чек",
    "ЭККР не персонализирован",
};

// Bits 0..14 of the mode word the status command answers with.
constexpr const char* CModeBits[15] = {
    "используются сборы",
    "режим регистраций оплат в чеке (запрещены все регистрации кроме оплат и комментариев)",
    "закрыт денежный ящик",
    "чек: продажи/выплаты (0/1)",
    "НДС вложенный/НДС добавляемый(0/1)",
    "смена открыта (были закрытые чеки; запрещены команды режима программирования)",
    "открыт чек",
    "???",
    "используется шрифт B",
    "печать логотипа торговой точки",
    "запрет обрезчика бумаги",
    "режим печати чека служебного отчета",
    "принтер фискализирован",
    "аварийное завершение после",
    "режим OnLine регистраций",
};

// The printer's result codes.
struct TResultText {
  std::uint8_t Code;
  const char* Text;
};
// Searched from the top by ErrorStr. A code that is not listed, such as 3, is reported as an
// unknown code together with its number.
constexpr TResultText CResults[] = {
    {0, "нормальное завершение"},
    {1, "ошибка принтера"},
    {2, "закончилась бумага"},
    {4, "сбой фискальной памяти"},
    {6, "снижение напряжения питания"},
    {8, "фискальная память переполнена"},
    {10, "не было персонализации"},
    {16, "команда запрещена в данном режиме"},
    {19, "ошибка программирования логотипа"},
    {20, "неправильная длина строки"},
    {21, "неправильный пароль"},
    {22, "несуществующий номер (пароля, строки)"},
    {23, "налоговая группа не существует или не установлена, налоги не вводились"},
    {24, "тип оплат не существует"},
    {25, "недопустимые коды символов"},
    {26, "превышение количества налогов"},
    {27, "отрицательная продажа больше суммы предыдущих продаж чека"},
    {28, "ошибка в описании артикула"},
    {30, "ошибка формата даты/времени"},
    {31, "превышение регистраций в чеке"},
    {32, "превышение разрядности вычисленной стоимости"},
    {33, "переполнение регистра дневного оборота"},
    {34, "переполнение регистра оплат"},
    {35, "сумма “выдано” больше, чем в денежном ящике"},
    {36, "дата младше даты последнего z-отчета"},
    {37, "открыт чек выплат, продажи запрещены"},
    {38, "открыт чек продаж, выплаты запрещены"},
    {39, "команда запрещена, чек не открыт"},
    {40, "переполнение памяти артикулов"},
    {41, "команда запрещена до Z-отчета"},
    {42, "команда запрещена до фискализации"},
    {43, "сдача с этой оплаты запрещена"},
    {44, "команда запрещена, чек открыт"},
    {45, "скидки/наценки запрещены, не было продаж"},
    {46, "команда запрещена после начала оплат"},
    {47, "превышение продолжительности отправки данный больше 72 часа"},
    {48, "нет ответа от модема"},
};

// Example: AValue 0x05 gives the texts at indexes 0 and 2, joined with "; ". Zero gives an empty
// string, which Info shows as "Ok". ACount must not exceed the length of ATexts.
std::string Bits(unsigned AValue, const char* const* ATexts, size_t ACount) {
  std::string out;
  for (size_t i = 0; i < ACount; ++i) {
    if (!(AValue & (1u << i))) continue;
    if (!out.empty()) out += "; ";
    out += ATexts[i];
  }
  return out;
}

// Two uppercase hex digits, high nibble first: 0xA5 gives "A5". Used only in read-error
// descriptions.
std::string Hex2(std::uint8_t B) {
  static constexpr char h[] = "0123456789ABCDEF";
  return std::string{h[B >> 4], h[B & 0xF]};
}

// Lowest byte first; bytes above ACount are dropped. 0x1234 with ACount 2 gives 34 12.
void PutLE(TBytes& AOut, std::uint32_t AValue, int ACount) {
  for (int i = 0; i < ACount; ++i) AOut.push_back(static_cast<std::uint8_t>((AValue >> (8 * i)) & 0xFF));
}

// Sign and magnitude in four bytes, little-endian.
void PutSigned(TBytes& AOut, const char* AField, double AValue) {
  // Infinity and NaN are refused before the magnitude check, since neither compares meaningfully
  // against the limit.
  if (!std::isfinite(AValue))
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, FloatToStr(AValue), "not a finite number"});
  const double mag = std::fabs(AValue);
  if (mag > static_cast<double>(TISCUtils::CMaxMagnitude))
    throw EIntException::CreateArg(TIntErr::e325LimitExceeded,
                                   {AField, "-" + std::to_string(TISCUtils::CMaxMagnitude) + ".." +
                                                std::to_string(TISCUtils::CMaxMagnitude)});
  // The cast truncates any fraction; callers pass whole kopecks. -500 becomes 0x800001F4 and is
  // written F4 01 00 80.
  std::uint32_t v = static_cast<std::uint32_t>(mag);
  if (AValue < 0) v |= 0x80000000u;
  PutLE(AOut, v, 4);
}

// An amount in kopecks, four bytes little-endian, 0 and above.
void PutAmount(TBytes& AOut, const char* AField, double ASum) {
  if (!std::isfinite(ASum))
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, FloatToStr(ASum), "not a finite number"});
  std::int64_t v = 0;
  if (!TMoney::Round(TMoney::Decimal(ASum, AField), TMoney::CPennyDigits, v) || v < 0 ||
      v > static_cast<std::int64_t>(TISCUtils::CMaxMagnitude))
    throw EIntException::CreateArg(TIntErr::e325LimitExceeded,
                                   {AField, "0.." + std::to_string(TISCUtils::CMaxMagnitude)});
  PutLE(AOut, static_cast<std::uint32_t>(v), 4);
}

}  // namespace

// ---------------------------------------------------------------- TISCUtils

std::uint16_t TISCUtils::CRC16(const TBytes& ABytes) { return TMariaUtils::CRC16(ABytes); }  // the same KERMIT

// The two's complement of the byte sum, so the bytes plus the checksum add up to 0 mod 256. For 01
// 02 the sum is 3 and the checksum is FD.
std::uint8_t TISCUtils::CheckSum(const TBytes& ABytes) {
  unsigned sum = 0;
  for (std::uint8_t b : ABytes) sum += b;
  return static_cast<std::uint8_t>((0u - sum) & 0xFF);
}

// The checksum and the CRC are both computed over the undoubled body, the CRC with ETX appended.
// Only the body is DLE-doubled in the frame, and the CRC follows DLE ETX, low byte first.
TBytes TISCUtils::PrepareRequest(std::uint8_t ANo, std::uint8_t ACode, const TBytes& AParams) {
  TBytes body{ANo, ACode};
  body.insert(body.end(), AParams.begin(), AParams.end());
  body.push_back(CheckSum(body));
  TBytes crcOver = body;
  crcOver.push_back(ETX);
  const std::uint16_t crc = CRC16(crcOver);
  TBytes f{DLE, STX};
  f.reserve(body.size() * 2 + 6);
  for (std::uint8_t b : body) {
    f.push_back(b);
    // A lone DLE in the body would look like the start of DLE ETX to the reader, so every DLE is
    // doubled.
    if (b == DLE) f.push_back(DLE);
  }
  f.insert(f.end(), {DLE, ETX, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
  return f;
}

// Every byte read is also kept in A.Raw. An NAK or SYN returns None with only Answ set; Classify
// in SARA then turns it into a device error.
TAnswerError TISCUtils::ReadAnswer(TAnswer& A, const TReadBytes& AReadBytes) {
  A = TAnswer{};
  TBytes b;
  auto read1 = [&](int ATimeOut) {
    if (!AReadBytes(b, 1, ATimeOut) || b.size() != 1) return false;
    A.Raw.push_back(b[0]);
    return true;
  };
  // 1. ACK, NAK or SYN. Bytes before it (left of an exchange that was cut
  // short) are passed over; foreign bytes and then silence are the error.
  if (!read1(CFirstByteTimeOutMs)) return TAnswerError::ReadTimeOut;
  // Up to CMaxFrame stray bytes are skipped. The description keeps the first stray byte only.
  for (size_t skipped = 0; b[0] != ACK && b[0] != NAK && b[0] != SYN; ++skipped) {
    if (A.ReadErrodDescr.empty()) A.ReadErrodDescr = Hex2(b[0]) + " != [ACK, NAK, SYN]";
    if (skipped >= CMaxFrame || !read1(CFirstByteTimeOutMs)) return TAnswerError::UnknownAnswerSymbol;
  }
  A.ReadErrodDescr.clear();
  A.Answ = b[0];
  if (A.Answ != ACK) return TAnswerError::None;
  // 2. the printer may ask for patience (ENQ, SYN) before the frame starts;
  // 3. the frame starts with DLE STX. Foreign bytes on the way are passed
  // over up to a DLE STX; a frame that does not follow them whole is their
  // error, not silence.
  bool skipped = false;
  // Once stray bytes have been skipped, running out of bytes is reported as a bad packet rather
  // than as silence.
  const auto timeOut = [&] { return skipped ? TAnswerError::UnknownPacketSymbol : TAnswerError::ReadTimeOut; };
  for (size_t count = 0;; ++count) {
    if (count > CMaxFrame) return TAnswerError::UnknownPacketSymbol;
    if (!read1(CWaitFrameTimeOutMs)) return timeOut();
    A.Syn.push_back(b[0]);
    if (b[0] == ENQ || b[0] == SYN) continue;
    if (b[0] != DLE) {
      if (A.ReadErrodDescr.empty()) A.ReadErrodDescr = Hex2(b[0]) + " != DLE";
      skipped = true;
      continue;
    }
    // a DLE that is not followed by STX may itself be followed by DLE STX
    do {
      if (!read1(CByteTimeOutMs)) return timeOut();
      if (b[0] == STX) break;
      if (A.ReadErrodDescr.empty()) A.ReadErrodDescr = Hex2(b[0]) + " != STX";
      skipped = true;
    } while (b[0] == DLE && ++count <= CMaxFrame);
    if (b[0] == STX) break;
  }
  // 4. up to a DLE ETX whose DLE is not the second of a doubled pair
  TBytes raw;
  bool unpairedDle = false;
  for (;;) {
    if (!read1(CByteTimeOutMs)) return timeOut();
    // unpairedDle is true only after an odd DLE. DLE DLE ETX stores ETX as data, while DLE ETX
    // drops that DLE and ends the frame.
    if (unpairedDle && b[0] == ETX) {
      raw.pop_back();
      break;
    }
    raw.push_back(b[0]);
    if (raw.size() > CMaxFrame) {
      A.ReadErrodDescr = std::to_string(CMaxFrame);
      return TAnswerError::PacketSizeExceeded;
    }
    // The second DLE of a pair resets the flag, so a doubled DLE never ends the frame.
    unpairedDle = b[0] == DLE && !unpairedDle;
  }
  TBytes body;
  body.reserve(raw.size());
  // Collapses each DLE DLE pair into one DLE, undoing the doubling done on the printer's side.
  for (size_t i = 0; i < raw.size(); ++i) {
    body.push_back(raw[i]);
    if (raw[i] == DLE && i + 1 < raw.size() && raw[i + 1] == DLE) ++i;
  }
  // 5.
  if (body.size() < 6) {
    A.ReadErrodDescr = std::to_string(body.size());
    return TAnswerError::WrongPackageSize;
  }
  A.No = body[0];
  A.Code = body[1];
  A.Status = body[2];
  A.Result = body[3];
  A.Rezerv = body[4];
  A.Data.assign(body.begin() + 5, body.end() - 1);
  A.CS = body.back();
  // 6.
  const TBytes content(body.begin(), body.end() - 1);
  const std::uint8_t cs = CheckSum(content);
  if (cs != A.CS) {
    // Both differences mod 256 are logged, so a one-byte slip shows up as 1 in one of them.
    A.ReadErrodDescr = FormatMsg("%d != %d; diff: %d | %d",
                                 {static_cast<int>(A.CS), static_cast<int>(cs), (cs - A.CS) & 0xFF, (A.CS - cs) & 0xFF});
    return TAnswerError::WrongCS;
  }
  // 7.
  if (!AReadBytes(b, 2, CByteTimeOutMs) || b.size() != 2) return timeOut();
  A.Raw.insert(A.Raw.end(), b.begin(), b.end());
  A.CRC16 = b;
  TBytes crcOver = body;
  crcOver.push_back(ETX);
  const std::uint16_t crc = CRC16(crcOver);
  const std::uint16_t got = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  if (got != crc) {
    A.ReadErrodDescr = std::to_string(got) + " != " + std::to_string(crc);
    return TAnswerError::WrongCRC16;
  }
  // A valid answer reached after stray bytes carries no error description.
  A.ReadErrodDescr.clear();  // what was passed over on the way
  return TAnswerError::None;
}

std::string TISCUtils::TAnswer::StatusStr() const { return Bits(Status, CStatusBits, 8); }
std::string TISCUtils::TAnswer::RezervStr() const { return Bits(Rezerv, CRezervBits, 8); }

std::string TISCUtils::TAnswer::ErrorStr() const {
  // Zero means success and gives an empty text.
  if (Result == 0) return {};
  for (const auto& r : CResults)
    if (r.Code == Result) return r.Text;
  return "неизвестный код: " + std::to_string(Result);
}

// An NAK or SYN answer has no parsed frame, so only its name is given. Each empty part is shown as
// "Ok".
std::string TISCUtils::TAnswer::Info() const {
  if (Answ == NAK) return "NAK";
  if (Answ == SYN) return "SYN";
  auto orOk = [](const std::string& s) { return s.empty() ? std::string("Ok") : s; };
  return "Статус: " + orOk(StatusStr()) + "; " + "Результат: " + orOk(ErrorStr()) + "; " + "Резерв: " +
         orOk(RezervStr()) + "; ";
}

std::string TISCUtils::StatusStr(const TBytes& ABytes) {
  // Fewer than two Data bytes cannot hold the mode word.
  if (ABytes.size() < 2) return "???";
  return "Статус блокировки: " + Bits(static_cast<unsigned>(ABytes[0] | (ABytes[1] << 8)), CModeBits, 15) + ";";
}

// The text is fitted to AMaxLength, encoded in CCodePage, then cut to 255 bytes so its length fits
// the single length byte in front.
TBytes TISCUtils::NewString(const std::string& AText, int AMaxLength) {
  TBytes text = TCodePages::Encode(TCodePages::Fit866(AText, AMaxLength), CCodePage);
  if (text.size() > 255) text.resize(255);
  TBytes out{static_cast<std::uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}


// The item record, "Хліб", 0.5 x for 12.50 the row, tax group 1, article 7:
//   F4 01 00  03  C4 09 00 00  81  04 95 AB 69 A1  07 00 00 00  00 00
//   quantity  |   unit price   |   name (866)      article      reserved
//             flags            0x80 + tax group
// The quantity is whole pieces, or thousandths with the flags 03; exactly
// one piece has the flags 80. The unit price is in kopecks, sign and
// magnitude (bit 31: negative).
TBytes TISCUtils::NewSale(std::uint32_t AArtId, const std::string& AName, double APrice, double ACount,
                          std::uint8_t ATax, double& AFixxDiscount) {
  // The count is checked first, so the error names "cnt" when both the count and the price are
  // bad.
  if (!std::isfinite(ACount) || !std::isfinite(APrice))
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                   {std::isfinite(ACount) ? "price" : "cnt",
                                    FloatToStr(std::isfinite(ACount) ? APrice : ACount), "not a finite number"});
  const bool fractional = ACount != std::trunc(ACount);
  const std::int64_t milli = TMoney::ToThousandths(ACount);
  // A fractional count is sent in thousandths and a whole count in pieces: 0.5 becomes 500 with
  // flags 03, while 2 becomes 2000 / 1000 = 2 with flags 00.
  const std::int64_t qty = fractional ? milli : milli / 1000;
  if (qty > static_cast<std::int64_t>(CMaxCount))
    throw std::range_error(FormatMsg("Max alloyed \"Count\" value: %d (current: %s)",
                                     {static_cast<int>(CMaxCount), std::to_string(qty)}));
  // Counts that come to less than one unit on the wire, including zero and negative counts, are
  // refused.
  if (qty < 1) throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"cnt", FloatToStr(ACount), "above 0"});

  // The printer sells at the unit price in kopecks and rounds the line
  // itself, a half up; the difference to the row's own amount (price x
  // quantity as written, rounded once) goes out as a correction, so the
  // printed line is the row's amount: 0.125 x 9 is sold as 0.12 x 9 = 1.08 and
  // a mark-up of 0.04 makes it 1.12.
  const std::int64_t unit = TMoney::ToPenny(APrice, "price");
  const std::int64_t line = TMoney::LinePenny(unit, milli, TMoney::TRounding::HalfUp);
  // A line below the row's amount gives a negative AFixxDiscount. NewDiscount negates it, so it
  // goes out positive, as a mark-up.
  AFixxDiscount = TMoney::FromPenny(line - TMoney::RowPenny(APrice, ACount));

  TBytes out;
  PutLE(out, static_cast<std::uint32_t>(qty), 3);
  // The flags test ACount itself, so exactly 1 gets 80, any other whole count 00 and a fractional
  // count 03.
  out.push_back(ACount == 1 ? 0x80 : fractional ? 0x03 : 0x00);
  PutSigned(out, "price", static_cast<double>(unit));
  out.push_back(static_cast<std::uint8_t>(0x80 + ATax));
  // The name is at most 75 characters, preceded by its length byte, so the record's size varies
  // with the name.
  const TBytes name = NewString(AName, 75);
  out.insert(out.end(), name.begin(), name.end());
  PutLE(out, AArtId, 4);
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

// 01, the value in kopecks (sign and magnitude, a discount negative), 00.
TBytes TISCUtils::NewDiscount(double ADiscount) {
  TBytes out{0x01};
  // The amount is negated before encoding, so a positive discount goes out negative and a negative
  // value, such as a correction from NewSale, goes out positive.
  PutSigned(out, "disc", static_cast<double>(-TMoney::ToPenny(ADiscount, "disc")));
  out.push_back(0x00);
  return out;
}

// The pay code, the amount in kopecks, 00 00.
TBytes TISCUtils::NewPayment(std::uint8_t APayCode, double ASum) {
  // A negative amount is refused here with its own message. NaN and infinity pass on to PutAmount,
  // which reports them as not finite.
  if (std::isfinite(ASum) && TMoney::ToPenny(ASum) < 0)
    throw EIntException::CreateArg(TIntErr::e430DevError, {"Negative payment amount"});
  TBytes out{APayCode};
  PutAmount(out, "pays.sum", ASum);
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

TBytes TISCUtils::NewCash(double ASum) {
  TBytes out;
  PutAmount(out, "sum", ASum);
  return out;
}

std::uint16_t TISCUtils::CashierPassword(const std::string& APwd) {
  // The value counts, not the number of digits: "000001" is the password 1.
  std::uint32_t v = 0;
  // An empty password is refused as well.
  bool ok = !APwd.empty();
  for (char c : APwd) {
    if (c < '0' || c > '9' || v > 65535) ok = false;
    else v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // the refused password is not repeated in the answer or the log
  if (!ok || v > 65535) throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CashierPassword", "****", "0..65535"});
  return static_cast<std::uint16_t>(v);
}

// password (2, little-endian), 00, the name (15 characters) or one 00
TBytes TISCUtils::CashierSignIn(const std::string& AName, const std::string& APwd) {
  // With both name and password empty nothing is sent, since CashierIn skips empty data. A name
  // without a password is refused by CashierPassword.
  if (AName.empty() && APwd.empty()) return {};
  TBytes out;
  PutLE(out, CashierPassword(APwd), 2);
  out.push_back(0x00);
  // Without a name, a single 00 stands where the length-prefixed name would be.
  if (AName.empty()) {
    out.push_back(0x00);
  } else {
    const TBytes name = NewString(AName, 15);
    out.insert(out.end(), name.begin(), name.end());
  }
  return out;
}

TBytes TISCUtils::CashierSignOut(const std::string& AName, const std::string& APwd) {
  // Uses the same password rule as sign-in and sends no name.
  if (AName.empty() && APwd.empty()) return {};
  TBytes out;
  PutLE(out, CashierPassword(APwd), 2);
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

// ---------------------------------------------------------------- TProtICS

TDriverTraits TProtICS::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "ICS-FP";
  // the printer is a serial device whatever interface it was attached as
  t.Connection = TConnectionType::USB_RS232;
  t.Serial.AndroidAsynchMode = TAndroidAsynchMode::aamTrue;  // 9600 8N1, DTR not used
  // The task numbers this driver accepts; any other task number is not run by it.
  t.FisTasks = {0, 1, 2, 3, 4, 10, 11, 20, 21, 22, 23};
  return t;
}

TProtICS::TProtICS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                   TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::int32_t TProtICS::TaskFIS_PayTypeDefaultCode(TPayType APayType) {
  // Cash maps to 3, check to 2, credit to 1 and card to 0. Any other pay type throws
  // e323UnknownPayType.
  switch (APayType) {
    case TPayType::Cash: return 3;
    case TPayType::Check: return 2;
    case TPayType::Credit: return 1;
    case TPayType::Card: return 0;
    default:
      throw EIntException::CreateArg(TIntErr::e323UnknownPayType,
                                     {PayTypeName(APayType), std::string("Protocol: ") + CClassName});
  }
}

// A row's price is the price of one piece (or kilogram), as for every other
// register; the item record carries it as the unit price and the correction
// brings the printer's line to the row's amount.
TBytes TProtICS::Sale(const TFisReceiptRow& ARow, double& AFixxDiscount) {
  return TISCUtils::NewSale(ARow.Code, ARow.Name, ARow.Price, ARow.Cnt, ARow.TaxGrp, AFixxDiscount);
}

// No rows and one zero cash payment. The header " " is not empty, so a text command is still sent,
// and the payment closes the receipt.
TFisReceipt TProtICS::ZeroReceipt() {
  TFisReceipt r;
  r.Sum = 0;
  r.HdTxt = " ";
  r.Pays.push_back(TFisPayRow{paycode::Cash, 0});
  return r;
}

// Encodes every record the task will send and discards the results, so values the encoders refuse
// throw before the base TaskFIS_Start runs. Report and copy tasks only check the cashier's
// password.
void TProtICS::TaskFIS_Start(const TFisTavTask& ATask) {
  TaskFIS_CheckReceipt(ATask);
  const auto checkReceipt = [&](const TFisReceipt& R) {
    TISCUtils::CashierSignIn(ATask.Casher, ATask.CPwd);
    for (const auto& row : R.Rows) {
      double fixx = 0;
      Sale(row, fixx);
      TISCUtils::NewDiscount(fixx);
      TISCUtils::NewDiscount(row.Disc);
    }
    for (const auto& p : R.Pays)
      TISCUtils::NewPayment(static_cast<std::uint8_t>(TaskFIS_PayTypeCode(p.PType)), p.Sum);
  };
  switch (ATask.FisTaskType) {
    case fistask::Zero: checkReceipt(ZeroReceipt()); break;
    case fistask::Receipt:
    case fistask::BackReceipt: checkReceipt(ATask.Receipt); break;
    case fistask::CashIn:
    case fistask::CashOut:
      TISCUtils::CashierSignIn(ATask.Casher, ATask.CPwd);
      TISCUtils::NewCash(ATask.Pay.Sum);
      break;
    case fistask::ReportX:
    case fistask::ReportZ:
    case fistask::LastDoc: TISCUtils::CashierSignIn(ATask.Casher, ATask.CPwd); break;
    default: break;
  }
  TDevProt::TaskFIS_Start(ATask);
}

void TProtICS::SARA(std::uint8_t ACode, const TBytes& AData) {
  // Each call of build advances FCmdNo, and the frame carries its low byte, so the number wraps
  // after 255.
  const auto build = [&] {
    ++FCmdNo;
    TCommandLoop::TRequest r;
    r.Frame = TISCUtils::PrepareRequest(static_cast<std::uint8_t>(FCmdNo & 0xFF), ACode, AData);
    r.Log = FormatMsg("CODE: [%s]; DATA: [", {std::to_string(ACode)});
    // The first two data bytes of a cashier command are the password; they are logged masked, and
    // the rest is logged as is.
    if (ACode == TISCUtils::cmdCashier && AData.size() >= 2) {
      // the cashier's password is never logged
      r.Log.Secret(TCOMUtils::BytesToStr(TBytes(AData.begin(), AData.begin() + 2)), "**  **");
      const TBytes rest(AData.begin() + 2, AData.end());
      if (!rest.empty()) r.Log += "  " + TCOMUtils::BytesToStr(rest);
    } else {
      r.Log += TCOMUtils::BytesToStr(AData);
    }
    r.Log += "]";
    return r;
  };
  TCommandLoop::TDriverSide side;
  // Every reply is parsed into FLastAnswer, which the Malformed and Classify callbacks and SARA's
  // callers read afterwards.
  side.Read = [this](const TReadBytes& AReadBytes) { return TISCUtils::ReadAnswer(FLastAnswer, AReadBytes); };
  side.TimeOutMs = TISCUtils::CFirstByteTimeOutMs;
  side.Malformed = [this](TAnswerError AError) {
    return TCommandLoop::Malformed(
        FormatMsg("Read Error: %s(%s)", {AnswerErrorName(AError), FLastAnswer.ReadErrodDescr}),
        {"[<<<] ?Info?: " + FLastAnswer.Info()});
  };
  side.Classify = [this]() {
    std::vector<std::string> log{"[<<<] Data: " + TCOMUtils::BytesToStr(FLastAnswer.Data),
                                 "[<<<] Info: " + FLastAnswer.Info()};
    // A single patience byte is normal, so the Syn bytes are logged only when there is more than
    // one.
    if (FLastAnswer.Syn.size() > 1) log.push_back("[<<<] Syn: " + TCOMUtils::BytesToStr(FLastAnswer.Syn));
    // NAK or SYN instead of ACK: the printer did not take the command
    if (FLastAnswer.Answ != TISCUtils::ACK) return TCommandLoop::DeviceError(FLastAnswer.Info(), std::move(log));
    // An ACK with a non-zero Result means the printer took the command and refused it; the message
    // comes from CResults.
    if (FLastAnswer.Result != 0) {
      log.push_back("[<<<] Error: " + FLastAnswer.ErrorStr());
      return TCommandLoop::DeviceError(FLastAnswer.ErrorStr(), std::move(log));
    }
    return TCommandLoop::Done(std::move(log));
  };
  TCommandLoop(*this, std::move(side)).Run("CODE " + std::to_string(ACode), build);
}

// Refuses to start when any Status bit is set or a receipt is already open, reporting the decoded
// bits as the device error.
void TProtICS::CheckStatus() {
  SARA(TISCUtils::cmdStatus);
  ProtLog("[<<<] Status: " + TISCUtils::StatusStr(FLastAnswer.Data));
  if (FLastAnswer.Status != 0) throw EIntException::CreateArg(TIntErr::e430DevError, {FLastAnswer.StatusStr()});
  if (TISCUtils::IsCheckOpen(FLastAnswer.Rezerv))
    throw EIntException::CreateArg(TIntErr::e430DevError, {FLastAnswer.RezervStr()});
}

void TProtICS::CashierIn(const std::string& ACasher, const std::string& APwd) {
  const TBytes data = TISCUtils::CashierSignIn(ACasher, APwd);
  if (!data.empty()) SARA(TISCUtils::cmdCashier, data);
}

void TProtICS::CashierOut(const std::string& ACasher, const std::string& APwd) {
  const TBytes data = TISCUtils::CashierSignOut(ACasher, APwd);
  if (!data.empty()) SARA(TISCUtils::cmdCashier, data);
}

// The steps run in a fixed order. If CheckStatus or the command throws, CashierOut is not reached.
std::optional<TJson> TProtICS::Simple(const std::string& ACasher, const std::string& APwd, std::uint8_t ACode,
                                      const TBytes& AData) {
  CheckStatus();
  CashierIn(ACasher, APwd);
  SARA(ACode, AData);
  CashierOut(ACasher, APwd);
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtICS::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                const std::string& FisID) {
  return TaskFIS_Receipt(Casher, Pwd, FisID, ZeroReceipt(), false);
}

std::optional<TJson> TProtICS::TaskFIS_Cash(const std::string& Casher, const std::string& Pwd, const std::string&,
                                            const TFisPayRow& PAY, bool isCashOut) {
  return Simple(Casher, Pwd, isCashOut ? TISCUtils::cmdCashOut : TISCUtils::cmdCashIn, TISCUtils::NewCash(PAY.Sum));
}

std::optional<TJson> TProtICS::TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd,
                                                 const std::string&, bool isZ) {
  // Both report commands take the data 00 00.
  return Simple(Casher, Pwd, isZ ? TISCUtils::cmdReportZ : TISCUtils::cmdReportX, TBytes{0x00, 0x00});
}

std::optional<TJson> TProtICS::TaskFIS_LastDoc(const std::string& Casher, const std::string& Pwd,
                                               const std::string&) {
  return Simple(Casher, Pwd, TISCUtils::cmdCopy, {});
}

std::optional<TJson> TProtICS::TaskFIS_SpecCommand(const std::string&, const std::string&, const std::string&,
                                                   std::int32_t ACommand) {
  // Only SpecCancel sends anything; every command, handled or not, returns no answer.
  if (ACommand == fistask::SpecCancel) SARA(TISCUtils::cmdCancel);
  return std::nullopt;
}

std::optional<TJson> TProtICS::TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                               const std::string&, const TFisReceipt& R, bool isBack) {
  // Starts from the cut-off steps so that StillOpen and Annul are shared. CutOffSteps always
  // returns a value, which makes the dereference hold.
  TReceiptSteps steps = *CutOffSteps();
  steps.Prepare = [&] {
    CheckStatus();
    CashierIn(Casher, Pwd);
  };
  steps.Body = [&] {
    if (!R.HdTxt.empty()) {
      TBytes text = TISCUtils::NewString(R.HdTxt, 27);
      // With an empty header no text command is sent, so cmdReturn on each row is the only return
      // marker.
      if (isBack) text[0] = static_cast<std::uint8_t>(text[0] + 128);  // opens a return receipt
      SARA(TISCUtils::cmdText, text);
    }
    for (const auto& row : R.Rows) {
      double fixx = 0;
      const TBytes sale = Sale(row, fixx);
      // Per row, the sale comes first, then the rounding correction, then the row's own discount.
      // Both follow the item they apply to.
      SARA(isBack ? TISCUtils::cmdReturn : TISCUtils::cmdSale, sale);
      // the printer's unit-price rounding made good on the row
      if (fixx != 0) SARA(TISCUtils::cmdDiscount, TISCUtils::NewDiscount(fixx));
      if (row.Disc != 0) SARA(TISCUtils::cmdDiscount, TISCUtils::NewDiscount(row.Disc));
    }
    if (!R.BtmTxt.empty()) SARA(TISCUtils::cmdText, TISCUtils::NewString(R.BtmTxt, 27));
    // the payments close the receipt
    for (const auto& p : R.Pays) {
      const auto code = static_cast<std::uint8_t>(TaskFIS_PayTypeCode(p.PType));
      SARA(TISCUtils::cmdPayment, TISCUtils::NewPayment(code, p.Sum));
    }
  };
  steps.Close = [&] { CashierOut(Casher, Pwd); };
  // the printer did not say whether the receipt is open: cancel it to be sure
  steps.AnnulWhenUnknown = true;
  RunReceipt(steps);
  return TTavTasks::CreateJSON_Answ_Fisc();
}

// StillOpen asks for status and reads the open-receipt bit of Rezerv, which is also how a cut-off
// task learns whether a receipt was left open. Annul sends the cancel command.
std::optional<TReceiptSteps> TProtICS::CutOffSteps() {
  TReceiptSteps steps;
  steps.StillOpen = [this]() -> std::optional<TReceiptSteps::TOpenReceipt> {
    SARA(TISCUtils::cmdStatus);
    if (!TISCUtils::IsCheckOpen(FLastAnswer.Rezerv)) return std::nullopt;
    return TReceiptSteps::TOpenReceipt{"Check not completed"};
  };
  steps.Annul = [this] { SARA(TISCUtils::cmdCancel); };
  return steps;
}

std::optional<TReceiptLimits> TProtICS::ReceiptLimits() const {
  // Every line is corrected to the row's amount (Sale); four bytes of
  // kopecks, three of quantity.
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::RowAmount;
  l.MaxPricePenny = TISCUtils::CMaxMagnitude;
  // Whole counts are limited to CMaxCount pieces, expressed here in thousandths.
  l.MaxCountMilli = TISCUtils::CMaxCount * 1000;
  l.MaxSumPenny = TISCUtils::CMaxMagnitude;
  return l;
}

}  // namespace tavrix
