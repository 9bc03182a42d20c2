/*
 * Exercises TADevInfo, the device record, against a fresh TBox database. Picker setters take a
 * name/id list and an index; choosing a manufacturer or model clears or loads what depends on it.
 * Save checks completeness in a fixed order and returns the first rule's text. Otherwise it writes
 * the device and its settings together and rolls both back on failure. CreateRead looks a device
 * up by code and throws when it finds none or more than one.
 */
#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

// Name/id rows as the pickers take them. Fill picks row 0 of each list, making a device complete
// apart from its code.
const TStrList CMan = {{"Rezonans", "DE56BB9C-4E35-416C-A555-1748DF0490D8"}, {"ICS", "E674B0FB-274F-46C3-BE2C-32030274D3CC"}};
const TStrList CDev = {{"Maria-304x", "0A407B2F-96DA-4238-89F1-6D16223CCE37"}, {"15-NT", "6815EA2D-D640-41D9-A4E0-C8E1E79B17A4"}};
const TStrList CProt = {{"MARIA-304x", "891BD73F-3EF4-480C-A429-3B60BB562151"}};
const TStrList CIf = {{"COM", catalog::IntfCOM}, {"Ethernet", catalog::IntfEthernet}};

void Fill(TADevInfo& d, const std::string& code) {
  d.SetManFromPB(CMan, 0);
  d.SetDevFromPB(CDev, 0);
  d.SetProtFromPB(CProt, 0);
  d.SetIfFromPB(CIf, 0);
  d.SetCode(code);
}

// A new record gets a braced GUID of 38 characters (36 plus two braces), a default code page, an
// unknown interface class, and counts as modified.
TEST_F(StorageTest, NewDeviceSaveAndReadBack) {
  TBox box(true);
  TADevInfo d(box.DBS());
  EXPECT_EQ(d.ID().size(), 38u);
  EXPECT_EQ(d.ID().front(), '{');
  EXPECT_EQ(d.CPageID(), "D41524BF-F160-4D31-A549-4BE5086D2626");
  EXPECT_EQ(d.IfClass(), TIfClass::UNKNOWN);
  EXPECT_TRUE(d.IsModif());
  EXPECT_EQ(d.GetDAuth(), dauth::OnlyFromPackage);

  // validation rules, in order
  EXPECT_EQ(d.Save(), "Device manufacturer is not selected");
  d.SetManFromPB(CMan, 0);
  EXPECT_EQ(d.CheckCorrect(), "Device model is not selected");
  d.SetDevFromPB(CDev, 0);
  // Picking a model loads its catalog properties, such as the fiscal flag and the font widths.
  EXPECT_TRUE(d.IsFis());  // the model's properties follow
  EXPECT_EQ(d.RFontNw(), 32);
  EXPECT_EQ(d.RFontSw(), 42);
  EXPECT_EQ(d.CheckCorrect(), "Device protocol is not selected");
  d.SetProtFromPB(CProt, 0);
  EXPECT_EQ(d.CheckCorrect(), "Interface is not selected");
  // Row 1 is Ethernet, which sets the interface class to ETH.
  d.SetIfFromPB(CIf, 1);
  EXPECT_EQ(d.IfClass(), TIfClass::ETH);
  EXPECT_EQ(d.CheckCorrect(), "Device code is empty");
  d.SetCode("FP1");
  // Double quotes in the details and the JSON config check that the values survive storage
  // unchanged.
  d.SetIfDet("192.168.0.5:4545 \"lab\"");  // a double quote in the details
  d.SetSpcConf(R"({"k":"v \"q\""})");
  d.SetDUser("Ірина");
  d.SetDPwd("0000");
  d.SetAFontNw(48);
  d.SetGenFCode(true);
  d.Settings().PayTypeCodeCard = 4;
  // Nothing reaches the table before Save; a successful Save returns "" and clears the modified
  // flag.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM adev WHERE code='FP1'"), "0");
  EXPECT_EQ(d.Save(), "");
  EXPECT_FALSE(d.IsModif());

  const auto r = TADevInfo::CreateRead(box.DBS(), "FP1");
  EXPECT_FALSE(r->IsModif());
  EXPECT_EQ(r->ID(), d.ID());
  EXPECT_EQ(r->ManName(), "Rezonans");
  EXPECT_EQ(r->DevName(), "Maria-304x");
  EXPECT_EQ(r->ProtName(), "MARIA-304x");
  EXPECT_EQ(r->IfName(), "Ethernet");
  EXPECT_EQ(r->IfClass(), TIfClass::ETH);
  EXPECT_EQ(r->IfDet(), "192.168.0.5:4545 \"lab\"");
  EXPECT_EQ(r->SpcConf(), R"({"k":"v \"q\""})");
  EXPECT_EQ(r->DUser(), "Ірина");
  EXPECT_EQ(r->DAuth(), "");  // an empty mode is stored empty
  EXPECT_EQ(r->GetDAuth(), dauth::OnlyFromPackage);
  EXPECT_EQ(r->AFontNw(), 48);
  EXPECT_TRUE(r->GenFCode());
  EXPECT_TRUE(r->IsFis());
  EXPECT_FALSE(r->IsPay());
  EXPECT_EQ(r->Settings().PayTypeCodeCard, 4);
  // A setting never set reads back as -1.
  EXPECT_EQ(r->Settings().PayTypeCodeCash, -1);
}

TEST_F(StorageTest, LookupByCodeFailures) {
  TBox box(true);
  TADevInfo first(box.DBS());
  Fill(first, "TWIN");
  ASSERT_EQ(first.Save(), "");
  // A second device with the code is refused, and nothing of it is written...
  TADevInfo second(box.DBS());
  Fill(second, "TWIN");
  EXPECT_EQ(second.Save(), "Device code \"TWIN\" is already used by another device");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT COUNT(*) FROM adev WHERE code = 'TWIN'"), "1");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT COUNT(*) FROM adev_settings WHERE grid = '" + second.ID() + "'"), "0");
  // ...but a database written before that rule may hold twins: a task names neither.
  box.DBS().ExecSQL({"INSERT INTO adev (rid, status, code, man_id, dev_id, prot_id, if_id, ifdet, cp_id) "
                     "SELECT '{twin}', status, code, man_id, dev_id, prot_id, if_id, ifdet, cp_id FROM adev "
                     "WHERE code = 'TWIN'"},
                    true);
  const std::pair<std::string, std::string> cases[] = {
      {"NONE", "Can't find device NONE"},
      {"TWIN", "Not unique device code TWIN"},
      {"-", "Can't find device -"},  // the placeholder is never returned
  };
  for (const auto& [code, text] : cases) {
    try {
      TADevInfo::CreateRead(box.DBS(), code);
      ADD_FAILURE() << code;
    } catch (const EIntException& e) {
      EXPECT_STREQ(e.what(), text.c_str());
    }
  }
}

TEST_F(StorageTest, PickersClearWhatDependsOnThem) {
  TBox box(true);
  TADevInfo d(box.DBS());
  Fill(d, "P1");
  d.SetSpcConf("{}");
  d.SetGenFCode(true);
  ASSERT_EQ(d.Save(), "");

  // The same id (even in another letter case) or index -1 for the manufacturer is a no-op, so the
  // model is kept.
  d.SetManFromPB(CMan, 0);  // the same manufacturer again: nothing changes
  EXPECT_FALSE(d.IsModif());
  EXPECT_EQ(d.DevID(), CDev[0].Id);
  // differing only in case counts as the same
  d.SetManFromPB({{"Rezonans", "de56bb9c-4e35-416c-a555-1748df0490d8"}}, 0);
  EXPECT_FALSE(d.IsModif());
  d.SetManFromPB(CMan, -1);
  EXPECT_FALSE(d.IsModif());

  // A different manufacturer clears the model, the protocol, the special config, the fiscal flag
  // and GenFCode; the interface is kept.
  d.SetManFromPB(CMan, 1);
  EXPECT_TRUE(d.IsModif());
  EXPECT_EQ(d.ManName(), "ICS");
  EXPECT_EQ(d.DevID(), "");
  EXPECT_EQ(d.ProtID(), "");
  EXPECT_EQ(d.SpcConf(), "");
  EXPECT_FALSE(d.IsFis());
  EXPECT_FALSE(d.GenFCode());
  EXPECT_EQ(d.IfID(), catalog::IntfCOM);  // the interface stays

  d.SetDevFromPB(CDev, 1);
  EXPECT_TRUE(d.IsScl());
  EXPECT_FALSE(d.IsFis());
  d.SetProtFromPB(CProt, 0);
  // Unlike the manufacturer picker, -1 on the protocol picker clears the protocol.
  d.SetProtFromPB(CProt, -1);  // no protocol
  EXPECT_EQ(d.ProtID(), "");
  EXPECT_EQ(d.ProtName(), "");

  d.SetCPageFromPB({{"cp866", "614438EC-171D-4139-8048-34EB417BD89E"}}, 0);
  EXPECT_EQ(d.CPageID(), "614438EC-171D-4139-8048-34EB417BD89E");
  d.SetDAuthFromPB({{"Only from local", dauth::OnlyFromLocal}}, 0);
  EXPECT_EQ(d.GetDAuth(), dauth::OnlyFromLocal);
  // An empty list with -1 clears the mode to "", which GetDAuth reads as OnlyFromPackage.
  d.SetDAuthFromPB({}, -1);
  EXPECT_EQ(d.DAuth(), "");

  // a model row that is not in the catalog
  try {
    // The model id is not in the catalog, so loading its properties finds no row and throws.
    d.SetDevFromPB({{"ghost", "NO-SUCH-MODEL"}}, 0);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Error working with internal DB: LoadDevProperties request return wrong record count");
  }
}

TEST_F(StorageTest, InterfaceClassIgnoresCaseAndGuidStripsBraces) {
  // IfClassOf ignores letter case, but a braced id maps to UNKNOWN.
  const std::pair<std::string, TIfClass> cases[] = {
      {"0941c5cb-1206-4ce6-85e7-80d126f71d56", TIfClass::USB}, {catalog::IntfEthernet, TIfClass::ETH},
      {catalog::IntfBluetooth, TIfClass::BT},                   {catalog::IntfInternal, TIfClass::INT},
      {catalog::IntfWeb, TIfClass::WEB},                        {"baf6db3b-9e3f-4796-afea-9cfdff81b46c", TIfClass::COM},
      {catalog::IntfSerial, TIfClass::SER},                     {"", TIfClass::UNKNOWN},
      {"{F44F2380-F48E-418B-949C-C97B8767FB89}", TIfClass::UNKNOWN},
  };
  for (const auto& [id, cls] : cases) EXPECT_EQ(IfClassOf(id), cls) << id;

  TBox box(true);
  ADevRec rec;
  rec.ID = "{0A1B2C3D-0000-4000-8000-000000000001}";
  TADevInfo d(box.DBS(), rec);
  // GUID strips the braces from the ID and appends "-" plus the code; an empty code appends
  // nothing.
  EXPECT_EQ(d.GUID("CODE"), "0A1B2C3D-0000-4000-8000-000000000001-CODE");
  EXPECT_EQ(d.GUID(""), "0A1B2C3D-0000-4000-8000-000000000001");
}

TEST_F(StorageTest, DeviceOfADeletedProtocolIsInvisible) {
  TBox box(true);
  TADevInfo d(box.DBS());
  Fill(d, "GERA");
  // The row is saved and counted in adev, yet LoadADev returns nothing for its code; an empty code
  // also returns nothing.
  d.SetProtFromPB({{"Gera RS-232", "BC80D738-FF13-4B0A-B926-D11AF8D31A1E"}}, 0);
  ASSERT_EQ(d.Save(), "");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM adev WHERE code='GERA'"), "1");
  EXPECT_TRUE(box.DBS().LoadADev("GERA").empty());
  EXPECT_TRUE(box.DBS().LoadADev("").empty());
}

TEST_F(StorageTest, FailedSaveRollsBackDeviceAndSettings) {
  TBox box(true);
  // Without the settings table, the settings write fails. Save throws 905 and the device row is
  // rolled back too, while the record stays modified.
  box.DBS().ExecSQL({"DROP TABLE adev_settings"}, true);
  TADevInfo d(box.DBS());
  Fill(d, "HALF");
  try {
    d.Save();
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 905);
    EXPECT_EQ(std::string(e.what()).rfind("Error saving TADevInfo: ", 0), 0u);
  }
  EXPECT_TRUE(d.IsModif());
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM adev WHERE code='HALF'"), "0");
}

}  // namespace
}  // namespace tavrix
