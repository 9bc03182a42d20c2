// The support upload: the database, with every secret replaced by "****",
// zipped and stored on the maker's support file server.
#pragma once

#include <ctime>
#include <string>

namespace tavrix {

class TBox;
class TSetup;

// The support file server (global settings).
struct TFtpSettings {
  std::string Host;
  int Port = 3021;
  std::string User, Password;
  std::string Dir;  // "dump/"
  bool AllowPlain = false;
  std::string CAFile;
  static TFtpSettings Read(TSetup& ASetup);
};

class TFTPUtils {
 public:
  // The UTC time of ANow as "yyyy.mm.dd_HH.MM.SS_UTC".
  static std::string FilePostfixUTC(std::time_t ANow = std::time(nullptr));
  // "tav_" + the source name + "_" + FilePostfixUTC + ".zip". The source
  // name comes from a task packet: every character but letters, digits,
  // "." and "-" (a "/", "..", blanks, control characters) becomes "_", and
  // it is cut to 64 characters, so it can only name a file in the folder.
  static std::string RemoteName(const std::string& ASource, std::time_t ANow = std::time(nullptr));
  // Stores AFileName as AFTPFileName (passive, binary, explicit TLS; plain
  // only with AAllowPlain). True when stored; throws std::runtime_error
  // with the FTP client's message otherwise.
  static bool SendFileToFTP(const std::string& AFileName, const std::string& AFTPFileName, int APort,
                            const std::string& ASecret, const std::string& AUser, const std::string& AUrl,
                            bool AAllowPlain = false, const std::string& ACAFile = "");
};

// The user interface of the upload (on the main thread).
class ISendDBUI {
 public:
  virtual ~ISendDBUI() = default;
  // Yes (true) or No, default Yes.
  virtual bool Confirm(const std::string& AText) = 0;
  // Information with a single button.
  virtual void Inform(const std::string& AText) = 0;
  // An error box with an OK button.
  virtual void ShowError(const std::string& AText) = 0;
};

struct TSendDBResult {
  enum class TOutcome { Sent, Declined, PackFailed } Outcome = TOutcome::PackFailed;
  std::string LocalFile;   // the archive (removed again once it was sent)
  std::string RemoteName;  // the name on the server
};

class TSendDB {
 public:
  // The question before the upload, telling what is sent.
  static std::string QuestionText();
  // The window's "send database" action: packs the scrubbed copy, asks,
  // uploads, reports. A failure to pack is logged and shown (PackFailed);
  // a failure of the transfer is thrown (std::runtime_error) for the
  // window's general error display, the archive kept.
  static TSendDBResult Run(TBox& ABox, ISendDBUI& AUI);
  // The same with the server given (tests).
  static TSendDBResult Run(TBox& ABox, ISendDBUI& AUI, const TFtpSettings& AServer, std::time_t ANow);
};

}  // namespace tavrix
