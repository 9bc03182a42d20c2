// The main window's decisions: the device list, deleting, caption and size,
// and when a damaged database is offered a restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "core/UIMainFormLogic.h"
#include "storage/Box.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::Scalar;

class MainLogicTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Box = std::make_unique<TBox>(true);
  }
  void TearDown() override {
    Box.reset();
    StorageTest::TearDown();
  }
  std::unique_ptr<TBox> Box;
};

TEST_F(MainLogicTest, ListDeleteAndReuseOfACode) {
  test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyS0", [](TADevInfo& d) {
    d.Settings().PayTypeCodeCash = 3;
  });
  test::SaveCatalogDevice(Box->DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "10.0.0.9");
  test::SaveCatalogDevice(Box->DBS(), test::CGera, catalog::IntfEthernet, "OLD", "");
  // a device whose protocol left the catalog is not listed
  Box->DBS().ExecSQL({"UPDATE adev SET prot_id = 'GONE' WHERE code = 'OLD'"}, true);

  TUIMainFormLogic m(*Box);
  ASSERT_TRUE(m.Refresh());
  ASSERT_EQ(m.Count(), 2u);
  EXPECT_EQ(m.Devices()[0]->Code(), "FP1");  // the database's order
  EXPECT_EQ(m.Devices()[1]->ProtName(), "Epson ESC/POS");
  EXPECT_EQ(m.Devices()[1]->IfClass(), TIfClass::ETH);
  EXPECT_EQ(m.DeleteQuestion(0), "Delete device \"FP1\"?");

  const std::string id = m.Devices()[0]->ID();
  m.Delete(0);
  ASSERT_EQ(m.Count(), 1u);
  EXPECT_EQ(m.Devices()[0]->Code(), "PRN");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM adev WHERE rid = '" + id + "'"), "0");
  // only the device row goes: its settings stay
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT value FROM adev_settings WHERE grid = '" + id + "' AND name = 'PayTypeCodeCash'"),
            "3");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT level || ' ' || tag || ' ' || info FROM log WHERE info LIKE 'Deleted%'"),
            "3 UI Deleted device FP1");

  // a new device with the old code is the one tasks find
  test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfEthernet, "FP1", "10.0.0.1:4000");
  EXPECT_EQ(TADevInfo::CreateRead(Box->DBS(), "FP1")->IfDet(), "10.0.0.1:4000");
}

TEST_F(MainLogicTest, AFailedRefreshKeepsTheListAndLogs) {
  test::SaveCatalogDevice(Box->DBS(), test::CEpson, catalog::IntfCOM, "PRN", "/dev/ttyUSB0");
  TUIMainFormLogic m(*Box);
  ASSERT_TRUE(m.Refresh());
  Box->DBS().ExecSQL({"ALTER TABLE rdev RENAME TO rdev_gone"}, true);
  EXPECT_FALSE(m.Refresh());
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE level = 1 AND tag = 'UI'"), "1");
}

TEST(MainLogic, CaptionAndGeometry) {
  EXPECT_EQ(TUIMainFormLogic::Caption("0.1.0"), "Tavrix v.0.1.0.0");
  EXPECT_EQ(TUIMainFormLogic::Caption("2.3.4.15"), "Tavrix v.2.3.4.15");
  const TMainFormGeometry g = TUIMainFormLogic::Geometry(1920, 1080);
  EXPECT_EQ(g.ImageColumn, 50);
  EXPECT_EQ(g.TextColumn, 208);  // (1920 - 250) * 25 / 100 / 2
  EXPECT_EQ(g.Width, 1115);      // every column shows: 5 * 50 + 835 + 30
  EXPECT_EQ(g.Height, 540);
  EXPECT_EQ(TUIMainFormLogic::Geometry(768, 1024).Height, 384);  // a portrait screen
  // tool bar: 5 buttons of 40 on 1115 with an empty label at 5: capped at 20
  EXPECT_EQ(TUIMainFormLogic::ButtonMargin(1115, 5, 40, 0, 5), 20);
  EXPECT_EQ(TUIMainFormLogic::ButtonMargin(300, 5, 40, 0, 5), 9);    // (300 - 205) / 5 / 2
  EXPECT_EQ(TUIMainFormLogic::ButtonMargin(300, 5, 40, 150, 5), -5);  // the label gives up 5 per side
}

TEST_F(MainLogicTest, RestoreIsOfferedOnlyForAMalformedDatabaseWithABackup) {
  const auto malformed = EIntException::CreateArg(TIntErr::e202DB, {"database disk image is malformed"});
  EXPECT_FALSE(TUIMainFormLogic::OffersRestore(malformed));  // no backup yet
  Box->DBS().BackupCreateOnline();
  EXPECT_TRUE(TUIMainFormLogic::OffersRestore(malformed));
  EXPECT_FALSE(TUIMainFormLogic::OffersRestore(EIntException::CreateArg(TIntErr::e202DB, {"disk I/O error"})));
  EXPECT_FALSE(TUIMainFormLogic::OffersRestore(
      EIntException::CreateArg(TIntErr::e203SQL, {"database disk image is malformed", "SELECT 1"})));
}

}  // namespace
}  // namespace tavrix
