#include "core/Start.h"

#include <atomic>
#include <cstdio>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "tasks/TavTasks.h"
#include "storage/Box.h"
#include "tasks/Unicode.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {
std::atomic<TStart*> GCurrent{nullptr};

std::string Utf16ToUtf8(const std::string& ABytes, bool ABigEndian) {
  std::string out;
  for (size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    auto unit = [&](size_t k) {
      const auto a = static_cast<unsigned char>(ABytes[k]), b = static_cast<unsigned char>(ABytes[k + 1]);
      return static_cast<char32_t>(ABigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < ABytes.size()) {
      const char32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}
}  // namespace

TStart::TStart() : FExecutor(std::make_unique<TExecutor>()) {}
TStart::TStart(TBox& ABox) : FExecutor(std::make_unique<TExecutor>(ABox)) {}

TStart::~TStart() {
  TStart* self = this;
  GCurrent.compare_exchange_strong(self, nullptr);
}

TStart* TStart::Current() { return GCurrent; }
void TStart::SetCurrent(TStart* AStart) { GCurrent = AStart; }

bool TStart::Init(const std::string& AIncomeJSON, TOnExecutorResult AResultCallback) {
  FIncomeJSON = AIncomeJSON;
  return FExecutor->Init(AIncomeJSON, std::move(AResultCallback));
}

bool TStart::Init(const std::vector<std::string>& AArgs) {
  FIsTask = false;
  FExitCode = exitcode::NotATask;
  if (AArgs.size() != 2) return false;
  FIsTask = true;
  FResFileName = AArgs[1];
  if (platform::IsSpecialEntry(FResFileName)) {
    // A device, FIFO or socket named as the result: nothing is written
    // there, nothing removed, and no task runs whose answer could not reach
    // the caller.
    std::fprintf(stderr, "tavrix: the result path %s exists and is not a plain file (a device, FIFO, socket or "
                         "folder); no task was run\n", FResFileName.c_str());
    FExitCode = exitcode::ErrorNotWritten;
    return false;
  }
  std::string packet;
  if (!ReadTextFile(AArgs[0], packet)) {
    FExitCode = exitcode::InputUnreadable;  // the empty packet's answer replaces it
    packet.clear();
    if (platform::StopSignalArrived())
      std::fprintf(stderr, "tavrix: stopped while waiting for the packet %s\n", AArgs[0].c_str());
  }
  // An answer left from an earlier task must not pass for this one's when
  // this task dies before answering (read first: the two may be one file).
  platform::RemoveFile(FResFileName);
  return Init(packet, [this](const std::string& AJson, bool AIsError) { OnExecutorResult(AJson, AIsError); });
}

bool TStart::InitIOS(const std::string& AURL) {
  FXCallBackUrl = std::make_unique<TXCallBackUrl>(AURL);
  std::string uri = FXCallBackUrl->Uri();
  for (char& c : uri) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (uri != "execute") return false;
  FIsTask = true;
  const std::string packet = TUtils::Base64Decode(FXCallBackUrl->Param("json")).value_or("");
  return Init(packet, [this](const std::string& AJson, bool AIsError) { OnExecutorResult(AJson, AIsError); });
}

void TStart::Execute() { FExecutor->Execute(); }

TSpecStates TStart::SpecStates() const {
  return FExecutor->DevProt() ? FExecutor->DevProt()->Class().SpecStates() : TSpecStates{};
}

int TStart::WaitTimeOut() const { return FExecutor->DevProt() ? FExecutor->DevProt()->WaitingTimeOut() : 0; }

std::string TStart::PictureFile() const {
  if (!FResFileName.empty()) return FResFileName + ".png";
  if (FXCallBackUrl) return platform::CacheDir(true) + "/preview.png";
  return {};
}

void TStart::OnExecutorResult(const std::string& AJsonStr, bool AIsError) {
  if (FXCallBackUrl) {
    // The answer goes back to the caller by URL: the whole answer packet
    // (Base64, as the packet came) on success; its code and text on failure.
    if (!AIsError) {
      FXCallBackUrl->SuccessParams().emplace_back("json", TUtils::Base64Encode(AJsonStr));
      FAnswerUrl = FXCallBackUrl->ToSuccessUrl();
    } else {
      int code = 0;
      std::string text;
      try {
        const TJson answer = TJson::parse(AJsonStr);
        code = answer.value("res", 0);
        text = answer.value("errortxt", std::string());
      } catch (const std::exception&) {
        text = AJsonStr;
      }
      FAnswerUrl = FXCallBackUrl->ToErrorUrl(code, text);
    }
    TXCallBackUrl::IOSOpenUrl(FAnswerUrl, true);
    Finish(AIsError ? exitcode::Error : exitcode::Success);
    return;
  }
  const bool saved = !FResFileName.empty() && WriteTextFile(FResFileName, AJsonStr);
  if (AIsError) Finish(saved ? exitcode::Error : exitcode::ErrorNotWritten);
  else Finish(saved ? exitcode::Success : exitcode::SuccessNotWritten);
}

void TStart::Finish(int AExitCode) {
  FExitCode = AExitCode;
  if (OnFinish) OnFinish();
}

std::string RunPacket(const std::string& APacket, const TTaskRunner& ARunTask) {
  TStart start;
  std::string answer;
  // The executor calls back exactly once, possibly on a driver's thread; the
  // runner's own wait ends through OnFinish.
  const bool prepared = start.Init(APacket, [&start, &answer](const std::string& AJson, bool) {
    answer = AJson;
    if (start.OnFinish) start.OnFinish();
  });
  if (prepared && !start.IsFinish()) ARunTask(start);
  return answer;
}

bool TStart::ReadTextFile(const std::string& AFileName, std::string& AText) {
  std::string bytes;
  // Enough to tell a packet above the limit (even as UTF-16) without
  // holding a file of any size.
  // A FIFO or device is read without blocking the open, with a bounded wait.
  if (!platform::ReadNamedFile(AFileName, bytes, 2 * CMaxPacketBytes + 3, CPacketWaitMs)) return false;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) AText = bytes.substr(3);
  else if (bytes.rfind("\xFF\xFE", 0) == 0) AText = Utf16ToUtf8(bytes.substr(2), false);
  else if (bytes.rfind("\xFE\xFF", 0) == 0) AText = Utf16ToUtf8(bytes.substr(2), true);
  else AText = std::move(bytes);
  return true;
}

bool TStart::WriteTextFile(const std::string& AFileName, const std::string& AText) {
  return platform::ReplaceFile(AFileName, "\xEF\xBB\xBF" + AText);
}

}  // namespace tavrix
