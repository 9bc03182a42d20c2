/*
 * Drives a fiscal register over a serial or TCP line with text commands in framed packets.
 * TMariaUtils builds each request frame, reads answer frames and turns SOFT or HARD result words
 * into texts. It also lays out the fixed-width records of sales and totals, and CheckFields runs
 * that encoding in advance. TProtMaria wakes the device and, before each task, sends CSIN, SYNC
 * and CONf and signs the cashier in with UPAS. Every command goes through SARA, whose command loop
 * reads answer frames until READY and keeps the last data word as the result. FUseCRC16 is shared
 * between the request builder and the reader: CSIN switches CRC checking off, and a WAIT answer to
 * CSIN 1 switches it back on.
 */
#include "protocols/fiscal/ProtMaria.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "protocols/base/CommandLoop.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/base/ReceiptRun.h"
#include "protocols/transport/FixedRecord.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "tasks/Money.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtMaria> CRegMaria{catalog::ProtMaria304x};

// The register's own wording of its error answers.
struct TErrText {
  // Code is compared with the whole answer word; IsError puts Text after it.
  const char* Code;
  const char* Text;
};

// Looked up only for answers that start with HARD.
constexpr TErrText CHard[] = {
    {"HARDPAPER", "Отсутствует чековая или/и контрольная лента"},
    {"HARDSENSOR", "Недопустимый температурный режим печатающей головки."},
    {"HARDPOINT", "Крышка печатающего устройства открыта."},
    {"HARDTXD", "Ошибки канала связи: контроль по четности"},
    {"HARDTIMER", "Ошибки обработки данных системных часов реального времени"},
    {"HARDMEMORY", "Ошибки контроля данных в фискальной памяти"},
    {"HARDLCD", "Неисправность встроенного дисплея покупателя"},
    {"HARDUCCLOW", "Низкое напряжение питания"},
    {"HARDCUTTER", "Неисправность обрезчика чековой ленты"},
    {"HARDBADHSET",
     "Применяемая команда управления периферийным оборудованием не соответствует настройкам этого оборудования."},
    {"HARDEXTDISP",
     "Неисправность выносного дисплея покупателя – устройство отключено (неисправность коммуникационного кабеля, нет "
     "питания)."},
};

// Looked up only for answers that start with SOFT; the search stops at the first exact match.
constexpr TErrText CSoft[] = {
    {"SOFTBLOCK", "После символа начала блока принято более 253 символа либо неверен контрольный символ <длина> блока"},
    {"SOFTNREP", "Дальнейшее применение такой команды невозможно без выполнения Z-отчета"},
    {"SOFTSYSLOC", "Для этой команды положение системного ключа \"ОТКЛЮЧЕН\" Недопустимое."},
    {"SOFTCOMMAN",
     "Последовательность из первых четырех символов блока данных не найдена в множестве допустимых команд"},
    {"SOFTPROTOC", "Дальнейшее применение такой команды невозможно без выполнения Z-отчета или чек не закрыт"},
    {"SOFTZREPOR", "Z- отчет не сформирован из-за ошибок или аварии"},
    {"SOFTFMFULL", "Переполнение фискальной памяти"},
    {"SOFTPARAM", "Тип, количество или значение параметров команды неверно"},
    {"SOFTUPAS", "Требуется парольный вход и регистрация"},
    {"SOFTCHECK",
     "Не выполнены соотношения между параметрами команды или их значения не равны расчетным (или "
     "запрограммированным в ФП ЭККР)"},
    {"SOFTSLWORK", "Для выполнения этой команды требуется положение системного ключа \"РАБОТА\""},
    {"SOFTSLPROG", "Для выполнения этой команды требуется положение системного ключа \"ПРОГРАММИРОВАНИЕ\""},
    {"SOFTSLZREP", "Для выполнения этой команды требуется положение системного ключа \"X- ОТЧЕТ\""},
    {"SOFTSLNREP", "Для выполнения этой команды nребуется положение системного ключа \"Z-ОТЧЕТ\""},
    {"SOFTREPL", "Программируемое значение уже есть в ФП"},
    {"SOFTREGIST", "При отсутствии в ФП регистрационной информации"},
    {"SOFTOVER", "Превышено максимальное количество загружаемых строк или переполнение учетных регистров"},
    {"SOFTNEED",
     "Недопустимый отрицательный результат операции вычитания при корректировке исходящего остатка средств в кассе."},
    {"SOFT24HOUR", "Работа продолжается более 24-х часов"},
    {"SOFTDIFART", "Попытка перепрограммировать артикул с зарегистрированной продажей в режиме"},
    {"SOFTBADART", "Задан неверный номер артикула."},
    {"SOFTCOPY", "Переполнение буфера копирования - более 300 строк в чеке. Последующая команда ‘COPY’ не применима."},
    {"SOFTOVART", "Превышено максимальное количество этих команд в чеке - более 200."},
    {"SOFTBADDISC", "Сума скидки больше суммы оборота по соответствующей фискальной позиции"},
    {"SOFTBADDIS", "Сума скидки больше суммы оборота по соответствующей фискальной позиции"},
    {"SOFTBADCS",
     "В режиме проверки контрольной суммы блока данных обнаружено несовпадение вычисленной и принятой контрольных "
     "сумм"},
    {"SOFTARTMODE", "В режиме артикульной таблицы «Использование запрограммированных»"},
    {"SOFTTHPAS", "Неверный пароль доступа к функции технологического пролива"},
    {"SOFTPAPER",
     "Раннее оповещение об отсутствии бумаги. Следующая команда печати документов может быть выполнена с фатальной "
     "ошибкой"},
    {"SOFTTXTOUT", "После начала приема блока данных следующий символ не принят в течении 2-х секунд"},
    {"SOFTpDATSIZE", "Превышение объема данных для сохранения электронного документа."},
    {"SOFTpMODEM", "Встроенный модем не работоспособен"},
    {"SOFTpOVER72H", "Прощло 72 часа после последнего успешного сеанса с Информационным Эквайером"},
    {"SOFTpNRKSEF", "Нет места на носителе КСЕФ"},
    {"SOFTpCORRDAT", "Нарушение целостности пакета данных КСЕФ"},
    {"SOFTpERKSEF", "Носитель КСЕФ не работоспособен"},
    {"SOFTpNODATA", "Нет запрошенных данных с носителя КСЕФ"},
    {"SOFTpPDNS", "Пакет данных предыдущей операции еще не записан на носитель КСЕФ"},
    {"SOFTpNPRSN", "Не произведена процедура Персонализации"},
    {"SOFTp7816", "Ошибки инициализации интерфейса карты SAM"},
    {"SOFTpIDDEV", "В SAM содержится другой ID_DEV"},
    {"SOFTpSAMINT", "Ошибки инициализации SAM"},
    {"SOFTpSYSTEM", "Ошибки инициализации подсистемыпередачи и хранения информации."},
};

// Used alone, with no code in front, for the exact answer SHUTDOWN.
constexpr const char* CShutdown =
    "ЭККР блокирован по техническим причинам: неисправность часов реального времени, ошибки при работе с "
    "фискальной памятью или падение напряжения питания ниже допустимого предела.";

std::string Spaces(size_t n) { return std::string(n, ' '); }

}  // namespace

// ---------------------------------------------------------------- TMariaUtils

std::uint16_t TMariaUtils::CRC16(const TBytes& ABytes) { return Crc16Kermit(ABytes); }

// The frame is the start byte, the command and parameters in code page 866, a length byte, the end
// byte and optionally the CRC; reserve counts those five extra bytes.
TBytes TMariaUtils::PrepareRequest(const std::string& ACommand, const std::string& AParams, bool AUseCRC) {
  const TBytes data = TCodePages::Encode(ACommand + AParams, CCodePage);
  TBytes f;
  f.reserve(data.size() + 5);
  f.push_back(CStart);
  f.insert(f.end(), data.begin(), data.end());
  // The length byte is the text's byte count plus one, kept to 8 bits: "SYNC123" is 7 bytes and
  // gives 8; 300 bytes give 301 & 0xFF = 45.
  f.push_back(static_cast<std::uint8_t>((data.size() + 1) & 0xFF));
  f.push_back(CEnd);
  if (AUseCRC) {
    // The CRC covers every byte from the start byte to the end byte and is sent low byte first;
    // ReadAnswer rebuilds the same range to check it.
    const std::uint16_t crc = CRC16(f);
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  return f;
}

// Resets A, then reads one byte at a time, each with its own CByteTimeOutMs, and keeps every byte
// read in A.Bytes for the log.
TAnswerError TMariaUtils::ReadAnswer(TAnswer& A, const TReadBytes& AReadBytes, bool ACheckCRC, bool AResync) {
  A = TAnswer{};
  TBytes b;
  if (!AReadBytes(b, 1, CByteTimeOutMs)) return TAnswerError::ReadTimeOut;
  A.Bytes.push_back(b[0]);
  // Foreign bytes before a frame (the rest of an answer to a task that was
  // cut short) are passed over when resynchronising; a frame that does not
  // follow them whole is their error, not silence.
  bool skipped = false;
  // Without AResync the first byte that is not the start byte fails the read; with it, at most
  // CMaxAnswer foreign bytes are passed over.
  for (size_t count = 0; b[0] != CStart; ++count) {
    if (A.ReadErrodDescr.empty()) {
      static constexpr char hex[] = "0123456789ABCDEF";
      // Only the first foreign byte is described, in hex: 0x41 gives "41 != B_Start".
      A.ReadErrodDescr = std::string{hex[b[0] >> 4], hex[b[0] & 0xF]} + " != B_Start";
    }
    if (!AResync || count >= CMaxAnswer || !AReadBytes(b, 1, CByteTimeOutMs)) return TAnswerError::UnknownPacketSymbol;
    A.Bytes.push_back(b[0]);
    skipped = true;
  }
  // Once bytes were skipped, a later timeout is reported as UnknownPacketSymbol rather than as
  // silence.
  const auto timeOut = [&] { return skipped ? TAnswerError::UnknownPacketSymbol : TAnswerError::ReadTimeOut; };
  TBytes data;
  // The first end byte closes the frame; it is logged but not kept in data.
  for (;;) {
    if (!AReadBytes(b, 1, CByteTimeOutMs)) return timeOut();
    A.Bytes.push_back(b[0]);
    if (b[0] == CEnd) break;
    data.push_back(b[0]);
    if (data.size() > CMaxAnswer) {
      A.ReadErrodDescr = std::to_string(CMaxAnswer);
      return TAnswerError::PacketSizeExceeded;
    }
  }
  std::uint16_t crc = 0;
  // The CRC is computed before the length byte is dropped, because it covers that byte too.
  if (ACheckCRC) {
    TBytes framed{CStart};
    framed.insert(framed.end(), data.begin(), data.end());
    framed.push_back(CEnd);
    crc = CRC16(framed);
  }
  // The frame arrived whole after resynchronising, so the note about the foreign byte no longer
  // applies.
  if (skipped) A.ReadErrodDescr.clear();
  // the length byte is dropped unchecked
  if (!data.empty()) data.pop_back();
  A.Info = TCodePages::Decode(data, CCodePage);
  if (ACheckCRC) {
    // The text is already decoded into A.Info, so a CRC mismatch still leaves the answer readable
    // in the log.
    if (!AReadBytes(b, 2, CByteTimeOutMs)) return timeOut();
    A.Bytes.insert(A.Bytes.end(), b.begin(), b.end());
    const std::uint16_t got = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    if (got != crc) {
      // Expected and received CRC, both in decimal.
      A.ReadErrodDescr = std::to_string(crc) + " != " + std::to_string(got);
      return TAnswerError::WrongCRC16;
    }
  }
  return TAnswerError::None;
}

// The message defaults to the answer itself. An empty or ordinary answer is not an error. Any word
// starting with SOFT or HARD is one, even when the table lacks it, and then the message is the
// bare word.
bool TMariaUtils::IsError(const std::string& AResult, std::string& AErrorMsg) {
  AErrorMsg = AResult;
  if (AResult == "SHUTDOWN") {
    AErrorMsg = CShutdown;
    return true;
  }
  auto lookup = [&](const auto& ATable) {
    for (const auto& e : ATable)
      if (AResult == e.Code) {
        AErrorMsg = AResult + ": " + e.Text;
        break;
      }
    return true;
  };
  // rfind with position 0 only tests whether the answer starts with the prefix.
  if (AResult.rfind("SOFT", 0) == 0) return lookup(CSoft);
  if (AResult.rfind("HARD", 0) == 0) return lookup(CHard);
  return false;
}

std::string TMariaUtils::PrepareText(const std::string& AText, int AMaxLength) {
  return TCodePages::Fit866(AText, AMaxLength);
}

// Splits on real CR/LF breaks and on their written forms with backslashes; "\r\n" is tried before
// "\r" so a CRLF counts as one break. Each line is cut to 43 characters. Two breaks in a row keep
// an empty line, and a trailing break adds none: "A\\nB\n" gives {"A", "B"}.
std::vector<std::string> TMariaUtils::ParseHeaderText(const std::string& AText) {
  static const char* const CSeps[] = {"\r\n", "\r", "\n", "\\r\\n", "\\r", "\\n"};
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  while (i < AText.size()) {
    size_t sepLen = 0;
    for (const char* s : CSeps)
      if (AText.compare(i, std::strlen(s), s) == 0) {
        sepLen = std::strlen(s);
        break;
      }
    if (sepLen == 0) {
      cur += AText[i++];
      continue;
    }
    lines.push_back(PrepareText(cur, 43));
    cur.clear();
    i += sepLen;
  }
  if (!cur.empty()) lines.push_back(PrepareText(cur, 43));
  return lines;
}

// Zero-fills on the left: 42 with width 5 gives "00042"; a longer number is left as it is.
std::string TMariaUtils::Pad(std::int64_t AValue, size_t AWidth) {
  std::string s = std::to_string(AValue);
  if (s.size() < AWidth) s.insert(0, AWidth - s.size(), '0');
  return s;
}

// The sale record of FICD and BFCD, 84 characters. "Хліб", 2 x 12.50, tax
// group 1 (Б), article 5, no discount:
//   Хлiб                    00000250000000125000000210Б000000000500000000000000000000000
//   |name                   |sum     |price   |qty  k.t.|article |discount
// k is 1 for a whole quantity (qty in pieces), 0 for a fraction (qty in
// thousandths); a quantity of exactly 1 is written as 000000; t is the tax
// group's letter (0x80 + group in code page 866); the dots are always 0. A
// discount is "-" (or "+" for a surcharge), 13 blanks and the amount in
// kopecks (9); no discount is 23 zeros.
namespace {
// The widths add up to 84, and the order matches the values NewSale passes to Build.
constexpr TFieldLayout CSaleRecord[] = {
    {"name", 24, ' '},   {"sum", 9, '0'},      {"price", 9, '0'},   {"quantity", 6, '0'},
    {"whole", 1, '0'},   {"reserved", 1, '0'}, {"tax group", 1, ' '}, {"reserved", 1, '0'},
    {"article", 9, '0'}, {"discount", 23, '0'},
};
}  // namespace

std::string TMariaUtils::NewSale(std::uint32_t AArtId, const std::string& AName, double APrice, double ACount,
                                 double ADiscount, std::uint8_t ATax) {
  // Fields are checked in this order, so the error names the first bad one.
  const std::string price = TFixedField::ScaledDigits("price", APrice, TMoney::CPennyDigits, 9);
  // Any non-integer count is sent in thousandths with the whole flag 0; an integer count is sent
  // in pieces with the flag 1, as 2 gives "000002".
  const bool fractional = ACount != std::trunc(ACount);
  // A count of exactly 1 is left empty, and the quantity field's '0' fill writes it as 000000.
  const std::string qty = ACount == 1 ? "" : TFixedField::ScaledDigits("cnt", ACount, fractional ? TMoney::CQuantityDigits : 0, 6);
  // The record carries the row's amount itself: price x quantity as written,
  // rounded once (0.125 x 9 is 1.12, 1.005 x 3 is 3.02).
  const std::string lineSum = TFixedField::Digits("price x cnt", TMoney::RowPenny(APrice, ACount), 9);
  std::string discount;
  // A positive discount is written with "-", a negative one (a surcharge) with "+". A magnitude of
  // 1.50 becomes nine digits of kopecks after 13 blanks, filling the 23-character field. Zero
  // leaves the field to its zero fill.
  if (ADiscount != 0)
    discount = std::string(ADiscount > 0 ? "-" : "+") + Spaces(13) +
               TFixedField::ScaledDigits("disc", std::fabs(ADiscount), TMoney::CPennyDigits, 9);
  // The tax letter is the single byte 0x80 + group decoded from code page 866, so group 1 gives
  // "Б"; both reserved fields are left to their '0' fill.
  return TFixedRecord::Build(CSaleRecord, {PrepareText(AName, 24), lineSum, price, qty, fractional ? "0" : "1", "",
                                           TCodePages::Decode(TBytes{static_cast<std::uint8_t>(0x80 + ATax)}, CCodePage),
                                           "", TFixedField::Digits("code", AArtId, 9), discount});
}

// Ten digits of kopecks; CheckFields and TaskFIS_Cash both build it, so an out-of-range sum fails
// before the port opens.
std::string TMariaUtils::CashField(const TFisPayRow& APay) { return TFixedField::ScaledDigits("sum", APay.Sum, TMoney::CPennyDigits, 10); }

// Six 10-digit fields: sale total, return total, two zero fields, card sum, cash sum. A return
// moves the total into the second field. Only cash and card payments are added up, and each one is
// range-checked as "pays.sum".
std::string TMariaUtils::CompFields(const TFisReceipt& R, bool AIsBack) {
  std::int64_t cash = 0, card = 0;
  for (const auto& p : R.Pays) {
    const std::int64_t sum = TFixedField::Scaled("pays.sum", p.Sum, TMoney::CPennyDigits, 10);
    if (p.PType == paycode::Cash) cash += sum;
    else if (p.PType == paycode::Card) card += sum;
  }
  const std::string total = TFixedField::ScaledDigits("sum", R.Sum, TMoney::CPennyDigits, 10);
  const std::string zero = PriceToStr10(0);
  return (AIsBack ? zero : total) + (AIsBack ? total : zero) + zero + zero +
         TFixedField::Digits("card sum", card, 10) + TFixedField::Digits("cash sum", cash, 10);
}

// Builds every record once and discards it, so an out-of-range value throws here rather than
// part-way through a receipt; other task types are not checked.
void TMariaUtils::CheckFields(const TFisTavTask& ATask) {
  switch (ATask.FisTaskType) {
    case fistask::Receipt:
    case fistask::BackReceipt:
      for (const auto& row : ATask.Receipt.Rows) NewSale(row.Code, row.Name, row.Price, row.Cnt, row.Disc, row.TaxGrp);
      CompFields(ATask.Receipt, ATask.FisTaskType == fistask::BackReceipt);
      break;
    case fistask::CashIn:
    case fistask::CashOut:
      CashField(ATask.Pay);
      break;
    default:
      break;
  }
}

// Cuts the CONF answer by character counts after its 4-character tag, working in UTF-32 so a
// Cyrillic letter counts as one. A field starting past the end comes out empty, and a short last
// field is cut by substr.
std::string TMariaUtils::ParseConf(const std::string& AConf, const std::string& ASep) {
  static constexpr struct {
    const char* Label;
    size_t Width;
  } CFields[] = {{"ЗН", 10},        {"РН", 10},          {"НА", 36},          {"Дата", 8},
                 {"Время", 6},      {"СК", 1},           {"СД", 1},           {"Зарег", 1},
                 {"Кассир", 4},     {"Обнулен", 1},      {"НЧОтч", 12},       {"НЧСозд", 12},
                 {"ПослКоманда", 4}, {"Версия ПО", 4},   {"Созд версии ПО", 8}, {"HEAD", 18},
                 {"Прогр. валюты", 8}, {"Кол-во знавко после токи", 1}, {"Валюта", 3}};
  const std::u32string conf = Utf8ToU32(AConf);
  size_t pos = 4;  // the "CONF" tag
  std::string out;
  for (const auto& f : CFields) {
    const std::u32string field = pos < conf.size() ? conf.substr(pos, f.Width) : std::u32string();
    out += std::string(f.Label) + ": " + U32ToUtf8(field) + ASep;
    pos += f.Width;
  }
  return out;
}

// ---------------------------------------------------------------- TProtMaria

TDriverTraits TProtMaria::Traits(const TADevInfo& ADevInfo, TTaskType) {
  // 115200 baud, even parity, DTR raised; RegisterTraits gets these along with CTcpPort.
  TComConfig line;
  line.BaudRate = TBaudRate::br115200;
  line.ParityBits = TParityBits::prEven;
  line.UseDTR = true;
  line.AndroidAsynchMode = TAndroidAsynchMode::aamTrue;
  return RegisterTraits(ADevInfo, CTcpPort, line);
}

TProtMaria::TProtMaria(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                       TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

// Sends the wake byte twice, 200 ms apart, then accepts only a whole answer frame, read without
// CRC and without resynchronising.
bool TProtMaria::InitConnect() {
  SendBytes(TBytes{TMariaUtils::CWake});
  Pause(200);
  SendBytes(TBytes{TMariaUtils::CWake});
  if (TMariaUtils::ReadAnswer(FLastAnswer, ReadBytesFn(), false) != TAnswerError::None) return false;
  ProtLog("[<<<] " + FLastAnswer.Info);
  return true;
}

// Two attempts. Between them DTR is dropped and raised again, followed by a one-second pause;
// after the second failure the connection error is thrown.
void TProtMaria::USBRS232_DoOnAfterInit() {
  Pause(200);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (InitConnect()) return;
    if (attempt == 1) {
      ProtLog("InitConnect False; sleep 1000");
      USBRS232_SetDTR(false);
      USBRS232_SetDTR(true);
      Pause(1000);
    } else {
      ProtLog("InitConnect Exit");
    }
  }
  // "С" and "Н" are Cyrillic letters in the register's message.
  throw std::runtime_error("\xD0\xA1onnection initialization failed(55\xD0\x9D)");
}

// An empty command sends nothing and only reads the rest of the previous command's chain, logged
// under that command's name. The return value is the last data word before READY, or empty if only
// busy words came.
std::string TProtMaria::SARA(const std::string& ACommand, const std::string& AParams) {
  const bool sent = !ACommand.empty();
  TCommandLoop::TBuild build;
  if (sent)
    build = [&] {
      // Kept for Classify's CSIN test and for the read-only calls that log under this name.
      FLastCommand = ACommand;
      FLastParams = AParams;
      TCommandLoop::TRequest r;
      r.Frame = TMariaUtils::PrepareRequest(ACommand, AParams, true);
      // The cashier's password travels in UPAS; the log never shows it.
      r.Log = FormatMsg("Command: %s; Params: ", {ACommand});
      if (ACommand == "UPAS") r.Log.Secret(AParams);
      else r.Log += AParams;
      // Answers to CSIN are read without CRC until Classify sees WAIT for CSIN 1 and turns
      // checking back on for the frames after it.
      if (ACommand == "CSIN") FUseCRC16 = false;
      return r;
    };
  // The register answers a chain of frames up to READY: busy words and the
  // data answer, which is the result.
  std::string result;
  TCommandLoop::TDriverSide side;
  // Reads with resync so that leftovers of an earlier, cut-off answer are skipped.
  side.Read = [this](const TReadBytes& AReadBytes) {
    return TMariaUtils::ReadAnswer(FLastAnswer, AReadBytes, FUseCRC16, true);
  };
  side.TimeOutMs = TMariaUtils::CByteTimeOutMs;
  side.Malformed = [this](TAnswerError AError) {
    const std::string text = FormatMsg("Read Error: %s(%s)", {AnswerErrorName(AError), FLastAnswer.ReadErrodDescr});
    return TCommandLoop::Malformed(
        text, {text, "[<<<] " + TCOMUtils::BytesToStr(FLastAnswer.Bytes), "[<?<] " + FLastAnswer.Info});
  };
  // Every answer before READY counts as busy. Words other than WAIT, DONE, WRK and PRN overwrite
  // result, so the last one wins: "WAIT", "SOFTPARAM", "READY" ends as a device error.
  side.Classify = [&]() {
    const std::string& answer = FLastAnswer.Info;
    if (FLastCommand == "CSIN" && FLastParams == "1" && answer == "WAIT") FUseCRC16 = true;
    std::vector<std::string> log{"[<<<] " + answer};
    if (answer != "READY") {
      if (answer != "WAIT" && answer != "DONE" && answer != "WRK" && answer != "PRN") result = answer;
      return TCommandLoop::Busy(std::move(log));
    }
    // Only a command sent by this call has its result checked for an error word.
    if (sent) {
      std::string msg;
      if (TMariaUtils::IsError(result, msg)) {
        log.push_back("[ERROR] " + msg);
        return TCommandLoop::DeviceError(msg, std::move(log));
      }
      if (!result.empty()) log.push_back("[ANSWER] " + result);
    }
    return TCommandLoop::Done(std::move(log));
  };
  TCommandLoop(*this, std::move(side)).Run(sent ? ACommand : FLastCommand, build);
  return result;
}

// The order is fixed: CSIN 1 sets the mode and CRC state, then SYNC and CONf (logged), and only
// then the UPAS sign-in.
void TProtMaria::TaskFIS_DoOnBeforeExecute(const TFisTavTask& ATask) {
  SARA("CSIN", "1");
  SARA("SYNC", "123");
  ProtLog("CONF: " + TMariaUtils::ParseConf(SARA("CONf"), "; "));
  const std::string name = TMariaUtils::PrepareText(ATask.Casher, -1);
  if (Utf8ToU32(name).size() == 10)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CashierName", name, "Length != 10"});
  std::string pwd = ATask.CPwd;
  const size_t pwdLen = Utf8ToU32(pwd).size();
  // The error shows "****", never the password.
  if (pwdLen > 10)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CashierPass", "****", "Length <= 10"});  // never the password itself
  // Padding to 10 places the name at a fixed offset after the password: "12" becomes "12" followed
  // by 8 spaces.
  pwd += Spaces(10 - pwdLen);
  SARA("UPAS", pwd + name);
}

// Receipt checks and field encoding both run before the base start, so a bad value throws before
// anything is sent.
void TProtMaria::TaskFIS_Start(const TFisTavTask& ATask) {
  TaskFIS_CheckReceipt(ATask);
  TMariaUtils::CheckFields(ATask);
  TDevProt::TaskFIS_Start(ATask);
}

std::optional<TJson> TProtMaria::TaskFIS_0receipt(const std::string&, const std::string&, const std::string&) {
  SARA("NULL");
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtMaria::TaskFIS_Cash(const std::string&, const std::string&, const std::string&,
                                              const TFisPayRow& PAY, bool isCashOut) {
  // "O" or "I" followed by ten digits of kopecks: cash in of 100.00 is "I0000010000".
  SARA("CAIO", std::string(isCashOut ? "O" : "I") + TMariaUtils::CashField(PAY));
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtMaria::TaskFIS_DayReport(const std::string&, const std::string&, const std::string&,
                                                   bool isZ) {
  // The register names them the other way round: "ZREP" prints the X report.
  SARA(isZ ? "NREP" : "ZREP");
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtMaria::TaskFIS_LastDoc(const std::string&, const std::string&, const std::string&) {
  SARA("COPY");
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtMaria::TaskFIS_SpecCommand(const std::string&, const std::string&, const std::string&,
                                                     std::int32_t ACommand) {
  // Only SpecCancel sends anything (CANC); every other code does nothing, and no JSON is returned
  // either way.
  if (ACommand == fistask::SpecCancel) SARA("CANC");
  return std::nullopt;
}

std::optional<TJson> TProtMaria::TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                                 const TFisReceipt& R, bool isBack) {
  TReceiptSteps steps;
  steps.Open = [&] {
    // CTXT is sent before PREP on every receipt.
    SARA("CTXT");
    SARA("PREP");
  };
  steps.Body = [&] {
    // Each header line is its own TEXT command with the prefix "001"; bottom lines use "101". All
    // of them go before the first sale.
    if (!R.HdTxt.empty())
      for (const auto& line : TMariaUtils::ParseHeaderText(R.HdTxt)) SARA("TEXT", "001" + line);
    if (!R.BtmTxt.empty())
      for (const auto& line : TMariaUtils::ParseHeaderText(R.BtmTxt)) SARA("TEXT", "101" + line);
    for (const auto& row : R.Rows) {
      // A row's text goes through FINF, cut to 86 characters, just before that row's sale record.
      if (!row.Txt.empty()) SARA("FINF", TMariaUtils::PrepareText(row.Txt, 86));
      SARA(isBack ? "BFCD" : "FICD",
           TMariaUtils::NewSale(row.Code, row.Name, row.Price, row.Cnt, row.Disc, row.TaxGrp));
    }
    // COMP can total only cash and card, so any other pay type throws e323 here, before the Close
    // step.
    for (const auto& p : R.Pays)
      if (p.PType != paycode::Cash && p.PType != paycode::Card)
        throw EIntException::CreateArg(TIntErr::e323UnknownPayType, {std::to_string(p.PType), "not in [98,99]"});
  };
  // Closing sends COMP with the six total fields built by CompFields.
  steps.Close = [&] { SARA("COMP", TMariaUtils::CompFields(R, isBack)); };
  // the register is not asked: a receipt that failed anywhere is annulled
  steps.Annul = [&] { SARA("CANC"); };
  RunReceipt(steps);
  return TTavTasks::CreateJSON_Answ_Fisc();
}

// Nine digits of kopecks give 999,999,999 for price and sum; 999,999,000 thousandths is 999,999
// pieces, the most a whole quantity's six digits hold.
std::optional<TReceiptLimits> TProtMaria::ReceiptLimits() const {
  // The record carries each row's amount and the packet's sum is printed as
  // the total: 9 digits of kopecks a row, 6 of quantity.
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::RowAmount;
  l.PrintsPacketSum = true;
  l.MaxPricePenny = 999'999'999;
  l.MaxCountMilli = 999'999'000;
  l.MaxSumPenny = 999'999'999;
  return l;
}

}  // namespace tavrix
