/*
 * Simulates the tax service's fiscal server on loopback HTTP and provides the throwaway OpenSSL
 * identities both sides sign with. Handle checks the CMS signature against the client identity,
 * then, holding the lock, applies the script's faults and request checks. It decodes the
 * windows-1251 content, records it in FSeen, and routes it either to the JSON commands under
 * /er/cmd or to Document under /er/doc. Document validates a receipt or Z-report, takes it by
 * advancing the local and tax numbers, and answers with a TICKET signed by the server identity (or
 * by SignAs). RunFiscalServer writes the key and certificate files for the hub, then serves this
 * handler.
 */
#include "tools/sim/FiscalServerSim.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "protocols/transport/CodePages.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

// Copies the whole contents of a memory BIO; an empty BIO gives an empty string.
std::string BioText(BIO* b) {
  char* d = nullptr;
  const long n = BIO_get_mem_data(b, &d);
  return n > 0 ? std::string(d, static_cast<size_t>(n)) : std::string();
}

// Returns the text of the first <AName>…</AName> whose content holds no '<'. An absent tag and an
// empty one both give "", so callers comparing against numbers treat both as a mismatch.
std::string Tag(const std::string& AXml, const std::string& AName) {
  std::smatch m;
  return std::regex_search(AXml, m, std::regex("<" + AName + ">([^<]*)</" + AName + ">")) ? m[1].str() : "";
}

// Sums in hundredths ("12.30" -> 1230); -1 for a text that is not one.
long long Penny(const std::string& s) {
  std::smatch m;
  // Exactly two decimals are required: "12.3" and "12" both give -1, while "0.05" gives 5.
  if (!std::regex_match(s, m, std::regex(R"((\d+)\.(\d\d))"))) return -1;
  return std::stoll(m[1]) * 100 + std::stoll(m[2]);
}

}  // namespace

// A malformed COST becomes a -1 row and a malformed SUM subtracts 1 from Paid. Example: pays of
// 50.00 and 50.00 against TOTALSUM 87.50 give Paid 10000, Total 8750 and Change 1250.
TPrintedReceipt TFiscalServerSim::Printed(const std::string& AXml) {
  TPrintedReceipt p;
  const auto section = [&](const std::string& AName) {
    // Each section runs from its opening tag up to the first closing tag, so the text includes the
    // opening tag. A missing section yields "" and so contributes no rows or pays.
    const size_t from = AXml.find("<" + AName), to = AXml.find("</" + AName + ">");
    return from == std::string::npos || to == std::string::npos ? std::string() : AXml.substr(from, to - from);
  };
  const std::string body = section("CHECKBODY"), pay = section("CHECKPAY");
  const std::regex cost("<COST>([^<]*)</COST>"), sum("<SUM>([^<]*)</SUM>");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), cost); it != std::sregex_iterator(); ++it)
    p.Rows.push_back(Penny((*it)[1].str()));
  for (auto it = std::sregex_iterator(pay.begin(), pay.end(), sum); it != std::sregex_iterator(); ++it)
    p.Paid += Penny((*it)[1].str());
  p.Total = Penny(Tag(AXml, "TOTALSUM"));
  p.Change = p.Paid - p.Total;
  return p;
}

TTestIdentity::TTestIdentity(const std::string& ACommonName) {
  // Builds a self-signed P-256 certificate, with issuer set to subject. Version value 2 means
  // X.509 v3, and the serial number is 1.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity starts an hour in the past, so a verifier whose clock is slightly behind still
  // accepts it, and lasts 365 days.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ACommonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  // The identity owns both objects and frees them in the destructor; copying is deleted, so
  // nothing else frees them.
  FKey = key;
  FCert = cert;
}

TTestIdentity::~TTestIdentity() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(FKey));
  X509_free(static_cast<X509*>(FCert));
}

bool TTestIdentity::WritePkcs12(const std::string& APath, const std::string& APassword) const {
  // Friendly name "key" and no CA chain. The zero arguments leave the encryption algorithms and
  // iteration counts to OpenSSL's defaults.
  PKCS12* p12 = PKCS12_create(APassword.c_str(), "key", static_cast<EVP_PKEY*>(FKey), static_cast<X509*>(FCert),
                              nullptr, 0, 0, 0, 0, 0);
  if (!p12) return false;
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  if (n <= 0) return false;
  // The file is opened only after DER encoding has succeeded. The result reflects the stream state
  // after writing.
  std::ofstream f(APath, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(der), n);
  OPENSSL_free(der);
  return static_cast<bool>(f);
}

bool TTestIdentity::WriteCertPem(const std::string& APath) const {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, static_cast<X509*>(FCert));
  const std::string pem = BioText(out);
  BIO_free(out);
  std::ofstream f(APath, std::ios::binary | std::ios::trunc);
  f << pem;
  // An empty PEM still creates an empty file but returns false.
  return !pem.empty() && static_cast<bool>(f);
}

std::string TTestIdentity::SignCms(const std::string& AData) const {
  BIO* in = BIO_new_mem_buf(AData.data(), static_cast<int>(AData.size()));
  // Without CMS_DETACHED the data and the signer certificate go inside the container. CMS_BINARY
  // keeps the bytes unchanged, with no MIME newline translation.
  CMS_ContentInfo* cms =
      CMS_sign(static_cast<X509*>(FCert), static_cast<EVP_PKEY*>(FKey), nullptr, in, CMS_BINARY);
  BIO* out = BIO_new(BIO_s_mem());
  i2d_CMS_bio(out, cms);
  std::string der = BioText(out);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return der;
}

std::optional<std::string> TTestIdentity::Verify(const std::string& ADer, std::string& AError) const {
  BIO* in = BIO_new_mem_buf(ADer.data(), static_cast<int>(ADer.size()));
  CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
  BIO_free(in);
  if (!cms) {
    AError = "not a CMS container";
    return std::nullopt;
  }
  // Only this identity's certificate may have signed it.
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, static_cast<X509*>(FCert));
  BIO* out = BIO_new(BIO_s_mem());
  // CMS_NOINTERN makes the signer certificate come only from certs. CMS_NO_SIGNER_CERT_VERIFY
  // skips the chain check, which a self-signed certificate could not pass. On success the signed
  // content goes to out.
  const int ok = CMS_verify(cms, certs, nullptr, nullptr, out, CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
  std::optional<std::string> result;
  if (ok == 1) result = BioText(out);
  else AError = "signature does not verify";
  BIO_free(out);
  // Frees the stack only; FCert still belongs to this identity.
  sk_X509_free(certs);
  CMS_ContentInfo_free(cms);
  return result;
}

// FClient is held by reference, so the client identity must outlive the server.
TFiscalServerSim::TFiscalServerSim(const TTestIdentity& AClient, std::string AObjectGuid, std::int64_t ANumFiscal,
                                   std::int32_t ANumLocal)
    : FClient(AClient), FGuid(std::move(AObjectGuid)), FNumFiscal(ANumFiscal), FNumLocal(ANumLocal) {}

void TFiscalServerSim::SetScript(const TScript& AScript) {
  std::lock_guard<std::mutex> l(FLock);
  FScript = AScript;
}
std::vector<std::string> TFiscalServerSim::Documents() const {
  std::lock_guard<std::mutex> l(FLock);
  return FDocuments;
}
std::vector<std::string> TFiscalServerSim::Seen() const {
  std::lock_guard<std::mutex> l(FLock);
  return FSeen;
}
std::int64_t TFiscalServerSim::NextLocalNum() const {
  std::lock_guard<std::mutex> l(FLock);
  return FNextLocal;
}
std::int64_t TFiscalServerSim::LastTaxNum() const {
  std::lock_guard<std::mutex> l(FLock);
  return FTaxNum;
}

// Encodes the XML to code page 1251 before signing, the mirror of Handle's decoding. It takes no
// lock itself; Document calls it with FLock already held.
THttpResponse TFiscalServerSim::Signed(const std::string& AXml) const {
  const TBytes b = TCodePages::Encode(AXml, 1251);
  THttpResponse r;
  r.Body = (FScript.SignAs ? *FScript.SignAs : FServer).SignCms(std::string(b.begin(), b.end()));
  r.ContentType = "application/octet-stream";
  return r;
}

// Verification runs before the lock is taken, so the order of answers is: 500 from the script, 400
// for a wrong method or content type, 403 for a bad signature. Only verified requests reach FSeen.
THttpResponse TFiscalServerSim::Handle(const THttpRequest& ARequest) {
  std::string err;
  const auto content = FClient.Verify(ARequest.Body, err);
  std::lock_guard<std::mutex> l(FLock);
  if (FScript.Http500) return THttpResponse{500, "failure", "text/plain"};
  if (ARequest.Method != "POST" || ARequest.Header("Content-Type") != "application/octet-stream")
    return THttpResponse{400, "bad request", "text/plain"};
  if (!content) return THttpResponse{403, err, "text/plain"};
  const std::string text = TCodePages::Decode(TBytes(content->begin(), content->end()), 1251);
  FSeen.push_back(text);
  if (ARequest.Target == "/er/cmd") {
    // Rewrites a body starting {"Command":"Objects",…} into <C>Objects</C> so Tag can read the
    // name. A body of any other shape yields "" and ends at "unknown command".
    const std::string command = Tag(std::regex_replace(text, std::regex(R"re(\{"Command":"(\w+)".*)re"), "<C>$1</C>"), "C");
    // Lists the configured object (FGuid) with the simulated register among decoy objects and
    // registers that have other numbers.
    if (command == "Objects")
      return THttpResponse{200,
                           R"({"TaxObjects":[{"Guid":"00000000000000000000000000000001","Address":"вул. Інша, 2",)"
                           R"("Name":"Склад","Tin":1111111111,"CashRegisters":[{"NumFiscal":4000000001,"NumLocal":9}]},)"
                           R"({"Guid":")" + FGuid + R"(","Address":"м. Київ, вул. Хрещатик, 1","Name":"Кав'ярня",)"
                           R"("Tin":3012345678,"CashRegisters":[{"NumFiscal":4000000002,"NumLocal":2},)"
                           R"({"NumFiscal":)" + std::to_string(FNumFiscal) + R"(,"NumLocal":)" + std::to_string(FNumLocal) +
                           "}]}]}",
                           "application/json; charset=utf-8"};
    // Matches when the fiscal number appears anywhere in the text. With WrongLocalNum it reports
    // FNextLocal + 5, which Document's ORDERNUM check then refuses with code 9.
    if (command == "CashRegisterState" && text.find(std::to_string(FNumFiscal)) != std::string::npos)
      return THttpResponse{200,
                           R"({"State":1,"ShiftId":77,"Name":"ПРРО","IssuerId":"x","Serial":"S1","NextLocalNum":)" +
                               std::to_string(FScript.WrongLocalNum ? FNextLocal + 5 : FNextLocal) +
                               R"(,"LastFiscalNum":")" + std::to_string(FTaxNum) + "\"}",
                           "application/json; charset=utf-8"};
    return THttpResponse{400, "unknown command", "text/plain"};
  }
  // Any target other than the two known ones gets 404.
  if (ARequest.Target != "/er/doc") return THttpResponse{404, "not found", "text/plain"};
  return Document(text);
}

THttpResponse TFiscalServerSim::Document(const std::string& AXml) {
  // Date and time are local, as ddmmyyyy and hhmmss. ORDERTAXNUM appears only for a taken
  // document, after FTaxNum was incremented, so the first one gets 1000000001.
  const auto answer = [&](int ACode, const std::string& AText, bool ATaken) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char d[16], h[16];
    std::strftime(d, sizeof d, "%d%m%Y", &tm);
    std::strftime(h, sizeof h, "%H%M%S", &tm);
    const std::string uid = FScript.ForeignAnswer ? "0F0F0F0F-0000-4000-8000-000000000001" : Tag(AXml, "UID");
    const std::string num = FScript.ForeignAnswer ? "9999" : Tag(AXml, "ORDERNUM");
    std::string x = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><TICKET><UID>" + uid +
                    "</UID><ORDERDATE>" + d + "</ORDERDATE><ORDERTIME>" + h + "</ORDERTIME><ORDERNUM>" + num +
                    "</ORDERNUM>";
    if (ATaken) x += "<ORDERTAXNUM>" + FScript.TaxNumText.value_or(std::to_string(FTaxNum)) + "</ORDERTAXNUM>";
    x += "<ERRORCODE>" + std::to_string(ACode) + "</ERRORCODE>";
    if (!AText.empty()) x += "<ERRORTEXT>" + AText + "</ERRORTEXT>";
    return Signed(x + "</TICKET>");
  };
  // The document must begin with exactly this prolog; anything else is error 1.
  if (AXml.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0) != 0) return answer(1, "Bad XML", false);
  // the server's parser refuses what XML 1.0 cannot carry
  for (const char c : AXml)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return answer(1, "PCDATA invalid Char value " + std::to_string(static_cast<int>(c)), false);
  {
    std::smatch m;
    // Checks the first numeric character reference: "&#x1F;" gives 31 and is refused, while
    // "&#10;" passes.
    if (std::regex_search(AXml, m, std::regex("&#(x[0-9A-Fa-f]+|[0-9]+);"))) {
      const std::string ref = m[1].str();
      const long v = ref[0] == 'x' ? std::stol(ref.substr(1), nullptr, 16) : std::stol(ref);
      if (v < 0x20 && v != 9 && v != 10 && v != 13) return answer(1, "PCDATA invalid Char value " + std::to_string(v), false);
    }
  }
  // Both register numbers must equal the ones given to the constructor, or the answer is error 2.
  if (Tag(AXml, "CASHREGISTERNUM") != std::to_string(FNumFiscal) || Tag(AXml, "CASHDESKNUM") != std::to_string(FNumLocal))
    return answer(2, "Unknown register", false);
  // ORDERNUM must equal FNextLocal exactly: after two taken documents only "3" is accepted.
  if (Tag(AXml, "ORDERNUM") != std::to_string(FNextLocal)) return answer(9, "Невірний локальний номер", false);
  // A Z-report is recognised by <ZFORM> and skips the DOCTYPE check.
  const bool zreport = AXml.find("<ZFORM>") != std::string::npos;
  const std::string type = Tag(AXml, "DOCTYPE"), sub = Tag(AXml, "DOCSUBTYPE");
  if (!zreport && !(type == "0" || type == "1" || type == "2")) return answer(3, "Unknown document type", false);
  if (type == "0" && (sub == "0" || sub == "1")) {
    // the pay rows add up to the total
    long long sum = 0;
    const std::string pay = AXml.substr(AXml.find("<CHECKPAY"), AXml.find("</CHECKPAY>") - AXml.find("<CHECKPAY"));
    const std::regex row("<SUM>([^<]*)</SUM>");
    for (auto it = std::sregex_iterator(pay.begin(), pay.end(), row); it != std::sregex_iterator(); ++it)
      sum += Penny((*it)[1].str());
    // Example: TOTALSUM 87.50 with pays of 50.00 and 37.50 gives 8750 on both sides, so the check
    // passes.
    if (Penny(Tag(AXml, "TOTALSUM")) != sum) return answer(4, "Сума не збігається", false);
    // and so do the rows' costs
    const TPrintedReceipt p = Printed(AXml);
    long long rows = 0;
    for (const auto r : p.Rows) rows += r;
    // The rows are compared with the pay sum, which at this point already equals TOTALSUM.
    if (rows != sum) return answer(4, "Сума рядків не збігається з сумою чека", false);
  }
  // The scripted error applies only to a document that passed validation, and it is not taken.
  if (FScript.ErrorCode != 0) return answer(FScript.ErrorCode, FScript.ErrorText, false);
  // taken: the document holds its number
  FDocuments.push_back(AXml);
  ++FNextLocal;
  ++FTaxNum;
  if (FScript.AfterTaken != THttpResponse::TFault::None) {
    THttpResponse r;
    r.Fault = FScript.AfterTaken;
    return r;
  }
  // Success is code 0, though a scripted ErrorText still appears as ERRORTEXT.
  return answer(0, FScript.ErrorText, true);
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// The tax service's fiscal server. It makes a throwaway key file for the hub
// (--key FILE, password --password) and takes documents signed with it.
int RunFiscalServer(const TSimArgs& A) {
  const std::string keyFile = A.Get("--key", "Key-6.dat"), password = A.Get("--password", "mivar");
  TTestIdentity client("Cash register (simulated)");
  // The key file exists before the server starts, since the hub signs with it.
  if (!client.WritePkcs12(keyFile, password)) throw std::runtime_error("cannot write the key file " + keyFile);
  TFiscalServerSim server(client, A.Get("--object", "0123456789ABCDEF0123456789ABCDEF"),
                          std::stoll(A.Get("--fiscal", "4000123456")), std::stoi(A.Get("--local", "1")));
  TFiscalServerSim::TScript script;
  script.ErrorCode = std::stoi(A.Get("--error", "0"));
  script.ErrorText = A.Get("--errortext", "");
  script.Http500 = A.Has("--http500");
  script.WrongLocalNum = A.Has("--wronglocal");
  if (A.Has("--drop")) script.AfterTaken = THttpResponse::TFault::Drop;
  // When both flags are given, --silent wins because it is applied last.
  if (A.Has("--silent")) script.AfterTaken = THttpResponse::TFault::Silence;
  server.SetScript(script);
  // the hub trusts the answers' signer by this file (its "ereceiptcert" setting)
  const std::string certFile = A.Get("--cert", "fiscal-server.pem");
  // The hub checks answers against this certificate, which belongs to the server's own identity.
  if (!server.ServerIdentity().WriteCertPem(certFile))
    throw std::runtime_error("cannot write the certificate file " + certFile);
  THttpServer srv(Printing(server.Handler()), A.Port());
  Serve("http://127.0.0.1:" + std::to_string(srv.Port()) + " key " + keyFile + " cert " + certFile);
  return 0;
}

}  // namespace

// Registers the mode under its name, with the usage text and the function that runs it.
const TSimMode CFiscalServerMode{"fiscalserver",
    "[--port N] [--key FILE] [--password P] [--cert FILE] [--object GUID] [--fiscal N] [--local N] [--error CODE --errortext T]\n"
     "       [--http500] [--wronglocal] [--drop|--silent]  the tax service's fiscal server for e-receipts",
    RunFiscalServer};

}  // namespace tavrix::sim
