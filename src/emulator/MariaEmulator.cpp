/*
 * Emulates a serial cash register on a pseudo-terminal so that software written for the register
 * drives the hub's fiscal devices instead. TMariaRegisterLogic takes one decoded command at a time
 * and accumulates the cashier, texts and receipt rows; it returns answers to send and, for
 * commands that print or move cash, a task. TComMariaTThread owns the pseudo-terminal and a worker
 * thread. The thread waits for the peer to open the line, then for two wake bytes, and then reads
 * requests, frames the answers and hands each task to its owner through OnTask. While the task
 * runs it sends WRK until the owner calls UpdateTransferState with Done or Fail. TaskPacket turns
 * a task into the JSON packet the owner runs.
 */
#include "emulator/MariaEmulator.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/Paths.h"
#include "platform/SerialPort.h"
#include "platform/Wait.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/CodePages.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"

namespace tavrix {

namespace {

constexpr int CCodePage = TMariaUtils::CCodePage;
constexpr int CWorkAnswerMs = 2000;  // "WRK" this often while a job runs

// What the register says about itself: the CONf answer after its code.
constexpr const char* CConfText =
    "6007000012XXXXXXXXXXТОВ 999999999                       20191009105045?31test0000000000265000000001253"
    "CONFUMTM2005020832423423412341234 201310252ГрнT11_20121001";
// Eight 19-character tax names, the last four empty.
constexpr const char* CTaxNames = "НДС 20%            ПДВ 0%             НДС 7%             Акциз 5%";

// Parameters as the register's bytes: one byte a character, so fixed-width
// fields are counted in characters whatever the script.
struct TFields {
  // The parameters encoded into the register's code page. Offsets and widths count bytes there, so
  // one byte is one character for field positions.
  TBytes Raw;
  explicit TFields(const std::string& AText) : Raw(TCodePages::Encode(AText, CCodePage)) {}
  size_t Size() const { return Raw.size(); }
  std::string Text(size_t AFrom, size_t ACount) const {
    // Reads past the end give an empty text, and a count that runs over the end is cut to what is
    // left.
    if (AFrom >= Raw.size()) return "";
    return TCodePages::Decode(TBytes(Raw.begin() + AFrom, Raw.begin() + std::min(Raw.size(), AFrom + ACount)), CCodePage);
  }
  std::string From(size_t AFrom) const { return Text(AFrom, Raw.size()); }
};

// Decimal digits only; false for anything else (also an empty field).
bool Digits(const std::string& AText, std::int64_t& AValue) {
  // No more than 18 digits, so std::stoll cannot overflow, and no sign or space is accepted.
  if (AText.empty() || AText.size() > 18) return false;
  for (char c : AText)
    if (c < '0' || c > '9') return false;
  AValue = std::stoll(AText);
  return true;
}

std::string TrimRight(std::string A) {
  while (!A.empty() && static_cast<unsigned char>(A.back()) <= ' ') A.pop_back();
  return A;
}

std::string TrimCrLf(const std::string& A) {
  const auto b = A.find_first_not_of("\r\n");
  if (b == std::string::npos) return "";
  // Strips CR and LF only at both ends, so line breaks in the middle of the text stay.
  return A.substr(b, A.find_last_not_of("\r\n") - b + 1);
}

std::string Pad(const std::string& AText, size_t AWidth) {
  // Padding is measured in encoded bytes, so each Cyrillic letter counts as one character, as in
  // the register's fixed fields.
  const size_t len = TCodePages::Encode(AText, CCodePage).size();
  return len >= AWidth ? AText : AText + std::string(AWidth - len, ' ');
}

}  // namespace

// ---------------------------------------------------------------------------
// The register's job logic

void TMariaRegisterLogic::Clear() {
  FUseCRC = false;
  FCashierName.clear();
  FCashierPass.clear();
  // Forgets the receipt in progress as well as the cashier and texts, so a new connection starts
  // with no state.
  FFisTavTask = TFisTavTask{};
  FFisRepType.clear();
  FHeaderText.clear();
  FBottomText.clear();
  FLastCommand.clear();
  FLastRowReceiptComment.clear();
}

TMariaRegisterLogic::TReply TMariaRegisterLogic::RunTask(int ATaskNo) const {
  TTask t;
  t.FisTaskNo = ATaskNo;
  t.CashierName = FCashierName;
  t.CashierPass = FCashierPass;
  t.FisTavTask = FFisTavTask;
  // The header and bottom texts are copied into every task, not only receipts; TaskPacket writes
  // them only for receipts.
  t.FisTavTask.Receipt.HdTxt = FHeaderText;
  t.FisTavTask.Receipt.BtmTxt = FBottomText;
  TReply r;
  r.Task = std::move(t);
  return r;
}

TMariaRegisterLogic::TReply TMariaRegisterLogic::Handle(const std::string& ACode, const std::string& AParams,
                                                        const TDateTime& AToday) {
  FLastCommand = ACode;
  const TFields p(AParams);
  if (ACode == "CSIN") {
    // Only the exact parameter "1" turns CRC on; any other value turns it off.
    FUseCRC = AParams == "1";
    return {};
  }
  // The answers are given as {code, parameters, log}, with Done set and no task; SYNC echoes its
  // parameters back.
  if (ACode == "SYNC") return {{{"SYNC", AParams, true}}, true, std::nullopt};
  if (ACode == "UPAS") {
    // A password of 10 characters followed by the name. Parameters of 10 characters or fewer, or
    // of exactly 20, leave both unchanged.
    if (p.Size() > 10 && p.Size() != 20) {
      FCashierPass = p.Text(0, 10);
      FCashierName = p.From(10);
    }
    return {};
  }
  if (ACode == "CONF") return {{{"CONF", std::string(160, '0'), true}}, true, std::nullopt};
  if (ACode == "CONf") return {{{"CONf", CConfText, true}}, true, std::nullopt};
  if (ACode == "GLCN") return {{{"GLCN", std::string(37, '0'), true}}, true, std::nullopt};
  if (ACode == "CNAL") {
    if (AParams.empty()) {
      char day[16];
      // The date is taken modulo 10000, 100 and 100 so it always fits in 8 digits. Each of the
      // eight items is those 8 digits, the index 1 to 8 and five zeros, which makes 14 characters
      // each and 112 in all.
      std::snprintf(day, sizeof day, "%04d%02d%02d", AToday.Year % 10000, AToday.Month % 100, AToday.Day % 100);
      std::string items;
      for (int i = 1; i <= 8; ++i) items += std::string(day) + std::to_string(i) + "00000";
      return {{{"CNAL", items, true}}, true, std::nullopt};
    }
    // Eight names of 19 characters each make 152 characters, padded with spaces.
    if (AParams == "+") return {{{"CNAM", Pad(CTaxNames, 152), true}}, true, std::nullopt};
    return Refuse();
  }
  if (ACode == "ZREP") return RunTask(fistask::ReportX);
  if (ACode == "NREP") return RunTask(fistask::ReportZ);
  if (ACode == "COPY") return RunTask(fistask::LastDoc);
  if (ACode == "NULL") return RunTask(fistask::Zero);
  if (ACode == "CAIO") return Cash(AParams);
  if (ACode == "CTXT") {
    FHeaderText.clear();
    FBottomText.clear();
    return {};
  }
  if (ACode == "PREP" || ACode == "CANC") {
    FFisTavTask = TFisTavTask{};
    FFisRepType.clear();
    return {};
  }
  if (ACode == "TEXT") {
    if (p.Size() < 4) return Refuse();
    // A first character of '0' selects the header; anything else selects the bottom text. The text
    // starts at the fourth character, and each call adds one line.
    std::string& text = p.Raw[0] == '0' ? FHeaderText : FBottomText;
    // The CRLF added before the first line is trimmed off, so a new text does not start with an
    // empty line.
    text = TrimCrLf(text + "\r\n" + p.From(3));
    return {};
  }
  if (ACode == "FINF") {
    // Kept for the next sale row only; SaleRow moves it into the row and clears it.
    FLastRowReceiptComment = AParams;
    return {};
  }
  // The short forms FISC and BFIS are accepted only when allowed. Otherwise they fall through to
  // the SOFTCOMMAN answer below.
  if (ACode == "FICD" || ACode == "BFCD" || (FAllowFISC && (ACode == "FISC" || ACode == "BFIS")))
    return SaleRow(ACode, AParams);
  if (ACode == "COMP") return CloseReceipt(AParams);
  return {{{"SOFTCOMMAN", "", true}}, false, std::nullopt};
}

TMariaRegisterLogic::TReply TMariaRegisterLogic::Cash(const std::string& AParams) {
  const TFields p(AParams);
  // One character for the direction and ten digits of hundredths. For example, "O0000012345" takes
  // 123.45 out of the till, and any first character other than 'O' puts money in.
  if (p.Size() != 11) return Refuse();
  std::string amount = p.From(1);
  // Leading zeros are removed so that from_chars sees the number only. All zeros leaves an empty
  // text and a sum of 0.
  amount.erase(0, amount.find_first_not_of('0') == std::string::npos ? amount.size() : amount.find_first_not_of('0'));
  std::int64_t hundredths = 0;
  if (!amount.empty()) {
    const auto [end, ec] = std::from_chars(amount.data(), amount.data() + amount.size(), hundredths);
    if (ec != std::errc() || end != amount.data() + amount.size() || hundredths < 0) return Refuse();
  }
  FFisTavTask.Pay.Sum = static_cast<double>(hundredths) / 100;
  return RunTask(AParams[0] == 'O' ? fistask::CashOut : fistask::CashIn);
}

TMariaRegisterLogic::TReply TMariaRegisterLogic::SaleRow(const std::string& ACode, const std::string& AParams) {
  if (FFisRepType.empty()) FFisRepType = ACode;
  else if (FFisRepType != ACode) return Refuse();  // one receipt: one kind of row, one form
  TFisReceiptRow row;
  std::string error;
  if (!ParseRowReceipt(AParams, ACode == "FISC" || ACode == "BFIS", row, error)) {
    // The parse error reaches the log through OnStatus; the register itself answers only with the
    // refusal.
    if (OnStatus) OnStatus("ParseRowReceiptError: " + error, true);
    return Refuse();
  }
  row.Txt = FLastRowReceiptComment;
  FLastRowReceiptComment.clear();
  FFisTavTask.Receipt.Rows.push_back(std::move(row));
  return {};
}

TMariaRegisterLogic::TReply TMariaRegisterLogic::CloseReceipt(const std::string& AParams) {
  const TFields p(AParams);
  // Six fields of 10 digits each, in hundredths. The first two are the sale and refund sums; the
  // other four are payments.
  if (p.Size() != 60) return Refuse();
  double a[6];
  for (int i = 0; i < 6; ++i) {
    std::int64_t v = 0;
    if (!Digits(p.Text(static_cast<size_t>(i) * 10, 10), v)) return Refuse();
    a[i] = static_cast<double>(v) / 100;
  }
  // Only one of the two sums may be above zero.
  if (a[0] > 0 && a[1] > 0) {
    if (OnStatus) OnStatus("Only one(pay or refund)", true);
    return Refuse();
  }
  TFisReceipt& r = FFisTavTask.Receipt;
  r.Sum = a[0] == 0 ? a[1] : a[0];
  r.Pays.clear();
  // The three middle fields are summed into one payment of type 98 and the last field goes to type
  // 99. For example, 100.00 and 50.00 in fields 4 and 5 give {98, 100.00} and {99, 50.00}, and a
  // zero total adds no payment.
  if (a[4] + a[2] + a[3] > 0) r.Pays.push_back({98, a[4] + a[2] + a[3]});
  if (a[5] > 0) r.Pays.push_back({99, a[5]});
  // The receipt's kind comes from its first row: FICD and FISC make a sale, BFCD and BFIS a
  // return. With no rows yet, the kind is empty.
  if (FFisRepType == "FICD" || FFisRepType == "FISC") return RunTask(fistask::Receipt);
  if (FFisRepType == "BFCD" || FFisRepType == "BFIS") return RunTask(fistask::BackReceipt);
  return Refuse();  // a receipt without rows
}

// The sale row, both forms (widths in characters):
//                 long (FICD/BFCD)   short (FISC/BFIS)
//   name               24                 12   trailing blanks dropped
//   line sum            9                  9   not used
//   price               9                  9   hundredths
//   quantity            6                  5   kind "1": pieces, else thousandths
//   quantity kind       1                  1
//   (not used)          1                  1
//   tax                 2 (letter, "0")   48 (eight groups: letter or "0", 5 not used)
//   article             9                  4
//   discount sign       1                  1   "-" discount, "+" markup, else none
//   (not used)         13                 13   only with a sign
//   discount            9                  9   hundredths, only with a sign
bool TMariaRegisterLogic::ParseRowReceipt(const std::string& AParams, bool AShort, TFisReceiptRow& ARow,
                                          std::string& AError) {
  const TFields p(AParams);
  const size_t nameW = AShort ? 12 : 24, qtyW = AShort ? 5 : 6, taxW = AShort ? 48 : 2, artW = AShort ? 4 : 9;
  size_t at = 0;
  auto field = [&](size_t AWidth, std::string& AOut) {
    if (at + AWidth > p.Size()) {
      AError = "the row is too short (" + std::to_string(p.Size()) + " characters)";
      return false;
    }
    AOut = p.Text(at, AWidth);
    at += AWidth;
    return true;
  };
  auto number = [&](size_t AWidth, std::int64_t& AOut, const char* AName) {
    std::string text;
    if (!field(AWidth, text)) return false;
    if (!Digits(text, AOut)) {
      AError = std::string(AName) + " is not a number: \"" + text + "\"";
      return false;
    }
    return true;
  };
  std::string name, kind, unused, tax, sign;
  std::int64_t sum = 0, price = 0, qty = 0, article = 0, disc = 0;
  if (!field(nameW, name) || !number(9, sum, "line sum") || !number(9, price, "price") ||
      !number(qtyW, qty, "quantity") || !field(1, kind) || !field(1, unused))
    return false;
  const size_t taxAt = at;
  // The article ends at 61 in a long row and at 89 in a short one; the sign follows.
  if (!field(taxW, tax) || !number(artW, article, "article") || !field(1, sign)) return false;

  // The byte the letter А encodes to in the register's code page. Tax groups count from it, so
  // that byte gives group 0 and groups run up to 8.
  const std::uint8_t letterA = TCodePages::Encode("А", CCodePage).at(0);
  auto taxGroup = [&](std::uint8_t AByte, std::uint8_t& AGroup) {
    const int g = static_cast<int>(AByte) - letterA;
    if (g < 0 || g > 8) {
      AError = "Unknow Tax: " + TCodePages::Decode(TBytes{AByte}, CCodePage);
      return false;
    }
    AGroup = static_cast<std::uint8_t>(g);
    return true;
  };
  ARow = TFisReceiptRow{};
  if (AShort) {
    int letters = 0;
    // A short row whose eight tax bytes are all '0' keeps this value, which TaskPacket writes as
    // taxgrp.
    ARow.TaxGrp = static_cast<std::uint8_t>(-1);  // no tax group
    for (size_t g = 0; g < 8; ++g) {
      // The first byte of each 6-byte group is the letter; the other five are skipped.
      const std::uint8_t b = p.Raw[taxAt + g * 6];
      if (b == '0') continue;
      if (++letters > 1) {
        AError = "can be only one tax";
        return false;
      }
      if (!taxGroup(b, ARow.TaxGrp)) return false;
    }
  } else {
    if (!taxGroup(p.Raw[taxAt], ARow.TaxGrp)) return false;
    // A long row has exactly one letter; its second byte must be '0'.
    if (p.Raw[taxAt + 1] != '0') {
      AError = "can be only one tax";
      return false;
    }
  }
  if (sign == "-" || sign == "+") {
    std::string skip;
    // The 13 unused characters and the 9-digit discount are read only after a sign, so an unsigned
    // row may end right after the sign. A "-" makes Disc positive and a "+" makes it negative: "+"
    // with 000000250 gives −2.50.
    if (!field(13, skip) || !number(9, disc, "discount")) return false;
    ARow.Disc = (sign == "-" ? 1.0 : -1.0) * static_cast<double>(disc) / 100;
  }
  ARow.Name = TrimRight(name);
  ARow.Price = static_cast<double>(price) / 100;
  // A quantity of 0 counts as 1. With kind "1" the quantity is in pieces; otherwise it is in
  // thousandths, so 001500 gives 1.5.
  ARow.Cnt = qty == 0 ? 1 : kind == "1" ? static_cast<double>(qty) : static_cast<double>(qty) / 1000;
  ARow.Code = static_cast<std::uint32_t>(article);  // the device checks its own range
  return true;
}

// ---------------------------------------------------------------------------
// The register on its port

std::vector<std::string> TComMariaTThread::DefaultLinks() {
  // The link in the data folder is always offered; the one under /dev only when that folder is
  // writable.
  std::vector<std::string> links{platform::DataDir(true) + "/" + CPortName};
  if (platform::FolderWritable("/dev")) links.push_back(std::string("/dev/") + CPortName);
  return links;
}

bool TComMariaTThread::PortIsExist() { return platform::TPty::Available(); }

TComMariaTThread::TComMariaTThread(TOnStatus AOnStatus, TOnTask AOnTask, std::vector<std::string> ALinks)
    : FOnStatus(std::move(AOnStatus)), FOnTask(std::move(AOnTask)), FLinks(std::move(ALinks)) {
  // The line as the register's: 115200 8E2, raw.
  platform::TLineSettings line;
  line.Baud = 115200;
  line.Parity = platform::TParity::Even;
  line.Stop = platform::TStopBits::Two;
  try {
    FPty = std::make_unique<platform::TPty>(line);
  } catch (const std::exception& e) {
    // The pseudo-terminal is made at 115200 baud with even parity and two stop bits.
    throw std::runtime_error("Can't make the virtual port " + std::string(CPortName) + ": " + e.what());
  }
  // The old software opening its end stands in for DSR rising.
  if (FPty->PeerWatchFd() < 0) throw std::runtime_error("Can't watch the virtual port " + std::string(CPortName));
  FStop = std::make_unique<platform::TWakeFd>();
  FLogic.OnStatus = [this](const std::string& AText, bool AIsError) { SendStatusMessage(AText, AIsError); };
  for (const auto& link : FLinks) {
    std::string why;
    // A link that cannot be published is reported and skipped.
    if (!platform::PublishLink(FPty->PeerPath(), link, why)) {
      SendStatusMessage(why, true);
      continue;
    }
    // The first link published becomes the path shown. With none, the pseudo-terminal's own path
    // is shown.
    if (FPortPath.empty()) FPortPath = link;
  }
  if (FPortPath.empty()) FPortPath = FPty->PeerPath();
  // Starts the thread last, once the port, the stop handle and the logic callback exist, since
  // Execute uses all of them.
  FThread = std::thread([this] { Execute(); });
}

TComMariaTThread::~TComMariaTThread() {
  FTerminated = true;
  // Wakes any Sleep or ReadBytes the thread is blocked in, so the join does not wait for a
  // timeout.
  FStop->Wake();
  if (FThread.joinable()) FThread.join();
  // Links are removed only after the join, so the thread no longer uses the port while they go.
  for (const auto& link : FLinks) platform::RemoveLinkTo(link, FPty->PeerPath());
}

void TComMariaTThread::UpdateTransferState(TTransferState AState) {
  // Written from the owner's thread and read by RunTask on the emulator's thread, so both go
  // through FCS.
  std::lock_guard<std::mutex> lock(FCS);
  FTransferState = AState;
}

void TComMariaTThread::SendStatusMessage(const std::string& AText, bool AIsError) {
  if (FOnStatus) FOnStatus({AIsError, AText});
}

void TComMariaTThread::LogTraffic(const std::string& AText, bool AIncoming) {
  SendStatusMessage((AIncoming ? "[<<<]" : "[>>>]") + AText);
}

bool TComMariaTThread::PeerOpen() const { return FPty->PeerClients() > 0; }

bool TComMariaTThread::Sleep(int AMs) {
  platform::TWaitItem items[] = {{FStop->Fd()}, {FPty->PeerWatchFd()}};
  // Returns early on a stop or on any change of the peer's state, which lets the loop notice a
  // close at once.
  platform::WaitReadable(items, AMs);
  return FTerminated;
}

bool TComMariaTThread::ReadBytes(TBytes& ABytes, int ACount, int ATimeOutMs) {
  ABytes.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeOutMs);
  while (static_cast<int>(ABytes.size()) < ACount) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || FTerminated) return false;
    platform::TWaitItem items[] = {{FPty->MasterFd()}, {FStop->Fd()}, {FPty->PeerWatchFd()}};
    // A wait that ends with nothing ready loops back, and the deadline is checked again.
    if (!platform::WaitReadable(items, static_cast<int>(left.count()))) continue;
    if (items[1].Ready) return false;
    // The peer opened or closed: a closed line ends every read.
    if (items[2].Ready && !PeerOpen()) return false;
    if (items[0].Ready) {
      std::uint8_t buf[256];
      // Never reads more than is still missing, so bytes of the next frame stay on the line.
      const size_t want = std::min(sizeof buf, static_cast<size_t>(ACount) - ABytes.size());
      const long n = platform::ReadFd(FPty->MasterFd(), buf, want);
      // A read that returns 0, or fails with EAGAIN, just waits again.
      if (n > 0) ABytes.insert(ABytes.end(), buf, buf + n);
      else if (n < 0 && errno != EAGAIN) return false;
    }
  }
  return true;
}

void TComMariaTThread::OnDSRChange(bool ADSR) {
  FDSR = ADSR;
  // Held by one program at a time, as a real port: a second open is
  // refused while the first is connected.
  FPty->SetExclusive(ADSR);
  // What was left on the line belongs to no one now.
  FPty->Flush();
  // Resets init and the logic state, and then drains the line.
  ClearBuffer();
  SendStatusMessage(ADSR ? "connection Start" : "connection End");
}

void TComMariaTThread::ClearBuffer() {
  FIsInit = false;
  FInitByteRecieveCount = 0;
  FLogic.Clear();
  // What the peer left in the line before it is ours is not a request.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  TBytes junk;
  // Reads one byte at a time with 20 ms timeouts, for at most a second. The drain ends at the
  // first quiet 20 ms, or once the peer closes.
  while (std::chrono::steady_clock::now() < until && ReadBytes(junk, 1, 20)) {
  }
}

void TComMariaTThread::WaitInit() {
  TBytes b;
  // One byte per call with a 100 ms timeout, so Execute keeps checking the peer between bytes.
  if (!ReadBytes(b, 1, 100)) return;
  if (b[0] != TMariaUtils::CWake) {
    FInitByteRecieveCount = 0;
    return;
  }
  // Only two wake bytes in a row count; any other byte in between starts the count again.
  if (++FInitByteRecieveCount == 2) {
    SendAnswer("READY", "", false);
    FIsInit = true;
    SendStatusMessage("connection Init");
  }
}

void TComMariaTThread::SendAnswer(const std::string& ACode, const std::string& AParams, bool ALog) {
  if (ALog) LogTraffic(ACode + " " + AParams, false);
  const TBytes frame = TMariaUtils::PrepareRequest(ACode, AParams, FLogic.UseCRC());
  size_t done = 0;
  while (done < frame.size()) {
    const long n = platform::WriteFd(FPty->MasterFd(), frame.data() + done, frame.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EAGAIN) {
      // A full line is retried every 5 ms until the peer reads from it, the peer closes, or the
      // thread is stopped.
      if (Sleep(5) || !PeerOpen()) return;  // nobody reads the line any more
    } else if (n < 0) {
      return;  // the peer went away; DSR tells the loop
    }
  }
}

void TComMariaTThread::ReadAndSendAnswer() {
  TMariaUtils::TAnswer a;
  const TAnswerError err =
      TMariaUtils::ReadAnswer(a, [this](TBytes& B, int ACount, int ATimeOut) { return ReadBytes(B, ACount, ATimeOut); },
                              FLogic.UseCRC());
  // Silence is normal between requests; only a partly read frame is treated as an error.
  if (err == TAnswerError::ReadTimeOut && a.Bytes.empty()) return;
  if (err != TAnswerError::None) {
    // An unknown byte is only a warning when CRC is off or the last command was CSIN, because the
    // framing may have just changed.
    if (err == TAnswerError::UnknownPacketSymbol && (!FLogic.UseCRC() || FLastCommand == "CSIN")) {
      SendStatusMessage("Warning: UnknownPacketSymbol " + TBytesHelper::ToHexStr(a.Bytes));
      return;
    }
    SendStatusMessage(FormatMsg("Read Error: %s(%s)", {AnswerErrorName(err), a.ReadErrodDescr}), true);
    SendStatusMessage("[<<<] " + TBytesHelper::ToHexStr(a.Bytes), true);
    SendStatusMessage("[<?<] " + a.Info, true);
    return;
  }
  const TFields text(a.Info);
  const std::string code = text.Text(0, 4);
  const std::string params = text.Size() > 4 ? text.From(4) : "";
  FLastCommand = code;
  // UPAS parameters hold the cashier's password and are left out of the log.
  LogTraffic(code == "UPAS" ? code + " -" : code + " " + params, true);
  // WAIT is sent before the command is handled, so the peer knows the request arrived.
  SendAnswer("WAIT", "", false);
  // The FISC setting is copied before each command, so a change in the window applies from the
  // next request.
  FLogic.SetAllowFISC(FAllowFISC);
  const auto reply = FLogic.Handle(code, params, TDateTime::Now());
  for (const auto& answer : reply.Answers) SendAnswer(answer.Code, answer.Params, answer.Log);
  // Answers are sent before the task runs. After a failed task, or when the thread is not
  // stopping, the peer gets SOFTEMULFAIL and READY, and no DONE.
  if (reply.Task && !RunTask(*reply.Task)) {
    if (FTerminated) return;
    SendAnswer("SOFTEMULFAIL", "", true);
    SendAnswer("READY", "", false);
    return;
  }
  if (reply.Done) SendAnswer("DONE", "", true);
  SendAnswer("READY", "", false);
}

bool TComMariaTThread::RunTask(const TTask& ATask) {
  // Resets any Done or Fail from an earlier task before handing over the new one, so that old
  // result cannot end this wait.
  UpdateTransferState(TTransferState::None);
  if (FOnTask) FOnTask(ATask);
  auto nextWork = std::chrono::steady_clock::now();
  while (!FTerminated) {
    if (std::chrono::steady_clock::now() >= nextWork) {
      // The first WRK goes out at once. After that, one is sent every 2000 ms while the owner has
      // not answered.
      SendAnswer("WRK", "", true);
      nextWork += std::chrono::milliseconds(CWorkAnswerMs);
    }
    TTransferState state;
    {
      std::lock_guard<std::mutex> lock(FCS);
      state = FTransferState;
    }
    if (state == TTransferState::Done) return true;
    if (state == TTransferState::Fail) return false;
    // Checks the state about every 100 ms; Sleep returns sooner on stop or on a change of the
    // peer.
    Sleep(100);
  }
  return false;
}

void TComMariaTThread::Execute() {
  try {
    SendStatusMessage("Open");
    while (!FTerminated) {
      // A peer that holds the line open plays the part of DSR; every change of it resets the
      // session through OnDSRChange.
      const bool dsr = PeerOpen();
      if (dsr != FDSR) OnDSRChange(dsr);
      if (!FDSR) {
        if (Sleep(100)) break;
      } else if (!FIsInit) {
        WaitInit();
      } else {
        ReadAndSendAnswer();
      }
    }
    SendStatusMessage("Close");
  } catch (const std::exception& e) {
    // An exception ends the thread's loop, and no further requests are served until the emulator
    // is made again.
    SendStatusMessage(e.what(), true);
    SendStatusMessage("Close");
  }
}

std::string TComMariaTThread::TaskPacket(const TTask& ATask, const std::string& ADevice,
                                         const std::optional<TDateTime>& ANow) {
  // ANow is passed to CreateJSON_Root along with the source name "MariaEmul" and the device code.
  TJson root = TTavTasks::CreateJSON_Root("MariaEmul", ADevice, TTaskType::FIS, ANow);
  TJson f = TJson::object();
  f["casher"] = ATask.CashierName;
  f["cpwd"] = ATask.CashierPass;
  f["task"] = ATask.FisTaskNo;
  const TFisTavTask& t = ATask.FisTavTask;
  // Only cash and receipt tasks carry a body. Reports, copies and zero checks send just the
  // cashier, the password and the task number.
  if (ATask.FisTaskNo == fistask::CashIn || ATask.FisTaskNo == fistask::CashOut) {
    TJson cash = TJson::object();
    cash["type"] = 99;
    cash["sum"] = t.Pay.Sum;
    f["cash"] = std::move(cash);
  } else if (ATask.FisTaskNo == fistask::Receipt || ATask.FisTaskNo == fistask::BackReceipt) {
    TJson r = TJson::object();
    r["sum"] = t.Receipt.Sum;
    r["hdtxt"] = t.Receipt.HdTxt;
    r["btmtxt"] = t.Receipt.BtmTxt;
    r["rows"] = TJson::array();
    for (const auto& row : t.Receipt.Rows) {
      TJson o = TJson::object();
      o["code"] = row.Code;
      o["name"] = row.Name;
      o["cnt"] = row.Cnt;
      o["price"] = row.Price;
      o["disc"] = row.Disc;
      o["taxgrp"] = row.TaxGrp;  // a short row without a tax letter: 255, "none" in the byte the packet holds
      o["txt"] = row.Txt;
      r["rows"].push_back(std::move(o));
    }
    r["pays"] = TJson::array();
    for (const auto& pay : t.Receipt.Pays) {
      TJson o = TJson::object();
      o["type"] = pay.PType;
      o["sum"] = pay.Sum;
      r["pays"].push_back(std::move(o));
    }
    f["receipt"] = std::move(r);
  }
  root["fiscal"] = std::move(f);
  return TJSONTools::ToJSON(root);
}

}  // namespace tavrix
