// The device editor's decisions over the real catalog and the registered
// drivers: picker contents and order, the rows each model and protocol
// shows, the cascade's effect on the device, validation and what is saved.
#include <gtest/gtest.h>

#include <filesystem>

#include "../storage/StorageFixture.h"
#include "core/ADeviceEditLogic.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/TavTasks.h"

namespace tavrix {
namespace {

using test::Scalar;

std::string Names(const TPickList& P) {
  std::string s;
  for (const auto& i : P.Items) s += (s.empty() ? "" : "|") + i.Text;
  return s;
}

// The optional rows a view shows, as words, so a table row reads at a glance.
std::string Keys(const TADevEditView& v) {
  std::string s;
  auto add = [&](bool on, const std::string& k) {
    if (on) s += (s.empty() ? "" : " ") + k;
  };
  EXPECT_EQ(v.AuthRow, v.DUserRow);
  EXPECT_EQ(v.AuthRow, v.DPwdRow);
  EXPECT_EQ(v.SymbolsRow, v.LogoTopRow);
  EXPECT_EQ(v.SymbolsRow, v.LogoBottomRow);
  EXPECT_EQ(v.TestFIS, v.ImgFIS);
  EXPECT_EQ(v.TestDOC, v.ImgDOC);
  EXPECT_EQ(v.TestPAY, v.ImgPAY);
  EXPECT_EQ(v.TestSCL, v.ImgScale);
  add(v.AuthRow, "auth");
  add(v.FiscalIdRow, "fisid");
  add(v.ArticleCodeRow, "article");
  add(v.CodePageRow, "cpage");
  add(v.SymbolsRow, "doc");
  add(v.ConfigButton, "config");
  add(v.PaymentTypesRow, "paytypes");
  add(v.FictitiousRefundRow, "refund");
  add(v.TestFIS, "tFIS");
  add(v.TestDOC, "tDOC");
  add(v.TestPAY, "tPAY");
  add(v.TestSCL, "tSCL");
  add(v.DetailsRow, "details:" + v.DetailsLabel);
  add(v.SelectButton, "select");
  add(!v.DetailsPrompt.empty(), "prompt:" + v.DetailsPrompt);
  return s;
}

class EditLogicTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Box = std::make_unique<TBox>(true);
  }
  void TearDown() override {
    Box.reset();
    StorageTest::TearDown();
  }
  static int Pick(const TPickList& P, const std::string& AId) {
    const int i = P.Find(AId);
    EXPECT_GE(i, 0) << AId;
    return i;
  }
  std::unique_ptr<TBox> Box;
};

TEST_F(EditLogicTest, ManufacturersInDatabaseOrderWithoutTheHiddenOne) {
  TADevInfo d(Box->DBS());
  TADeviceEditLogic e(*Box, d);
  e.Fill();
  // Rows rewritten by a later schema step (Tactilion in 54, Ingenico in 56)
  // come back after the others: the picker keeps the database's order.
  EXPECT_EQ(Names(e.Manufacturers()),
            "Gera|Unisystem|Epson|Gandelar|BBV|PineLabs|Sunmi|CAS|Smart Pay|VAGAR|PromPrylad|Privat Bank|Excellio|"
            "ICS|Rezonans|XPrinter|SFS|DIGI|Tactilion|Ingenico");
  EXPECT_EQ(e.Manufacturers().Index, -1);
  EXPECT_TRUE(e.Models().Items.empty());
  EXPECT_EQ(Names(e.Auth()), "Only from package|Only from local|Default from package");
  EXPECT_EQ(e.Auth().Index, 0);  // an empty mode is "Only from package"
  EXPECT_EQ(Keys(e.View()), "");
  EXPECT_TRUE(e.View().SaveEnabled);

  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufSunmi));
  EXPECT_EQ(Names(e.Models()), "Sunmi V1s|Sunmi T1mini|Sunmi S2|Sunmi T1mini (80mm)");
  EXPECT_EQ(e.Models().Index, -1);  // several models: the user chooses
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufCAS));
  EXPECT_EQ(Names(e.Models()), "SW-2|SW-5|PR-2|SW-10");
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufICS));
  EXPECT_EQ(Names(e.Models()), "15-NT|E07|6AW");
}

// Every model the window offers, with its first protocol and first interface.
struct TModelCase {
  const char* Man;
  const char* Model;
  const char* Protocols;   // offered for the model
  const char* Interfaces;  // offered for its first protocol ("WIN" rows)
  const char* Keys;        // the rows shown then
};

const TModelCase CModels[] = {
    {catalog::ManufGera, catalog::ModelGeraMGN707TS, "Gera HTTP", "Ethernet", "auth article config tFIS details:IP"},
    {catalog::ManufUnisystem, catalog::ModelMiniFP54, "MINI–TXX,FPXX", "COM|Ethernet",
     "auth config paytypes tFIS details:Port select"},
    {catalog::ManufEpson, catalog::ModelEpsonEscPos, "Epson ESC/POS", "COM|Ethernet", "cpage doc tDOC details:Port select"},
    {catalog::ManufGandelar, catalog::ModelGandelarOK, "GandelarOK Intent", "Internal", "tPAY"},
    {catalog::ManufBBV, catalog::ModelBBVCloud, "BBV web", "Web", "auth article config tFIS details:Web"},
    {catalog::ManufPineLabs, catalog::ModelPineLabsCloud, "PineLabsWeb", "Web", "config refund tPAY details:Web"},
    {catalog::ManufSunmi, catalog::ModelSunmiV1s, "Sunmi AIDL", "Internal", "doc tDOC"},
    {catalog::ManufSunmi, catalog::ModelSunmiT1mini, "Sunmi AIDL", "Internal", "doc tDOC"},
    {catalog::ManufSunmi, catalog::ModelSunmiS2, "Sunmi AIDL / TavLibs", "Internal", "doc tDOC tSCL"},
    {catalog::ManufSunmi, catalog::ModelSunmiT1mini80, "Sunmi AIDL", "Internal", "doc tDOC"},
    {catalog::ManufCAS, catalog::ModelSW2, "CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufCAS, catalog::ModelSW5, "CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufCAS, catalog::ModelPR2, "CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufCAS, catalog::ModelSW10, "CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufSmartPay, catalog::ModelSmartPay, "Smart Pay Intent", "Internal", "tPAY"},
    {catalog::ManufVagar, catalog::ModelVPLN, "VAGAR RS-232|CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufPromPrylad, catalog::ModelVTA60, "PromPrylad RS-232|CAS RS-232", "COM", "tSCL details:Port select"},
    {catalog::ManufPrivatBank, catalog::ModelPrivat, "POSsvc WebSockets", "Ethernet",
     "config tPAY details:IP prompt:localhost"},
    {catalog::ManufExcellio, catalog::ModelFP280, "FP,LP,FPU,FPP,FDK", "Ethernet|COM", "auth paytypes tFIS details:IP"},
    {catalog::ManufICS, catalog::Model15NT, "XX-NT", "COM", "tSCL details:Port select"},
    {catalog::ManufICS, catalog::ModelE07, "ICS-FP", "COM", "auth paytypes tFIS details:Port select"},
    {catalog::ManufICS, catalog::Model6AW, "ICS-WIFI", "Ethernet", "tSCL details:IP prompt:192.168.4.1"},
    {catalog::ManufIngenico, catalog::ModelICT220, "Privat", "Ethernet", "config tPAY details:IP"},
    {catalog::ManufIngenico, catalog::ModelMove2500, "Move/2xxx", "Ethernet", "config tPAY details:IP prompt:127.0.0.1"},
    {catalog::ManufRezonans, catalog::ModelMaria304x, "MARIA-304x", "COM|Ethernet", "auth tFIS details:Port select"},
    {catalog::ManufXPrinter, catalog::ModelXPQ260, "XPrinter", "Ethernet|COM", "cpage doc tDOC details:IP"},
    {catalog::ManufSFS, catalog::ModelEReceipt, "Demo", "Web", "auth config tFIS details:Web"},
    {catalog::ManufTactilion, catalog::ModelP2000L, "Basewin", "Internal", "doc tDOC"},
    {catalog::ManufDIGI, catalog::ModelDS788, "DIGI", "COM", "tSCL details:Port select"},
};

TEST_F(EditLogicTest, RowsShownForEveryCatalogModel) {
  for (const auto& c : CModels) {
    SCOPED_TRACE(c.Model);
    TADevInfo d(Box->DBS());
    TADeviceEditLogic e(*Box, d);
    e.Fill();
    e.ManufacturerChanged(Pick(e.Manufacturers(), c.Man));
    if (e.Models().Index < 0) e.ModelChanged(Pick(e.Models(), c.Model));
    EXPECT_EQ(d.DevID(), c.Model);
    EXPECT_EQ(Names(e.Protocols()), c.Protocols);
    if (e.Protocols().Index < 0) e.ProtocolChanged(0);
    EXPECT_EQ(Names(e.Interfaces()), c.Interfaces);
    // a single choice is made for the user, several are left to them
    EXPECT_EQ(e.Interfaces().Index, e.Interfaces().Items.size() == 1 ? 0 : -1);
    if (e.Interfaces().Index < 0) e.InterfaceChanged(0);
    EXPECT_EQ(Keys(e.View()), c.Keys);
    // fonts follow the model chosen by the user
    EXPECT_EQ(d.AFontNw(), d.RFontNw());
    EXPECT_EQ(d.AFontSw(), d.RFontSw());
    // every offered combination saves once it has a code
    e.SetCode(std::string("M") + c.Model);
    EXPECT_EQ(e.Save(), "");
  }
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM adev WHERE status = 1"), std::to_string(std::size(CModels)));
}

TEST_F(EditLogicTest, OneManufacturerChoiceCascadesToModelProtocolAndInterface) {
  TADevInfo d(Box->DBS());
  TADeviceEditLogic e(*Box, d);
  e.Fill();
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufPrivatBank));
  EXPECT_EQ(e.Models().Index, 0);
  EXPECT_EQ(e.Protocols().Index, 0);
  EXPECT_EQ(e.Interfaces().Index, 0);
  EXPECT_EQ(d.DevName(), "Privat");
  EXPECT_EQ(d.ProtID(), catalog::ProtPOSsvcWebSockets);
  EXPECT_EQ(d.IfClass(), TIfClass::ETH);
  EXPECT_EQ(d.AFontNw(), 32);
  EXPECT_EQ(d.AFontSw(), 42);
  EXPECT_TRUE(d.IfDet().empty());
  EXPECT_TRUE(e.View().SaveEnabled);
  EXPECT_FALSE(e.View().TestsEnabled);  // tests run on the saved device only
  EXPECT_EQ(e.Save(), "Device code is empty");
  e.SetCode("T1");
  e.SetIfDet("127.0.0.1:3000");
  EXPECT_EQ(e.Save(), "");
  EXPECT_FALSE(e.View().SaveEnabled);
  EXPECT_TRUE(e.View().TestsEnabled);
  EXPECT_TRUE(e.View().ExtraToolsEnabled);  // the driver has extra tools and nothing is unsaved
  e.SetDUser("x");
  EXPECT_FALSE(e.View().ExtraToolsEnabled);
}

TEST_F(EditLogicTest, ValidationMessagesInRuleOrder) {
  TADevInfo d(Box->DBS());
  TADeviceEditLogic e(*Box, d);
  e.Fill();
  EXPECT_EQ(e.Save(), "Device manufacturer is not selected");
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufCAS));
  EXPECT_EQ(e.Save(), "Device model is not selected");
  e.ModelChanged(Pick(e.Models(), catalog::ModelSW5));
  EXPECT_EQ(e.Protocols().Index, 0);  // its one protocol and its one interface follow
  EXPECT_EQ(e.Save(), "Device code is empty");
  e.SetCode("S");
  // A protocol that does not work on the device's interface drops it: the
  // save asks for one instead of storing a pair that cannot work.
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufVagar));
  EXPECT_EQ(e.Save(), "Device protocol is not selected");
  e.ProtocolChanged(0);
  EXPECT_EQ(d.IfClass(), TIfClass::COM);  // VAGAR works on COM too: kept
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufPineLabs));
  EXPECT_EQ(d.IfClass(), TIfClass::WEB);  // its only interface
  EXPECT_EQ(e.Save(), "");
  // the printer works on Ethernet or COM, not on the Web: the user must choose
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufXPrinter));
  EXPECT_EQ(d.IfID(), "");
  EXPECT_EQ(e.Save(), "Interface is not selected");
  EXPECT_FALSE(e.View().DetailsRow);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT if_id FROM adev WHERE code = 'S'"), catalog::IntfWeb);  // the saved one stays
}

TEST_F(EditLogicTest, SavedDeviceReopensWithItsOwnValues) {
  std::string id;
  {
    TADevInfo d(Box->DBS());
    TADeviceEditLogic e(*Box, d);
    e.Fill();
    EXPECT_FALSE(e.View().DetailsRow);
    e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufXPrinter));
    e.InterfaceChanged(Pick(e.Interfaces(), catalog::IntfEthernet));
    EXPECT_EQ(d.AFontNw(), 48);
    e.SetFontNw(40.6);  // spin boxes give whole numbers
    e.SetFontSw(55);
    e.SetCode("XP");
    e.SetIfDet("10.0.0.7");
    e.CodePageChanged(Pick(e.CodePages(), "17:PC866(Cyrillic#2)"));
    e.SetLogoTopActive(true);
    e.SetLogoTopFile("/tmp/top.bmp");
    e.SetAuth(2);
    EXPECT_EQ(e.Save(), "");
    id = d.ID();
  }
  // the save is logged and backed up
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT info FROM log WHERE tag = 'EditDev' AND level = 3 AND adev_id = '" + id + "'"),
            "Change fields and successfully save device information");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = 'Backup created'"), "1");
  EXPECT_TRUE(TDBS::BackupIsExists());

  auto d = TADevInfo::CreateRead(Box->DBS(), "XP");
  TADeviceEditLogic e(*Box, *d);
  e.Fill();
  EXPECT_FALSE(d->IsModif());  // filling stores nothing new
  EXPECT_EQ(d->AFontNw(), 41);  // its own widths, not the model's
  EXPECT_EQ(d->AFontSw(), 55);
  EXPECT_EQ(Names(e.Interfaces()), "Ethernet|COM");
  EXPECT_EQ(e.Interfaces().Index, 0);
  EXPECT_EQ(d->IfDet(), "10.0.0.7");  // kept while filling
  EXPECT_EQ(e.CodePages().Selected()->Id, "17:PC866(Cyrillic#2)");
  EXPECT_EQ(e.Auth().Index, 2);
  EXPECT_TRUE(d->Settings().TaskDOC_LogoTopActive);
  EXPECT_EQ(Keys(e.View()), "cpage doc tDOC details:IP");

  // the user changes the interface: the details go with it
  e.InterfaceChanged(Pick(e.Interfaces(), catalog::IntfCOM));
  EXPECT_EQ(d->IfDet(), "");
  EXPECT_EQ(Keys(e.View()), "cpage doc tDOC details:Port select");
  // choosing the model again brings back the model's widths
  e.ModelChanged(0);
  EXPECT_EQ(d->AFontNw(), 48);
  EXPECT_EQ(d->AFontSw(), 42);
}

TEST_F(EditLogicTest, CodePageNotOfferedFallsBackToTheFirstAndMarksTheDevice) {
  // Every device got this identifier from a schema step; the XPrinter driver
  // lists its pages under other names.
  {
    TADevInfo d(Box->DBS());
    TADeviceEditLogic e(*Box, d);
    e.Fill();
    e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufXPrinter));
    e.InterfaceChanged(0);
    e.SetCode("XP");
    ASSERT_EQ(e.Save(), "");
  }
  Box->DBS().ExecSQL({"UPDATE adev SET cp_id = 'cp1251 (Cyrillic)' WHERE code = 'XP'"}, true);
  auto d = TADevInfo::CreateRead(Box->DBS(), "XP");
  ASSERT_FALSE(d->IsModif());
  TADeviceEditLogic e(*Box, *d);
  e.Fill();
  ASSERT_FALSE(e.CodePages().Items.empty());
  EXPECT_EQ(e.CodePages().Index, 0);
  EXPECT_EQ(d->CPageID(), e.CodePages().Items[0].Id);
  EXPECT_TRUE(d->IsModif());
  EXPECT_TRUE(e.View().SaveEnabled);

  // a protocol without code pages leaves the picker empty
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufRezonans));
  EXPECT_TRUE(e.CodePages().Items.empty());
}

TEST_F(EditLogicTest, FictitiousRefundShowsTheProtocolDefaultUntilTheUserDecides) {
  {
    TADevInfo d(Box->DBS());
    TADeviceEditLogic e(*Box, d);
    e.Fill();
    EXPECT_FALSE(e.FictitiousRefundChecked());
    e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufPineLabs));
    EXPECT_TRUE(e.FictitiousRefundChecked());  // the cloud terminal's default
    EXPECT_EQ(d.Settings().TaskPAY_FictitiousRefund, -1);
    e.SetCode("PL");
    ASSERT_EQ(e.Save(), "");
  }
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT value FROM adev_settings WHERE name = 'TaskPAY_FictitiousRefund'"), "-1");
  auto d = TADevInfo::CreateRead(Box->DBS(), "PL");
  TADeviceEditLogic e(*Box, *d);
  e.SetFictitiousRefund(false);  // ignored before the window is filled
  EXPECT_EQ(d->Settings().TaskPAY_FictitiousRefund, -1);
  e.Fill();
  EXPECT_TRUE(e.FictitiousRefundChecked());
  EXPECT_FALSE(d->IsModif());
  e.SetFictitiousRefund(false);
  EXPECT_EQ(d->Settings().TaskPAY_FictitiousRefund, 0);
  ASSERT_EQ(e.Save(), "");
  e.Fill();
  EXPECT_FALSE(e.FictitiousRefundChecked());
  e.SetFictitiousRefund(true);
  EXPECT_EQ(d->Settings().TaskPAY_FictitiousRefund, 1);
}

TEST_F(EditLogicTest, ConfigTextStartsFromTheTemplate) {
  TADevInfo d(Box->DBS());
  TADeviceEditLogic e(*Box, d);
  e.Fill();
  EXPECT_EQ(e.ConfigStartText(), "");
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufPrivatBank));
  ASSERT_FALSE(e.ConfigTemplate().empty());
  EXPECT_EQ(e.ConfigStartText(), e.ConfigTemplate());
  e.SetSpcConf(R"({"own":1})");
  EXPECT_EQ(e.ConfigStartText(), R"({"own":1})");
  // another manufacturer clears the configuration with the model
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufGera));
  EXPECT_EQ(d.SpcConf(), "");
}

TEST_F(EditLogicTest, TestPacketsAddressTheDevice) {
  TADevInfo d(Box->DBS());
  TADeviceEditLogic e(*Box, d);
  e.Fill();
  e.ManufacturerChanged(Pick(e.Manufacturers(), catalog::ManufGera));
  e.SetCode("G1");
  e.SetDUser("Olena");
  e.SetDPwd("s3cret");
  e.SetFisID("4000123");
  const TJson fis = TJson::parse(e.TestPacket(TDevTestKind::FIS));
  EXPECT_EQ(fis["device"], "G1");
  EXPECT_EQ(fis["type"], 1);
  EXPECT_EQ(fis["fiscal"]["task"], 0);  // an empty receipt
  EXPECT_EQ(fis["fiscal"]["casher"], "Olena");
  EXPECT_EQ(fis["fiscal"]["cpwd"], "s3cret");
  EXPECT_EQ(fis["fiscal"]["fisid"], "4000123");
  EXPECT_EQ(fis["sign"], "");
  EXPECT_EQ(TJson::parse(e.TestPacket(TDevTestKind::DOC))["type"], 2);
  EXPECT_EQ(TJson::parse(e.TestPacket(TDevTestKind::PAY))["sign"], "");
  const TJson scl = TJson::parse(e.TestPacket(TDevTestKind::SCL));
  EXPECT_EQ(scl["device"], "G1");
  EXPECT_NE(scl["sign"], "");  // a weighing is signed
}

TEST(EditLogicOutcome, TextOfEachAnswer) {
  struct {
    TDevTestKind Kind;
    const char* Answer;
    bool IsError;
    const char* Text;
  } cases[] = {
      {TDevTestKind::DOC, R"({"ver":4,"device":"P","tag":1,"sign":"","res":0})", false, "Successfully done test task"},
      {TDevTestKind::FIS, R"({"ver":4,"device":"P","tag":1,"sign":"","res":411,"errortxt":"Error receiving TimeOut: 4000 ms"})",
       true, "Error 411 executing test task: Error receiving TimeOut: 4000 ms"},
      {TDevTestKind::SCL, R"({"ver":4,"device":"S","tag":1,"sign":"","res":0,"info":{"w":1250}})",
       false, "Weight: 1250 g."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    bool err = !c.IsError;
    EXPECT_EQ(TADeviceEditLogic::TestOutcome(c.Kind, c.Answer, err), c.Text);
    EXPECT_EQ(err, c.IsError);
  }
  bool err = false;
  EXPECT_EQ(TADeviceEditLogic::TestOutcome(TDevTestKind::PAY, "not json", err).rfind("Error ", 0), 0u);
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// The details must be an address of the interface before a device is saved:
// a task on a device whose address cannot be read fails every time.
TEST(EditLogicAddress, DetailsReadAsTheInterfaceReadsThem) {
  struct TCase {
    TIfClass Class;
    const char* Details;
    const char* Problem;  // empty: accepted
  };
  const TCase cases[] = {
      {TIfClass::ETH, "", ""},  // the protocol's default address
      {TIfClass::ETH, "192.168.0.50", ""},
      {TIfClass::ETH, "printer.shop:9100", ""},
      {TIfClass::ETH, "[::1]:9100", ""},
      {TIfClass::ETH, "10.0.0.5:0", "Address \"10.0.0.5:0\" is not HOST or HOST:PORT (port not in 1..65535)"},
      {TIfClass::ETH, "10.0.0.5:", "Address \"10.0.0.5:\" is not HOST or HOST:PORT (port not in 1..65535)"},
      {TIfClass::ETH, ":9100", "Address \":9100\" is not HOST or HOST:PORT (no host)"},
      {TIfClass::ETH, "[::1", "Address \"[::1\" is not HOST or HOST:PORT (no closing bracket)"},
      {TIfClass::ETH, "a b:1", "Address \"a b:1\" is not HOST or HOST:PORT (blanks inside)"},
      {TIfClass::WEB, "https://cloud.example:8443", ""},
      {TIfClass::WEB, "cloud.example", "Address \"cloud.example\" is not a base address such as https://host:port"},
      {TIfClass::WEB, "https://", "Address \"https://\" is not a base address such as https://host:port"},
      {TIfClass::COM, "/dev/ttyUSB0", ""},
      {TIfClass::COM, "/dev/tty USB0", "Port \"/dev/tty USB0\" has blanks in it"},
      {TIfClass::INT, "anything at all", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TADeviceEditLogic::AddressProblem(c.Class, c.Details), c.Problem) << c.Details;
}

}  // namespace
}  // namespace tavrix
