/*
 * Reads the support server's settings, builds a safe remote file name and uploads a file over FTP;
 * TSendDB::Run ties these together. Run first packs the database into a zip in the temporary
 * folder, then asks the user, then uploads and reports. An EIntException while packing ends the
 * run as PackFailed. A failed transfer leaves Run as an exception, and the archive stays on disk.
 */
#include "maintenance/FTPUtils.h"

#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"
#include "protocols/transport/FTPHelper.h"
#include "storage/Box.h"
#include "storage/DBSettings.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

constexpr size_t CMaxSourceChars = 64;

using platform::TempDir;

}  // namespace

TFtpSettings TFtpSettings::Read(TSetup& ASetup) {
  TFtpSettings s;
  s.Host = GlobalSettingValue(ASetup, setkey::FtpHost);
  const auto port = TJSONTools::StrToInt64(GlobalSettingValue(ASetup, setkey::FtpPort));
  // A port that is missing, unparsable or out of range falls back to 3021: "0" or "70000" give
  // 3021, "21" gives 21.
  s.Port = port && *port > 0 && *port < 65536 ? static_cast<int>(*port) : 3021;
  s.User = GlobalSettingValue(ASetup, setkey::FtpUser);
  s.Password = GlobalSettingValue(ASetup, setkey::FtpPwd);
  s.Dir = GlobalSettingValue(ASetup, setkey::FtpDir);
  // "dump" becomes "dump/", so Run can join Dir and the file name directly; an empty Dir stays
  // empty.
  if (!s.Dir.empty() && s.Dir.back() != '/') s.Dir += '/';
  // Only the exact text "1" allows plain FTP; "true" or "yes" leave it off.
  s.AllowPlain = GlobalSettingValue(ASetup, setkey::FtpPlain) == "1";
  s.CAFile = GlobalSettingValue(ASetup, setkey::CAFile);
  return s;
}

std::string TFTPUtils::FilePostfixUTC(std::time_t ANow) {
  std::tm utc{};
  // gmtime_r gives UTC whatever the local time zone, and it does not share a static buffer.
  gmtime_r(&ANow, &utc);
  char text[40];
  // The formatted text is always 23 characters, well inside the 40-byte buffer.
  std::strftime(text, sizeof text, "%Y.%m.%d_%H.%M.%S_UTC", &utc);
  return text;
}

std::string TFTPUtils::RemoteName(const std::string& ASource, std::time_t ANow) {
  std::string safe;
  for (const unsigned char c : ASource) {
    // The cut counts input bytes, so a UTF-8 letter uses two or more of the 64 and becomes one "_"
    // per byte.
    if (safe.size() >= CMaxSourceChars) break;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.';
    safe += plain ? static_cast<char>(c) : '_';
  }
  // ".." alone would still read as the parent folder to some servers.
  if (safe.find_first_not_of('.') == std::string::npos && !safe.empty()) safe.assign(safe.size(), '_');
  // With an empty source the name becomes "tav__" followed by the time and ".zip".
  return "tav_" + safe + "_" + FilePostfixUTC(ANow) + ".zip";
}

bool TFTPUtils::SendFileToFTP(const std::string& AFileName, const std::string& AFTPFileName, int APort,
                              const std::string& ASecret, const std::string& AUser, const std::string& AUrl,
                              bool AAllowPlain, const std::string& ACAFile) {
  TFtpTarget t;
  t.Host = AUrl;
  t.Port = APort;
  t.User = AUser;
  t.Password = ASecret;
  t.RemotePath = AFTPFileName;
  t.AllowPlain = AAllowPlain;
  t.CAFile = ACAFile;
  // Only EFtpNoTls is rewritten; every other error from Store passes through unchanged, so true
  // means Store returned.
  try {
    TFtpClient::Store(AFileName, t);
  } catch (const EFtpNoTls& e) {
    // Say what the user can do about it: the setting that allows the clear.
    const TGlobalSetting* plain = FindGlobalSetting(setkey::FtpPlain);
    // When the setting is not in the list, the caption part is empty but the setting's key is
    // still named.
    throw std::runtime_error(std::string(e.what()) + "; the archive was not sent, because plain FTP is not allowed. " +
                             "To send it unencrypted, set \"" + std::string(plain ? plain->Caption : "") + "\" (setting \"" +
                             setkey::FtpPlain + "\") to 1");
  }
  return true;
}

std::string TSendDB::QuestionText() {
  return "Send database archive to ftp server?\n\nThe archive holds the device catalog, your attached devices, the "
         "settings and the event log. Passwords, key passwords, tokens and other secrets are replaced by \"****\" "
         "before it is packed.";
}

TSendDBResult TSendDB::Run(TBox& ABox, ISendDBUI& AUI) {
  return Run(ABox, AUI, TFtpSettings::Read(ABox.Setup()), std::time(nullptr));
}

TSendDBResult TSendDB::Run(TBox& ABox, ISendDBUI& AUI, const TFtpSettings& AServer, std::time_t ANow) {
  TSendDBResult r;
  std::string source;
  try {
    r.LocalFile = TempDir() + "/" + TUtils::NewGUID() + ".zip";
    ABox.Log().UI(4, "Temp file is " + r.LocalFile);
    // Runs inside the try, as do the permission change and the read of "source", so an
    // EIntException from any of them is reported as PackFailed.
    ABox.DBS().GetDBZipCopy(r.LocalFile, true);
    // The archive is for the maker's eyes only, not for other users of this machine.
    std::error_code ec;
    // The overload taking an error code does not throw, so an archive whose permissions could not
    // be narrowed is still offered.
    std::filesystem::permissions(r.LocalFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    source = ABox.Setup().GetStr("source");
  } catch (const EIntException& e) {
    ABox.Log().UIE(e);  // best effort by itself
    AUI.ShowError(e.what());
    r.Outcome = TSendDBResult::TOutcome::PackFailed;
    return r;
  }
  // The question is asked only after packing succeeded.
  if (!AUI.Confirm(QuestionText())) {
    r.Outcome = TSendDBResult::TOutcome::Declined;
    return r;
  }
  r.RemoteName = TFTPUtils::RemoteName(source, ANow);
  const std::string remotePath = AServer.Dir + r.RemoteName;
  // SendFileToFTP returns true or throws, so a failed transfer skips the removal and leaves Run
  // with the archive kept.
  if (TFTPUtils::SendFileToFTP(r.LocalFile, remotePath, AServer.Port, AServer.Password, AServer.User, AServer.Host,
                               AServer.AllowPlain, AServer.CAFile)) {
    AUI.Inform("Database archive successfully uploaded! \n\nFile Name:\n" + r.RemoteName);
    ABox.Log().UI(3, "Successfully send by FTP DB " + r.LocalFile);
    platform::RemoveFile(r.LocalFile);
    r.Outcome = TSendDBResult::TOutcome::Sent;
  }
  return r;
}

}  // namespace tavrix
