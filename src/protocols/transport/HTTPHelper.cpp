/*
 * Runs HTTP requests through the lazily loaded libcurl, with a body limit, stop hooks and optional
 * extra CA certificates. It also holds the libcurl loader and CA helper that the FTP client
 * shares. Perform sets up one easy handle per call and installs Collect, StatusLine and, when a
 * stop source is given, StopOnCancel. It maps libcurl's result to exceptions, and Request and
 * RequestGET are thinner wrappers over it.
 */
#include "protocols/transport/HTTPHelper.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/Cancel.h"
#include "platform/Paths.h"
#include "platform/SharedLib.h"
#include "protocols/transport/CurlLib.h"

namespace tavrix {

namespace {

// What ends a request early: the process's cancel request, a caller's flag
// or test.
struct TStopWhen {
  bool OnCancel;
  const std::atomic<bool>* Flag;
  // Points at the options' function object, which may be empty, so it is tested before being
  // called.
  const std::function<bool()>* When;
};

int StopOnCancel(void* AStop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const TStopWhen*>(AStop);
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which Perform reports as
  // "Cancelled".
  return (stop->OnCancel && platform::CancelRaised()) || (stop->Flag && stop->Flag->load()) ||
                 (stop->When && *stop->When && (*stop->When)())
             ? 1
             : 0;
}

// The body, up to its limit: one byte more ends the transfer.
struct TBody {
  std::string& Text;
  size_t Max;
  bool Over = false;
};

size_t Collect(char* AData, size_t ASize, size_t ANmemb, void* AUser) {
  auto* body = static_cast<TBody*>(AUser);
  const size_t n = ASize * ANmemb;
  // The room left is Max minus what is held, floored at zero so it cannot wrap. With Max 10 and 8
  // bytes held, a 3-byte chunk is refused.
  if (n > body->Max - std::min(body->Max, body->Text.size())) {
    // Over lets Perform tell this stop apart from other write errors.
    body->Over = true;
    return 0;  // libcurl stops with a write error
  }
  body->Text.append(AData, n);
  return n;
}

// The reason phrase of the last status line ("HTTP/1.1 500 Internal Error").
size_t StatusLine(char* AData, size_t ASize, size_t ANmemb, void* AUser) {
  const std::string line(AData, ASize * ANmemb);
  // Only status lines reset the text, so after a redirect or an interim 100 response the final
  // status line wins.
  if (line.rfind("HTTP/", 0) == 0) {
    auto& text = *static_cast<std::string*>(AUser);
    text.clear();
    const size_t code = line.find(' ');
    const size_t reason = code == std::string::npos ? code : line.find(' ', code + 1);
    // A status line with no reason phrase, such as "HTTP/2 200", leaves the text empty.
    if (reason != std::string::npos) {
      text = line.substr(reason + 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    }
  }
  return ASize * ANmemb;
}

}  // namespace

std::string BoundedText(const std::string& AText, size_t AMax) {
  if (AText.size() <= AMax) return AText;
  size_t cut = AMax;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  // With AMax 5 and 12 bytes of text, at most 5 bytes are kept, followed by "... (12 bytes)". The
  // cut first steps back off UTF-8 continuation bytes.
  return AText.substr(0, cut) + "... (" + std::to_string(AText.size()) + " bytes)";
}

namespace curl {

const TCurl& Lib() {
  return platform::LoadFunctions<TCurl>("libcurl.so.4", "libcurl", [](const platform::TSharedLib& lib, TCurl& c) {
    c.global_init = lib.Get<decltype(c.global_init)>("curl_global_init");
    c.easy_init = lib.Get<decltype(c.easy_init)>("curl_easy_init");
    c.easy_setopt = lib.Get<decltype(c.easy_setopt)>("curl_easy_setopt");
    c.easy_perform = lib.Get<decltype(c.easy_perform)>("curl_easy_perform");
    c.easy_cleanup = lib.Get<decltype(c.easy_cleanup)>("curl_easy_cleanup");
    c.easy_strerror = lib.Get<decltype(c.easy_strerror)>("curl_easy_strerror");
    c.easy_getinfo = lib.Get<decltype(c.easy_getinfo)>("curl_easy_getinfo");
    c.slist_append = lib.Get<decltype(c.slist_append)>("curl_slist_append");
    c.slist_free_all = lib.Get<decltype(c.slist_free_all)>("curl_slist_free_all");
    // curl_global_init is called only after every function pointer has been resolved.
    c.global_init(CURL_GLOBAL_DEFAULT);
  });
}

void TrustExtraCA(CURL* AHandle, const std::string& ACAFile, std::string& ABlob) {
  if (ACAFile.empty()) return;
  const TCurl& lib = Lib();
  std::string extra;
  // The file is read up to 16 MiB and must contain at least one PEM certificate header.
  if (!platform::ReadWholeFile(ACAFile, extra, 16u << 20) || extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw std::runtime_error("cannot read the certificate file " + ACAFile);
  // libcurl takes one bundle: the system's (where this libcurl looks for
  // it) followed by the extra file.
  char* system = nullptr;
  ABlob.clear();
  // When libcurl reports no default bundle path, the blob holds only the extra file.
  if (lib.easy_getinfo(AHandle, CURLINFO_CAINFO, &system) == CURLE_OK && system) platform::ReadWholeFile(system, ABlob);
  // The newline keeps the extra file's first BEGIN line from joining the last line of the system
  // bundle.
  if (!ABlob.empty() && ABlob.back() != '\n') ABlob += '\n';
  ABlob += extra;
  // CURL_BLOB_NOCOPY makes libcurl use ABlob's bytes in place, which is why the caller keeps the
  // string.
  curl_blob blob{ABlob.data(), ABlob.size(), CURL_BLOB_NOCOPY};
  lib.easy_setopt(AHandle, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace curl

std::string THTTPUtils::Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                                const THeaders& AHeaders, int ATimeOutMs, bool AStopOnCancel) {
  THttpOptions o;
  o.TimeOutMs = ATimeOutMs;
  // Only the body is returned; the status code is not examined, so an error status still yields
  // its body.
  return Perform(AMethod, AUrl, ABody, AHeaders, o, AStopOnCancel).Body;
}

THttpReply THTTPUtils::Perform(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                               const THeaders& AHeaders, const THttpOptions& AOptions, bool AStopOnCancel) {
  const curl::TCurl& lib = curl::Lib();
  std::unique_ptr<CURL, void (*)(CURL*)> c(lib.easy_init(), lib.easy_cleanup);
  if (!c) throw std::runtime_error("cannot create an HTTP client");
  // An empty value keeps libcurl from sending its own header of that name:
  // no form content type, and no "Expect: 100-continue" pause before a
  // larger body (small device servers never answer it).
  const std::string type = AOptions.ContentType.empty() ? "Content-Type:" : "Content-Type: " + AOptions.ContentType;
  curl_slist* headers = lib.slist_append(nullptr, type.c_str());
  headers = lib.slist_append(headers, "Expect:");
  // Each caller header is sent as "name: value" after the two fixed ones.
  for (const auto& [name, value] : AHeaders) headers = lib.slist_append(headers, (name + ": " + value).c_str());
  // The list must outlive easy_perform, and hold frees it when Perform returns or throws.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, lib.slist_free_all);
  THttpReply reply;
  char err[CURL_ERROR_SIZE] = {};
  lib.easy_setopt(c.get(), CURLOPT_URL, AUrl.c_str());
  lib.easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  TBody body{reply.Body, AOptions.MaxBody};
  lib.easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Collect);
  lib.easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  // A body announced larger than the limit is refused before it comes.
  lib.easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(AOptions.MaxBody));
  lib.easy_setopt(c.get(), CURLOPT_ERRORBUFFER, err);
  lib.easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, StatusLine);
  lib.easy_setopt(c.get(), CURLOPT_HEADERDATA, &reply.StatusText);
  const int connect = AOptions.ConnectTimeOutMs > 0 ? AOptions.ConnectTimeOutMs : CConnectTimeOutMs;
  // Connecting never gets longer than the whole request: with TimeOutMs 5000 and a larger connect
  // limit, connecting may take at most 5000 ms.
  lib.easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(connect, AOptions.TimeOutMs)));
  lib.easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(AOptions.TimeOutMs));
  std::string caBundle;
  curl::TrustExtraCA(c.get(), AOptions.CAFile, caBundle);
  if (!AOptions.User.empty()) {
    // More than one method: libcurl asks without credentials first and
    // answers the method the server's challenge names.
    lib.easy_setopt(c.get(), CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    lib.easy_setopt(c.get(), CURLOPT_USERNAME, AOptions.User.c_str());
    lib.easy_setopt(c.get(), CURLOPT_PASSWORD, AOptions.Password.c_str());
  }
  // stop lives on this frame through easy_perform, so the pointer handed to libcurl stays valid.
  TStopWhen stop{AStopOnCancel, AOptions.StopFlag, &AOptions.StopWhen};
  if (AStopOnCancel || AOptions.StopFlag || AOptions.StopWhen) {
    // libcurl asks about once a second, and at once on every bit of traffic.
    lib.easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, StopOnCancel);
    lib.easy_setopt(c.get(), CURLOPT_XFERINFODATA, &stop);
  }
  if (AMethod == "POST") {
    lib.easy_setopt(c.get(), CURLOPT_POST, 1L);
    // CURLOPT_POSTFIELDS does not copy, so ABody must stay alive until easy_perform returns, which
    // it does as a parameter.
    lib.easy_setopt(c.get(), CURLOPT_POSTFIELDS, ABody.c_str());
    lib.easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(ABody.size()));
  } else if (AMethod != "GET") {
    lib.easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, AMethod.c_str());
    // Other methods send a body only when one is given, and GET sends none.
    if (!ABody.empty()) {
      lib.easy_setopt(c.get(), CURLOPT_POSTFIELDS, ABody.c_str());
      lib.easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(ABody.size()));
    }
  }
  const CURLcode rc = lib.easy_perform(c.get());
  // The size refusal is checked before the generic branch, because Collect's zero return surfaces
  // as a write error.
  if (body.Over || rc == CURLE_FILESIZE_EXCEEDED) throw EAnswerTooLarge(AOptions.MaxBody);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw std::runtime_error("Cancelled");
  if (rc != CURLE_OK) throw std::runtime_error(err[0] ? err : lib.easy_strerror(rc));
  // The status is read only after a completed transfer, and non-success statuses are returned, not
  // thrown.
  lib.easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

bool THTTPUtils::RequestGET(const std::string& AUrl, const std::string& AUri, std::string& AResult,
                            const std::function<void(const std::string&)>& AOnLog, const THeaders& AHeaders) {
  try {
    // AUri is appended to AUrl as it is, with no separator added.
    AResult = Request("GET", AUrl + AUri, "", AHeaders);
    return true;
  } catch (const std::exception& e) {
    AResult = e.what();
    if (AOnLog) AOnLog(std::string("HTTPGet error: ") + e.what());
    return false;
  }
}

}  // namespace tavrix
