/*
 * Runs one command exchange with a device and masks secrets in its log lines. Run sends the
 * request built for the command, then reads answers through FSide and acts on each verdict: it
 * returns when done, waits again while busy, sends the next frame for more, and throws on an error
 * or a malformed answer. Every line and error text passes through FSecrets, which holds the
 * current request's secrets.
 */
#include "protocols/base/CommandLoop.h"

#include "protocols/base/DevProt.h"

namespace tavrix {

namespace {
constexpr size_t CMinScrubbed = 4;
}

std::string TLogText::Masked(std::string AText) const {
  for (const std::string& s : FSecrets) {
    if (s.size() < CMinScrubbed) continue;
    // The search goes on past the inserted "****": with secret "abcd" in "pw=abcd", it replaces at
    // 3 and searches again from 7.
    for (size_t at = AText.find(s); at != std::string::npos; at = AText.find(s, at + 4)) AText.replace(at, s.size(), "****");
  }
  return AText;
}

void TCommandLoop::Log(const std::vector<std::string>& ALines) {
  for (const std::string& line : ALines) FProt.ProtLog(FSecrets.Masked(line));
}

void TCommandLoop::Send(const TRequest& ARequest) {
  if (!ARequest.Log.Empty()) FProt.ProtLog("[>>>] " + ARequest.Log.Shown());
  FProt.SendBytes(ARequest.Frame);
}

void TCommandLoop::Fail(TIntErr ACode, const TVerdict& AVerdict) {
  Log(AVerdict.Log);
  throw EIntException::CreateArg(ACode, {FSecrets.Masked(AVerdict.Text)});
}

void TCommandLoop::Run(const std::string& ACommand, const TBuild& ABuild) {
  // A cancel or the task's limit stops the driver between commands, never
  // between a command and its answer.
  if (ABuild) FProt.CheckCancel();
  // Without a builder nothing is sent and the loop only reads the device's answer.
  const TRequest request = ABuild ? ABuild() : TRequest{};
  // Taken from this request, so the logging and errors below mask its secrets and no longer those
  // of the previous command.
  FSecrets = request.Log;
  // Held for the whole exchange until Run returns or throws.
  const TDevProt::TCancelShield finishTheCommand(FProt, ACommand);
  if (ABuild) Send(request);
  for (;;) {
    const TAnswerError err = FSide.Read(FProt.ReadBytesFn());
    if (err == TAnswerError::ReadTimeOut)
      throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {FSide.TimeOutMs});
    if (err != TAnswerError::None) Fail(TIntErr::e505IncorrectDataReceived, FSide.Malformed(err));
    const TVerdict v = FSide.Classify();
    switch (v.Kind) {
      case TKind::Done:
        Log(v.Log);
        return;
      case TKind::Busy:
        Log(v.Log);
        // A device that never ends is stopped by the shield's bound or the
        // task's limit.
        FProt.CheckCancel();
        continue;
      case TKind::More:
        Log(v.Log);
        FProt.CheckCancel();
        Send(v.Next);
        continue;
      // Fail always throws, so these cases never fall through or loop.
      case TKind::DeviceError:
        Fail(TIntErr::e430DevError, v);
      case TKind::Malformed:
        Fail(TIntErr::e505IncorrectDataReceived, v);
    }
  }
}

}  // namespace tavrix
