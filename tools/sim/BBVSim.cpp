/*
 * Simulates the BBV cloud register service over HTTP and registers it as the tavrix-sim "bbv"
 * mode. Handle takes each request under FLock, checks method and media type, then sends
 * /apiv2/auth/ to SignIn and /apiv2/receipt/close/ to Receipt or Close, depending on whether the
 * body carries "sign". SignIn issues tokens kept in FTokens with a use count. Receipt validates a
 * receipt and parks it in FPending under a new id, and Close moves it into FReceipts with a
 * document number and unique code. Scripted failures in FFailures are used up per step by Fails
 * before the step runs, except the two Close-only kinds, which Close applies to its own answer.
 */
#include "tools/sim/BBVSim.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tasks/MD5.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

using json = nlohmann::ordered_json;

// Lower-case hex of the 16-byte digest, high nibble first, so always 32 characters; byte 0xA5
// gives "a5".
std::string Hex(const std::array<std::uint8_t, 16>& ADigest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : ADigest) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

// The body is serialised from ordered_json, so members appear in the order the initialiser lists
// them; Detail and ErrorCode below are the two error shapes the service answers with.
THttpResponse Json(int AStatus, const json& ABody) { return THttpResponse{AStatus, ABody.dump()}; }
THttpResponse Detail(int AStatus, const std::string& AText) { return Json(AStatus, json{{"detail", AText}}); }
THttpResponse ErrorCode(const std::string& ACode, const std::string& ADetail) {
  return Json(400, json{{"error_code", ACode}, {"detail", ADetail}});
}

// Gives an empty string both for a missing member and for one that is not a string, so callers
// treat {"sign":5} like no sign at all.
std::string Str(const json& AObj, const char* AKey) {
  const auto v = AObj.find(AKey);
  return v != AObj.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Integers and floating-point values both count as numbers.
bool IsNumber(const json& AObj, const char* AKey) { return AObj.contains(AKey) && AObj[AKey].is_number(); }
// Rounds to the nearest cent instead of truncating, so an amount such as 19.99, whose double may
// sit just below it, still counts as 1999 cents.
long Cents(const json& AValue) { return std::lround(AValue.get<double>() * 100); }

}  // namespace

// SignIn reads FTokenUses when it issues a token, so a change only affects tokens issued
// afterwards; 0 or a negative value means no limit.
void TBBVCloudSim::TokenUses(int AUses) {
  std::lock_guard g(FLock);
  FTokenUses = AUses;
}

// Signing up the same name again replaces its password and account.
void TBBVCloudSim::AddUser(const std::string& AUser, const std::string& APassword, const std::string& AAccount) {
  std::lock_guard g(FLock);
  FUsers[AUser] = {APassword, AAccount};
}

// Replaces any earlier failure scripted for that step; ATimes is a countdown that Fails and Close
// use up as requests of that step arrive.
void TBBVCloudSim::FailOn(TStep AStep, const TFailure& AFailure, int ATimes) {
  std::lock_guard g(FLock);
  FFailures[AStep] = {AFailure, ATimes};
}

// Close reads this each time it builds an answer, so the new text shows from the next closing on.
void TBBVCloudSim::IssuedAt(const std::string& AText) {
  std::lock_guard g(FLock);
  FIssuedAt = AText;
}

// Returns a copy taken under FLock, so the caller can read it while requests are being handled.
std::vector<TBBVCloudSim::TReceipt> TBBVCloudSim::Receipts() const {
  std::lock_guard g(FLock);
  return FReceipts;
}

std::vector<std::string> TBBVCloudSim::Tokens() const {
  std::lock_guard g(FLock);
  return FTokenOrder;
}

// Called with FLock already held. With FailOn(TStep::Auth, f, 2), the first two sign-ins get the
// scripted answer and the third is handled normally.
bool TBBVCloudSim::Fails(TStep AStep, THttpResponse& AResponse) {
  auto f = FFailures.find(AStep);
  if (f == FFailures.end() || f->second.second <= 0) return false;
  const TFailure fail = f->second.first;
  // The count is taken off before the answer is built; the two Close-only kinds below put it back.
  --f->second.second;
  switch (fail.Kind) {
    case TFailKind::ErrorCode: AResponse = ErrorCode(fail.Text, "Receipt refused"); break;
    case TFailKind::Detail: AResponse = Detail(400, fail.Text); break;
    case TFailKind::HttpError:
      AResponse = THttpResponse{fail.Status, "<html><body>" + std::to_string(fail.Status) + " Error</body></html>",
                                "text/html"};
      break;
    case TFailKind::NotJson: AResponse = THttpResponse{200, "<html><body>Maintenance</body></html>", "text/html"}; break;
    case TFailKind::Silence: AResponse = THttpResponse{200, "", "", THttpResponse::TFault::Silence}; break;
    case TFailKind::Drop: AResponse = THttpResponse{200, "", "", THttpResponse::TFault::Drop}; break;
    case TFailKind::NoDocumentNumber:
    case TFailKind::BadIssuedAt:
      // Adding the count back leaves it armed for Close, which takes it off itself; returning
      // false lets the receipt really be closed.
      ++f->second.second;  // the closing step itself spoils its answer
      return false;
  }
  return true;
}

// The checks run in this order: method, media type, path, token, then the scripted failure of the
// step. Content-Type only has to start with application/json, so a charset suffix is accepted.
THttpResponse TBBVCloudSim::Handle(const THttpRequest& R) {
  std::lock_guard g(FLock);
  if (R.Method != "POST") return Detail(405, "Method \"" + R.Method + "\" not allowed.");
  if (R.Header("Content-Type").rfind("application/json", 0) != 0) return Detail(415, "Unsupported media type.");
  if (R.Target == "/apiv2/auth/") {
    THttpResponse r;
    if (Fails(TStep::Auth, r)) return r;
    return SignIn(R);
  }
  // Any other path gets an HTML 404, even after the method and media type checks have passed.
  if (R.Target != "/apiv2/receipt/close/") return THttpResponse{404, "<html><body>Not Found</body></html>", "text/html"};
  const std::string token = R.Header("token");
  if (token.empty()) return Detail(401, "Authentication credentials were not provided.");
  const auto t = FTokens.find(token);
  if (t == FTokens.end()) return Detail(401, "Invalid token.");
  // With TokenUses(2), a token starts at Left 2: the first request leaves 1, the second 0, and the
  // third gets "Token has expired". A negative Left is never decremented. A use is counted even
  // when the request then fails.
  if (t->second.Left == 0) return Detail(401, "Token has expired.");
  if (t->second.Left > 0) --t->second.Left;
  const json body = json::parse(R.Body, nullptr, false);
  // Only a parsable object with "sign" counts as the closing step; everything else, an unparsable
  // body included, goes to Receipt, which answers with the parse error.
  const TStep step = !body.is_discarded() && body.is_object() && body.contains("sign") ? TStep::Close : TStep::Receipt;
  THttpResponse r;
  if (Fails(step, r)) return r;
  return step == TStep::Close ? Close(t->second.User, R.Body) : Receipt(t->second.User, R.Body);
}

// Both members must be present and be strings, or the answer is the generic parse error.
THttpResponse TBBVCloudSim::SignIn(const THttpRequest& R) {
  const json body = json::parse(R.Body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("username") || !body.contains("password") ||
      !body["username"].is_string() || !body["password"].is_string())
    return Detail(400, "JSON parse error.");
  const auto u = FUsers.find(body["username"].get<std::string>());
  if (u == FUsers.end() || u->second.Password != body["password"].get<std::string>())
    return Detail(401, "Unable to log in with provided credentials.");
  // The number of tokens issued so far goes into the hash, so repeated sign-ins by one user give
  // different tokens, and a fresh simulator gives the same sequence again.
  const std::string token = Hex(tavrix::MD5(u->first + "#" + std::to_string(FTokenOrder.size()) + "#bbv-token"));
  FTokens[token] = {u->first, FTokenUses > 0 ? FTokenUses : -1};
  FTokenOrder.push_back(token);
  // expires_in is always 3600, whatever use count the token has.
  return Json(200, json{{"token", token}, {"expires_in", 3600}});
}

// Checks run in order: account, currency, the seven amount fields, positions, each position,
// payments, then the sum of positions; the first failure is the answer.
THttpResponse TBBVCloudSim::Receipt(const std::string& AUser, const std::string& ABody) {
  const json r = json::parse(ABody, nullptr, false);
  if (r.is_discarded() || !r.is_object()) return Detail(400, "JSON parse error.");
  // An empty account never matches, even for a user added with an empty account.
  if (Str(r, "account_number").empty() || Str(r, "account_number") != FUsers[AUser].Account)
    return ErrorCode("ACCOUNT_NOT_FOUND", "No such cash register for this user");
  if (Str(r, "currency") != "BYN") return ErrorCode("CURRENCY", "Unsupported currency");
  for (const char* k : {"total_amount", "change_percent", "change_amount", "deposit_amount", "cash_amount",
                        "card_amount", "another_amount"})
    if (!IsNumber(r, k)) return ErrorCode("VALIDATION", std::string("Field required: ") + k);
  if (!r.contains("positions") || !r["positions"].is_array()) return ErrorCode("VALIDATION", "Field required: positions");
  long amounts = 0;
  for (const json& p : r["positions"]) {
    // A position needs an integer ean, numeric count and amounts, and "operands" exactly the
    // string "0".
    if (!p.is_object() || !p.contains("ean") || !p["ean"].is_number_integer() || !IsNumber(p, "count") ||
        !IsNumber(p, "raw_amount") || !IsNumber(p, "amount") || !IsNumber(p, "change_amount") ||
        Str(p, "operands") != "0")
      return ErrorCode("VALIDATION", "Invalid position");
    // Compared in cents: raw 10.00, change 1.50 and amount 8.50 give 1000 - 150 = 850, which
    // passes.
    if (Cents(p["raw_amount"]) - Cents(p["change_amount"]) != Cents(p["amount"]))
      return ErrorCode("POSITION_AMOUNT", "amount differs from raw_amount - change_amount");
    amounts += Cents(p["amount"]);
  }
  const long total = Cents(r["total_amount"]);
  // Deposit must equal cash, and deposit plus card plus other must equal the total: total 20.00,
  // cash and deposit 5.00, card 15.00, other 0 gives 500 + 1500 + 0 = 2000, which passes.
  if (Cents(r["deposit_amount"]) != Cents(r["cash_amount"]) ||
      Cents(r["deposit_amount"]) + Cents(r["card_amount"]) + Cents(r["another_amount"]) != total)
    return ErrorCode("PAYMENT_AMOUNT", "Payments do not add up to total_amount");
  if (amounts != total) return ErrorCode("TOTAL_AMOUNT", "Positions do not add up to total_amount");
  // Closed plus pending plus one: the first receipt is R-1, and with one closed and one pending
  // the next is R-3. Closing moves a receipt from one count to the other, so the sum stays the
  // same.
  const std::string id = "R-" + std::to_string(FReceipts.size() + FPending.size() + 1);
  // The document number and unique code stay empty until Close fills them.
  FPending[id] = TReceipt{AUser, r["account_number"].get<std::string>(), ABody, "", ""};
  // account_number and total_amount are echoed back as the JSON values that were sent.
  return Json(200, json{{"receipt_id", id}, {"account_number", r["account_number"]}, {"total_amount", r["total_amount"]},
                        {"status", "pending"}});
}

// Reads through Receipts, which takes FLock, so it must not be called while the lock is held.
// Since Receipt requires deposit equal to cash and deposit plus card plus other equal to the
// total, Paid always equals Total for a closed receipt and Change is 0. With nothing closed, it
// gives a default TPrintedReceipt.
TPrintedReceipt TBBVCloudSim::LastPrinted() const {
  const auto all = Receipts();
  TPrintedReceipt p;
  if (all.empty()) return p;
  const json r = json::parse(all.back().Body);
  for (const json& pos : r["positions"]) p.Rows.push_back(Cents(pos["amount"]));
  p.Total = Cents(r["total_amount"]);
  p.Paid = Cents(r["cash_amount"]) + Cents(r["card_amount"]) + Cents(r["another_amount"]);
  p.Change = p.Paid - p.Total;
  return p;
}

// Only the presence of a non-empty "sign" string is checked, not its value. Closing the same id
// twice finds nothing pending the second time and answers RECEIPT_NOT_FOUND, as does an id pending
// for another user.
THttpResponse TBBVCloudSim::Close(const std::string& AUser, const std::string& ABody) {
  const json r = json::parse(ABody, nullptr, false);
  if (Str(r, "sign").empty()) return ErrorCode("SIGN", "Sign required");
  const std::string id = Str(r, "receipt_id");
  const auto p = FPending.find(id);
  if (p == FPending.end() || p->second.User != AUser) return ErrorCode("RECEIPT_NOT_FOUND", "No pending receipt " + id);
  TReceipt done = p->second;
  FPending.erase(p);
  // Document numbers start at 1001 and rise by one for each closed receipt.
  done.DocumentNumber = std::to_string(1000 + FReceipts.size() + 1);
  // The first 12 hex digits of the MD5 of id plus body, so the same id and body always give the
  // same code.
  done.UniqueCode = "BBV-" + Hex(tavrix::MD5(id + done.Body)).substr(0, 12);
  FReceipts.push_back(done);
  json answer = {{"receipt_id", id},
                 {"document_number", done.DocumentNumber},
                 {"unique_code", done.UniqueCode},
                 {"issued_at", FIssuedAt},
                 {"status", "closed"}};
  // At most one Close-only fault applies per closing, and the count is only taken off for those
  // two kinds.
  auto f = FFailures.find(TStep::Close);
  if (f != FFailures.end() && f->second.second > 0) {
    if (f->second.first.Kind == TFailKind::NoDocumentNumber) {
      answer.erase("document_number");
      --f->second.second;
    } else if (f->second.first.Kind == TFailKind::BadIssuedAt) {
      answer["issued_at"] = f->second.first.Text;
      --f->second.second;
    }
  }
  return Json(200, answer);
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// Each user entry's first three parts are name, password and account, and missing parts become
// empty. A non-numeric --token-uses makes std::stoi throw.
int RunBBV(const TSimArgs& A) {
  TBBVCloudSim svc;
  for (const auto& u : Users(A, "cashier:secret:ACC-1"))
    svc.AddUser(u[0], u.size() > 1 ? u[1] : "", u.size() > 2 ? u[2] : "");
  if (const std::string uses = A.Get("--token-uses"); !uses.empty()) svc.TokenUses(std::stoi(uses));
  THttpServer srv(Printing(svc.Handler()), A.Port());
  Serve("bbv http://127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

}  // namespace

// Mode name, usage line and the function that runs it.
const TSimMode CBBVMode{"bbv",
    "[--port N] [--user NAME:PWD:ACCOUNT] [--token-uses N]  the BBV cloud register service",
    RunBBV};

}  // namespace tavrix::sim
