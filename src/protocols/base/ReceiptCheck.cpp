/*
 * Checks a fiscal receipt against one device's limits and computes the amounts a device prints.
 * Check walks the rows and then the pays, converts each value to whole units before comparing, and
 * throws at the first problem. A value no device takes is e324, a value past the limits is e325,
 * and the field is named as in "rows #2/3: cnt". DeviceLine and DiscountPenny give a row's amount
 * and its correction, and Totals sums them; ScrubTexts rewrites control bytes in the task's texts
 * in place.
 */
#include "protocols/base/ReceiptCheck.h"

#include "tasks/IntException.h"

namespace tavrix {

namespace {

// The index is shown counting from 1: index 1 of 3 rows with field "cnt" gives "rows #2/3: cnt".
std::string RowField(size_t AIndex, size_t ACount, const char* AField) {
  return "rows #" + std::to_string(AIndex + 1) + "/" + std::to_string(ACount) + ": " + AField;
}

std::string PayField(size_t AIndex, size_t ACount) {
  return "pays #" + std::to_string(AIndex + 1) + "/" + std::to_string(ACount) + ": sum";
}

[[noreturn]] void Incorrect(const std::string& AField, const std::string& AValue, const std::string& AWhy) {
  throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, AValue, AWhy});
}

// The range is written as min..max, and each bound is passed to TMoney::ShortText with ADigits.
[[noreturn]] void Beyond(const std::string& AField, std::int64_t AMin, std::int64_t AMax, int ADigits) {
  throw EIntException::CreateArg(TIntErr::e325LimitExceeded,
                                 {AField, TMoney::ShortText(AMin, ADigits) + ".." + TMoney::ShortText(AMax, ADigits)});
}

std::string Money(std::int64_t APenny) { return TMoney::PennyText(APenny); }

// A value as written in units of 10^-ADigits; beyond 64 bits is beyond the
// device's range AMin..AMax too, and said so.
std::int64_t Units(double AValue, int ADigits, const std::string& AField, std::int64_t AMin, std::int64_t AMax) {
  std::int64_t v = 0;
  if (!TMoney::Round(TMoney::Decimal(AValue, AField), ADigits, v)) Beyond(AField, AMin, AMax, ADigits);
  return v;
}

// Replaces the control bytes of one text; true when any was there.
bool Scrub(std::string& AText, bool ALines) {
  // Only bytes below 0x20 are replaced, and with ALines \n and \r stay; DEL and bytes of 0x80 and
  // up, as in UTF-8 text, are kept.
  bool changed = false;
  for (char& c : AText) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 || (ALines && (c == '\n' || c == '\r'))) continue;
    c = ' ';
    changed = true;
  }
  return changed;
}

}  // namespace

std::vector<std::string> TReceiptCheck::ScrubTexts(TFisTavTask& ATask) {
  std::vector<std::string> fields;
  auto scrub = [&](std::string& AText, bool ALines, const std::string& AField) {
    if (Scrub(AText, ALines)) fields.push_back(AField);
  };
  // The cashier and each row's name are single lines; the header, the footer and a row's comment
  // keep their line breaks.
  scrub(ATask.Casher, false, "casher");
  TFisReceipt& r = ATask.Receipt;
  scrub(r.HdTxt, true, "hdtxt");
  scrub(r.BtmTxt, true, "btmtxt");
  for (size_t i = 0; i < r.Rows.size(); ++i) {
    scrub(r.Rows[i].Name, false, RowField(i, r.Rows.size(), "name"));
    scrub(r.Rows[i].Txt, true, RowField(i, r.Rows.size(), "txt"));
  }
  return fields;
}

void TReceiptCheck::CheckArticles(const TFisReceipt& R, const TReceiptLimits& L) {
  // Throws at the first row whose code is above MaxArticle.
  for (size_t i = 0; i < R.Rows.size(); ++i)
    if (R.Rows[i].Code > L.MaxArticle)
      throw EIntException::CreateArg(TIntErr::e325LimitExceeded,
                                     {RowField(i, R.Rows.size(), "code"), "0.." + std::to_string(L.MaxArticle)});
}

std::int64_t TReceiptCheck::DeviceLine(const TFisReceiptRow& ARow, const TReceiptLimits& ALimits) {
  // UnitPrice converts the price to kopecks and the count to thousandths before multiplying, so
  // the device's own rounding applies; otherwise the amount is computed from the values as
  // written.
  if (ALimits.Line == TReceiptLimits::TLine::UnitPrice)
    return TMoney::LinePenny(TMoney::ToPenny(ARow.Price, "price"), TMoney::ToThousandths(ARow.Cnt), ALimits.LineRounding);
  return TMoney::RowPenny(ARow.Price, ARow.Cnt);
}

std::int64_t TReceiptCheck::DiscountPenny(const TFisReceiptRow& ARow, const TReceiptLimits& ALimits) {
  const std::int64_t disc = TMoney::ToPenny(ARow.Disc, "disc");
  if (!ALimits.CorrectsLines) return disc;
  return disc + DeviceLine(ARow, ALimits) - TMoney::RowPenny(ARow.Price, ARow.Cnt);
}

TReceiptCheck::TTotals TReceiptCheck::Totals(const TFisReceipt& AReceipt, const TReceiptLimits& ALimits) {
  TTotals t;
  for (const auto& r : AReceipt.Rows) t.Total += DeviceLine(r, ALimits) - DiscountPenny(r, ALimits);
  for (const auto& p : AReceipt.Pays) {
    const std::int64_t sum = TMoney::ToPenny(p.Sum);
    t.Paid += sum;
    if (p.PType == ALimits.CashPayType) t.Cash += sum;
  }
  return t;
}

void TReceiptCheck::Check(const TFisReceipt& R, const TReceiptLimits& L) {
  const size_t rows = R.Rows.size();
  std::int64_t total = 0;
  for (size_t i = 0; i < rows; ++i) {
    const TFisReceiptRow& r = R.Rows[i];
    const std::string cntField = RowField(i, rows, "cnt"), priceField = RowField(i, rows, "price"),
                      discField = RowField(i, rows, "disc");
    // Each value is read as written first: not finite is e324 naming it.
    const std::int64_t milli = Units(r.Cnt, TMoney::CQuantityDigits, cntField, 1, L.MaxCountMilli);
    if (milli <= 0) Incorrect(cntField, TMoney::Text(r.Cnt), "above 0");
    if (milli > L.MaxCountMilli) Beyond(cntField, 1, L.MaxCountMilli, TMoney::CQuantityDigits);
    const std::int64_t price = Units(r.Price, TMoney::CPennyDigits, priceField, L.MinPricePenny, L.MaxPricePenny);
    if (price < 0) Incorrect(priceField, TMoney::Text(r.Price), "0 or more");
    // A price written above 0 that comes to 0.00 sells nothing: refused as
    // everywhere, not printed as a free row on one device and refused on another.
    if (price == 0 && r.Price > 0) Incorrect(priceField, TMoney::Text(r.Price), "comes to 0.00");
    if (price < L.MinPricePenny || price > L.MaxPricePenny)
      Beyond(priceField, L.MinPricePenny, L.MaxPricePenny, TMoney::CPennyDigits);
    // The discount's own range is not checked here; a disc above exact is refused below, and a
    // negative disc (a mark-up) is allowed.
    const std::int64_t disc = Units(r.Disc, TMoney::CPennyDigits, discField, -L.MaxSumPenny, L.MaxSumPenny);
    if (disc != 0 && !L.Discounts) Incorrect(discField, TMoney::Text(r.Disc), "this device carries no discount");
    const std::int64_t exact = TMoney::RowPenny(r.Price, r.Cnt, RowField(i, rows, "price x cnt"));
    if (exact > L.MaxSumPenny) Beyond(RowField(i, rows, "price x cnt"), 0, L.MaxSumPenny, TMoney::CPennyDigits);
    const std::int64_t line = DeviceLine(r, L);
    // After this check, either the line equals exact or the driver corrects the line, and in both
    // cases the device prints exact less disc; that is why total adds exact and not line.
    if (line != exact && !L.CorrectsLines)
      Incorrect(RowField(i, rows, "price x cnt"), TMoney::Text(r.Price) + " x " + TMoney::Text(r.Cnt),
                "the device prints " + Money(line) + " for a row worth " + Money(exact) +
                    ": give the price to the kopeck");
    if (disc > exact) Incorrect(discField, TMoney::Text(r.Disc), "at most the row's " + Money(exact));
    // Each row adds at least 0, because a disc above exact has already been refused.
    total += exact - disc;
  }
  if (total > L.MaxSumPenny) Beyond("sum", 0, L.MaxSumPenny, TMoney::CPennyDigits);

  const size_t pays = R.Pays.size();
  // A receipt with no pays is refused even when its total is 0.
  if (pays == 0) Incorrect("pays", "", "a receipt of " + Money(total) + " needs its pays");
  std::int64_t paid = 0, cash = 0;
  for (size_t i = 0; i < pays; ++i) {
    const std::string field = PayField(i, pays);
    const std::int64_t sum = Units(R.Pays[i].Sum, TMoney::CPennyDigits, field, 0, L.MaxSumPenny);
    if (sum < 0) Incorrect(field, TMoney::Text(R.Pays[i].Sum), "0 or more");
    if (sum > L.MaxSumPenny) Beyond(field, 0, L.MaxSumPenny, TMoney::CPennyDigits);
    paid += sum;
    if (R.Pays[i].PType == L.CashPayType) cash += sum;
  }
  // Both sums are compared in kopecks after conversion, so 12.5 and 12.50 count as equal.
  if (L.PrintsPacketSum) {
    const std::int64_t sum = Units(R.Sum, TMoney::CPennyDigits, "sum", 0, L.MaxSumPenny);
    if (sum < 0 || sum > L.MaxSumPenny) Beyond("sum", 0, L.MaxSumPenny, TMoney::CPennyDigits);
    if (sum != total) Incorrect("sum", TMoney::Text(R.Sum), "the rows come to " + Money(total));
  }
  if (paid < total)
    Incorrect("pays", Money(paid), "short of the receipt's total " + Money(total));
  // Only cash is given back: what is paid otherwise may not exceed the total.
  const std::int64_t change = paid - total;
  // With a total of 100.00, a card pay of 80.00 and a cash pay of 50.00, the change of 30.00 is
  // within the cash and is accepted; a card pay of 120.00 alone gives change of 20.00 with no cash
  // and is refused.
  if (change > 0 && (!L.CashChange || change > cash))
    Incorrect("pays", Money(paid), "more than the receipt's total " + Money(total));
}

}  // namespace tavrix
