// Storing one file on an FTP server (libcurl behind a small interface).
#pragma once

#include <stdexcept>
#include <string>

namespace tavrix {

struct TFtpTarget {
  std::string Host;
  int Port = 21;
  std::string User, Password;
  // The path on the server, relative to the account's home ("dump/x.zip").
  std::string RemotePath;
  // Explicit TLS (AUTH TLS) is always asked for; only with AllowPlain does
  // the transfer go on in the clear when the server offers no TLS. Without
  // it the login is never sent unencrypted.
  bool AllowPlain = false;
  // A certificate file (PEM) trusted besides the system's.
  std::string CAFile;
  int ConnectTimeOutMs = 15000;
  // The transfer is given up when no byte moves for this long.
  int StallTimeOutS = 60;
};

// The server offers no TLS and AllowPlain was not given: nothing was sent.
struct EFtpNoTls : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TFtpClient {
 public:
  // Stores ALocalFile as a new file at ATarget.RemotePath in passive mode,
  // binary type, no append or resume. Throws std::runtime_error with the
  // client's message (connection refused, login refused, no permission);
  // EFtpNoTls when the server offers no TLS and plain FTP is not allowed.
  static void Store(const std::string& ALocalFile, const TFtpTarget& ATarget);
  // The path with every character outside letters, digits and "._-/"
  // written as %XX, as an FTP address must carry it.
  static std::string EscapePath(const std::string& APath);
};

}  // namespace tavrix
