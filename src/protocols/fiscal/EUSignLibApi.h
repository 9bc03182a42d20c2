// The C interface of the tax service's signing library (libEUSignCP): the
// records it fills and the entry points the hub calls, by their export
// names. Every function that returns a code returns 0 for success.
#pragma once

#include <cstdint>

extern "C" {

// The key owner's certificate information; filled by the library when it
// reads a key and released by it. The hub reads none of the fields.
struct TEUCertOwnerInfo {
  int bFilled;
  char* pszIssuer;
  char* pszIssuerCN;
  char* pszSerial;
  char* pszSubject;
  char* pszSubjCN;
  char* pszSubjOrg;
  char* pszSubjOrgUnit;
  char* pszSubjTitle;
  char* pszSubjState;
  char* pszSubjLocality;
  char* pszSubjFullName;
  char* pszSubjAddress;
  char* pszSubjPhone;
  char* pszSubjEMail;
  char* pszSubjDNS;
  char* pszSubjEDRPOUCode;
  char* pszSubjDRFOCode;
};

// A verified signature's information: the owner's fields, then the signing
// time (year, month, day of week, day, hour, minute, second, millisecond).
struct TEUSignInfo {
  TEUCertOwnerInfo Owner;
  int bTime;
  int bTimeStamp;
  std::uint16_t Time[8];
};

using TEUInitialize = std::uint32_t (*)();
using TEUSetUIMode = void (*)(int bUIMode);
using TEUFinalize = void (*)();
using TEUReadPrivateKeyFile = std::uint32_t (*)(const char* pszFileName, const char* pszPassword,
                                                TEUCertOwnerInfo* pInfo);
using TEUIsPrivateKeyReaded = int (*)();
using TEUFreeCertOwnerInfo = void (*)(TEUCertOwnerInfo* pInfo);
using TEUResetOperation = void (*)();
using TEUResetPrivateKey = void (*)();
using TEUSignDataInternal = std::uint32_t (*)(int bAppendCert, const unsigned char* pbData, std::uint32_t dwDataLength,
                                              char** ppszSignedData, unsigned char** ppbSignedData,
                                              std::uint32_t* pdwSignedDataLength);
using TEUVerifyDataInternal = std::uint32_t (*)(const char* pszSignedData, const unsigned char* pbSignedData,
                                                std::uint32_t dwSignedDataLength, unsigned char** ppbData,
                                                std::uint32_t* pdwDataLength, TEUSignInfo* pSignInfo);
using TEUGetDataFromSignedData = std::uint32_t (*)(const char* pszSignedData, const unsigned char* pbSignedData,
                                                   std::uint32_t dwSignedDataLength, unsigned char** ppbData,
                                                   std::uint32_t* pdwDataLength);
using TEUFreeSignInfo = void (*)(TEUSignInfo* pSignInfo);
using TEUFreeMemory = void (*)(unsigned char* pbMemory);
using TEUGetErrorLangDesc = const char* (*)(std::uint32_t dwError, std::uint32_t dwLang);

}  // extern "C"
