// One task from one entry point: the command line, the automation service,
// the emulator or a test button. Owns the executor for that task.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Executor.h"
#include "core/XCallBackUrl.h"

namespace tavrix {

// Exit codes of command-line task mode.
namespace exitcode {
inline constexpr int NotATask = 20, InputUnreadable = 15, Success = 0, SuccessNotWritten = 11, Error = 12,
                     ErrorNotWritten = 13;
}

class TStart {
 public:
  TStart();
  explicit TStart(TBox& ABox);
  ~TStart();

  // Any entry point: runs Init of the executor with the packet.
  bool Init(const std::string& AIncomeJSON, TOnExecutorResult AResultCallback);
  // Command-line task mode: AArgs are the arguments after the program name;
  // exactly two (input file, result file) make a task.
  bool Init(const std::vector<std::string>& AArgs);
  // A task handed over by x-callback-url ("execute" with a Base64 "json").
  bool InitIOS(const std::string& AURL);
  bool InitAndroid() { return false; }
  void Execute();

  bool isTask() const { return FIsTask; }
  bool IsFinish() const { return FExecutor->IsFinish(); }
  TSpecStates SpecStates() const;
  int WaitTimeOut() const;
  int ExitCode() const { return FExitCode; }
  // Where a task without a window keeps the screen printer's page: beside
  // its answer file ("answer.json" -> "answer.json.png"), in the cache
  // folder for a task handed over by URL; empty when it has neither.
  std::string PictureFile() const;
  // The URL that takes the answer of a task handed over by URL back to its
  // caller (after the task), else empty.
  const std::string& AnswerUrl() const { return FAnswerUrl; }
  TExecutor& Executor() { return *FExecutor; }

  // Called once the result of a command-line task is written: the entry
  // point ends its wait (and the program) then.
  std::function<void()> OnFinish;

  // The task the wait dialog runs.
  static TStart* Current();
  static void SetCurrent(TStart* AStart);

  // How long a packet named as a FIFO or device may take to arrive.
  static constexpr int CPacketWaitMs = 5000;
  // Reads a packet file as text: UTF-8, with a byte-order mark honoured
  // (UTF-8, or UTF-16 turned into UTF-8). False when it cannot be read.
  static bool ReadTextFile(const std::string& AFileName, std::string& AText);
  // Replaces the file with AText as UTF-8 with a byte-order mark, at once
  // (a reader never sees a half-written answer).
  static bool WriteTextFile(const std::string& AFileName, const std::string& AText);

 private:
  void OnExecutorResult(const std::string& AJsonStr, bool AIsError);
  void Finish(int AExitCode);

  std::unique_ptr<TExecutor> FExecutor;
  std::string FIncomeJSON;
  std::unique_ptr<TXCallBackUrl> FXCallBackUrl;
  std::string FAnswerUrl;
  bool FIsTask = false;
  std::string FResFileName;
  std::atomic<int> FExitCode{exitcode::NotATask};
};

// Runs a prepared task until its answer has been delivered (under the wait
// dialog, or headless).
using TTaskRunner = std::function<void(TStart& AStart)>;

// The answer of APacket through a fresh TStart: the executor's error answer
// when the packet is refused at once, else the task's answer after ARunTask.
// Every entry point that hands over a whole packet (the automation service,
// the register emulator) runs it so.
std::string RunPacket(const std::string& APacket, const TTaskRunner& ARunTask);

}  // namespace tavrix
