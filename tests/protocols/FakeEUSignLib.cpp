// TEST DOUBLE: a stand-in for the tax service's signing library
// (libEUSignCP), built only for the tests of TEUSignerLib. It exports the
// entry points the hub binds, with the library's C signatures, and does no
// cryptography at all:
//   - every call is recorded, one line per call with its arguments, and read
//     back with FakeEU_Calls();
//   - results are canned: 0 unless FakeEU_SetResult(name, code) set a code
//     for that entry point (FakeEU_Reset forgets the calls and the codes);
//     "signing" wraps the data as "SIGNED[<data>]", opening a container
//     returns what is inside the brackets;
//   - buffers it hands out are counted, so a test sees one never released
//     (FakeEU_Outstanding()).
// Built with FAKE_EU_WITHOUT_FREE_MEMORY it lacks "EUFreeMemory", standing
// in for a library that misses an entry point.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "protocols/fiscal/EUSignLibApi.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_guard;
std::string g_calls;
std::map<std::string, std::uint32_t> g_results;
std::set<unsigned char*> g_buffers;
TEUCertOwnerInfo* g_owner = nullptr;
bool g_keyHeld = false;
std::string g_errorText;

void Record(const std::string& ALine) {
  const std::lock_guard<std::mutex> lock(g_guard);
  g_calls += ALine + "\n";
}

std::uint32_t Result(const char* AName) {
  const std::lock_guard<std::mutex> lock(g_guard);
  const auto it = g_results.find(AName);
  return it == g_results.end() ? 0 : it->second;
}

std::string Hex(const unsigned char* AData, std::uint32_t ALen) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint32_t i = 0; i < ALen; ++i) {
    s += d[AData[i] >> 4];
    s += d[AData[i] & 15];
  }
  return s;
}

std::string Ptr(const void* p) {
  return p ? "ptr" : "null";
}

unsigned char* Hand(const std::string& AData, std::uint32_t* ALen) {
  auto* p = static_cast<unsigned char*>(std::malloc(AData.size() + 1));
  std::memcpy(p, AData.data(), AData.size());
  *ALen = static_cast<std::uint32_t>(AData.size());
  const std::lock_guard<std::mutex> lock(g_guard);
  g_buffers.insert(p);
  return p;
}

std::uint32_t Open(const char* AName, const char* AText, const unsigned char* ASigned, std::uint32_t ALen,
                   unsigned char** AData, std::uint32_t* ADataLen) {
  Record(std::string(AName) + " text=" + Ptr(AText) + " data=" + Hex(ASigned, ALen) + " len=" + std::to_string(ALen));
  const std::uint32_t r = Result(AName);
  if (r != 0) return r;
  const std::string s(reinterpret_cast<const char*>(ASigned), ALen);
  if (s.rfind("SIGNED[", 0) != 0 || s.back() != ']') return 33;
  *AData = Hand(s.substr(7, s.size() - 8), ADataLen);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- control

FAKE_EXPORT void FakeEU_Reset() {
  const std::lock_guard<std::mutex> lock(g_guard);
  g_calls.clear();
  g_results.clear();  // the key held stays: it is the library's state
}

FAKE_EXPORT void FakeEU_SetResult(const char* AName, std::uint32_t ACode) {
  const std::lock_guard<std::mutex> lock(g_guard);
  g_results[AName] = ACode;
}

FAKE_EXPORT const char* FakeEU_Calls() {
  return g_calls.c_str();
}

FAKE_EXPORT int FakeEU_Outstanding() {
  const std::lock_guard<std::mutex> lock(g_guard);
  return static_cast<int>(g_buffers.size());
}

// ---------------------------------------------------------------- the library's entry points

FAKE_EXPORT std::uint32_t EUInitialize() {
  Record("EUInitialize");
  return Result("EUInitialize");
}

FAKE_EXPORT void EUSetUIMode(int bUIMode) {
  Record("EUSetUIMode " + std::to_string(bUIMode));
}

FAKE_EXPORT void EUFinalize() {
  Record("EUFinalize");
}

FAKE_EXPORT std::uint32_t EUReadPrivateKeyFile(const char* pszFileName, const char* pszPassword,
                                               TEUCertOwnerInfo* pInfo) {
  Record(std::string("EUReadPrivateKeyFile file=") + pszFileName + " password=" + pszPassword + " info=" + Ptr(pInfo));
  const std::uint32_t r = Result("EUReadPrivateKeyFile");
  if (r == 0) {
    pInfo->bFilled = 1;
    g_owner = pInfo;
    g_keyHeld = true;
  }
  return r;
}

FAKE_EXPORT int EUIsPrivateKeyReaded() {
  Record(std::string("EUIsPrivateKeyReaded -> ") + (g_keyHeld ? "1" : "0"));
  return g_keyHeld ? 1 : 0;
}

FAKE_EXPORT void EUFreeCertOwnerInfo(TEUCertOwnerInfo* pInfo) {
  // "same" when it is the record the key was read into
  Record(std::string("EUFreeCertOwnerInfo info=") + (pInfo && pInfo == g_owner ? "same" : "other"));
  if (pInfo) pInfo->bFilled = 0;
}

FAKE_EXPORT void EUResetOperation() {
  Record("EUResetOperation");
}

FAKE_EXPORT void EUResetPrivateKey() {
  Record("EUResetPrivateKey");
  g_keyHeld = false;
}

FAKE_EXPORT std::uint32_t EUSignDataInternal(int bAppendCert, const unsigned char* pbData, std::uint32_t dwDataLength,
                                             char** ppszSignedData, unsigned char** ppbSignedData,
                                             std::uint32_t* pdwSignedDataLength) {
  Record("EUSignDataInternal append=" + std::to_string(bAppendCert) + " data=" + Hex(pbData, dwDataLength) +
         " len=" + std::to_string(dwDataLength) + " text=" + Ptr(ppszSignedData));
  const std::uint32_t r = Result("EUSignDataInternal");
  if (r != 0) return r;
  *ppbSignedData =
      Hand("SIGNED[" + std::string(reinterpret_cast<const char*>(pbData), dwDataLength) + "]", pdwSignedDataLength);
  return 0;
}

FAKE_EXPORT std::uint32_t EUVerifyDataInternal(const char* pszSignedData, const unsigned char* pbSignedData,
                                               std::uint32_t dwSignedDataLength, unsigned char** ppbData,
                                               std::uint32_t* pdwDataLength, TEUSignInfo* pSignInfo) {
  const std::uint32_t r =
      Open("EUVerifyDataInternal", pszSignedData, pbSignedData, dwSignedDataLength, ppbData, pdwDataLength);
  if (r == 0) pSignInfo->Owner.bFilled = 1;
  return r;
}

FAKE_EXPORT std::uint32_t EUGetDataFromSignedData(const char* pszSignedData, const unsigned char* pbSignedData,
                                                  std::uint32_t dwSignedDataLength, unsigned char** ppbData,
                                                  std::uint32_t* pdwDataLength) {
  return Open("EUGetDataFromSignedData", pszSignedData, pbSignedData, dwSignedDataLength, ppbData, pdwDataLength);
}

FAKE_EXPORT void EUFreeSignInfo(TEUSignInfo* pSignInfo) {
  Record(std::string("EUFreeSignInfo filled=") + (pSignInfo && pSignInfo->Owner.bFilled ? "1" : "0"));
}

#ifndef FAKE_EU_WITHOUT_FREE_MEMORY
FAKE_EXPORT void EUFreeMemory(unsigned char* pbMemory) {
  bool ours = false;
  {
    const std::lock_guard<std::mutex> lock(g_guard);
    ours = g_buffers.erase(pbMemory) == 1;
  }
  Record(std::string("EUFreeMemory ") + (ours ? "own" : "foreign"));
  if (ours) std::free(pbMemory);
}
#endif

FAKE_EXPORT const char* EUGetErrorLangDesc(std::uint32_t dwError, std::uint32_t dwLang) {
  Record("EUGetErrorLangDesc " + std::to_string(dwError) + " " + std::to_string(dwLang));
  g_errorText = "Помилка бібліотеки " + std::to_string(dwError);
  return g_errorText.c_str();
}
