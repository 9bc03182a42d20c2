/*
 * Drives an Excellio fiscal printer: it turns receipts, cash moves, day reports and copies into
 * one-byte commands with comma-separated 1251 text, and checks each answer's frame, checksum and
 * status bytes. TExcellioUtils holds the wire format and data builders with no I/O. TProtExcellio
 * validates a task in TaskFIS_Start before the connection opens, then sends each command through
 * SARA. SARA numbers the frame from FCmdNo, lets TCommandLoop read into FLastAnswer and sorts that
 * answer into busy, error or done. CheckStatus must run before items are defined, since it stores
 * the firmware version that sets the name width.
 */
#include "protocols/fiscal/ProtExcellio.h"

#include <algorithm>

#include "protocols/base/CommandLoop.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/base/ReceiptRun.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"
#include "tasks/Unicode.h"

namespace tavrix {

namespace {

// Built during static initialization; it hands TProtExcellio the catalog entry
// catalog::ProtExcellioFP.
const TRegisterProt<TProtExcellio> CRegExcellio{catalog::ProtExcellioFP};

// The printer's commands (decimal codes).
namespace cmd {
// VersionStatus 90 is 0x5A, the command in the header's sample request.
constexpr std::uint8_t OpenSale = 48, OpenReturn = 85, FreeText = 54, DefineItem = 107, SellItem = 58, Payment = 53,
                       CloseReceipt = 56, CancelReceipt = 57, CashInOut = 70, DayReport = 69, CopyLastDoc = 109,
                       VersionStatus = 90;
}

// The printer's wording of its status flags, by byte and bit.
struct TFlagText {
  // Index into the six status bytes, 0..5.
  size_t Byte;
  // Bit number 0..6; Flags tests it as 1u << Bit.
  int Bit;
  const char* Text;
};

// Status bytes 0..2, in the order they are reported.
constexpr TFlagText CStatusTexts[] = {
    {0, 6, "Открыт денежный ящик"},
    {0, 5, "Ошибка"},
    {0, 4, "SAM не от этого устройства(регистратор не персонализирован)"},
    {0, 3, "Внешний дисплей не подключен"},
    {0, 2, "Не установлены дата/время."},
    {0, 1, "Недопустимая команда"},
    {0, 0, "Синтаксическая ошибка"},
    {1, 6, "Регистратор персонализирован"},
    {1, 5, "Крышка принтера открыта"},
    {1, 4, "Ошибка SAM"},
    {1, 3, "Открыт возвратный чек"},
    {1, 2, "Аварийное обнуление RAM"},
    {1, 1, "Выполнение команды не допускается в текущем фискальном режиме"},
    {1, 0, "При выполнении команды произошло переполнение поля суммы"},
    {2, 6, "Носитель КЛЭФ почти заполнен (осталось примерно 1 МБ, возможна печать только отдельных чеков)"},
    {2, 5, "Открыт нефискальный чек"},
    {2, 4, "Носитель КЛЭФ приближается к заполнению(осталось не более 2 МБ)"},
    {2, 3, "Открыт фискальный чек"},
    {2, 2, "Носитель КЛЭФ заполнен(Осталось менее 1 МБ"},
    {2, 1, "Заканчивается бумага"},
    {2, 0, "Бумага закончилась"},
};

// Status bytes 4 and 5: the fiscal memory.
constexpr TFlagText CFiscalMemoryTexts[] = {
    {4, 5, "Все ошибки с пометкой «@» для байтов 4 и 5"},
    {4, 4, "@ Заполнение фискальной памяти"},
    {4, 3, "Осталось менее 50 записей в фискальную память"},
    {4, 2, "Заводской номер запрограммирован"},
    {4, 1, "Фискальная память неработоспособна"},
    {4, 0, "В фискальной памяти присутствуют ошибки"},
    {5, 6, "Налоговый номер запрограммирован"},
    {5, 5, "Фискальный номер запрограммирован"},
    {5, 4, "Налоговые ставки запрограммирован"},
    {5, 3, "Регистратор фискализирован"},
    {5, 2, "Последняя запись в фискальную память была неудачной"},
    {5, 1, "Фискальная память отформатирована"},
    {5, 0, "@Фискальная память в режиме READONLY (\"только чтение\")"},
};

// These match table rows: byte 0 bit 5 (0x20) is the error flag, byte 2 bit 3 (0x08) an open
// fiscal receipt, byte 2 bit 0 (0x01) paper gone.
constexpr size_t CErrorByte = 0, CReceiptByte = 2;
constexpr std::uint8_t CErrorBit = 0x20, COpenFiscalReceiptBit = 0x08, CEndPaperBit = 0x01;

// Joins the texts of every set flag in table order, "; " between them. AStatus must reach the
// table's highest Byte; both callers first check for six bytes. Example: byte 2 = 0x09 gives the
// bit 3 text, then the bit 0 text.
template <size_t N>
std::string Flags(const TFlagText (&ATable)[N], const TBytes& AStatus) {
  std::string out;
  for (const auto& f : ATable) {
    if ((AStatus[f.Byte] & (1u << f.Bit)) == 0) continue;
    if (!out.empty()) out += "; ";
    out += f.Text;
  }
  return out;
}

// Formats a command code for log lines and error texts.
std::string Hex(std::uint8_t AByte) { return TCOMUtils::BytesToStr(TBytes{AByte}); }

// The sum of the bytes modulo 65536.
std::uint16_t Sum16(const TBytes& ABytes) {
  // The cast keeps the sum in 16 bits, so an overflow wraps instead of widening.
  std::uint16_t sum = 0;
  for (std::uint8_t b : ABytes) sum = static_cast<std::uint16_t>(sum + b);
  return sum;
}

void Append(TBytes& ATo, const TBytes& AFrom) { ATo.insert(ATo.end(), AFrom.begin(), AFrom.end()); }

// Cuts by code points, not bytes, so a two-byte Cyrillic letter in UTF-8 is never split. Example:
// "Хліб" is 4 characters but 8 bytes.
std::string FirstChars(const std::string& AText, size_t ACount) {
  std::u32string t = Utf8ToU32(AText);
  if (t.size() > ACount) t.resize(ACount);
  return U32ToUtf8(t);
}

// An item's tax letter is 0xC0 + group, a letter of code page 1251 only up to 0xFF.
constexpr std::uint8_t CMaxTaxGrp = 0xFF - 0xC0;

// 63 is the largest group: 0xC0 + 63 = 0xFF. Group 64 would wrap to 0x00 in ItemDefinition's byte
// cast.
void CheckTaxGrp(std::uint8_t ATaxGrp) {
  if (ATaxGrp > CMaxTaxGrp)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                   {"TaxGrp", std::to_string(ATaxGrp), "0.." + std::to_string(CMaxTaxGrp)});
}

}  // namespace

// ---------------------------------------------------------------- TExcellioUtils

std::string TExcellioUtils::TAnswer::DataStr() const { return TCodePages::Decode(Data, CCodePage); }

// A NAK or SYN answer has no status bytes, so it gives an empty text. SARA reads that as "no
// detail".
std::string TExcellioUtils::TAnswer::StatusStr() const {
  return Status.size() == CStatusSize ? Flags(CStatusTexts, Status) : std::string();
}

std::string TExcellioUtils::TAnswer::FiscalMemoryStr() const {
  return Status.size() == CStatusSize ? Flags(CFiscalMemoryTexts, Status) : std::string("-");
}

// Full frames answer commands of 48 and up, so a Cmd of 0x20 or less is a one-byte answer or none
// at all (Cmd 0 after a reset). Of these, only SYN is not an error.
bool TExcellioUtils::TAnswer::IsError() const {
  if (Cmd <= 0x20) return Cmd != CSyn;
  return Status.size() != CStatusSize || (Status[CErrorByte] & CErrorBit) != 0;
}

// Writes the four nibbles of the 16-bit sum from high to low as 0x30 + nibble, so 10..15 become
// ':'..'?'. Example: 0x00A3 gives 30 30 3A 33.
TBytes TExcellioUtils::BCC(const TBytes& ABytes) {
  const std::uint16_t sum = Sum16(ABytes);
  TBytes out(4);
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(0x30 + ((sum >> (12 - 4 * i)) & 0xF));
  return out;
}

TBytes TExcellioUtils::PrepareRequest(std::uint8_t& ASeq, std::uint8_t ACmd, const TBytes& AParams) {
  // SARA increments FCmdNo before each call. The first 0 becomes 1, which resets to 0x20, and 0x7F
  // + 1 = 0x80 resets to 0x20 as well.
  if (ASeq < CSeqFirst || ASeq > CSeqLast) ASeq = CSeqFirst;
  if (AParams.size() > CMaxData)
    throw EIntException::CreateArg(TIntErr::e325LimitExceeded, {"data", "0.." + std::to_string(CMaxData)});
  // CMaxData is 219, so LEN = size + 0x24 is at most 0xFF. The checksum covers LEN through the
  // postamble, never the preamble.
  TBytes body{static_cast<std::uint8_t>(AParams.size() + 0x24), ASeq, ACmd};
  Append(body, AParams);
  body.push_back(CPostamble);
  TBytes frame{CPreamble};
  Append(frame, body);
  Append(frame, BCC(body));
  frame.push_back(CTerminator);
  return frame;
}

// Reading an answer, step by step (every read within CReadTimeOutMs):
//   01 | LEN | SEQ CMD | data (LEN - 0x2B bytes) | 04 | 6 status | 05 | BCC(4) | 03
TAnswerError TExcellioUtils::ReadAnswer(TAnswer& A, const TReadBytes& AReadBytes) {
  // Clears the last answer, so no Data or Status from an earlier answer survives a short or failed
  // read.
  A = TAnswer{};
  TBytes b;
  // Foreign bytes before an answer (the rest of one to a task that was cut
  // short) are passed over; an answer that does not follow them whole is
  // their error, not silence.
  bool skipped = false;
  // The steps below index b from 0 after each read and compare it whole with a BCC, so b must hold
  // exactly the bytes of the last read.
  auto read = [&](int ACount) { return AReadBytes(b, ACount, CReadTimeOutMs); };
  if (!read(1)) return TAnswerError::ReadTimeOut;
  // Skips at most CMaxSkipped bytes while looking for NAK, SYN or a preamble. Running out of bytes
  // or of the limit is an unknown symbol.
  for (size_t count = 0; b[0] != CNak && b[0] != CSyn && b[0] != CPreamble; ++count) {
    skipped = true;
    if (count >= CMaxSkipped || !read(1)) return TAnswerError::UnknownAnswerSymbol;
  }
  // Once bytes have been skipped, a timeout later in the frame is reported as an unknown symbol,
  // not as silence.
  const auto timeOut = [&] { return skipped ? TAnswerError::UnknownAnswerSymbol : TAnswerError::ReadTimeOut; };
  // NAK and SYN carry no sequence, data or status; Cmd records which byte it was.
  if (b[0] == CNak || b[0] == CSyn) {
    A.Cmd = b[0];
    return TAnswerError::None;
  }
  TBytes summed;  // LEN … 05
  if (!read(1)) return timeOut();
  const int len = b[0];
  summed.push_back(b[0]);
  // 11 counts LEN, SEQ, CMD, the separator, six status bytes and the postamble. The data length is
  // LEN - 0x2B: LEN 0x2F means 4 data bytes.
  constexpr int CFrameOverhead = 0x20 + 11;
  // A LEN that is too small is refused before anything more is read.
  if (len < CFrameOverhead) return TAnswerError::WrongSize;
  if (!read(2)) return timeOut();
  A.Seq = b[0];
  A.Cmd = b[1];
  Append(summed, b);
  // When LEN equals the overhead, nothing is read and Data stays empty.
  if (len > CFrameOverhead) {
    if (!read(len - CFrameOverhead)) return timeOut();
    A.Data = b;
    Append(summed, b);
  }
  if (!read(1)) return timeOut();
  if (b[0] != CSeparator) return TAnswerError::UnknownAnswerSymbol;
  summed.push_back(b[0]);
  if (!read(static_cast<int>(CStatusSize))) return timeOut();
  A.Status = b;
  Append(summed, b);
  if (!read(1)) return timeOut();
  if (b[0] != CPostamble) return TAnswerError::UnknownAnswerSymbol;
  summed.push_back(b[0]);
  if (!read(4)) return timeOut();
  // The received checksum must equal the one computed over LEN through 05.
  if (b != BCC(summed)) return TAnswerError::WrongBCC;
  if (!read(1)) return timeOut();
  return b[0] == CTerminator ? TAnswerError::None : TAnswerError::UnknownAnswerSymbol;
}

TBytes TExcellioUtils::GetAnsiBytes(const std::string& AText) {
  TBytes out = TCodePages::Encode(AText, CCodePage);
  for (std::uint8_t& c : out)
    if (c < 0x20 && c != '\n' && c != '\r') c = ' ';
  return out;
}

// CR LF counts as one break: the CR is skipped and the LF flushes. A lone CR or LF breaks too.
// Each line is cut into pieces of 42 bytes, so 100 characters give 42, 42 and 16. The final flush
// always runs: "ab\n" gives "ab" and then a blank line.
std::vector<TBytes> TExcellioUtils::FreeTextLines(const std::string& AText) {
  std::vector<TBytes> out;
  std::string line;
  auto flush = [&] {
    const TBytes b = GetAnsiBytes(line);  // one byte a character in code page 1251
    if (b.empty()) out.push_back(TBytes{' '});
    for (size_t i = 0; i < b.size(); i += CFreeTextWidth)
      out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), i + CFreeTextWidth)));
    line.clear();
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') continue;
    if (AText[i] == '\n' || AText[i] == '\r') flush();
    else line += AText[i];
  }
  flush();
  return out;
}

// Joins the fields with ',' and encodes them; an empty vector gives no bytes.
TBytes TExcellioUtils::GetBytes(const std::vector<std::string>& ADataArr) {
  std::string joined;
  for (size_t i = 0; i < ADataArr.size(); ++i) {
    if (i > 0) joined += ',';
    joined += ADataArr[i];
  }
  return GetAnsiBytes(joined);
}

std::string TExcellioUtils::PriceToStr9(double ASumGr) {
  return TMoney::ShortText(TMoney::ToPenny(ASumGr), TMoney::CPennyDigits);
}

std::string TExcellioUtils::QuantityToStr(double ACount) {
  return TMoney::ShortText(TMoney::ToThousandths(ACount, "cnt"), TMoney::CQuantityDigits);
}

// Gives the same text as PriceToStr9; the payment command uses it.
std::string TExcellioUtils::PriceToStr11(double ASumGr) { return PriceToStr9(ASumGr); }

// Splits on both commas and spaces, so two separators in a row leave an empty part. An empty
// string has one part and gives "Unknown".
std::string TExcellioUtils::ParseVersion(const std::string& ADataStr) {
  std::vector<std::string> parts(1);
  for (char c : ADataStr) {
    if (c == ',' || c == ' ') parts.emplace_back();
    else parts.back() += c;
  }
  return parts.size() < 2 ? "Unknown" : parts[1];
}

// Reads only the two status-byte-2 flags that stop a task.
TExcellioUtils::TStatus TExcellioUtils::ParseStatus(const TBytes& ABytes) {
  if (ABytes.size() != CStatusSize)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"BytesSize", std::to_string(ABytes.size()), "6"});
  TStatus s;
  s.OpenFiscalReceipt = (ABytes[CReceiptByte] & COpenFiscalReceiptBit) != 0;
  s.EndPaper = (ABytes[CReceiptByte] & CEndPaperBit) != 0;
  return s;
}

// "PT7,1,1,00000000,Хліб" with the T replaced by the tax letter (group 1: "Б"):
//   P Б 7 , 1 , 1 , 00000000 , name
//   | |   |   |   |          the name, 36 or 72 characters
//   | |   |   |   reserved
//   | |   |   price 1 (the sale gives the real one)
//   | |   one (the printer's item kind)
//   | article
//   0xC0 + tax group
TBytes TExcellioUtils::ItemDefinition(std::uint32_t AArticle, std::uint8_t ATaxGrp, const std::string& AName,
                                      const std::string& AVersion) {
  CheckTaxGrp(ATaxGrp);
  // FVersion is set by CheckStatus. Without that call it is empty, and names are cut to 36
  // characters.
  const size_t nameLen = AVersion == "3.00UA" ? 72 : 36;
  TBytes data = GetBytes({"PT" + std::to_string(AArticle), "1", PriceToStr9(1), "00000000", FirstChars(AName, nameLen)});
  // "PT" holds a one-byte slot that is overwritten after encoding; 'P' and 'T' are one byte each
  // in 1251. Example: group 1 puts 0xC1 at index 1.
  data[1] = static_cast<std::uint8_t>(0xC0 + ATaxGrp);
  return data;
}

TBytes TExcellioUtils::ItemSale(std::uint32_t AArticle, double ACount, double APrice, double ADiscount) {
  std::string text = std::to_string(AArticle);
  const std::string qty = QuantityToStr(ACount);
  if (qty != "1") text += "*" + qty;
  text += "#" + PriceToStr9(APrice);
  const std::string discount = PriceToStr9(ADiscount);
  if (discount != "0") text += ";" + discount;
  return GetAnsiBytes(text);
}

std::uint8_t TExcellioUtils::PayModeChar(std::int32_t ACheckedCode) {
  // Takes 0x20..0xFF as is; anything lower, including every control byte, and anything beyond one
  // byte throws.
  if (ACheckedCode < 0x20 || ACheckedCode > 0xFF)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                   {"pay type code", std::to_string(ACheckedCode),
                                    "a payment mode character: a negative code -k stands for the character k - 1"});
  return static_cast<std::uint8_t>(ACheckedCode);
}

// Example: mode 'P' and sum 12.5 give 09 'P' "12.5".
TBytes TExcellioUtils::Payment(std::uint8_t AMode, double ASum) {
  TBytes data{'\t', AMode};
  Append(data, GetAnsiBytes(PriceToStr11(ASum)));
  return data;
}

// ---------------------------------------------------------------- TProtExcellio

std::int32_t TProtExcellio::TaskFIS_PayTypeDefaultCode(TPayType APayType) {
  switch (APayType) {
    // 'P' is 80, so cash is -81; the header gives -k as standing for the character k - 1. Other
    // pay types throw e323.
    case TPayType::Cash: return -('P' + 1);
    case TPayType::Check: return -('C' + 1);
    case TPayType::Credit: return -('N' + 1);
    case TPayType::Card: return -('D' + 1);
    default:
      throw EIntException::CreateArg(TIntErr::e323UnknownPayType,
                                     {PayTypeName(APayType), std::string("Protocol: ") + CClassName});
  }
}

TDriverTraits TProtExcellio::Traits(const TADevInfo& ADevInfo, TTaskType) {
  TComConfig line;
  // Speed is the only line setting changed here; TCP uses CTcpPort 9100.
  line.BaudRate = TBaudRate::br115200;  // otherwise 8N1 without DTR, as every line starts
  return RegisterTraits(ADevInfo, CTcpPort, line, "ExcellioFP");
}

TProtExcellio::TProtExcellio(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

void TProtExcellio::TaskFIS_Start(const TFisTavTask& ATask) {
  TaskFIS_CheckReceipt(ATask);
  if (ATask.FisTaskType == fistask::Receipt || ATask.FisTaskType == fistask::BackReceipt) {
    // Checked up front: a group above 63 would otherwise fail only partway through a receipt.
    for (const auto& row : ATask.Receipt.Rows) CheckTaxGrp(row.TaxGrp);
    // A pay code that would put a control byte into the payment command is
    // refused before anything is sent; an unknown pay type is the receipt's
    // own error, told as the printer's.
    for (const auto& p : ATask.Receipt.Pays) {
      std::int32_t code = 0x20;
      try {
        code = TaskFIS_PayTypeCode(p.PType);
      } catch (const EIntException&) {
      }
      // The result is dropped; only the throw matters here. Code 0x20 from a refused pay type
      // passes, and that pay type fails later in the receipt body.
      TExcellioUtils::PayModeChar(code);
    }
  }
  // The sign of the amount is what tells the printer cash in from cash out:
  // a negative sum would turn one task into the other.
  if ((ATask.FisTaskType == fistask::CashIn || ATask.FisTaskType == fistask::CashOut) && !(ATask.Pay.Sum >= 0))
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"sum", FloatToStr(ATask.Pay.Sum), ">= 0"});
  // The base start runs only after all the checks above have passed.
  TDevProt::TaskFIS_Start(ATask);
}

void TProtExcellio::SARA(std::uint8_t ACmd, const TBytes& AParams, const TLogText* ALogData) {
  TCommandLoop::TBuild build;
  if (ACmd != 0)
    build = [&] {
      ++FCmdNo;
      TCommandLoop::TRequest r;
      r.Frame = TExcellioUtils::PrepareRequest(FCmdNo, ACmd, AParams);
      // A given ALogData replaces the decoded data in the log; the frame itself still carries
      // AParams.
      const TLogText data = ALogData ? *ALogData : TLogText(TCodePages::Decode(AParams, TExcellioUtils::CCodePage));
      r.Log = data.After(FormatMsg("Cmd: %s; Data: ", {Hex(ACmd)}));
      return r;
    };
  TCommandLoop::TDriverSide side;
  // Read fills FLastAnswer and Classify reads it afterwards, so these two share that member.
  // Callers also read it after SARA returns.
  side.Read = [this](const TReadBytes& AReadBytes) { return TExcellioUtils::ReadAnswer(FLastAnswer, AReadBytes); };
  side.TimeOutMs = TExcellioUtils::CReadTimeOutMs;
  side.Malformed = [this](TAnswerError AError) {
    return TCommandLoop::Malformed(FormatMsg("%s(Cmd: %s; Data: %s)", {AnswerErrorName(AError), Hex(FLastAnswer.Cmd),
                                                                        TCOMUtils::BytesToStr(FLastAnswer.Data)}));
  };
  side.Classify = [this]() {
    // SYN: the printer is still at work, its answer follows
    if (FLastAnswer.Cmd == TExcellioUtils::CSyn) return TCommandLoop::Busy();
    const std::string cmdHex = Hex(FLastAnswer.Cmd);
    if (FLastAnswer.IsError()) {
      const std::string status = FLastAnswer.StatusStr();
      // Empty only when the answer lacks six status bytes, such as a NAK, so only the command code
      // is reported.
      if (status.empty()) return TCommandLoop::DeviceError(cmdHex);
      return TCommandLoop::DeviceError(
          status, {"[<<<] " + FormatMsg("Cmd: %s; Data: %s; Error: %s", {cmdHex, FLastAnswer.DataStr(), status})});
    }
    return TCommandLoop::Done({"[<<<] " + FormatMsg("Cmd: %s; Data: %s", {cmdHex, FLastAnswer.DataStr()})});
  };
  TCommandLoop(*this, std::move(side)).Run("Cmd " + Hex(ACmd), build);
}

void TProtExcellio::CheckStatus() {
  // The same answer provides the version, both flag texts and the stopping flags.
  SARA(cmd::VersionStatus);
  FVersion = TExcellioUtils::ParseVersion(FLastAnswer.DataStr());
  ProtLog("[Version] " + FVersion);
  ProtLog("[FiscalMemory] " + FLastAnswer.FiscalMemoryStr());
  ProtLog("[Status] " + FLastAnswer.StatusStr());
  const TExcellioUtils::TStatus s = TExcellioUtils::ParseStatus(FLastAnswer.Status);
  // An open receipt or missing paper stops the task before anything is printed, with the status
  // text as the error.
  if (s.OpenFiscalReceipt || s.EndPaper)
    throw EIntException::CreateArg(TIntErr::e430DevError, {FLastAnswer.StatusStr()});
}

void TProtExcellio::SellRow(const TFisReceiptRow& R) {
  // Each row is defined, then sold. The discount is computed in kopecks under the printer's limits
  // and converted back for ItemSale.
  SARA(cmd::DefineItem, TExcellioUtils::ItemDefinition(R.Code, R.TaxGrp, R.Name, FVersion));
  const std::int64_t discount = TReceiptCheck::DiscountPenny(R, TExcellioUtils::Limits());
  SARA(cmd::SellItem, TExcellioUtils::ItemSale(R.Code, R.Cnt, R.Price, TMoney::FromPenny(discount)));
}

std::optional<TJson> TProtExcellio::TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                                    const std::string&, const TFisReceipt& R, bool isBack) {
  // Starts from the cut-off steps, so StillOpen and Annul come with every receipt.
  TReceiptSteps steps = *CutOffSteps();
  steps.Prepare = [&] { CheckStatus(); };
  steps.Open = [&] {
    // when its answer is lost the receipt may be open all the same: the
    // printer is asked below
    TLogText logData(Casher + ",");
    // Only the log line hides the password; the bytes sent contain it.
    logData.Secret(Pwd) += ",1";  // the operator's password stays out of the log
    SARA(isBack ? cmd::OpenReturn : cmd::OpenSale, TExcellioUtils::GetBytes({Casher, Pwd, "1"}), &logData);
  };
  // Order on paper: header text, items, footer text, then payments.
  steps.Body = [&] {
    if (!R.HdTxt.empty())
      for (const TBytes& line : TExcellioUtils::FreeTextLines(R.HdTxt)) SARA(cmd::FreeText, line);
    for (const auto& row : R.Rows) SellRow(row);
    if (!R.BtmTxt.empty())
      for (const TBytes& line : TExcellioUtils::FreeTextLines(R.BtmTxt)) SARA(cmd::FreeText, line);
    for (const auto& p : R.Pays)
      SARA(cmd::Payment, TExcellioUtils::Payment(TExcellioUtils::PayModeChar(TaskFIS_PayTypeCode(p.PType)), p.Sum));
  };
  // Close goes out only after every payment has been sent.
  steps.Close = [&] { SARA(cmd::CloseReceipt); };
  RunReceipt(steps);
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TReceiptSteps> TProtExcellio::CutOffSteps() {
  TReceiptSteps steps;
  // Sends 90 and looks at the open-fiscal-receipt flag. If that flag is set, it logs the status
  // and returns it.
  steps.StillOpen = [this]() -> std::optional<TReceiptSteps::TOpenReceipt> {
    SARA(cmd::VersionStatus);
    if (!TExcellioUtils::ParseStatus(FLastAnswer.Status).OpenFiscalReceipt) return std::nullopt;
    const std::string status = FLastAnswer.StatusStr();
    ProtLog("[Status] " + status);
    return TReceiptSteps::TOpenReceipt{status};
  };
  // Command 57 cancels the open receipt.
  steps.Annul = [this] { SARA(cmd::CancelReceipt); };
  return steps;
}

std::optional<TJson> TProtExcellio::TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                     const std::string& FisID) {
  TFisReceipt zero;
  // No rows: only a zero cash payment, to the open and close commands.
  zero.Pays = {TFisPayRow{paycode::Cash, 0}};
  return TaskFIS_Receipt(Casher, Pwd, FisID, zero, false);
}

std::optional<TJson> TProtExcellio::TaskFIS_Cash(const std::string&, const std::string&, const std::string&,
                                                 const TFisPayRow& PAY, bool isCashOut) {
  CheckStatus();
  const std::string sum = TExcellioUtils::PriceToStr9(PAY.Sum);
  // The sign tells the two tasks apart; "0" goes without a sign, so "-0" is never sent. Example:
  // cash out 12.5 sends "-12.5".
  SARA(cmd::CashInOut, TExcellioUtils::GetAnsiBytes(isCashOut && sum != "0" ? "-" + sum : sum));
  return TTavTasks::CreateJSON_Answ_Fisc();
}

std::optional<TJson> TProtExcellio::TaskFIS_DayReport(const std::string&, const std::string&, const std::string&,
                                                      bool isZ) {
  CheckStatus();
  // The second field is "0" for a Z report, "2" otherwise.
  SARA(cmd::DayReport, TExcellioUtils::GetBytes({"00000000", isZ ? "0" : "2"}));
  return std::nullopt;
}

std::optional<TJson> TProtExcellio::TaskFIS_LastDoc(const std::string&, const std::string&, const std::string&) {
  CheckStatus();
  SARA(cmd::CopyLastDoc);
  return std::nullopt;
}

std::optional<TJson> TProtExcellio::TaskFIS_SpecCommand(const std::string&, const std::string&, const std::string&,
                                                        std::int32_t) {
  // ACommand is ignored; every special command sends 57.
  SARA(cmd::CancelReceipt);  // 21, 22 and 23 alike
  return std::nullopt;
}

std::optional<TReceiptLimits> TProtExcellio::ReceiptLimits() const { return TExcellioUtils::Limits(); }

TReceiptLimits TExcellioUtils::Limits() {
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::UnitPrice;
  l.CorrectsLines = true;
  l.LineRounding = TMoney::TRounding::HalfUp;
  // Nine digits for price and count, ten for the sum; articles up to 65535.
  l.MaxPricePenny = 999'999'999;
  l.MaxCountMilli = 999'999'999;
  l.MaxSumPenny = 9'999'999'999;
  l.MaxArticle = 0xFFFF;
  return l;
}

}  // namespace tavrix
