// libcurl, loaded at the first transfer (HTTP or FTP). Tasks that make none
// (serial and TCP devices) never pay for loading it and its dozens of
// libraries. For the transport's own sources only: it includes curl.h.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tavrix::curl {

struct TCurl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Throws std::runtime_error "libcurl is not available: ..." when missing.
const TCurl& Lib();

// Trusts the certificates of ACAFile besides the system's for this handle
// (nothing to do when it is empty). ABlob holds the combined bundle and must
// live as long as the handle's transfer. Throws std::runtime_error naming
// the file when it cannot be read.
void TrustExtraCA(CURL* AHandle, const std::string& ACAFile, std::string& ABlob);

}  // namespace tavrix::curl
