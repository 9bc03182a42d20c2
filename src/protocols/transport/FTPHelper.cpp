/*
 * Uploads one local file to an FTP server through the dynamically loaded libcurl. It asks for TLS
 * and falls back to plain FTP only when the target allows it. Store checks the host, opens the
 * file, builds the address with EscapePath and sets the transfer options. It then maps libcurl's
 * result to EFtpNoTls or std::runtime_error, while ReadChunk feeds the file to libcurl.
 */
#include "protocols/transport/FTPHelper.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "protocols/transport/CurlLib.h"

namespace tavrix {

namespace {

size_t ReadChunk(char* ABuf, size_t ASize, size_t ANmemb, void* AFile) {
  // libcurl keeps calling until this returns 0 at end of file, which ends the upload.
  return std::fread(ABuf, ASize, ANmemb, static_cast<std::FILE*>(AFile));
}

// Reply lines of the server are not collected: an error already carries the
// code and libcurl's reading of it.
size_t Discard(char*, size_t ASize, size_t ANmemb, void*) { return ASize * ANmemb; }

}  // namespace

std::string TFtpClient::EscapePath(const std::string& APath) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : APath) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-' || c == '/') {
      out += static_cast<char>(c);
    } else {
      // Each byte of a multi-byte UTF-8 character is escaped separately, and "a b" becomes
      // "a%20b".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void TFtpClient::Store(const std::string& ALocalFile, const TFtpTarget& ATarget) {
  if (ATarget.Host.empty()) throw std::runtime_error("no FTP server is set");
  // Characters that would end or split the host part of the URL are refused, unless the host is a
  // bracketed literal.
  if (ATarget.Host.find_first_of("/@?#: \r\n") != std::string::npos && ATarget.Host.front() != '[')
    throw std::runtime_error("not a host name: " + ATarget.Host);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(ALocalFile.c_str(), "rb"), std::fclose);
  if (!file) throw std::runtime_error("cannot read " + ALocalFile);
  std::fseek(file.get(), 0, SEEK_END);
  // The file's length, found by seeking to its end, is announced to libcurl as the upload size.
  const long size = std::ftell(file.get());
  std::rewind(file.get());

  const curl::TCurl& lib = curl::Lib();
  std::unique_ptr<CURL, void (*)(CURL*)> c(lib.easy_init(), lib.easy_cleanup);
  if (!c) throw std::runtime_error("cannot create an FTP client");
  const std::string url =
      "ftp://" + ATarget.Host + ":" + std::to_string(ATarget.Port) + "/" + EscapePath(ATarget.RemotePath);
  char err[CURL_ERROR_SIZE] = {};
  lib.easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  lib.easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "ftp");
  lib.easy_setopt(c.get(), CURLOPT_ERRORBUFFER, err);
  lib.easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c.get(), CURLOPT_USERNAME, ATarget.User.c_str());
  lib.easy_setopt(c.get(), CURLOPT_PASSWORD, ATarget.Password.c_str());
  // CURLUSESSL_ALL fails the transfer when the server refuses TLS, while CURLUSESSL_TRY continues
  // in the clear.
  lib.easy_setopt(c.get(), CURLOPT_USE_SSL, static_cast<long>(ATarget.AllowPlain ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  lib.easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
  lib.easy_setopt(c.get(), CURLOPT_READFUNCTION, ReadChunk);
  lib.easy_setopt(c.get(), CURLOPT_READDATA, file.get());
  lib.easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  lib.easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Discard);
  lib.easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ATarget.ConnectTimeOutMs));
  lib.easy_setopt(c.get(), CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(ATarget.StallTimeOutS));
  // Together with CURLOPT_LOW_SPEED_TIME, fewer than 1 byte per second for StallTimeOutS seconds
  // aborts the transfer.
  lib.easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(ATarget.StallTimeOutS));
  // caBundle stays alive through easy_perform because TrustExtraCA hands libcurl its bytes without
  // copying.
  std::string caBundle;
  curl::TrustExtraCA(c.get(), ATarget.CAFile, caBundle);
  const CURLcode rc = lib.easy_perform(c.get());
  if (rc == CURLE_USE_SSL_FAILED && !ATarget.AllowPlain)
    throw EFtpNoTls(std::string("FTP: the server offers no TLS (") + (err[0] ? err : lib.easy_strerror(rc)) + ")");
  if (rc != CURLE_OK) throw std::runtime_error(std::string("FTP: ") + (err[0] ? err : lib.easy_strerror(rc)));
}

}  // namespace tavrix
