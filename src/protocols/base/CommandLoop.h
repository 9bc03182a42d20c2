// One command exchange with a device on a byte line, the same for every
// driver: the request goes out, its answers are read under the cancel shield
// (a command sent is read to its end), and what cannot be trusted is
// answered alike by every driver:
//   no answer in time            e411 with the driver's read time-out
//   an answer that is not one    e505 with the driver's description
//   the device refuses           e430 with the device's own text
// A driver gives a frame builder (the request and what the log may show of
// it) and a classifier of answers; it never loops over answers itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocols/transport/COMParser.h"
#include "tasks/IntException.h"

namespace tavrix {

class TDevProt;

// A log line that holds secrets (a cashier's password) only as their mask:
// the secret itself never reaches the text. The values declared secret are
// also masked in every other line the exchange logs (those of four
// characters and more: a shorter one would mask half of any line).
class TLogText {
 public:
  TLogText() = default;
  TLogText(std::string AText) : FText(std::move(AText)) {}  // NOLINT: plain text is a log text
  TLogText(const char* AText) : FText(AText) {}              // NOLINT
  TLogText& operator+=(const std::string& AText) {
    FText += AText;
    return *this;
  }
  // The secret is declared and shown as AMask.
  TLogText& Secret(const std::string& AValue, const std::string& AMask = "****") {
    if (!AValue.empty()) FSecrets.push_back(AValue);
    FText += AMask;
    return *this;
  }
  // The same text after APrefix.
  TLogText After(const std::string& APrefix) const {
    TLogText t = *this;
    t.FText.insert(0, APrefix);
    return t;
  }
  const std::string& Shown() const { return FText; }
  const std::vector<std::string>& Secrets() const { return FSecrets; }
  bool Empty() const { return FText.empty(); }
  // AText with every declared secret masked.
  std::string Masked(std::string AText) const;

 private:
  std::string FText;
  std::vector<std::string> FSecrets;
};

class TCommandLoop {
 public:
  // One frame for the device: its bytes and what the log shows of them.
  struct TRequest {
    TBytes Frame;
    TLogText Log;  // logged as "[>>>] " + Log; empty: not logged
  };

  enum class TKind {
    Done,         // the command ended well
    Busy,         // the device is at work: its next answer follows unasked
    More,         // part of the answer: Next asks for the rest
    DeviceError,  // the device refused: e430 with Text
    Malformed,    // not an answer the device gives: e505 with Text
  };
  struct TVerdict {
    TKind Kind = TKind::Done;
    std::string Text;
    TRequest Next;                  // More: the request for the rest
    std::vector<std::string> Log;   // lines the loop writes before it acts
  };
  static TVerdict Done(std::vector<std::string> ALog = {}) { return {TKind::Done, {}, {}, std::move(ALog)}; }
  static TVerdict Busy(std::vector<std::string> ALog = {}) { return {TKind::Busy, {}, {}, std::move(ALog)}; }
  static TVerdict More(TRequest ANext, std::vector<std::string> ALog = {}) {
    return {TKind::More, {}, std::move(ANext), std::move(ALog)};
  }
  static TVerdict DeviceError(std::string AText, std::vector<std::string> ALog = {}) {
    return {TKind::DeviceError, std::move(AText), {}, std::move(ALog)};
  }
  static TVerdict Malformed(std::string AText, std::vector<std::string> ALog = {}) {
    return {TKind::Malformed, std::move(AText), {}, std::move(ALog)};
  }

  // What a driver gives the loop.
  struct TDriverSide {
    // Reads one answer into the driver's own answer record.
    std::function<TAnswerError(const TReadBytes&)> Read;
    // The read time-out the e411 names, in ms.
    int TimeOutMs = 0;
    // The e505 text of an answer the reader refused (and lines to log first).
    std::function<TVerdict(TAnswerError)> Malformed;
    // What the answer just read means.
    std::function<TVerdict()> Classify;
  };

  TCommandLoop(TDevProt& AProt, TDriverSide ASide) : FProt(AProt), FSide(std::move(ASide)) {}

  // Builds the request with ABuild (none: nothing is sent, the answers of
  // the command before are read on), sends it and reads its answers until
  // the classifier says Done; the e411/e505/e430 above otherwise. A cancel or
  // the task's limit stops the driver before the request is built, never
  // between it and its answer; ACommand names the command when a shielded
  // one never ends (e435).
  using TBuild = std::function<TRequest()>;
  void Run(const std::string& ACommand, const TBuild& ABuild);

 private:
  void Send(const TRequest& ARequest);
  void Log(const std::vector<std::string>& ALines);
  [[noreturn]] void Fail(TIntErr ACode, const TVerdict& AVerdict);

  TDevProt& FProt;
  TDriverSide FSide;
  TLogText FSecrets;  // of the request being run
};

}  // namespace tavrix
