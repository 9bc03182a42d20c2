/*
 * Provides two signers behind TEUSigner, and CreateEUSigner picks between them. TEUSignerOpenSSL
 * binds libcrypto at run time through Crypto(), keeps the key, the certificate and the trust store
 * as untyped pointers, and records each failure with Fail. TEUSignerLib forwards to the signing
 * library, whose module and entry table LoadSignLib keeps once per file for the whole process, and
 * returns every buffer the library hands out to the library's own FreeMemory. Init must succeed
 * before keys, signing or reading; before Init, those calls only set code 1. The OpenSSL signer
 * also needs LoadTrustAnchor before a verified read.
 */
#include "protocols/fiscal/EUSigner.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/Paths.h"
#include "platform/SharedLib.h"
#include "protocols/transport/CodePages.h"

namespace tavrix {

namespace {

// One fallback name for a library error code.
struct TEUError {
  std::uint32_t Code;
  const char* Text;
};

// The library's names of its codes, for a description when the library
// itself cannot give one.
constexpr TEUError CEUErrors[] = {
    {1, "NOT_INITIALIZED"},
    {2, "BAD_PARAMETER"},
    {3, "LIBRARY_LOAD"},
    {4, "READ_SETTINGS"},
    {5, "TRANSMIT_REQUEST"},
    {6, "MEMORY_ALLOCATION"},
    {7, "WARNING_END_OF_ENUM"},
    {8, "PROXY_NOT_AUTHORIZED"},
    {9, "NO_GUI_DIALOGS"},
    {10, "DOWNLOAD_FILE"},
    {11, "WRITE_SETTINGS"},
    {12, "CANCELED_BY_GUI"},
    {13, "OFFLINE_MODE"},
    {17, "KEY_MEDIAS_FAILED"},
    {18, "KEY_MEDIAS_ACCESS_FAILED"},
    {19, "KEY_MEDIAS_READ_FAILED"},
    {20, "KEY_MEDIAS_WRITE_FAILED"},
    {21, "WARNING_KEY_MEDIAS_READ_ONLY"},
    {22, "KEY_MEDIAS_DELETE"},
    {23, "KEY_MEDIAS_CLEAR"},
    {24, "BAD_PRIVATE_KEY"},
    {33, "PKI_FORMATS_FAILED"},
    {34, "CSP_FAILED"},
    {35, "BAD_SIGNATURE"},
    {36, "AUTH_FAILED"},
    {37, "NOT_RECEIVER"},
    {49, "STORAGE_FAILED"},
    {50, "BAD_CERT"},
    {51, "CERT_NOT_FOUND"},
    {52, "INVALID_CERT_TIME"},
    {53, "CERT_IN_CRL"},
    {54, "BAD_CRL"},
    {55, "NO_VALID_CRLS"},
    {65, "GET_TIME_STAMP"},
    {66, "BAD_TSP_RESPONSE"},
    {67, "TSP_SERVER_CERT_NOT_FOUND"},
    {68, "TSP_SERVER_CERT_INVALID"},
    {81, "GET_OCSP_STATUS"},
    {82, "BAD_OCSP_RESPONSE"},
    {83, "CERT_BAD_BY_OCSP"},
    {84, "OCSP_SERVER_CERT_NOT_FOUND"},
    {85, "OCSP_SERVER_CERT_INVALID"},
    {97, "LDAP_ERROR"},
};

// libcrypto, loaded at the first Init of the built-in signer.
struct TCrypto {
  PKCS12* (*d2i_PKCS12)(PKCS12**, const unsigned char**, long);
  int (*PKCS12_parse)(PKCS12*, const char*, EVP_PKEY**, X509**, STACK_OF(X509)**);
  void (*PKCS12_free)(PKCS12*);
  void (*EVP_PKEY_free)(EVP_PKEY*);
  void (*X509_free)(X509*);
  void (*OPENSSL_sk_pop_free)(OPENSSL_STACK*, void (*)(void*));
  BIO* (*BIO_new_mem_buf)(const void*, int);
  BIO* (*BIO_new)(const BIO_METHOD*);
  const BIO_METHOD* (*BIO_s_mem)();
  long (*BIO_ctrl)(BIO*, int, long, void*);
  int (*BIO_free)(BIO*);
  CMS_ContentInfo* (*CMS_sign)(X509*, EVP_PKEY*, STACK_OF(X509)*, BIO*, unsigned int);
  int (*i2d_CMS_bio)(BIO*, CMS_ContentInfo*);
  CMS_ContentInfo* (*d2i_CMS_bio)(BIO*, CMS_ContentInfo**);
  int (*CMS_verify)(CMS_ContentInfo*, STACK_OF(X509)*, X509_STORE*, BIO*, BIO*, unsigned int);
  ASN1_OCTET_STRING** (*CMS_get0_content)(CMS_ContentInfo*);
  const ASN1_OBJECT* (*CMS_get0_type)(const CMS_ContentInfo*);
  int (*OBJ_obj2nid)(const ASN1_OBJECT*);
  void (*CMS_ContentInfo_free)(CMS_ContentInfo*);
  const unsigned char* (*ASN1_STRING_get0_data)(const ASN1_STRING*);
  int (*ASN1_STRING_length)(const ASN1_STRING*);
  unsigned long (*ERR_get_error)();
  void (*ERR_error_string_n)(unsigned long, char*, size_t);
  void (*ERR_clear_error)();
  X509_STORE* (*X509_STORE_new)();
  void (*X509_STORE_free)(X509_STORE*);
  int (*X509_STORE_add_cert)(X509_STORE*, X509*);
  int (*X509_STORE_set_purpose)(X509_STORE*, int);
  X509* (*PEM_read_bio_X509)(BIO*, X509**, pem_password_cb*, void*);
};

// Binds each field by its exported name. Init catches a std::exception from here and turns it into
// code 3.
const TCrypto& Crypto() {
  return platform::LoadFunctions<TCrypto>("libcrypto.so.3", "libcrypto", [](const platform::TSharedLib& lib,
                                                                            TCrypto& c) {
// decltype gives each pointer the declared signature, and #name gives the export name.
#define TAVRIX_BIND(name) c.name = lib.Get<decltype(c.name)>(#name)
    TAVRIX_BIND(d2i_PKCS12);
    TAVRIX_BIND(PKCS12_parse);
    TAVRIX_BIND(PKCS12_free);
    TAVRIX_BIND(EVP_PKEY_free);
    TAVRIX_BIND(X509_free);
    TAVRIX_BIND(OPENSSL_sk_pop_free);
    TAVRIX_BIND(BIO_new_mem_buf);
    TAVRIX_BIND(BIO_new);
    TAVRIX_BIND(BIO_s_mem);
    TAVRIX_BIND(BIO_ctrl);
    TAVRIX_BIND(BIO_free);
    TAVRIX_BIND(CMS_sign);
    TAVRIX_BIND(i2d_CMS_bio);
    TAVRIX_BIND(d2i_CMS_bio);
    TAVRIX_BIND(CMS_verify);
    TAVRIX_BIND(CMS_get0_content);
    TAVRIX_BIND(CMS_get0_type);
    TAVRIX_BIND(OBJ_obj2nid);
    TAVRIX_BIND(CMS_ContentInfo_free);
    TAVRIX_BIND(ASN1_STRING_get0_data);
    TAVRIX_BIND(ASN1_STRING_length);
    TAVRIX_BIND(ERR_get_error);
    TAVRIX_BIND(ERR_error_string_n);
    TAVRIX_BIND(ERR_clear_error);
    TAVRIX_BIND(X509_STORE_new);
    TAVRIX_BIND(X509_STORE_free);
    TAVRIX_BIND(X509_STORE_add_cert);
    TAVRIX_BIND(X509_STORE_set_purpose);
    TAVRIX_BIND(PEM_read_bio_X509);
#undef TAVRIX_BIND
  });
}

// Owners that free what libcrypto made.
struct TBio {
  const TCrypto& C;
  BIO* P;
  // The owner frees only a non-null pointer, so a call's result can be wrapped first and checked
  // afterwards.
  ~TBio() {
    if (P) C.BIO_free(P);
  }
  TBytes Bytes() const {
    char* data = nullptr;
    // BIO_CTRL_INFO on a memory BIO returns the length and points data at the buffer. The bytes
    // are copied out because the buffer goes away with the BIO.
    const long n = C.BIO_ctrl(P, BIO_CTRL_INFO, 0, &data);
    return n > 0 && data ? TBytes(data, data + n) : TBytes{};
  }
};
struct TCms {
  const TCrypto& C;
  CMS_ContentInfo* P;
  ~TCms() {
    if (P) C.CMS_ContentInfo_free(P);
  }
};

// Files are read with a limit one byte above these, so an oversized file shows up as size > limit.
// 64 MiB is 67108864, which stays within int for the BIO casts below.
constexpr size_t CMaxContainer = 64 * 1024 * 1024;
constexpr size_t CMaxTrustFile = 4 * 1024 * 1024;

}  // namespace

// ---------------------------------------------------------------- TEUSigner

bool TEUSigner::Sign(const std::string& AText, TBytes& ASignData) {
  // The text is converted to code page 1251 and those bytes are signed.
  return Sign(TCodePages::Encode(AText, 1251), ASignData);
}

const char* TEUSigner::ErrorText(std::uint32_t ACode) {
  // A linear scan; "" for an unknown code lets TableDescr test the first character. For example,
  // 35 gives "BAD_SIGNATURE (Code: 35)", while 14 has no entry and gives "ErrorCode: 14".
  for (const auto& e : CEUErrors)
    if (e.Code == ACode) return e.Text;
  return "";
}

std::string TEUSigner::TableDescr(std::uint32_t ACode) {
  const char* text = ErrorText(ACode);
  if (*text) return std::string(text) + " (Code: " + std::to_string(ACode) + ")";
  return "ErrorCode: " + std::to_string(ACode);
}

std::string TEUSigner::LastErrorDescr() { return TableDescr(FLastError); }

// ---------------------------------------------------------------- TEUSignerOpenSSL

TEUSignerOpenSSL::TEUSignerOpenSSL() = default;

TEUSignerOpenSSL::~TEUSignerOpenSSL() { DeInit(); }

bool TEUSignerOpenSSL::Fail(std::uint32_t ACode) {
  // The code is set and the libcrypto error queue is drained, joined with "; ". Before Init the
  // queue is not read, because Crypto() would load the library. Callers that assign FDetail
  // afterwards replace the queue's text. It always returns false, so callers can return its result
  // directly.
  FLastError = ACode;
  FDetail.clear();
  if (!FInitialized) return false;
  const TCrypto& c = Crypto();
  char buf[256];
  while (const unsigned long e = c.ERR_get_error()) {
    c.ERR_error_string_n(e, buf, sizeof buf);
    if (!FDetail.empty()) FDetail += "; ";
    FDetail += buf;
  }
  return false;
}

bool TEUSignerOpenSSL::Init() {
  if (FInitialized) return true;
  FLastError = euerr::None;
  try {
    // Only the loading is done here; failure leaves code 3, the exception's text in FDetail, and
    // FInitialized false, so the next Init tries again.
    Crypto();
  } catch (const std::exception& e) {
    FLastError = euerr::LibraryLoad;
    FDetail = e.what();
    return false;
  }
  FInitialized = true;
  return true;
}

void TEUSignerOpenSSL::DeInit() {
  if (!FInitialized) return;
  // The key is freed first, while FInitialized still allows UnLoadPrivateKey to run.
  UnLoadPrivateKey();
  if (FTrust) Crypto().X509_STORE_free(static_cast<X509_STORE*>(FTrust));
  FTrust = nullptr;
  FInitialized = false;
}

bool TEUSignerOpenSSL::LoadTrustAnchor(const std::string& AFileName) {
  if (!FInitialized) return Fail(euerr::NotInitialized);
  const TCrypto& c = Crypto();
  // The queue is emptied so Fail reports only this call's errors.
  c.ERR_clear_error();
  // The old store is dropped before the file is read, so a failed load leaves no anchor and later
  // verified reads fail with code 35.
  if (FTrust) c.X509_STORE_free(static_cast<X509_STORE*>(FTrust));
  FTrust = nullptr;
  std::string file;
  if (!platform::ReadWholeFile(AFileName, file, CMaxTrustFile + 1) || file.size() > CMaxTrustFile) {
    Fail(euerr::BadParameter);
    FDetail = "cannot read the file";
    return false;
  }
  X509_STORE* store = c.X509_STORE_new();
  if (!store) return Fail(euerr::MemoryAllocation);
  // Every certificate of the PEM file is trusted; the signer of an answer
  // must chain to one of them. Its key usages are the server's business.
  c.X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  TBio in{c, c.BIO_new_mem_buf(file.data(), static_cast<int>(file.size()))};
  int count = 0;
  // Each read returns a new certificate; X509_STORE_add_cert keeps its own reference, so the one
  // read here is freed.
  while (X509* cert = c.PEM_read_bio_X509(in.P, nullptr, nullptr, nullptr)) {
    const int added = c.X509_STORE_add_cert(store, cert);
    c.X509_free(cert);
    if (added != 1) {
      c.X509_STORE_free(store);
      return Fail(euerr::PkiFormatsFailed);
    }
    ++count;
  }
  c.ERR_clear_error();  // the end of the file reads as an error
  // A file with no PEM certificate leaves no store, even though reading it raised no error.
  if (count == 0) {
    c.X509_STORE_free(store);
    Fail(euerr::PkiFormatsFailed);
    FDetail = "no PEM certificate in the file";
    return false;
  }
  FTrust = store;
  FLastError = euerr::None;
  return true;
}

bool TEUSignerOpenSSL::IsPrivateKeyLoaded() { return FInitialized && FKey != nullptr; }

// Before Init this does nothing, since freeing would need libcrypto.
void TEUSignerOpenSSL::UnLoadPrivateKey() {
  if (!FInitialized) return;
  const TCrypto& c = Crypto();
  if (FKey) c.EVP_PKEY_free(static_cast<EVP_PKEY*>(FKey));
  if (FCert) c.X509_free(static_cast<X509*>(FCert));
  FKey = FCert = nullptr;
}

bool TEUSignerOpenSSL::LoadPrivateKey(const std::string& AFileName, const std::string& APassword) {
  if (!FInitialized) return Fail(euerr::NotInitialized);
  // The old key is dropped first, so any failure below leaves no key loaded.
  UnLoadPrivateKey();
  const TCrypto& c = Crypto();
  c.ERR_clear_error();
  std::string file;
  if (!platform::ReadWholeFile(AFileName, file, CMaxContainer + 1) || file.size() > CMaxContainer)
    return Fail(euerr::KeyMediasReadFailed);
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  // d2i_PKCS12 advances p; the local copy keeps file.data() untouched.
  PKCS12* p12 = c.d2i_PKCS12(nullptr, &p, static_cast<long>(file.size()));
  if (!p12) return Fail(euerr::PkiFormatsFailed);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = c.PKCS12_parse(p12, APassword.c_str(), &key, &cert, &ca);
  c.PKCS12_free(p12);
  // The chain certificates of the container are not kept; each is freed through X509_free, cast to
  // the generic element freer.
  if (ca) c.OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(ca), reinterpret_cast<void (*)(void*)>(c.X509_free));
  // A wrong password or a container without a key and certificate gives code 24, after freeing
  // whichever half was returned.
  if (!ok || !key || !cert) {
    if (key) c.EVP_PKEY_free(key);
    if (cert) c.X509_free(cert);
    return Fail(euerr::BadPrivateKey);
  }
  FKey = key;
  FCert = cert;
  FLastError = euerr::None;
  return true;
}

bool TEUSignerOpenSSL::Sign(const TBytes& AData, TBytes& ASignData) {
  if (!FInitialized) return Fail(euerr::NotInitialized);
  if (!FKey) return Fail(euerr::BadPrivateKey);
  const TCrypto& c = Crypto();
  c.ERR_clear_error();
  // The cap keeps the int cast below exact.
  if (AData.size() > CMaxContainer) return Fail(euerr::BadParameter);
  TBio in{c, c.BIO_new_mem_buf(AData.data(), static_cast<int>(AData.size()))};
  if (!in.P) return Fail(euerr::MemoryAllocation);
  // The data inside, the signer's certificate inside (CMS_sign keeps both
  // unless told otherwise); bytes as they are.
  TCms cms{c, c.CMS_sign(static_cast<X509*>(FCert), static_cast<EVP_PKEY*>(FKey), nullptr, in.P, CMS_BINARY)};
  if (!cms.P) return Fail(euerr::CspFailed);
  TBio out{c, c.BIO_new(c.BIO_s_mem())};
  if (!out.P || c.i2d_CMS_bio(out.P, cms.P) != 1) return Fail(euerr::CspFailed);
  const TBytes der = out.Bytes();
  // The DER container is appended; ASignData is not cleared first.
  ASignData.insert(ASignData.end(), der.begin(), der.end());
  FLastError = euerr::None;
  return true;
}

bool TEUSignerOpenSSL::ReadDataFromSignedData(const TBytes& ASignData, TBytes& AData, bool AVerify) {
  if (!FInitialized) return Fail(euerr::NotInitialized);
  const TCrypto& c = Crypto();
  c.ERR_clear_error();
  // An empty input or one above the cap is treated as a format error, code 33.
  if (ASignData.empty() || ASignData.size() > CMaxContainer) return Fail(euerr::PkiFormatsFailed);
  TBio in{c, c.BIO_new_mem_buf(ASignData.data(), static_cast<int>(ASignData.size()))};
  if (!in.P) return Fail(euerr::MemoryAllocation);
  TCms cms{c, c.d2i_CMS_bio(in.P, nullptr)};
  // Only SignedData is accepted; other CMS types give code 33.
  if (!cms.P || c.OBJ_obj2nid(c.CMS_get0_type(cms.P)) != NID_pkcs7_signed) return Fail(euerr::PkiFormatsFailed);
  if (AVerify) {
    // The signature, and the signer's certificate chained to the trust
    // anchor: a container is easily signed by anyone's throwaway key, so
    // without an anchor nothing verifies.
    if (!FTrust) {
      Fail(euerr::BadSignature);
      FDetail = "no trusted certificate to verify against";
      return false;
    }
    TBio out{c, c.BIO_new(c.BIO_s_mem())};
    if (!out.P) return Fail(euerr::MemoryAllocation);
    // No extra certificates are passed, so the signer's certificate comes from the container
    // itself and must chain to FTrust. The content goes to out only when verification passes.
    if (c.CMS_verify(cms.P, nullptr, static_cast<X509_STORE*>(FTrust), nullptr, out.P, CMS_BINARY) != 1)
      return Fail(euerr::BadSignature);
    const TBytes data = out.Bytes();
    AData.insert(AData.end(), data.begin(), data.end());
  } else {
    // This path checks nothing. A container without embedded content (a null pointer) gives code
    // 33.
    ASN1_OCTET_STRING** content = c.CMS_get0_content(cms.P);
    if (!content || !*content) return Fail(euerr::PkiFormatsFailed);
    const unsigned char* d = c.ASN1_STRING_get0_data(*content);
    AData.insert(AData.end(), d, d + c.ASN1_STRING_length(*content));
  }
  FLastError = euerr::None;
  return true;
}

// ---------------------------------------------------------------- TEUSignerLib

// The library's entry points the hub calls, bound by their export names.
struct TEUSignLibTable {
  TEUInitialize Initialize;
  TEUSetUIMode SetUIMode;
  TEUFinalize Finalize;
  TEUReadPrivateKeyFile ReadPrivateKeyFile;
  TEUIsPrivateKeyReaded IsPrivateKeyReaded;
  TEUFreeCertOwnerInfo FreeCertOwnerInfo;
  TEUResetOperation ResetOperation;
  TEUResetPrivateKey ResetPrivateKey;
  TEUSignDataInternal SignDataInternal;
  TEUVerifyDataInternal VerifyDataInternal;
  TEUGetDataFromSignedData GetDataFromSignedData;
  TEUFreeSignInfo FreeSignInfo;
  TEUFreeMemory FreeMemory;
  TEUGetErrorLangDesc GetErrorLangDesc;
};

namespace {

// One module and table per library file for the life of the process; a
// file that failed to load is tried again at the next Init.
struct TLoadedLib {
  std::unique_ptr<platform::TSharedLib> Lib;
  TEUSignLibTable Table{};
};

// A mutex guards a static map keyed by file name. A cached entry is returned at once. std::map
// keeps element addresses across insertions, so the returned table pointer stays valid.
const TEUSignLibTable* LoadSignLib(const std::string& AFileName, std::string& ADetail) {
  static std::mutex guard;
  static std::map<std::string, TLoadedLib> loaded;
  const std::lock_guard<std::mutex> lock(guard);
  const auto it = loaded.find(AFileName);
  if (it != loaded.end()) return &it->second.Table;
  try {
    TLoadedLib l;
    l.Lib = std::make_unique<platform::TSharedLib>(AFileName, "the signing library");
    TEUSignLibTable& t = l.Table;
// Each entry point is exported under "EU" plus the field name, for example EUInitialize.
#define TAVRIX_BIND(name) t.name = l.Lib->Get<decltype(t.name)>("EU" #name)
    TAVRIX_BIND(Initialize);
    TAVRIX_BIND(SetUIMode);
    TAVRIX_BIND(Finalize);
    TAVRIX_BIND(ReadPrivateKeyFile);
    TAVRIX_BIND(IsPrivateKeyReaded);
    TAVRIX_BIND(FreeCertOwnerInfo);
    TAVRIX_BIND(ResetOperation);
    TAVRIX_BIND(ResetPrivateKey);
    TAVRIX_BIND(SignDataInternal);
    TAVRIX_BIND(VerifyDataInternal);
    TAVRIX_BIND(GetDataFromSignedData);
    TAVRIX_BIND(FreeSignInfo);
    TAVRIX_BIND(FreeMemory);
    TAVRIX_BIND(GetErrorLangDesc);
#undef TAVRIX_BIND
    return &loaded.emplace(AFileName, std::move(l)).first->second.Table;
  } catch (const std::exception& e) {
    ADetail = e.what();
    return nullptr;
  }
}

}  // namespace

TEUSignerLib::TEUSignerLib(std::string AFileName) : FFileName(std::move(AFileName)) {}

TEUSignerLib::~TEUSignerLib() {
  DeInit();
}

bool TEUSignerLib::Init() {
  if (FInitialized) return true;
  FLastError = euerr::None;
  FDetail.clear();
  FTable = LoadSignLib(FFileName, FDetail);
  if (!FTable) {
    FLastError = euerr::LibraryLoad;
    return false;
  }
  // A nonzero code from the library's Initialize is kept as the last error, and FTable is cleared
  // again.
  FLastError = FTable->Initialize();
  if (FLastError != euerr::None) {
    FTable = nullptr;
    return false;
  }
  // UI mode is switched off (bUIMode 0).
  FTable->SetUIMode(0);
  FInitialized = true;
  return true;
}

void TEUSignerLib::DeInit() {
  if (!FInitialized) return;
  UnLoadPrivateKey();
  // The module and its table stay cached; a later Init calls Initialize again.
  FTable->Finalize();
  FInitialized = false;
}

bool TEUSignerLib::IsPrivateKeyLoaded() {
  // The library is asked whether a key is loaded; no flag is kept here.
  return FInitialized && FTable->IsPrivateKeyReaded() != 0;
}

void TEUSignerLib::UnLoadPrivateKey() {
  if (!IsPrivateKeyLoaded()) return;
  // The owner information the library filled at LoadPrivateKey is released before the key is
  // reset.
  FTable->FreeCertOwnerInfo(&FCertOwnerInfo);
  FTable->ResetOperation();
  FTable->ResetPrivateKey();
}

bool TEUSignerLib::LoadPrivateKey(const std::string& AFileName, const std::string& APassword) {
  if (!FInitialized) {
    FLastError = euerr::NotInitialized;
    return false;
  }
  UnLoadPrivateKey();
  // The names and the password go as they are: this system's narrow texts
  // are UTF-8 already.
  FLastError = FTable->ReadPrivateKeyFile(AFileName.c_str(), APassword.c_str(), &FCertOwnerInfo);
  return FLastError == euerr::None;
}

bool TEUSignerLib::Sign(const TBytes& AData, TBytes& ASignData) {
  if (!FInitialized) {
    FLastError = euerr::NotInitialized;
    return false;
  }
  // The cap also keeps the uint32 cast exact.
  if (AData.size() > CMaxContainer) {
    FLastError = euerr::BadParameter;
    return false;
  }
  unsigned char* signedData = nullptr;
  std::uint32_t signedLen = 0;
  // bAppendCert 1 puts the certificate in the container; a null text pointer asks for the binary
  // form only.
  FLastError = FTable->SignDataInternal(1, AData.data(), static_cast<std::uint32_t>(AData.size()), nullptr, &signedData,
                                        &signedLen);
  if (FLastError == euerr::None && signedData) ASignData.insert(ASignData.end(), signedData, signedData + signedLen);
  // A returned buffer goes back to the library even when signing failed.
  if (signedData) FTable->FreeMemory(signedData);
  return FLastError == euerr::None;
}

bool TEUSignerLib::ReadDataFromSignedData(const TBytes& ASignData, TBytes& AData, bool AVerify) {
  if (!FInitialized) {
    FLastError = euerr::NotInitialized;
    return false;
  }
  if (ASignData.size() > CMaxContainer) {
    FLastError = euerr::BadParameter;
    return false;
  }
  unsigned char* data = nullptr;
  std::uint32_t len = 0;
  const auto n = static_cast<std::uint32_t>(ASignData.size());
  if (AVerify) {
    TEUSignInfo info{};
    FLastError = FTable->VerifyDataInternal(nullptr, ASignData.data(), n, &data, &len, &info);
    // Sign information is released only after a successful verification.
    if (FLastError == euerr::None) FTable->FreeSignInfo(&info);
  } else {
    FLastError = FTable->GetDataFromSignedData(nullptr, ASignData.data(), n, &data, &len);
  }
  if (FLastError == euerr::None && data) AData.insert(AData.end(), data, data + len);
  // As in Sign, the buffer is freed whatever the code.
  if (data) FTable->FreeMemory(data);
  return FLastError == euerr::None;
}

std::string TEUSignerLib::LastErrorDescr() {
  if (FInitialized && FLastError != euerr::None) {
    // The description is asked for in language 0; a null text becomes empty before the code is
    // appended.
    const char* text = FTable->GetErrorLangDesc(FLastError, 0);
    return std::string(text ? text : "") + " (Code: " + std::to_string(FLastError) + ")";
  }
  return TableDescr(FLastError);
}

std::vector<std::string> TEUSignerLib::Folders() {
  return {(std::filesystem::path(platform::ExeDir()) / CSubFolder).string(), platform::DataDir(false)};
}

std::string TEUSignerLib::Find(const std::string& ALibName, const std::vector<std::string>& AFolders) {
  // Empty names, names containing '/', "." and ".." are rejected before any folder is tried.
  if (ALibName.empty() || ALibName.find('/') != std::string::npos || ALibName == "." || ALibName == "..") return {};
  for (const auto& folder : AFolders) {
    if (folder.empty()) continue;
    const std::filesystem::path p = std::filesystem::path(folder) / ALibName;
    // The error_code overload makes an unreadable folder count as a miss instead of throwing; the
    // first folder holding a regular file wins.
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

std::unique_ptr<TEUSigner> CreateEUSigner(const std::string& ALibName, const std::vector<std::string>& AFolders) {
  const std::string file = TEUSignerLib::Find(ALibName, AFolders);
  // When no folder holds the library, the built-in signer is returned.
  if (file.empty()) return std::make_unique<TEUSignerOpenSSL>();
  return std::make_unique<TEUSignerLib>(file);
}

}  // namespace tavrix
