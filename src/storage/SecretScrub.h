// A database copy fit to leave the machine: every password, key password,
// token and other secret the device records and settings hold is replaced by
// "****". Only a copy is ever scrubbed; the live database is not touched.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

class TSecretScrub {
 public:
  static constexpr const char* CMask = "****";

  // A name (setting, JSON key, per-device setting) whose value is a secret:
  // one that speaks of a password, PIN, token, secret or key other than a
  // key's file name, compared without case, blanks or underscores
  // ("Private key password", "SecurityToken", "cpwd", "reportpwd",
  // "ftppwd"). A global setting with a default is secret exactly when it is
  // declared so (the update key is public).
  static bool IsSecretName(std::string_view AName);
  // The JSON text with the value of every secret key replaced by the mask, at
  // any depth. A non-empty text that is no JSON is masked whole: what it
  // holds cannot be told.
  static std::string ScrubJson(const std::string& AText);
  // "scheme://user:password@host..." with the password masked; other texts
  // unchanged.
  static std::string ScrubUrl(const std::string& AText);
  // Scrubs the SQLite database file APath in place: the device password
  // (adev.dpwd), passwords in interface addresses (adev.ifdet), secret keys
  // of the protocol configurations (adev.spec_conf), secret per-device and
  // global settings, cashier passwords in logged packets. Old pages are
  // overwritten and the file is vacuumed, so no earlier value survives in
  // free space. Throws std::runtime_error with SQLite's message.
  static void ScrubDatabaseFile(const std::string& APath);
};

}  // namespace tavrix
