/*
 * Simulates a cash register's HTTP interface. Handle is the single entry: under FLock it routes by
 * path, checks HTTP Digest credentials against the added cashiers and the nonces Challenge issued,
 * and spends any scripted failure for the path. It then hands the JSON body to Check or the query
 * to Report. Both end in Done, which appends the document and answers its 1-based number; Check
 * also keeps the accepted sale or return, as printed, in FLastPrinted. Refusals come back as
 * status 200 with a device error code in JSON, not as HTTP errors.
 */
#include "tools/sim/GeraHttpSim.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "tasks/MD5.h"
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

namespace {

using json = nlohmann::ordered_json;

// Lowercase hex of the 16-byte MD5 digest, high nibble first, the form Digest authentication
// compares.
std::string Md5Hex(const std::string& AText) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : tavrix::MD5(AText)) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

// The parameters of a Digest Authorization header: name=value or name="value".
std::map<std::string, std::string> DigestParams(const std::string& AHeader) {
  std::map<std::string, std::string> out;
  // Anything not starting with "Digest " gives an empty map, which then fails every check in
  // Authorised. Parsing starts after those 7 characters.
  if (AHeader.rfind("Digest ", 0) != 0) return out;
  size_t i = 7;
  while (i < AHeader.size()) {
    while (i < AHeader.size() && (AHeader[i] == ' ' || AHeader[i] == ',')) ++i;
    // A name runs to the next '='. A quoted value runs to the next quote, with no escapes; an
    // unquoted one runs to the next comma. Example: 'Digest username="Cashier", nc=00000001' gives
    // username=Cashier and nc=00000001.
    const size_t eq = AHeader.find('=', i);
    if (eq == std::string::npos) break;
    const std::string name = AHeader.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    if (i < AHeader.size() && AHeader[i] == '"') {
      const size_t close = AHeader.find('"', i + 1);
      // An unclosed quote stops parsing and keeps the pairs read so far.
      if (close == std::string::npos) break;
      value = AHeader.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const size_t comma = AHeader.find(',', i);
      value = AHeader.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      i = comma == std::string::npos ? AHeader.size() : comma;
    }
    out[name] = value;
  }
  return out;
}

// A number the register reads: a JSON string of a decimal with a point.
std::optional<double> Number(const json& AObj, const char* AKey) {
  // Only JSON strings count. A JSON number such as 12.5 is refused, as are "", text with trailing
  // characters, and non-finite values.
  const auto v = AObj.find(AKey);
  if (v == AObj.end() || !v->is_string()) return std::nullopt;
  const std::string s = v->get<std::string>();
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// True only for a non-empty string of ASCII digits, with no sign, point or spaces.
bool IsDigits(const json& AObj, const char* AKey) {
  const auto v = AObj.find(AKey);
  if (v == AObj.end() || !v->is_string()) return false;
  const std::string s = v->get<std::string>();
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

THttpResponse DeviceError(const std::string& ACode) {
  return THttpResponse{200, json{{"err", {{"e", ACode}}}}.dump()};
}

// Nearest cent, halves away from zero: 0.004 gives 0 and 0.005 gives 1.
long Cents(double AValue) { return std::lround(AValue * 100); }

// The text of a number the register reads, in units of 10^-ADigits: the
// register keeps kopecks and thousandths of its decimal texts exactly.
std::int64_t Units(const json& AObj, const char* AKey, int ADigits) {
  // The key must already have passed Number, because at() throws when it is missing. Characters
  // other than digits and the point are skipped, and digits past ADigits decimals are dropped, not
  // rounded. With ADigits 2, "12.345" gives 1234.
  const std::string s = AObj.at(AKey).get<std::string>();
  std::int64_t v = 0;
  int fraction = -1;
  for (const char c : s) {
    if (c == '.') fraction = 0;
    else if (c >= '0' && c <= '9' && fraction < ADigits) {
      v = v * 10 + (c - '0');
      if (fraction >= 0) ++fraction;
    }
  }
  // Pads the missing decimals. With ADigits 3, "5" has no point and becomes 5000; with ADigits 2,
  // "1.2" becomes 120.
  for (int i = fraction < 0 ? 0 : fraction; i < ADigits; ++i) v *= 10;
  return !s.empty() && s[0] == '-' ? -v : v;
}

}  // namespace

TGeraHttpSim::TGeraHttpSim() = default;

void TGeraHttpSim::AddCashier(const std::string& AName, const std::string& APassword) {
  std::lock_guard g(FLock);
  // A repeated name replaces its password.
  FCashiers[AName] = APassword;
}

void TGeraHttpSim::RequireAuth(bool AValue) {
  std::lock_guard g(FLock);
  FRequireAuth = AValue;
}

void TGeraHttpSim::FailOn(const std::string& APath, const TFailure& AFailure, int ATimes) {
  std::lock_guard g(FLock);
  // Replaces any failure already scripted for the path, including its remaining count.
  FFailures[APath] = {AFailure, ATimes};
}

std::vector<TGeraHttpSim::TDocument> TGeraHttpSim::Documents() const {
  std::lock_guard g(FLock);
  return FDocuments;
}

THttpResponse TGeraHttpSim::Challenge() {
  char nonce[64];
  // The counter makes each nonce distinct, and hashing makes it 32 hex characters. The increment
  // runs under FLock, which Handle holds.
  std::snprintf(nonce, sizeof nonce, "%08x%08x", static_cast<unsigned>(++FNonceCount), 0x6E72u);
  const std::string n = Md5Hex(nonce);
  // Nonces are never removed, so any nonce issued earlier keeps authenticating; nc is not checked
  // against earlier requests.
  FNonces.insert(n);
  THttpResponse r{401, "<html><body>401 Unauthorized</body></html>", "text/html"};
  r.Headers.push_back({"WWW-Authenticate", std::string("Digest realm=\"") + CRealm + "\", qop=\"auth\", nonce=\"" + n +
                                               "\", algorithm=MD5"});
  return r;
}

std::string TGeraHttpSim::Authorised(const THttpRequest& R) {
  // operator[] yields "" for any parameter the header lacks.
  auto p = DigestParams(R.Header("Authorization"));
  const auto cashier = FCashiers.find(p["username"]);
  // The uri parameter must equal the full request target, query included, and the nonce must be
  // one this instance issued.
  if (cashier == FCashiers.end() || p["realm"] != CRealm || !FNonces.count(p["nonce"]) || p["uri"] != R.Target)
    return {};
  const std::string ha1 = Md5Hex(p["username"] + ":" + CRealm + ":" + cashier->second);
  const std::string ha2 = Md5Hex(R.Method + ":" + p["uri"]);
  // HA1 uses the stored password and HA2 uses the method and uri. Without qop the expected
  // response is MD5(HA1:nonce:HA2); with qop, nc, cnonce and qop are added.
  const std::string expected =
      p["qop"].empty() ? Md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2)
                       : Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
  return expected == p["response"] ? cashier->first : std::string();
}

THttpResponse TGeraHttpSim::Handle(const THttpRequest& R) {
  std::lock_guard g(FLock);
  // The split happens at the first '?'. Authorised still compares against the full target.
  const size_t q = R.Target.find('?');
  const std::string path = R.Target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : R.Target.substr(q + 1);
  // Unknown paths get 404 before any authentication.
  if (path != "/cgi/chk" && path != "/cgi/proc/printreport")
    return THttpResponse{404, "<html><body>404 Not Found</body></html>", "text/html"};
  std::string cashier;
  // With authentication off, the cashier stays empty and is recorded empty in documents.
  if (FRequireAuth) {
    cashier = Authorised(R);
    if (cashier.empty()) return Challenge();
  }
  // The last-document query is no document: scripted failures wait for one.
  const json asked = json::parse(R.Body, nullptr, false);
  const bool lastDocQuery = path == "/cgi/chk" && asked.is_object() && asked.size() == 1 && asked.contains("L");
  // Failures are keyed by path alone and fire before the method is checked. Each firing spends one
  // count, and at zero the path is served normally.
  if (auto f = FFailures.find(path); !lastDocQuery && f != FFailures.end() && f->second.second > 0) {
    const TFailure fail = f->second.first;
    --f->second.second;
    switch (fail.Kind) {
      case TFailKind::DeviceError: return DeviceError(fail.Code);
      case TFailKind::DeviceErrorText: return THttpResponse{200, json{{"err", fail.Code}}.dump()};
      case TFailKind::HttpError:
        return THttpResponse{fail.Status, "<html><body>" + std::to_string(fail.Status) + " Error</body></html>",
                             "text/html"};
      case TFailKind::NotJson: return THttpResponse{200, "OK", "text/plain"};
      case TFailKind::Silence: return THttpResponse{200, "", "", THttpResponse::TFault::Silence};
      case TFailKind::Drop: return THttpResponse{200, "", "", THttpResponse::TFault::Drop};
    }
  }
  if (path == "/cgi/chk") {
    if (R.Method != "POST") return THttpResponse{405, "<html><body>405</body></html>", "text/html"};
    return Check(R.Body, cashier);
  }
  if (R.Method != "GET") return THttpResponse{405, "<html><body>405</body></html>", "text/html"};
  return Report(query, cashier);
}

THttpResponse TGeraHttpSim::Done(const std::string& AKind, const std::string& ACashier, const std::string& ABody) {
  // Documents are numbered by position, so the first is 1 and the answer is the size after the
  // append.
  FDocuments.push_back({AKind, ACashier, ABody});
  return THttpResponse{200, json{{"no", FDocuments.size()}}.dump()};
}

THttpResponse TGeraHttpSim::Report(const std::string& AQuery, const std::string& ACashier) {
  // Only the exact queries "10" and "0" are served; anything else, empty included, gets xC2.
  if (AQuery == "10") return Done("X", ACashier, "");
  if (AQuery == "0") return Done("Z", ACashier, "");
  return DeviceError("xC2");  // no such report
}

THttpResponse TGeraHttpSim::Check(const std::string& ABody, const std::string& ACashier) {
  const json body = json::parse(ABody, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return DeviceError("x3B");
  // {} is the zero receipt and is recorded with its body.
  if (body.empty()) return Done("0", ACashier, ABody);
  if (body.size() != 1) return DeviceError("x3B");
  const std::string kind = body.begin().key();
  const json& items = body.begin().value();
  if (!items.is_array()) return DeviceError("x3B");
  // The last-document query answers the current count without making a document, or 0 when none
  // exists.
  if (kind == "L") return THttpResponse{200, json{{"no", FDocuments.size()}}.dump()};
  if (kind == "IO") {
    if (items.size() != 1 || !items[0].is_object() || !items[0].contains("IO")) return DeviceError("x3B");
    const json& io = items[0]["IO"];
    const auto sum = Number(io, "sum");
    if (!sum || !IsDigits(io, "no")) return DeviceError("x3B");
    // A sum that rounds to zero cents, such as "0.004", is refused with xDF.
    if (Cents(*sum) == 0) return DeviceError("xDF");
    return Done("IO", ACashier, ABody);
  }
  if (kind != "F" && kind != "R") return DeviceError("x3B");
  long goods = 0, paid = 0;
  int sales = 0;
  TPrintedReceipt printed;
  bool paying = false;
  // Each element is a one-key object: S is a sale line, D adjusts the last line, P is a payment. A
  // sale line after any payment is refused.
  for (const json& item : items) {
    if (!item.is_object() || item.size() != 1) return DeviceError("x3B");
    const std::string k = item.begin().key();
    const json& v = item.begin().value();
    if (!v.is_object()) return DeviceError("x3B");
    if (k == "S") {
      if (paying) return DeviceError("xE2");  // the receipt is being paid
      const auto price = Number(v, "price"), qty = Number(v, "qty");
      if (!v.contains("name") || !v["name"].is_string() || !price || !qty || !IsDigits(v, "code") ||
          !IsDigits(v, "tax"))
        return DeviceError("x3B");
      if (*qty <= 0) return DeviceError("xEB");
      if (*price < 0) return DeviceError("xED");
      // the line: kopecks times thousandths, a half up
      const std::int64_t line = (Units(v, "price", 2) * Units(v, "qty", 3) + 500) / 1000;
      goods += line;
      printed.Rows.push_back(line);
      ++sales;
    } else if (k == "D") {
      const auto sum = Number(v, "sum");
      if (!sum || !IsDigits(v, "tax")) return DeviceError("x3B");
      // A D before any S is refused, which also keeps Rows.back() off an empty vector.
      if (sales == 0) return DeviceError("xDD");
      goods += Units(v, "sum", 2);
      printed.Rows.back() += Units(v, "sum", 2);
    } else if (k == "P") {
      const auto sum = Number(v, "sum");
      if (!sum || !IsDigits(v, "no")) return DeviceError("x3B");
      paying = true;
      paid += Units(v, "sum", 2);
    } else {
      return DeviceError("x3B");
    }
  }
  if (sales == 0) return DeviceError("xDD");
  // Any overpayment becomes change; goods of 3125 paid with 5000 leave 1875.
  if (paid < goods) return DeviceError("xF8");  // the receipt is not paid in full
  printed.Total = goods;
  printed.Paid = paid;
  printed.Change = paid - goods;
  // A refused receipt leaves the previous FLastPrinted in place.
  FLastPrinted = printed;
  return Done(kind, ACashier, ABody);
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

int RunGera(const TSimArgs& A) {
  TGeraHttpSim reg;
  // The first part of each entry is the cashier name and the second, when present, the password;
  // otherwise the password is empty.
  for (const auto& u : Users(A, "Cashier:1111")) reg.AddCashier(u[0], u.size() > 1 ? u[1] : "");
  reg.RequireAuth(!A.Has("--noauth"));
  // --fail /cgi/chk=xF9 answers that device error to the next request there
  for (const auto& [path, code] : A.Pairs("--fail"))
    reg.FailOn(path, {TGeraHttpSim::TFailKind::DeviceError, code.empty() ? "xF9" : code});
  THttpServer srv(Printing(reg.Handler()), A.Port());
  Serve("gera 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

}  // namespace

// Registers the mode "gera" with its usage line and RunGera.
const TSimMode CGeraMode{"gera",
    "[--port N] [--user NAME:PWD] [--fail PATH=CODE] [--noauth]  a Gera register's HTTP interface",
    RunGera};

}  // namespace tavrix::sim
