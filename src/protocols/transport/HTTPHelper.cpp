#include "protocols/transport/HTTPHelper.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavrix {

namespace {

size_t Collect(char* AData, size_t ASize, size_t ANmemb, void* AUser) {
  static_cast<std::string*>(AUser)->append(AData, ASize * ANmemb);
  return ASize * ANmemb;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string THTTPUtils::Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                                const THeaders& AHeaders, int ATimeOutMs) {
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw std::runtime_error("cannot create an HTTP client");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const auto& [name, value] : AHeaders) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, curl_slist_free_all);
  std::string body;
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.get(), CURLOPT_URL, AUrl.c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(CConnectTimeOutMs));
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(ATimeOutMs));
  if (AMethod == "POST") {
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, ABody.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(ABody.size()));
  } else if (AMethod != "GET") {
    curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, AMethod.c_str());
    if (!ABody.empty()) {
      curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, ABody.c_str());
      curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(ABody.size()));
    }
  }
  const CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) throw std::runtime_error(err[0] ? err : curl_easy_strerror(rc));
  return body;
}

bool THTTPUtils::RequestGET(const std::string& AUrl, const std::string& AUri, std::string& AResult,
                            const std::function<void(const std::string&)>& AOnLog, const THeaders& AHeaders) {
  try {
    AResult = Request("GET", AUrl + AUri, "", AHeaders);
    return true;
  } catch (const std::exception& e) {
    AResult = e.what();
    if (AOnLog) AOnLog(std::string("HTTPGet error: ") + e.what());
    return false;
  }
}

}  // namespace tavrix
