// A Gera MG-N707TS register's HTTP interface as the hub meets it: HTTP
// Digest authentication of the cashier, receipts, returns, cash operations
// and the zero receipt POSTed as JSON to /cgi/chk, the X and Z reports by
// GET /cgi/proc/printreport?10 and ?0; {"L":[]} POSTed to /cgi/chk is
// answered {"no":N}, the number of the last document (documents are
// numbered from 1 in the order made, 0: none yet). Device errors come back as
// {"err":{"e":"xF9"}}. Scriptable: a device error (either form), an HTTP
// error page, an answer that is no JSON, silence, a dropped connection.
// It keeps every document it made.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TGeraHttpSim {
 public:
  static constexpr const char* CRealm = "Gera MG-N707TS";

  enum class TFailKind {
    DeviceError,      // {"err":{"e":CODE}}
    DeviceErrorText,  // {"err":"CODE"}
    HttpError,        // the status with an HTML page
    NotJson,          // "OK" as plain text
    Silence,          // never answers
    Drop,             // closes the connection unanswered
  };
  struct TFailure {
    TFailKind Kind = TFailKind::DeviceError;
    std::string Code = {};
    int Status = 500;
  };
  struct TDocument {
    std::string Kind;  // "F" sale, "R" return, "IO" cash, "0" zero receipt, "X", "Z"
    std::string Cashier;
    std::string Body;  // as received ("" for the reports)
  };

  TGeraHttpSim();
  // Cashiers the register knows (none at first).
  void AddCashier(const std::string& AName, const std::string& APassword);
  // Without authentication every request is served as it comes.
  void RequireAuth(bool AValue);
  // The next ATimes authenticated documents to APath ("/cgi/chk",
  // "/cgi/proc/printreport") fail that way instead of being served (the
  // last-document query is served as usual).
  void FailOn(const std::string& APath, const TFailure& AFailure, int ATimes = 1);

  THttpResponse Handle(const THttpRequest& ARequest);
  THttpServer::THandler Handler() {
    return [this](const THttpRequest& r) { return Handle(r); };
  }
  std::vector<TDocument> Documents() const;
  // The last sale or return as the register prints it: each line at its
  // price in kopecks times its quantity in thousandths, a half up, with its
  // discount or mark-up; the total, the pays, the change.
  TPrintedReceipt LastPrinted() const {
    std::lock_guard<std::mutex> l(FLock);
    return FLastPrinted;
  }

 private:
  THttpResponse Challenge();
  // The cashier the Authorization header proves, or empty.
  std::string Authorised(const THttpRequest& ARequest);
  THttpResponse Check(const std::string& ABody, const std::string& ACashier);
  THttpResponse Report(const std::string& AQuery, const std::string& ACashier);
  THttpResponse Done(const std::string& AKind, const std::string& ACashier, const std::string& ABody);

  mutable std::mutex FLock;
  bool FRequireAuth = true;
  std::map<std::string, std::string> FCashiers;
  std::set<std::string> FNonces;
  int FNonceCount = 0;
  std::map<std::string, std::pair<TFailure, int>> FFailures;
  std::vector<TDocument> FDocuments;
  TPrintedReceipt FLastPrinted;
};

}  // namespace tavrix::sim
