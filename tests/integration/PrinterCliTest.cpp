// Documents end to end: the real tavrix program prints on the simulated
// ESC/POS printer over TCP.
#include <gtest/gtest.h>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/Net.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tools/sim/EscPosSim.h"

namespace tavrix {
namespace {

using PrinterCliTest = test::TavrixProcessTest;

// Registers an Ethernet printer under ACode in the catalog, as the XPrinter or the Epson model.
// The box lives only for this call, so it is closed before the program runs. The font width of 32
// is why every printed line below is 32 characters wide.
void AddPrinter(const std::string& ACode, bool AXPrinter, const std::string& AIfDet, const std::string& APage,
                const std::string& ATopLogo = "") {
  TBox box(true);
  test::SaveCatalogDevice(box.DBS(), AXPrinter ? test::CXPrinter : test::CEpson, catalog::IntfEthernet, ACode, AIfDet,
                          [&](TADevInfo& d) {
                            d.SetCPageFromPB({{APage, APage}}, 0);
                            d.SetAFontNw(32);
                            // Without a logo file name, the logo settings stay as saved.
                            if (ATopLogo.empty()) return;
                            d.Settings().TaskDOC_LogoTopActive = true;
                            d.Settings().TaskDOC_LogoTopFileName = ATopLogo;
                          });
}

// Builds an unsigned document packet with one centered title and one two-column row. ACount goes
// into "count", and with 2 the whole body prints twice before a single cut.
std::string Doc(const std::string& ADevice, int ACount = 1) {
  return R"({"ver":4,"source":"POS","device":")" + ADevice + R"(","tag":4,"dt":"1","sign":"","type":2,"doc":{"count":)" +
         std::to_string(ACount) +
         R"(,"coms":[{"t":1,"txt":"Магазин","a":2,"f":"*"},{"t":2,"cols":[{"txt":"Хліб"},{"txt":"12.50","a":3,"wd":8}]}]}})";
}

TEST_F(PrinterCliTest, DocumentsOnBothDrivers) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  const std::string addr = "127.0.0.1:" + std::to_string(srv.Port());
  // Both printers point at the same simulated server and differ only in driver and code-page
  // setting.
  AddPrinter("XP", true, addr, "59:PC866(Russian)");
  AddPrinter("EPS", false, addr, "cp866 (Cyrillic #2)");

  // "і" is not in code page 866: it prints as "?"
  TOutcome o = Task(Doc("XP", 2));
  EXPECT_EQ(o.Exit, 0) << o.Raw;
  EXPECT_EQ(o.Raw, "\xEF\xBB\xBF" R"({"ver":4,"device":"XP","tag":4,"sign":"","res":0})");
  // The closed-connection count is cumulative, so it is 1 here and 2 after the second task. The
  // title fills the 32 columns around its 7 letters with 25 stars: 12 before and 13 after.
  ASSERT_TRUE(srv.WaitForClosed(1, 10000));
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(rec.All()),
            "[INIT][TABLE 59][MODE W1H1]************Магазин*************\n"
            "[MODE W1H1]Хл?б                       12.50\n"
            "[MODE W1H1]************Магазин*************\n"
            "[MODE W1H1]Хл?б                       12.50\n"
            "[CUT]\n");
  // Clearing the recorder means the second decode sees only the Epson task's bytes.
  rec.Clear();

  o = Task(Doc("EPS"));
  EXPECT_EQ(o.Exit, 0) << o.Raw;
  ASSERT_TRUE(srv.WaitForClosed(2, 10000));
  // The Epson driver selects the code page by number and feeds five empty lines before the cut.
  EXPECT_EQ(sim::TEscPosPrinterSim::Decode(rec.All()),
            "[INIT][CP 866][SIZE W1H1]************Магазин*************\n"
            "[SIZE W1H1]Хл?б                       12.50\n\n\n\n\n\n[CUT]\n");
}

TEST_F(PrinterCliTest, MissingLogoAndRefusedConnection) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  AddPrinter("LOGO", true, "127.0.0.1:" + std::to_string(srv.Port()), "17:PC866(Cyrillic#2)", FRoot + "/gone.bmp");
  TOutcome o = Task(Doc("LOGO"));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 326);
  EXPECT_EQ(o.Answer.ErrorTxt, "File not found: \"" + FRoot + "/gone.bmp\"");

  // A listener is opened only to obtain a free port and is then closed, so connecting to that port
  // is refused.
  platform::TTcpListener closed;
  const std::uint16_t port = closed.Port();
  closed.Close();
  AddPrinter("OFF", false, "127.0.0.1:" + std::to_string(port), "cp866 (Cyrillic #2)");
  o = Task(Doc("OFF"));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 100);
  EXPECT_EQ(o.Answer.ErrorTxt, "Unknown error: Connection refused (127.0.0.1:" + std::to_string(port) + ")");
}

}  // namespace
}  // namespace tavrix
