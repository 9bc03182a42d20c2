// The one check of a receipt before the port opens, shared by every fiscal
// driver: what the device cannot hold, and a receipt whose payment would not
// match what the device prints, are refused before anything is sent, with
// the same answer on every device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/Money.h"
#include "tasks/TavTasks.h"

namespace tavrix {

// What a device can hold and how it computes a line; each fiscal driver
// declares its own.
struct TReceiptLimits {
  // How the device arrives at a row's amount.
  enum class TLine : std::uint8_t {
    // The driver hands it the row's amount (or corrects the device's line to
    // it): price x quantity as written, rounded once.
    RowAmount,
    // The device multiplies the unit price in kopecks by the quantity in
    // thousandths and rounds the line itself (LineRounding).
    UnitPrice,
  };
  TLine Line = TLine::RowAmount;
  TMoney::TRounding LineRounding = TMoney::TRounding::HalfUp;
  // The driver corrects the device's line to the row's amount with the row's
  // discount or mark-up (DiscountPenny), so every row prints its own amount.
  bool CorrectsLines = false;

  std::int64_t MinPricePenny = 0;
  std::int64_t MaxPricePenny = 9'999'999'999;  // 99 999 999.99
  std::int64_t MaxCountMilli = 999'999'999;    // 999 999.999
  std::int64_t MaxSumPenny = 99'999'999'999;   // a row, a pay, the total
  // The article codes the device takes, where the packet's code is sent.
  std::int64_t MaxArticle = 999'999'999;
  // The device prints the packet's "sum" as the receipt's total (it does
  // not add the rows up itself): it must be the rows' total.
  bool PrintsPacketSum = false;
  // The device takes more cash than the total and gives the change.
  bool CashChange = true;
  // The device carries a row's discount or mark-up.
  bool Discounts = true;
  // The packet's pay type that is cash ('c', 99, unless the device reads
  // the packet's types as they are); no other pay is given back.
  std::uint8_t CashPayType = 99;
};

class TReceiptCheck {
 public:
  // Each row: quantity above 0 and price 0 or more, within the limits, every
  // amount finite; the pays cover the total the device computes (cash may
  // exceed it, the rest may not), and a row the device would round to
  // another amount than price x quantity as written is refused naming the
  // row. Refusals are e324 (a value no device takes) and e325 (beyond this
  // device's limits), naming the row or field as "rows #2: cnt".
  static void Check(const TFisReceipt& AReceipt, const TReceiptLimits& ALimits);
  // The packet's article codes against the device's range: e325 naming the
  // row and the range. Only where the device is sent the packet's codes.
  static void CheckArticles(const TFisReceipt& AReceipt, const TReceiptLimits& ALimits);

  // Control bytes (0x00-0x1F) never reach a text field of a frame: they end
  // frames, start escapes or are refused as a syntax error, depending on the
  // device. Each becomes a space; a line break stays where the text may have
  // several lines (header, footer, a row's comment), and a row's name is one
  // line. Answers the fields that changed, as "rows #2/3: name".
  static std::vector<std::string> ScrubTexts(TFisTavTask& ATask);

  // What the device prints for the receipt, in kopecks.
  struct TTotals {
    std::int64_t Total = 0;  // the rows less their discounts
    std::int64_t Paid = 0;   // all pays
    std::int64_t Cash = 0;   // the pays of the cash type
  };
  static TTotals Totals(const TFisReceipt& AReceipt, const TReceiptLimits& ALimits);
  // A row's amount as the device computes it, before its discount.
  static std::int64_t DeviceLine(const TFisReceiptRow& ARow, const TReceiptLimits& ALimits);
  // The discount (positive) or mark-up (negative) a driver sends with a row:
  // the row's own, and where the driver corrects lines, the difference of
  // the device's line to price x quantity as written.
  static std::int64_t DiscountPenny(const TFisReceiptRow& ARow, const TReceiptLimits& ALimits);
};

}  // namespace tavrix
