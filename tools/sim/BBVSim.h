// The BBV cloud cash register service as the hub meets it: sign-in at
// /apiv2/auth/ for a token, a receipt POSTed to /apiv2/receipt/close/ with
// the header "token" and answered as pending, the pending answer sent back
// with its "sign" member closed with a document number, a unique code and
// the time of issue. Errors come back as {"error_code":...} or
// {"detail":...}. Scriptable: an error at a chosen step, an HTTP error page,
// an answer that is no JSON, silence, a dropped connection, tokens that
// expire, a closing answer without its document number or with a bad time.
// It keeps every receipt it closed.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TBBVCloudSim {
 public:
  enum class TStep { Auth, Receipt, Close };  // sign-in, the receipt, its signed answer
  enum class TFailKind {
    ErrorCode,         // {"error_code":TEXT,"detail":"..."} (status 400)
    Detail,            // {"detail":TEXT} (status 400)
    HttpError,         // the status with an HTML page
    NotJson,           // an HTML page with status 200
    Silence,           // never answers
    Drop,              // closes the connection unanswered
    NoDocumentNumber,  // Close only: the document without "document_number"
    BadIssuedAt,       // Close only: "issued_at" is TEXT
  };
  struct TFailure {
    TFailKind Kind = TFailKind::ErrorCode;
    std::string Text = {};
    int Status = 500;
  };
  struct TReceipt {
    std::string User, Account;
    std::string Body;  // the receipt as first sent
    std::string DocumentNumber, UniqueCode;
  };

  // A token serves this many requests, then has expired; 0: no limit.
  void TokenUses(int AUses);
  void AddUser(const std::string& AUser, const std::string& APassword, const std::string& AAccount);
  // The next ATimes requests of that step fail that way.
  void FailOn(TStep AStep, const TFailure& AFailure, int ATimes = 1);
  // The time of issue the closing answers carry.
  void IssuedAt(const std::string& AText);

  THttpResponse Handle(const THttpRequest& ARequest);
  THttpServer::THandler Handler() {
    return [this](const THttpRequest& r) { return Handle(r); };
  }
  std::vector<TReceipt> Receipts() const;
  // The last closed receipt as the service issues it: each position's
  // amount, the total, the pays (cash, card and other); no change is given.
  TPrintedReceipt LastPrinted() const;
  // Tokens handed out, in order (tests look for them in the hub's log).
  std::vector<std::string> Tokens() const;

 private:
  struct TUser {
    std::string Password, Account;
  };
  struct TToken {
    std::string User;
    int Left;  // uses left; negative: no limit
  };
  bool Fails(TStep AStep, THttpResponse& AResponse);
  THttpResponse SignIn(const THttpRequest& ARequest);
  THttpResponse Receipt(const std::string& AUser, const std::string& ABody);
  THttpResponse Close(const std::string& AUser, const std::string& ABody);

  mutable std::mutex FLock;
  int FTokenUses = 0;
  std::string FIssuedAt = "2026-03-14T09:26:53.589793+03:00";
  std::map<std::string, TUser> FUsers;
  std::map<std::string, TToken> FTokens;
  std::vector<std::string> FTokenOrder;
  std::map<std::string, TReceipt> FPending;  // by receipt id
  std::map<TStep, std::pair<TFailure, int>> FFailures;
  std::vector<TReceipt> FReceipts;
};

}  // namespace tavrix::sim
