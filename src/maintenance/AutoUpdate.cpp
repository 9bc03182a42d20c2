/*
 * Asks an update service for a newer program, downloads it with its signature and puts it in place
 * of the running executable. CheckAsync runs TState::Run on a detached thread, which queries the
 * version, classifies the install and downloads. Questions, log lines and the file swap run on the
 * main thread through the UI bridge. Each request carries a fresh login and a date-based secret;
 * the swap stages a copy beside the program and renames it over it.
 */
#include "maintenance/AutoUpdate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/OneApplication.h"
#include "maintenance/UpdateSignature.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/UIBridge.h"
#include "protocols/transport/HTTPHelper.h"
#include "storage/Box.h"
#include "storage/DBSettings.h"
#include "tasks/MD5.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

// Lower-case hex, high nibble first: byte 0x3A gives "3a", so a 16-byte digest always gives 32
// characters.
std::string Hex(const std::array<std::uint8_t, 16>& ADigest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : ADigest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string MD5Hex(const std::string& AText) { return Hex(MD5(AText)); }

// Reverses the characters, so "abc" gives "cba"; used in the secret chain.
std::string Reversed(std::string AText) { return {AText.rbegin(), AText.rend()}; }

// Strips spaces, tabs and line ends at both ends: " 1.2\n" gives "1.2", and an all-blank text
// gives an empty string.
std::string Trimmed(const std::string& AText) {
  const size_t a = AText.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return AText.substr(a, AText.find_last_not_of(" \t\r\n") - a + 1);
}

using platform::TempDir;

// Twelve characters, each chosen by a random byte modulo 36 from the alphabet; used to seed the
// login and to name the moved-away old program.
std::string RandomName() {
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  platform::RandomBytes(bytes, sizeof bytes);
  std::string out;
  for (const unsigned char b : bytes) out += chars[b % 36];
  return out;
}

// Any status but 200 throws with the status and its text, for example "HTTP: 404 Not Found".
void CheckStatus(const THttpReply& AReply) {
  if (AReply.Status != 200)
    throw std::runtime_error("HTTP: " + std::to_string(AReply.Status) + " " + AReply.StatusText);
}

// Reads errno when built, so it must be created right after the failing call.
std::system_error SystemError(const std::string& AWhat) {
  return std::system_error(errno, std::generic_category(), AWhat);
}

// These three codes mean the file system refused the change; Swap answers them by offering more
// rights instead of only logging.
bool IsAccessDenied(const std::system_error& E) {
  return E.code() == std::errc::permission_denied || E.code() == std::errc::operation_not_permitted ||
         E.code() == std::errc::read_only_file_system;
}

}  // namespace

// ------------------------------------------------------------ TUpdateSettings

TUpdateSettings TUpdateSettings::Read(TSetup& ASetup) {
  TUpdateSettings s;
  s.BaseUrl = GlobalSettingValue(ASetup, setkey::UpdUrl);
  while (!s.BaseUrl.empty() && s.BaseUrl.back() == '/') s.BaseUrl.pop_back();
  s.UriPrefix = GlobalSettingValue(ASetup, setkey::UpdPrefix);
  s.BuildWord = GlobalSettingValue(ASetup, setkey::UpdBuild);
  s.PublicKey = GlobalSettingValue(ASetup, setkey::UpdKey);
  s.CAFile = GlobalSettingValue(ASetup, setkey::CAFile);
  return s;
}

// ------------------------------------------------------------ TUpdateRules

TUpdateButtons TUpdateRules::QuestionButtons(const TVersionInfo& ACurrent, const TVersionInfo& ANew) {
  // A higher major version offers only Yes; a change within the same major also offers No. For
  // example, 2.5 to 3.0 gives YesOnly.
  return ACurrent.Major < ANew.Major ? TUpdateButtons::YesOnly : TUpdateButtons::YesNo;
}

std::string TUpdateRules::QuestionText(const TVersionInfo& ACurrent, const TVersionInfo& ANew) {
  return "New version available! \n\nDownload and update to new version?\nNew: " + ANew.ToString() +
         "; Current: " + ACurrent.ToString();
}

std::string TUpdateRules::PackageManagerText(const TVersionInfo& ACurrent, const TVersionInfo& ANew) {
  return "New version available! \n\nNew: " + ANew.ToString() + "; Current: " + ACurrent.ToString() +
         "\n\nThis copy was installed by the package manager and is updated through it, for example:\n"
         "sudo apt update && sudo apt install --only-upgrade tavrix";
}

std::string TUpdateRules::ElevateText() {
  return "You do not have enough rights to perform the update application.\nYou need to install the new version "
         "through the installer or try to update by running the application as administrator.\n\nRestart the "
         "application as an administrator?";
}

std::string TUpdateRules::ElevateByHandText(const std::string& AExePath) {
  return "No tool to restart the application as an administrator was found.\nRun this command as an administrator "
         "to update it:\n\nsudo \"" + AExePath + "\" ARU";
}

TInstallKind TUpdateRules::Classify(const std::string& AExePath, bool AFolderIsMine, bool AFileIsMine,
                                   bool AKnownToPackageManager) {
  // A file known to the package manager, or one whose path starts with a system folder (rfind at 0
  // tests the prefix), is left to the package manager. Otherwise it is the user's only when both
  // the folder and the file are owned by the current user.
  if (AKnownToPackageManager) return TInstallKind::PackageManager;
  for (const char* system : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"})
    if (AExePath.rfind(system, 0) == 0) return TInstallKind::PackageManager;
  return AFolderIsMine && AFileIsMine ? TInstallKind::UserFolder : TInstallKind::OtherOwner;
}

TInstallKind TUpdateRules::ClassifyFile(const std::string& AExePath) {
  const std::string folder = std::filesystem::path(AExePath).parent_path().string();
#ifdef TAVRIX_PACKAGED
  // The packaged build is the package manager's wherever it runs from.
  bool known = true;
#else
  bool known = false;
#endif
  // dpkg-query -S exits 0 when a package owns the path. It runs only when the file is not already
  // known and the tool exists, with a 10-second limit.
  if (const std::string dpkg = platform::FindProgram("dpkg-query"); !known && !dpkg.empty())
    known = platform::RunAndWait(dpkg, {"-S", AExePath}, 10000) == 0;
  return Classify(AExePath, platform::OwnedByMe(folder), platform::OwnedByMe(AExePath), known);
}

// ------------------------------------------------------------ TAutoUpdateApi

std::string TAutoUpdateApi::Login() {
  // The login is the first 16 hex characters of the MD5 of a random name followed by a local
  // day.month.year time stamp, so each call gives a new one.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTime(now);
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &local);
  return MD5Hex(RandomName() + stamp).substr(0, 16);
}

std::string TAutoUpdateApi::Secret(std::int64_t AUnixTime, const std::string& ABuildWord, const std::string& ALogin) {
  const std::time_t t = static_cast<std::time_t>(AUnixTime);
  std::tm utc{};
  // The day is taken in UTC from AUnixTime and written as year|month|day, so the result does not
  // depend on the local time zone.
  gmtime_r(&t, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y|%m|%d", &utc);
  // The chain the update service recomputes: date, build word and login,
  // each digested or reversed in turn.
  const std::string d = MD5Hex(date);
  const std::string b = MD5Hex(Reversed(ABuildWord) + d);
  return MD5Hex(Reversed(b) + ALogin);
}

std::vector<std::pair<std::string, std::string>> TAutoUpdateApi::Headers() const {
  // A new login and a secret for the current time are made for each request.
  const std::string login = Login();
  const std::string secret = Secret(std::time(nullptr), FSettings.BuildWord, login);
  TVersionInfo current;
  current.Fill();
  // Basic credentials are login:secret in Base64; the running version and the build word travel in
  // their own headers.
  return {{"Authorization", "Basic " + TUtils::Base64Encode(login + ":" + secret)},
          {"Version", current.ToString()},
          {"Build", FSettings.BuildWord}};
}

std::string TAutoUpdateApi::GetNewAppVersion(const std::atomic<bool>* AStop) const {
  THttpOptions o;
  o.ContentType.clear();
  o.ConnectTimeOutMs = CConnectTimeOutMs;
  // The total time-out is the connect allowance plus the version allowance; StopFlag lets the
  // destructor cut the request short.
  o.TimeOutMs = CConnectTimeOutMs + CVersionTimeOutMs;
  o.CAFile = FSettings.CAFile;
  o.StopFlag = AStop;
  const THttpReply r = THTTPUtils::Perform("GET", FullUrl("GetAppVersion"), "", Headers(), o);
  CheckStatus(r);
  // Trimming keeps a trailing line end out of TVersionInfo::FromString.
  return Trimmed(r.Body);
}

void TAutoUpdateApi::CheckDownloadedVersion(const std::string& AFileBytes, const TVersionInfo& AOffered,
                                            const TVersionInfo& ARunning) {
  // Three checks in order: the file must carry a version marker, that version must equal the
  // offered one, and it must be strictly newer than the running program. Each failure throws with
  // the versions named.
  const auto inside = TVersionInfo::FromFileBytes(AFileBytes);
  if (!inside) throw std::runtime_error("the downloaded program carries no version marker");
  if (!(*inside == AOffered))
    throw std::runtime_error("the downloaded program is version " + inside->ToString() + ", not the offered " +
                             AOffered.ToString());
  if (!(ARunning < *inside))
    throw std::runtime_error("the downloaded program (version " + inside->ToString() +
                             ") is not newer than the running one (" + ARunning.ToString() + ")");
}

std::string TAutoUpdateApi::DownloadNewApp(const TVersionInfo& AOffered, const std::atomic<bool>* AStop) const {
  THttpOptions o;
  o.ContentType.clear();
  o.ConnectTimeOutMs = CConnectTimeOutMs;
  o.TimeOutMs = CConnectTimeOutMs + CDownloadTimeOutMs;
  o.CAFile = FSettings.CAFile;
  o.StopFlag = AStop;
  o.MaxBody = CMaxAppBytes;  // the program itself; its signature and the version text keep the default
  // A transfer cut short (fewer bytes than announced) fails in the client.
  const THttpReply app = THTTPUtils::Perform("GET", FullUrl("GetApp"), "", Headers(), o);
  CheckStatus(app);
  // An empty 200 reply is refused before the signature is fetched.
  if (app.Body.empty()) throw std::runtime_error("the service sent an empty program");
  // For the signature request the body limit goes back to the default and the shorter version
  // time-out is used.
  o.MaxBody = THttpOptions::CDefaultMaxBody;
  o.TimeOutMs = CConnectTimeOutMs + CVersionTimeOutMs;
  const THttpReply sig = THTTPUtils::Perform("GET", FullUrl("GetAppSig"), "", Headers(), o);
  // A 404 is checked before CheckStatus, so the message names the missing signature.
  if (sig.Status == 404) throw std::runtime_error("the service sent no signature of the program");
  CheckStatus(sig);
  // The signature is trimmed Base64 text; text that does not decode, or decodes to nothing, is
  // refused.
  const auto raw = TUtils::Base64Decode(Trimmed(sig.Body));
  if (!raw || raw->empty()) throw std::runtime_error("the signature of the program is no Base64 text");
  // Verify and the version check both run before anything is written. Only then is the program
  // saved to a tmpXXXXXX file in the temp folder, whose path is returned.
  TUpdateSignature::Verify(app.Body, *raw, FSettings.PublicKey);
  TVersionInfo running;
  running.Fill();
  CheckDownloadedVersion(app.Body, AOffered, running);

  std::string name = platform::CreateTempFile(TempDir() + "/tmpXXXXXX", app.Body);
  return name;
}

// ------------------------------------------------------------ TAutoUpdateExecutor

bool TAutoUpdateExecutor::Update(const std::string& ANewFile, std::string& AOldFileName, const std::string& APath) {
  // An empty APath means the running executable's own path.
  const std::string current = APath.empty() ? platform::ExePath() : APath;
  if (current.empty()) throw std::runtime_error("the program's own file is not known");
  const std::filesystem::path path(current);
  // The new file is copied beside the old one first, so the last step is a
  // rename within one folder: the program file is always whole.
  const std::string stage =
      platform::CreateTempFile((path.parent_path() / ("." + path.filename().string() + ".new-XXXXXX")).string());
  // If the copy or the chmod fails, the staged file is removed and the error passes on.
  try {
    platform::CopyPrivateFile(ANewFile, stage);
    if (!platform::MakeExecutable(stage)) throw SystemError("chmod " + stage);
  } catch (...) {
    platform::RemoveFile(stage);
    throw;
  }
  // The running program is moved to the temp folder under a random name, returned in AOldFileName.
  // If that move fails, the stage is removed and the error rethrown.
  AOldFileName = TempDir() + "/" + RandomName();
  try {
    platform::MoveFile(current, AOldFileName);
  } catch (...) {
    platform::RemoveFile(stage);
    throw;
  }
  // Success also requires the file to exist after the rename. On failure the stage is removed and
  // the old program is moved back and made executable, ignoring errors. On success the downloaded
  // temp file is deleted.
  bool success = rename(stage.c_str(), current.c_str()) == 0 && platform::FileExists(current);
  if (!success) {
    platform::RemoveFile(stage);
    try {
      platform::MoveFile(AOldFileName, current);
      platform::MakeExecutable(current);
    } catch (const std::exception&) {
    }
  } else {
    platform::RemoveFile(ANewFile);
  }
  return success;
}

// True when any argument is exactly "ARU", the marker that NoRights passes to the restarted copy;
// AArgs, when given, replaces the real command line.
bool TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate(const std::vector<std::string>* AArgs) {
  const std::vector<std::string> args = AArgs ? *AArgs : platform::CommandLineArgs();
  for (const auto& a : args)
    if (a == "ARU") return true;
  return false;
}

bool TAutoUpdateExecutor::RunAsAdmin(const std::string& AFileName, const std::string& AParams) {
  // Without pkexec this returns false, so the caller can show the command to run by hand.
  const std::string pkexec = platform::FindProgram("pkexec");
  if (pkexec.empty()) return false;
  std::vector<std::string> args{AFileName};
  if (!AParams.empty()) args.push_back(AParams);
  return platform::StartDetached(pkexec, args);
}

// ------------------------------------------------------------ TUpdateApp

struct TUpdateApp::TState {
  TBox* Box;
  IUpdateUI* UI;
  TUpdateSettings Settings;
  std::shared_ptr<IUIBridge> Bridge;
  std::atomic<bool> Stop{false}, Done{false};
  bool Alive = true;  // main thread only: false once the TUpdateApp is gone
  std::string ExePath;

  // Runs AFn on the main thread while the check's owner lives and the
  // application is not ending.
  template <class F>
  void OnMain(F AFn) {
    // RunOnMainThreadSync blocks the worker until AFn has run or been skipped, so callers may
    // capture the worker's locals by reference. Alive and Terminating are checked on the main
    // thread itself.
    Bridge->RunOnMainThreadSync([&] {
      if (Alive && !UI->Terminating()) AFn();
    });
  }
  void Event(int ALevel, const std::string& AText) {
    OnMain([&] { Box->Log().UI(ALevel, "AutoUpdate: " + AText); });
  }

  // On the main thread: no right to replace the program file.
  void NoRights() {
    // This copy was already restarted with ARU; asking again would only repeat the restart, so it
    // just logs.
    if (TAutoUpdateExecutor::isReStartWithAdminRigthForUpdate()) {
      Box->Log().UI(1, "AutoUpdate: no right to replace " + ExePath + ", even as an administrator");
      return;
    }
    // A declined question ends here. If the elevated copy starts, this instance terminates;
    // otherwise the command to run by hand is shown.
    if (!UI->AskElevate(TUpdateRules::ElevateText())) return;
    if (TAutoUpdateExecutor::RunAsAdmin(ExePath, "ARU"))
      UI->Terminate();
    else
      UI->Inform(TUpdateRules::ElevateByHandText(ExePath));
  }

  // On the main thread: the checked download takes the program's place.
  void Swap(const std::string& ANewFile) {
    // Remembers whether the lock was held, so each failure path can take it back; on success it
    // stays released for the new instance.
    const bool hadLock = TOneApplicationMutex::IsInit();
    // The new instance must be able to take the single-instance lock.
    TOneApplicationMutex::DeInit();
    std::string old;
    bool ok = false;
    try {
      ok = TAutoUpdateExecutor::Update(ANewFile, old, ExePath);
    } catch (const std::system_error& e) {
      if (hadLock) TOneApplicationMutex::Init();
      platform::RemoveFile(ANewFile);
      // A permission refusal leads to the elevation offer instead of a log line; the downloaded
      // file is deleted either way.
      if (IsAccessDenied(e)) return NoRights();
      Box->Log().UI(1, std::string("AutoUpdate: ") + e.what());
      return;
    } catch (const std::exception& e) {
      if (hadLock) TOneApplicationMutex::Init();
      platform::RemoveFile(ANewFile);
      Box->Log().UI(1, std::string("AutoUpdate: ") + e.what());
      return;
    }
    if (!ok) {
      if (hadLock) TOneApplicationMutex::Init();
      platform::RemoveFile(ANewFile);
      Box->Log().UI(1, "AutoUpdate: the new program could not be put in place of " + ExePath);
      return;
    }
    Box->Log().UI(3, "AutoUpdate: Application successfully updated");
    Box->Log().UI(3, "AutoUpdate: OldFile: " + old);
    // The new program is started before this instance ends; if it cannot start, this instance
    // keeps running on the already replaced file.
    if (!platform::StartDetached(ExePath, {})) {
      Box->Log().UI(1, "AutoUpdate: the new program could not be started: " + ExePath);
      return;
    }
    UI->Terminate();
  }

  void Run() {
    TVersionInfo current, fresh;
    current.Fill();
    std::string error;
    try {
      fresh = TVersionInfo::FromString(TAutoUpdateApi(Settings).GetNewAppVersion(&Stop));
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A failed version query is logged and ends the check; a version that is not newer ends it
    // silently.
    if (!error.empty()) return Event(1, error);
    if (!(current < fresh)) return;
    const TInstallKind kind = TUpdateRules::ClassifyFile(ExePath);
    // A package-managed copy is only told about the new version, never downloaded here.
    if (kind == TInstallKind::PackageManager) {
      Event(3, "new version " + fresh.ToString() + " (running " + current.ToString() + "), installed by the package manager");
      return OnMain([&] { UI->Inform(TUpdateRules::PackageManagerText(current, fresh)); });
    }
    bool yes = false;
    OnMain([&] {
      // yes stays false when OnMain skips the call because the owner is gone or the application is
      // ending.
      yes = UI->AskUpdate(TUpdateRules::QuestionText(current, fresh), TUpdateRules::QuestionButtons(current, fresh));
    });
    if (!yes) return;
    // For a file owned by someone else the question comes first, then NoRights, without any
    // download.
    if (kind == TInstallKind::OtherOwner) return OnMain([&] { NoRights(); });
    std::string file;
    try {
      file = TAutoUpdateApi(Settings).DownloadNewApp(fresh, &Stop);
    } catch (const std::exception& e) {
      return Event(1, e.what());
    }
    Event(3, "DownloadTo: " + file);
    bool swapped = false;
    OnMain([&] {
      // swapped is set only inside the main-thread call, so it stays false when OnMain skipped it,
      // and the download is then deleted.
      swapped = true;
      Swap(file);
    });
    if (!swapped) platform::RemoveFile(file);  // the application ended meanwhile
  }
};

// The state lives behind a shared pointer, so the detached thread can keep it after the TUpdateApp
// is gone.
TUpdateApp::TUpdateApp(TBox& ABox, IUpdateUI& AUI, TUpdateSettings ASettings) : F(std::make_shared<TState>()) {
  F->Box = &ABox;
  F->UI = &AUI;
  F->Settings = std::move(ASettings);
  F->Bridge = UIBridge();
  F->ExePath = platform::ExePath();
}

TUpdateApp::TUpdateApp(TBox& ABox, IUpdateUI& AUI) : TUpdateApp(ABox, AUI, TUpdateSettings::Read(ABox.Setup())) {}

TUpdateApp::~TUpdateApp() {
  // The worker may still wait for an answer of the service: it is told to
  // give up and finds nothing to hand over any more.
  F->Alive = false;
  // Stop reaches the running request through StopFlag.
  F->Stop = true;
}

void TUpdateApp::CheckAsync() {
  // The thread captures the shared state by value, so it stays valid after the destructor; Done is
  // set however Run ends with a std::exception.
  std::thread([state = F] {
    try {
      state->Run();
    } catch (const std::exception& e) {
      // A failure while logging the error is swallowed, so Done is still set.
      try {
        state->Event(1, e.what());
      } catch (...) {
      }
    }
    state->Done = true;
  }).detach();
}

// Set by the worker thread once Run has returned or thrown a std::exception.
bool TUpdateApp::Finished() const { return F->Done; }

}  // namespace tavrix
