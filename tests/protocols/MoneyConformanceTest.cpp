// One packet, one amount on every device: a table of receipts run through
// every fiscal driver against its simulated device, the device's own view of
// what it prints (each row, the total, what was paid, the change) compared
// with one expected column. A driver added later gets its column by adding
// one entry to CDrivers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tasks/LocaleGuard.h"
#include "DriverFixture.h"
#include "protocols/fiscal/ProtBBVWeb.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtGeraHTTP.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "storage/Catalog.h"
#include "tools/sim/BBVSim.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/GeraHttpSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

// Pay type codes used in the table's pays.
constexpr std::uint8_t C = 99, B = 98;  // the packet's cash and card

// Renders the device's own print as one line: the rows in order, then total, paid and change, each
// as penny text. Every driver's result is compared as this string.
std::string View(const sim::TPrintedReceipt& P) {
  std::string rows;
  for (auto r : P.Rows) rows += (rows.empty() ? "" : " ") + TMoney::PennyText(r);
  return "rows " + rows + "; total " + TMoney::PennyText(P.Total) + "; paid " + TMoney::PennyText(P.Paid) +
         "; change " + TMoney::PennyText(P.Change);
}

class MoneyConformanceTest : public test::DriverTest {
 protected:
  // Runs one receipt on a fresh device of the driver's kind: the printed
  // view, or the refusal as "code:text".
  template <class TDriver, class TSim>
  std::string Run(const char* ACasher, const char* APwd, TFisReceipt AReceipt,
                  const std::function<sim::TPrintedReceipt(const TSim&)>& AView) {
    // Each call gets a fresh simulator, recorder and pseudo-terminal, so no state carries over
    // between cases. The view closure reads device by reference and is called before Run returns,
    // while device still exists.
    TSim device;
    sim::TRecorder recorder;
    sim::TPtyServer pty(device, recorder);
    auto dev = Device(catalog::IntfCOM, pty.PeerPath());
    return Run<TDriver>(*dev, ACasher, APwd, std::move(AReceipt), [&] { return AView(device); });
  }
  // The register on its web interface.
  std::string RunGera(TFisReceipt AReceipt) {
    sim::TGeraHttpSim device;
    // The run logs in as this cashier, so the simulator must know the cashier and password.
    device.AddCashier("Ірина", "1111");
    sim::THttpServer server(device.Handler());
    auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(server.Port()), "Ethernet");
    return Run<TProtGeraHTTP>(*dev, "Ірина", "1111", std::move(AReceipt), [&] { return device.LastPrinted(); });
  }
  // The cloud register service; its account is the packet's fiscal id.
  std::string RunBBV(TFisReceipt AReceipt) {
    sim::TBBVCloudSim service;
    // The user's account "ACC-1" is passed on as the task's FisID.
    service.AddUser("anna", "s3cret-pw", "ACC-1");
    sim::THttpServer server(service.Handler());
    auto dev = Device(catalog::IntfWeb, "http://127.0.0.1:" + std::to_string(server.Port()), "Web");
    return Run<TProtBBVweb>(*dev, "anna", "s3cret-pw", std::move(AReceipt), [&] { return service.LastPrinted(); },
                            "ACC-1");
  }
  template <class TDriver>
  std::string Run(TADevInfo& ADev, const char* ACasher, const char* APwd, TFisReceipt AReceipt,
                  const std::function<sim::TPrintedReceipt()>& AView, const char* AFisID = "") {
    auto* dev = &ADev;
    TFisTavTask t;
    t.FisID = AFisID;
    t.FisTaskType = fistask::Receipt;
    t.Casher = ACasher;
    t.CPwd = APwd;
    t.Receipt = std::move(AReceipt);
    test::TRecordingFinish finish;
    try {
      // Building the driver inside the try means a refusal from its constructor or from
      // TaskFIS_Start becomes "code:text". The driver is destroyed before the view is read.
      TDriver drv(*Box, Task(), *dev, finish);
      drv.TaskFIS_Start(t);
    } catch (const EIntException& e) {
      return std::to_string(e.Code()) + ":" + e.what();
    }
    // An error reported through finish wins over the printed view, so a refused receipt never
    // compares as printed.
    if (finish.Error) return std::to_string(finish.Error->Code()) + ":" + finish.Error->what();
    return View(AView());
  }

  // One column of the table: a name for failure messages and a function that runs one receipt
  // against that driver's simulator.
  struct TDriverColumn {
    const char* Name;
    std::function<std::string(MoneyConformanceTest&, const TFisReceipt&)> Run;
    // A document that carries no change: cash beyond the total is refused.
    bool NoChange = false;
  };

  // Adding a driver means adding one entry here. ICS's simulator keeps every receipt, so its view
  // takes the last one, or an empty one when none was printed.
  static std::vector<TDriverColumn> Drivers() {
    return {
        {"Maria",
         [](MoneyConformanceTest& T, const TFisReceipt& R) {
           return T.Run<TProtMaria, sim::TMariaRegisterSim>("Ivan", "1", R,
                                                             [](const auto& D) { return D.LastPrinted(); });
         }},
        {"Excellio",
         [](MoneyConformanceTest& T, const TFisReceipt& R) {
           return T.Run<TProtExcellio, sim::TExcellioPrinterSim>("Ivan", "7777", R,
                                                                  [](const auto& D) { return D.LastPrinted(); });
         }},
        {"ICS",
         [](MoneyConformanceTest& T, const TFisReceipt& R) {
           return T.Run<TProtICS, sim::TICSPrinterSim>("Ivan", "1", R, [](const auto& D) {
             const auto all = D.Receipts();
             return all.empty() ? sim::TPrintedReceipt{} : all.back().Printed();
           });
         }},
        {"Gera", [](MoneyConformanceTest& T, const TFisReceipt& R) { return T.RunGera(R); }},
        {"BBV", [](MoneyConformanceTest& T, const TFisReceipt& R) { return T.RunBBV(R); }, true},
        {"Unis",
         [](MoneyConformanceTest& T, const TFisReceipt& R) {
           return T.Run<TProtUnisFP, sim::TUnisPrinterSim>("1", "1234", R,
                                                            [](const auto& D) { return D.LastPrinted(); });
         }},
    };
  }

  // One row as the table writes it; Disc defaults to 0 and Name to one Cyrillic word.
  struct TRow {
    double Price, Cnt, Disc = 0;
    std::string Name = "Товар";
  };
  // Expected is the outcome every column must match; NoChange, when set, replaces it for columns
  // whose documents carry no change.
  struct TCase {
    const char* Name;
    std::vector<TRow> Rows;
    std::vector<TFisPayRow> Pays;
    const char* Expected;  // the printed view, or the refusal
    std::string HdTxt = "";
    const char* NoChange = nullptr;  // where the document carries no change, when that differs
  };

  // Row codes count from 1. Sum is the rows' kopecks as written: 0.125 x 9 gives 112, so Sum is
  // 1.12, and 10 x 1 with discount 1.5 gives 1000 - 150 = 850.
  static TFisReceipt Receipt(const TCase& ACase) {
    TFisReceipt r;
    r.HdTxt = ACase.HdTxt;
    std::uint32_t code = 1;
    for (const auto& x : ACase.Rows) r.Rows.push_back({code++, x.Name, x.Cnt, x.Price, x.Disc, 1, ""});
    r.Pays = ACase.Pays;
    // the packet's sum is what the rows come to, as written
    std::int64_t sum = 0;
    for (const auto& x : ACase.Rows) sum += TMoney::RowPenny(x.Price, x.Cnt) - TMoney::ToPenny(x.Disc);
    r.Sum = static_cast<double>(sum) / 100;
    return r;
  }

  void RunTable() {
    // A 100-character name and a 300-letter header must be cut to fit each device without changing
    // any amount.
    const std::string longName(100, 'N');
    std::string longHeader;
    for (int i = 0; i < 300; ++i) longHeader += "Ж";
    // The halves case, each rounded to even: 0.135 x 3 = 0.405 gives 0.40, 0.015 gives 0.02, 0.025
    // gives 0.02, 12.345 gives 12.34 and 99.995 gives 100.00, for a total of 112.78. Likewise
    // 19.99 x 0.001 = 0.01999 gives 0.02.
    const TCase cases[] = {
        {"0.125 x 9", {{0.125, 9}}, {{C, 1.12}}, "rows 1.12; total 1.12; paid 1.12; change 0.00"},
        {"0.333 x 3", {{0.333, 3}}, {{B, 1}}, "rows 1.00; total 1.00; paid 1.00; change 0.00"},
        {"1.005 x 3", {{1.005, 3}}, {{C, 3.02}}, "rows 3.02; total 3.02; paid 3.02; change 0.00"},
        {"halves at every position",
         {{0.135, 3}, {0.015, 1}, {0.025, 1}, {12.345, 1}, {99.995, 1}},
         {{C, 112.78}},
         "rows 0.40 0.02 0.02 12.34 100.00; total 112.78; paid 112.78; change 0.00"},
        {"quantities 0.001 and 999.999", {{19.99, 0.001}, {1, 999.999}}, {{C, 1000.02}},
         "rows 0.02 1000.00; total 1000.02; paid 1000.02; change 0.00"},
        {"a discount and a mark-up", {{10, 1, 1.5}, {5, 2, -1}}, {{B, 19.5}},
         "rows 8.50 11.00; total 19.50; paid 19.50; change 0.00"},
        {"long texts", {{12.5, 2, 0, longName}}, {{C, 25}}, "rows 25.00; total 25.00; paid 25.00; change 0.00",
         longHeader},
        // a control byte in a text would end or break a frame on most devices
        {"control bytes in texts", {{12.5, 2, 0, std::string("Br\x01" "ead\x00\x10\x1B\x03\r\n.", 13)}}, {{C, 25}},
         "rows 25.00; total 25.00; paid 25.00; change 0.00", std::string("Shop\x02\x10\x1B\x03", 8)},
        {"pays exact, split", {{12.5, 2}}, {{B, 20}, {C, 5}}, "rows 25.00; total 25.00; paid 25.00; change 0.00"},
        {"cash over: change", {{12.5, 2}}, {{B, 20}, {C, 10}}, "rows 25.00; total 25.00; paid 30.00; change 5.00", "",
         "324:Incorrect value \"pays\": \"30.00\"(more than the receipt's total 25.00)"},
        {"pays short", {{1, 1}}, {{C, 0.5}}, "324:Incorrect value \"pays\": \"0.50\"(short of the receipt's total 1.00)"},
        {"no pays", {{1, 1}}, {}, "324:Incorrect value \"pays\": \"\"(a receipt of 1.00 needs its pays)"},
        {"card over the total", {{1, 1}}, {{B, 2}},
         "324:Incorrect value \"pays\": \"2.00\"(more than the receipt's total 1.00)"},
        {"price 0.005", {{0.005, 1}, {1, 1}}, {{C, 1}},
         "324:Incorrect value \"rows #1/2: price\": \"0.005\"(comes to 0.00)"},
        {"quantity 0", {{1, 0}}, {{C, 0}}, "324:Incorrect value \"rows #1/1: cnt\": \"0\"(above 0)"},
    };
    // Every driver runs every case; a NoChange column takes the case's alternative only where the
    // case gives one.
    for (const auto& d : Drivers())
      for (const auto& c : cases)
        EXPECT_EQ(d.Run(*this, Receipt(c)), d.NoChange && c.NoChange ? c.NoChange : c.Expected) << d.Name << ": " << c.Name;
  }
};

TEST_F(MoneyConformanceTest, EveryFiscalDriverPrintsTheSameAmounts) { RunTable(); }

// Under a locale whose decimal separator is a comma, the same table must produce the same strings.
TEST_F(MoneyConformanceTest, TheSameUnderACommaLocale) {
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  RunTable();
}

}  // namespace
}  // namespace tavrix
