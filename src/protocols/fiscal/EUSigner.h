// Signing of the e-receipt documents: the user's key, signed containers
// (data, signature and the signer's certificate) and their opening.
//
// TEUSigner is what the e-receipt driver calls. Two signers stand behind it:
//   - TEUSignerLib: the tax service's signing library, loaded at run time
//     when its file is found (the "eusignlib" setting names it);
//   - TEUSignerOpenSSL: built in, used when that library is absent. It reads
//     a PKCS#12 key file with its password, signs into CMS SignedData with
//     the signer's certificate and the data inside, and opens such a
//     container, verifying its signature when asked.
// Both keep the last error code of the library's own numbering (0 = none)
// and describe it the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocols/fiscal/EUSignLibApi.h"
#include "protocols/transport/COMHelpers.h"

namespace tavrix {

// Error codes of the signing library (EU_ERROR_...), the ones the hub names.
namespace euerr {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t NotInitialized = 1;
inline constexpr std::uint32_t BadParameter = 2;
inline constexpr std::uint32_t LibraryLoad = 3;
inline constexpr std::uint32_t MemoryAllocation = 6;
inline constexpr std::uint32_t KeyMediasReadFailed = 19;
inline constexpr std::uint32_t BadPrivateKey = 24;
inline constexpr std::uint32_t PkiFormatsFailed = 33;
inline constexpr std::uint32_t CspFailed = 34;
inline constexpr std::uint32_t BadSignature = 35;
}  // namespace euerr

class TEUSigner {
 public:
  virtual ~TEUSigner() = default;
  TEUSigner() = default;
  TEUSigner(const TEUSigner&) = delete;
  TEUSigner& operator=(const TEUSigner&) = delete;

  // True when ready (also when it already was). False: LastError says why.
  virtual bool Init() = 0;
  virtual void DeInit() = 0;
  bool Initialized() const { return FInitialized; }
  virtual bool IsPrivateKeyLoaded() = 0;
  // Drops a key held before, then reads the file with the password.
  virtual bool LoadPrivateKey(const std::string& AFileName, const std::string& APassword) = 0;
  virtual void UnLoadPrivateKey() = 0;
  // The text in code page 1251, signed; the container is appended to ASignData.
  bool Sign(const std::string& AText, TBytes& ASignData);
  virtual bool Sign(const TBytes& AData, TBytes& ASignData) = 0;
  // The data of a container appended to AData; with AVerify only when its
  // signature verifies and its signer is trusted.
  virtual bool ReadDataFromSignedData(const TBytes& ASignData, TBytes& AData, bool AVerify) = 0;
  // Whether the signer decides itself whom to trust (the signing library
  // checks the signer's certificate against its own certificate store).
  virtual bool OwnTrust() const { return false; }
  // The certificates (a PEM file: the server's own or its CA's) a verified
  // container's signer must chain to. Without one nothing verifies, unless
  // the signer keeps its own trust.
  virtual bool LoadTrustAnchor(const std::string& AFileName) { return OwnTrust(); }

  std::uint32_t LastError() const { return FLastError; }
  // "<text> (Code: <n>)", or "ErrorCode: <n>" for a code without a text.
  virtual std::string LastErrorDescr();
  // The fallback texts of the library's codes; empty for an unknown code.
  static const char* ErrorText(std::uint32_t ACode);
  static std::string TableDescr(std::uint32_t ACode);

 protected:
  bool FInitialized = false;
  std::uint32_t FLastError = euerr::None;
};

// The built-in signer on OpenSSL's libcrypto, which is loaded at the first
// Init (tasks of other devices never load it).
class TEUSignerOpenSSL final : public TEUSigner {
 public:
  TEUSignerOpenSSL();
  ~TEUSignerOpenSSL() override;
  using TEUSigner::Sign;
  bool Init() override;
  void DeInit() override;
  bool IsPrivateKeyLoaded() override;
  bool LoadPrivateKey(const std::string& AFileName, const std::string& APassword) override;
  void UnLoadPrivateKey() override;
  bool Sign(const TBytes& AData, TBytes& ASignData) override;
  bool ReadDataFromSignedData(const TBytes& ASignData, TBytes& AData, bool AVerify) override;
  bool LoadTrustAnchor(const std::string& AFileName) override;
  // What libcrypto said about the last failure (for the log; never a secret).
  const std::string& LastDetail() const { return FDetail; }

 private:
  bool Fail(std::uint32_t ACode);
  void* FKey = nullptr;   // EVP_PKEY
  void* FCert = nullptr;  // X509
  void* FTrust = nullptr;  // X509_STORE
  std::string FDetail;
};

struct TEUSignLibTable;

// The signing library, loaded from the file AFileName (a full path) at the
// first Init. Only the entry points the hub calls are bound; a library that
// lacks one of them counts as not loaded (code 3). The module stays loaded
// for the life of the process, shared by every signer that uses the file.
class TEUSignerLib final : public TEUSigner {
 public:
  explicit TEUSignerLib(std::string AFileName);
  ~TEUSignerLib() override;
  using TEUSigner::Sign;
  bool Init() override;
  void DeInit() override;
  bool IsPrivateKeyLoaded() override;
  bool LoadPrivateKey(const std::string& AFileName, const std::string& APassword) override;
  void UnLoadPrivateKey() override;
  bool Sign(const TBytes& AData, TBytes& ASignData) override;
  bool ReadDataFromSignedData(const TBytes& ASignData, TBytes& AData, bool AVerify) override;
  bool OwnTrust() const override { return true; }
  // The library's own text while it is initialised, else the fallback texts.
  std::string LastErrorDescr() override;
  const std::string& FileName() const { return FFileName; }
  // Why the library could not be loaded (for the log).
  const std::string& LoadDetail() const { return FDetail; }

  // The subfolder beside the program where the library is put.
  static constexpr const char* CSubFolder = "EUSign32";
  // The folders searched, in order: the program's folder + CSubFolder, then
  // the hub's data folder.
  static std::vector<std::string> Folders();
  // The first AFolders entry holding the file ALibName; empty when none. Only
  // a bare file name is looked up: a name with a folder in it finds nothing
  // (the library is never taken from the system's search path or a folder
  // a setting points to).
  static std::string Find(const std::string& ALibName, const std::vector<std::string>& AFolders);

 private:
  std::string FFileName;
  const TEUSignLibTable* FTable = nullptr;
  TEUCertOwnerInfo FCertOwnerInfo{};  // filled and released by the library
  std::string FDetail;
};

// The signer the e-receipt driver uses: the library ALibName when Find
// locates it in AFolders, else the built-in OpenSSL signer.
std::unique_ptr<TEUSigner> CreateEUSigner(const std::string& ALibName, const std::vector<std::string>& AFolders);

}  // namespace tavrix
