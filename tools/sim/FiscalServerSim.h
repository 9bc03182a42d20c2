// The tax service's fiscal server for e-receipts, on loopback HTTP: it
// checks each request's signature against the client's certificate, reads
// the commands and documents, keeps the register's local numbering and
// answers documents with a receipt signed by its own throwaway key.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

// A key and self-signed certificate made at run time for tests and the
// simulator (never a real user's key): written as a PKCS#12 key file, and
// signing into CMS SignedData with the data and certificate inside.
class TTestIdentity {
 public:
  explicit TTestIdentity(const std::string& ACommonName);
  ~TTestIdentity();
  TTestIdentity(const TTestIdentity&) = delete;
  TTestIdentity& operator=(const TTestIdentity&) = delete;
  bool WritePkcs12(const std::string& APath, const std::string& APassword) const;
  // The certificate alone, PEM (what a client trusts this identity by).
  bool WriteCertPem(const std::string& APath) const;
  std::string SignCms(const std::string& AData) const;
  // The content of a container signed with this identity's key; nothing
  // (AError says why) when it is not such a container or does not verify.
  std::optional<std::string> Verify(const std::string& ADer, std::string& AError) const;

 private:
  void* FKey = nullptr;
  void* FCert = nullptr;
};

class TFiscalServerSim {
 public:
  struct TScript {
    int ErrorCode = 0;          // documents answered with this ERRORCODE
    std::string ErrorText;      // and ERRORTEXT
    bool Http500 = false;       // every request answered 500
    // a document is taken, then its answer is lost this way (Drop, Silence)
    THttpResponse::TFault AfterTaken = THttpResponse::TFault::None;
    bool WrongLocalNum = false; // the state names a number the server refuses
    // a taken document is answered with this ORDERTAXNUM text instead of its number
    std::optional<std::string> TaxNumText;
    // a document is answered as if it were another one (another UID and ORDERNUM)
    bool ForeignAnswer = false;
    // answers are signed by this identity instead of the server's (a forger)
    const TTestIdentity* SignAs = nullptr;
  };

  TFiscalServerSim(const TTestIdentity& AClient, std::string AObjectGuid, std::int64_t ANumFiscal,
                   std::int32_t ANumLocal);
  THttpResponse Handle(const THttpRequest& ARequest);
  THttpServer::THandler Handler() {
    return [this](const THttpRequest& r) { return Handle(r); };
  }

  void SetScript(const TScript& AScript);
  // Documents taken (UTF-8 XML), and every command and document seen.
  std::vector<std::string> Documents() const;
  std::vector<std::string> Seen() const;
  // What a receipt document says: each row's COST, the TOTALSUM, the pays'
  // SUMs (the document carries no change).
  static TPrintedReceipt Printed(const std::string& AXml);
  std::int64_t NextLocalNum() const;
  const TTestIdentity& ServerIdentity() const { return FServer; }
  std::int64_t LastTaxNum() const;

 private:
  THttpResponse Document(const std::string& AXml);
  THttpResponse Signed(const std::string& AXml) const;
  const TTestIdentity& FClient;
  TTestIdentity FServer{"Fiscal server (simulated)"};
  std::string FGuid;
  std::int64_t FNumFiscal;
  std::int32_t FNumLocal;
  mutable std::mutex FLock;
  TScript FScript;
  std::int64_t FNextLocal = 1;
  std::int64_t FTaxNum = 1000000000;
  std::vector<std::string> FDocuments, FSeen;
};

}  // namespace tavrix::sim
