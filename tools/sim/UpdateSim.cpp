/*
 * Simulates the hub's update service over HTTP. The constructor loads or generates an Ed25519 key,
 * and the setters change the version, program bytes and fault under FLock. Handle records each
 * target and copies that shared state under the lock. It then checks Basic credentials against a
 * date-based MD5 password chain before answering with the version, the program or its signature.
 * The lower half registers the "update" mode, which builds the service from command-line options
 * and serves it on loopback.
 */
#include "tools/sim/UpdateSim.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/pem.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "tasks/Utils.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

// Writes each digest byte as two lowercase hex digits, high nibble first, so the MD5 result is 32
// characters; byte 0xA7 becomes "a7".
std::string MD5Hex(const std::string& AText) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(AText.data(), AText.size(), d, &n, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Returns the characters in reverse order: "RELEASE" becomes "ESAELER".
std::string Reversed(const std::string& A) { return {A.rbegin(), A.rend()}; }

}  // namespace

TUpdateServiceSim::TUpdateServiceSim(const std::string& APrivateKeyPem, std::string ABuildWord, std::string APrefix)
    : FBuildWord(std::move(ABuildWord)), FPrefix(std::move(APrefix)) {
  // An empty PEM makes a fresh key that exists only inside this object; its public half is
  // reachable only through PublicKeyPem.
  if (APrivateKeyPem.empty()) {
    FKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  } else {
    BIO* bio = BIO_new_mem_buf(APrivateKeyPem.data(), static_cast<int>(APrivateKeyPem.size()));
    FKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  // A PEM that fails to parse leaves FKey null and throws here, so the other methods can rely on a
  // key being present.
  if (!FKey) throw std::runtime_error("no Ed25519 private key for the update service");
}

TUpdateServiceSim::~TUpdateServiceSim() { EVP_PKEY_free(static_cast<EVP_PKEY*>(FKey)); }

void TUpdateServiceSim::SetVersion(const std::string& AVersion) {
  std::lock_guard g(FLock);
  FVersion = AVersion;
}
void TUpdateServiceSim::SetApp(const std::string& ABytes) {
  std::lock_guard g(FLock);
  FApp = ABytes;
}
// ASlowMs matters only for TFault::Slow; the other faults ignore it.
void TUpdateServiceSim::SetFault(TFault AFault, int ASlowMs) {
  std::lock_guard g(FLock);
  FFault = AFault;
  FSlowMs = ASlowMs;
}

// Writes only the public half as a PEM block into a memory BIO, and copies the buffer out before
// the BIO is freed.
std::string TUpdateServiceSim::PublicKeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(FKey));
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string TUpdateServiceSim::Sign(const std::string& AData) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // An Ed25519 signature is 64 bytes. Ed25519 signs in one pass with no separate digest, hence the
  // null digest in Init and the one-shot EVP_DigestSign.
  std::string sig(64, '\0');
  size_t len = sig.size();
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(FKey)) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                 reinterpret_cast<const unsigned char*>(AData.data()), AData.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("cannot sign");
  sig.resize(len);
  return sig;
}

// Three rounds: the UTC date as "YYYY|MM|DD" is hashed; the reversed build word plus that hash is
// hashed; that hash reversed, plus the login, is hashed to give the password.
std::string TUpdateServiceSim::Secret(long long AUnixTime, const std::string& ABuildWord, const std::string& ALogin) {
  const std::time_t t = static_cast<std::time_t>(AUnixTime);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y|%m|%d", &utc);
  const std::string d = MD5Hex(date);
  const std::string b = MD5Hex(Reversed(ABuildWord) + d);
  return MD5Hex(Reversed(b) + ALogin);
}

// The header must start with "Basic ". The decoded text splits at the first colon, so a password
// may contain colons but a login cannot. The Build header must equal FBuildWord exactly.
bool TUpdateServiceSim::Authorised(const THttpRequest& ARequest) const {
  const std::string auth = ARequest.Header("Authorization");
  if (auth.rfind("Basic ", 0) != 0) return false;
  const auto plain = TUtils::Base64Decode(auth.substr(6));
  if (!plain) return false;
  const size_t colon = plain->find(':');
  if (colon == std::string::npos || ARequest.Header("Build") != FBuildWord) return false;
  const std::string login = plain->substr(0, colon), password = plain->substr(colon + 1);
  // Either side of midnight UTC.
  const long long now = static_cast<long long>(std::time(nullptr));
  // Tries now and ten minutes either side, so a password made just across midnight UTC still
  // matches the neighbouring date.
  for (const long long t : {now, now - 600, now + 600})
    if (password == Secret(t, FBuildWord, login)) return true;
  return false;
}

THttpResponse TUpdateServiceSim::Handle(const THttpRequest& ARequest) {
  TFault fault;
  int slowMs;
  std::string version, app;
  {
    std::lock_guard g(FLock);
    FAsked.push_back(ARequest.Target);
    fault = FFault;
    slowMs = FSlowMs;
    version = FVersion;
    app = FApp;
  }
  // The delay comes before authorisation, so a 401 is slowed too.
  if (fault == TFault::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
  THttpResponse r;
  r.ContentType = "text/plain";
  if (!Authorised(ARequest)) {
    r.Status = 401;
    r.Body = "wrong credentials";
    return r;
  }
  if (ARequest.Target == FPrefix + "GetAppVersion") {
    r.Body = version;
  } else if (ARequest.Target == FPrefix + "GetApp") {
    r.ContentType = "application/octet-stream";
    r.Body = app;
    if (fault == TFault::Truncated) r.Fault = THttpResponse::TFault::Truncate;
  } else if (ARequest.Target == FPrefix + "GetAppSig") {
    if (fault == TFault::NoSignature) {
      r.Status = 404;
      r.Body = "no signature";
    } else {
      // BadSignature signs the program with "tampered" appended: a genuine signature by the right
      // key that fails against the served bytes.
      r.Body = TUtils::Base64Encode(Sign(fault == TFault::BadSignature ? app + "tampered" : app));
    }
  } else {
    r.Status = 404;
    r.Body = "not found";
  }
  return r;
}

std::vector<std::string> TUpdateServiceSim::Asked() const {
  std::lock_guard g(FLock);
  return FAsked;
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// The update service. Without --key it signs with a throwaway key and
// prints the public half, for the hub's "updkey" setting.
int RunUpdate(const TSimArgs& A) {
  const std::string keyFile = A.Get("--key");
  TUpdateServiceSim svc(keyFile.empty() ? std::string() : ReadFile(keyFile), A.Get("--build", "RELEASE"),
                        A.Get("--prefix", "/tavrix/"));
  svc.SetVersion(A.Get("--version", "0.0.0.0"));
  if (const std::string app = A.Get("--app"); !app.empty()) svc.SetApp(ReadFile(app));
  using TF = TUpdateServiceSim::TFault;
  const std::string fault = A.Get("--fault", "none");
  // --delay is read only for "slow" and defaults to 10000 ms; stoi throws on non-numeric text.
  if (fault == "badsig") svc.SetFault(TF::BadSignature);
  else if (fault == "nosig") svc.SetFault(TF::NoSignature);
  else if (fault == "truncated") svc.SetFault(TF::Truncated);
  else if (fault == "slow") svc.SetFault(TF::Slow, std::stoi(A.Get("--delay", "10000")));
  else if (fault != "none") throw std::runtime_error("unknown --fault " + fault);
  THttpServer srv(Printing(svc.Handler()), A.Port());
  if (keyFile.empty()) std::printf("updkey:\n%s", svc.PublicKeyPem().c_str());
  Serve("updurl http://127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

}  // namespace

const TSimMode CUpdateMode{"update",
    "[--port N] [--version V] [--app FILE] [--key PRIVATE-PEM] [--build WORD] [--prefix /tavrix/]\n"
     "       [--fault badsig|nosig|truncated|slow [--delay MS]]  the hub's update service (signed programs)",
    RunUpdate};

}  // namespace tavrix::sim
