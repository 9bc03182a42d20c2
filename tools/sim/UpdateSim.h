// The hub's update service as the hub meets it: GET <prefix>GetAppVersion
// answers the current version as text, <prefix>GetApp the program file,
// <prefix>GetAppSig the Base64 Ed25519 signature of that file made with the
// service's private key. Every request must carry the Basic credentials of
// the update password chain for the build word. Scriptable: a wrong
// signature, none at all, a program cut short in transfer, a slow answer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TUpdateServiceSim {
 public:
  enum class TFault {
    None,
    BadSignature,  // a valid-looking signature of other bytes
    NoSignature,   // GetAppSig answers 404
    Truncated,     // GetApp announces the whole file and sends half of it
    Slow,          // every answer comes after SlowMs
  };

  // APrivateKeyPem: the Ed25519 private key that signs (PEM); empty makes
  // a throwaway one (PublicKeyPem tells its public half).
  TUpdateServiceSim(const std::string& APrivateKeyPem, std::string ABuildWord = "RELEASE",
                    std::string APrefix = "/tavrix/");
  ~TUpdateServiceSim();

  void SetVersion(const std::string& AVersion);
  void SetApp(const std::string& ABytes);
  void SetFault(TFault AFault, int ASlowMs = 0);
  std::string PublicKeyPem() const;

  THttpResponse Handle(const THttpRequest& ARequest);
  THttpServer::THandler Handler() {
    return [this](const THttpRequest& r) { return Handle(r); };
  }
  // The targets asked for, in order ("/tavrix/GetAppVersion").
  std::vector<std::string> Asked() const;

  // The password of ALogin on the UTC date of AUnixTime for ABuildWord, as
  // the service computes it.
  static std::string Secret(long long AUnixTime, const std::string& ABuildWord, const std::string& ALogin);

 private:
  bool Authorised(const THttpRequest& ARequest) const;
  std::string Sign(const std::string& AData) const;

  mutable std::mutex FLock;
  void* FKey = nullptr;  // EVP_PKEY
  std::string FBuildWord, FPrefix;
  std::string FVersion = "0.0.0.0", FApp;
  TFault FFault = TFault::None;
  int FSlowMs = 0;
  std::vector<std::string> FAsked;
};

}  // namespace tavrix::sim
