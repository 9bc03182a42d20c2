// Auto-update: the hub asks its update service which version is current,
// offers a newer one, downloads it with its detached signature, checks the
// signature with the maker's public key and only then swaps the program
// file and starts the new one.
//
// Nothing here shows a window: questions and messages go through IUpdateUI,
// which a window implements (and a headless run answers with the defaults).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/VersionInfo.h"

namespace tavrix {

class TBox;
class TSetup;

// Where the update service is and how it is trusted (global settings).
struct TUpdateSettings {
  std::string BaseUrl;    // scheme, host and port
  std::string UriPrefix;  // "/tavrix/"
  std::string BuildWord;  // sent as "Build" and part of the password chain
  std::string PublicKey;  // PEM, Ed25519
  std::string CAFile;     // trusted besides the system's certificates
  static TUpdateSettings Read(TSetup& ASetup);
};

// The buttons of the update question.
enum class TUpdateButtons { YesOnly, YesNo };

// How the running program was installed, which decides what an update may do.
enum class TInstallKind {
  UserFolder,      // in a folder this user owns: swapped in place
  PackageManager,  // installed by the package manager: the user is only told
  OtherOwner,      // another user's folder (an administrator's): elevation first
};

// The decisions of the update, free of I/O.
class TUpdateRules {
 public:
  // Only Yes when the new major version is above the running one.
  static TUpdateButtons QuestionButtons(const TVersionInfo& ACurrent, const TVersionInfo& ANew);
  static std::string QuestionText(const TVersionInfo& ACurrent, const TVersionInfo& ANew);
  // The message for a program the package manager installed.
  static std::string PackageManagerText(const TVersionInfo& ACurrent, const TVersionInfo& ANew);
  static std::string ElevateText();
  // What the user is to run when no elevation tool is present.
  static std::string ElevateByHandText(const std::string& AExePath);
  // AKnownToPackageManager: the package manager lists the file as its own.
  // A program under the system's folders (/usr, /bin, /sbin, /lib) counts
  // as the package manager's too.
  static TInstallKind Classify(const std::string& AExePath, bool AFolderIsMine, bool AFileIsMine,
                               bool AKnownToPackageManager);
  // Classify for a file on this machine (asks dpkg-query when present).
  static TInstallKind ClassifyFile(const std::string& AExePath);
};

// The requests to the update service.
class TAutoUpdateApi {
 public:
  static constexpr int CVersionTimeOutMs = 3000, CDownloadTimeOutMs = 900000, CConnectTimeOutMs = 5000;
  // Largest program accepted.
  static constexpr size_t CMaxAppBytes = 512u << 20;

  explicit TAutoUpdateApi(TUpdateSettings ASettings) : FSettings(std::move(ASettings)) {}

  std::string FullUrl(const std::string& AUri) const { return FSettings.BaseUrl + PrefUrl(AUri); }
  std::string PrefUrl(const std::string& AUri) const { return FSettings.UriPrefix + AUri; }
  // The headers of every request: Authorization (Basic, a fresh login and
  // its password), Version (the running program's) and Build.
  std::vector<std::pair<std::string, std::string>> Headers() const;

  // GET "GetAppVersion": the version text the service names (blanks around
  // it dropped). Throws std::runtime_error "HTTP: %d %s" on another status
  // than 200, or the transport's message.
  std::string GetNewAppVersion(const std::atomic<bool>* AStop = nullptr) const;
  // GET "GetApp" and "GetAppSig" (the Base64 Ed25519 signature of the file),
  // checks the signature with the update key and writes the checked file
  // to a new temporary file "tmpXXXXXX" in the user's temporary folder;
  // its name. The version marker inside the checked file must equal
  // AOffered (what the service named) and be newer than the running
  // program: the signature covers the file alone, so an older signed
  // program offered as a newer one is refused here. Throws, leaving no
  // file, when anything fails.
  std::string DownloadNewApp(const TVersionInfo& AOffered, const std::atomic<bool>* AStop = nullptr) const;
  // The check of the downloaded file's own version (throws std::runtime_error).
  static void CheckDownloadedVersion(const std::string& AFileBytes, const TVersionInfo& AOffered,
                                     const TVersionInfo& ARunning);

  // The first 16 characters of the hexadecimal MD5 of a random 12-character
  // text followed by the local date and time.
  static std::string Login();
  // The password of ALogin on the UTC date of AUnixTime (see README: the
  // update service recomputes it).
  static std::string Secret(std::int64_t AUnixTime, const std::string& ABuildWord, const std::string& ALogin);

 private:
  TUpdateSettings FSettings;
};

class TAutoUpdateExecutor {
 public:
  // Swaps the program file APath (the running one when empty) for ANewFile:
  // the new file is first copied beside it (executable), then the old one
  // is moved to the temporary folder under a random name (AOldFileName) and
  // the new one renamed into its place; the old one is moved back when that
  // fails. True when the new file is in place. std::system_error when the
  // folder refuses us (errno EACCES or EPERM: no right to replace it).
  static bool Update(const std::string& ANewFile, std::string& AOldFileName, const std::string& APath = "");
  // True when a command-line argument equals "ARU" (read from the system
  // when AArgs is null).
  static bool isReStartWithAdminRigthForUpdate(const std::vector<std::string>* AArgs = nullptr);
  // Starts AFileName elevated (pkexec) with AParams; false when there is no
  // elevation tool or it cannot be started.
  static bool RunAsAdmin(const std::string& AFileName, const std::string& AParams);
};

// The user interface of an update check. Every call comes on the main
// thread.
class IUpdateUI {
 public:
  virtual ~IUpdateUI() = default;
  // The update question; true for Yes (YesOnly offers no other answer).
  virtual bool AskUpdate(const std::string& AText, TUpdateButtons AButtons) = 0;
  // Whether to restart elevated; true for Yes.
  virtual bool AskElevate(const std::string& AText) = 0;
  virtual void Inform(const std::string& AText) = 0;
  // Ends the application (a new instance was started).
  virtual void Terminate() = 0;
  // True once the application is ending: no question is asked then.
  virtual bool Terminating() const { return false; }
};

// One update check of a main window: started with CheckAsync, it asks the
// service on a worker thread and hands every question and event to the
// main thread (UIBridge). Destroying it abandons a running check.
class TUpdateApp {
 public:
  TUpdateApp(TBox& ABox, IUpdateUI& AUI, TUpdateSettings ASettings);
  // With the settings of the box's database.
  TUpdateApp(TBox& ABox, IUpdateUI& AUI);
  ~TUpdateApp();
  TUpdateApp(const TUpdateApp&) = delete;
  TUpdateApp& operator=(const TUpdateApp&) = delete;

  void CheckAsync();
  // True once the check has ended (whatever its outcome).
  bool Finished() const;

  struct TState;

 private:
  std::shared_ptr<TState> F;
};

}  // namespace tavrix
