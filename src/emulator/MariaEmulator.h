// A Maria 304x register played from the register's side, so that older
// cash-register software that speaks only to that register can print on any
// fiscal device attached to the hub. The software is pointed at a virtual
// serial port; every finished register job (a receipt, a report, a cash
// movement) becomes an ordinary fiscal task that the owner runs.
//
// The port is a pseudo-terminal of ours; its peer end is published as a
// link named "COMTav" (in the data folder, and in /dev where we may write).
// The peer opening its end stands in for DSR rising, closing it for DSR
// falling; while one program has it open, it is held exclusively, as a
// real port would be.
//
// A request and the register's answers (frames as TMariaUtils builds them):
//   peer: 55 55                       we: READY
//   peer: <code><params>              we: WAIT, [data answers], DONE, READY
//   refused parameters                we: WAIT, SOFTPARAM, READY
//   unknown code                      we: WAIT, SOFTCOMMAN, READY
//   a job                             we: WAIT, WRK every 2 s while it runs,
//                                         then DONE, READY or SOFTEMULFAIL, READY
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tasks/CT.h"
#include "tasks/TavTasks.h"
#include "protocols/transport/COMHelpers.h"

namespace tavrix {

namespace platform {
class TPty;
class TWakeFd;
}  // namespace platform

// The register's job logic: one request in, the answers out. No I/O, no clock.
class TMariaRegisterLogic {
 public:
  struct TTask {
    int FisTaskNo = 0;
    std::string CashierName, CashierPass;
    TFisTavTask FisTavTask;
  };
  struct TAnswer {
    std::string Code, Params;
    bool Log = true;
  };
  struct TReply {
    std::vector<TAnswer> Answers;  // after WAIT, before the end of the chain
    bool Done = true;              // the chain ends with DONE, READY; else READY alone
    std::optional<TTask> Task;     // a job to run before the chain ends
  };

  // AToday stamps the CNAL answer.
  TReply Handle(const std::string& ACode, const std::string& AParams, const TDateTime& AToday);
  // Forgets the connection: cashier, job, texts, CRC mode.
  void Clear();

  bool UseCRC() const { return FUseCRC; }
  void SetAllowFISC(bool A) { FAllowFISC = A; }
  bool AllowFISC() const { return FAllowFISC; }
  // Lines for the log that are not traffic (a row that could not be read).
  std::function<void(const std::string& AText, bool AIsError)> OnStatus;

  // A sale row: the 84-character form of FICD/BFCD or the short form of
  // FISC/BFIS. False with the reason in AError.
  static bool ParseRowReceipt(const std::string& AParams, bool AShort, TFisReceiptRow& ARow, std::string& AError);

 private:
  TReply Refuse() const { return {{{"SOFTPARAM", "", true}}, false, std::nullopt}; }
  TReply RunTask(int ATaskNo) const;
  TReply SaleRow(const std::string& ACode, const std::string& AParams);
  TReply CloseReceipt(const std::string& AParams);
  TReply Cash(const std::string& AParams);

  bool FUseCRC = false;
  bool FAllowFISC = false;
  std::string FCashierName, FCashierPass;
  std::string FLastCommand;
  TFisTavTask FFisTavTask;
  std::string FFisRepType;
  std::string FHeaderText, FBottomText;
  std::string FLastRowReceiptComment;
};

// The register on its virtual port, on a thread of its own.
class TComMariaTThread {
 public:
  using TTask = TMariaRegisterLogic::TTask;
  struct TStatus {
    bool IsError = false;
    std::string Text;
  };
  enum class TTransferState { None, Progress, Done, Fail };
  using TOnStatus = std::function<void(const TStatus&)>;
  // Called on the emulator's thread; the owner runs the job elsewhere and
  // reports its end with UpdateTransferState (Done or Fail).
  using TOnTask = std::function<void(const TTask&)>;

  static constexpr const char* CPortName = "COMTav";

  // Creates the port, publishes it under each of ALinks (a link that cannot
  // be made is reported as an error line, the others still work) and starts
  // the thread. Throws std::runtime_error when no port can be made.
  TComMariaTThread(TOnStatus AOnStatus, TOnTask AOnTask, std::vector<std::string> ALinks = DefaultLinks());
  // Ends the thread, closes the port and removes the links.
  ~TComMariaTThread();
  TComMariaTThread(const TComMariaTThread&) = delete;
  TComMariaTThread& operator=(const TComMariaTThread&) = delete;

  // "COMTav" in the data folder, and /dev/COMTav where we may write there.
  static std::vector<std::string> DefaultLinks();
  // True when virtual ports can be made on this machine.
  static bool PortIsExist();
  // The first link made (what the old software is pointed at).
  const std::string& PortPath() const { return FPortPath; }

  void UpdateTransferState(TTransferState AState);
  void SetAllowFISC(bool A) { FAllowFISC = A; }

  // The signed-to-be fiscal packet of a job for the device ADevice ("MariaEmul" as its source).
  static std::string TaskPacket(const TTask& ATask, const std::string& ADevice,
                                const std::optional<TDateTime>& ANow = std::nullopt);

 private:
  void Execute();
  void SendStatusMessage(const std::string& AText, bool AIsError = false);
  void LogTraffic(const std::string& AText, bool AIncoming);
  bool PeerOpen() const;
  void OnDSRChange(bool ADSR);
  void ClearBuffer();
  void WaitInit();
  void ReadAndSendAnswer();
  void SendAnswer(const std::string& ACode, const std::string& AParams, bool ALog);
  bool RunTask(const TTask& ATask);
  // Reads ACount bytes within ATimeOutMs each; false on time-out or stop.
  bool ReadBytes(TBytes& ABytes, int ACount, int ATimeOutMs);
  bool Sleep(int AMs);  // true when the thread is asked to end

  TOnStatus FOnStatus;
  TOnTask FOnTask;
  std::unique_ptr<platform::TPty> FPty;
  std::unique_ptr<platform::TWakeFd> FStop;
  std::vector<std::string> FLinks;
  std::string FPortPath;
  TMariaRegisterLogic FLogic;
  std::atomic<bool> FAllowFISC{false};
  std::string FLastCommand;
  bool FDSR = false;
  bool FIsInit = false;
  int FInitByteRecieveCount = 0;
  std::mutex FCS;
  TTransferState FTransferState = TTransferState::None;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

}  // namespace tavrix
