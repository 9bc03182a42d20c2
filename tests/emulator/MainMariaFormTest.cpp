// The emulator's window on Qt's offscreen platform: the device list, the
// settings it keeps, the log and its filter, and starting the emulator anew.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QScreen>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "emulator/MainMariaForm.h"
#include "platform/IniFile.h"
#include "storage/Box.h"
#include "ui/FormHelpers.h"

namespace tavrix {
namespace {

// Each test starts with three catalog devices: two Maria fiscal registers, FP1 and FP2, and one
// Ethernet printer, P1, which the device list must leave out. Ini is the settings file the window
// reads on construction and writes back.
class MainMariaFormTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/null");
    test::SaveCatalogDevice(box.DBS(), test::CXPrinter, catalog::IntfEthernet, "P1", "127.0.0.1:9100");
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FP2", "/dev/null");
    Ini = DataDir() + "/settings.ini";
  }
  // The one candidate path for the emulator's port link, inside the test's throwaway folder, so no
  // system path is touched.
  std::vector<std::string> Links() const { return {FRoot + "/COMTav"}; }
  // Twenty rounds of event processing with 10 ms pauses, about 200 ms in all. This lets queued
  // work and lines from the emulator reach the window before anything is checked.
  static void Settle() {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string Ini;
};

TEST_F(MainMariaFormTest, ShowsTheFiscalDevicesAndKeepsTheChoice) {
  // The settings are written before the form is built because the constructor reads them: FP2 must
  // come up chosen and AllowFISC checked.
  ASSERT_TRUE(platform::WriteIni(Ini, "Maria", "DeviceCode", "FP2"));
  ASSERT_TRUE(platform::WriteIni(Ini, "Maria", "AllowFISC", "true"));
  {
    TMainMariaForm form(Links());
    EXPECT_EQ(form.windowTitle(), "Maria 304x");
    form.show();
    Settle();
    QComboBox* devices = form.Devices();
    ASSERT_EQ(devices->count(), 2) << "the printer is no fiscal device";
    EXPECT_EQ(devices->itemText(0).toStdString(), "FP1 (Rezonans Maria-304x)");
    EXPECT_EQ(devices->currentData().toString().toStdString(), "FP2");
    EXPECT_TRUE(form.AllowFISCBox()->isChecked());
    ASSERT_NE(form.Emulator(), nullptr);
    EXPECT_TRUE(std::filesystem::is_symlink(FRoot + "/COMTav"));
    EXPECT_TRUE(form.Log().contains("COM port \"COMTav\" found"));
    EXPECT_TRUE(form.Log().contains("Open"));

    // started anew: the log starts over with a new emulator (its address
    // may be the old one's: the allocator reuses freed memory)
    form.bComPortOpenClick();
    // After the reopen, startsWith shows the old log was cleared rather than appended to.
    Settle();
    EXPECT_NE(form.Emulator(), nullptr);
    EXPECT_TRUE(form.Log().startsWith("COM port \"COMTav\" found"));

    // These changes are made inside the block so that destroying the form at the closing brace
    // writes them out, as the two ReadIni checks after it confirm.
    devices->setCurrentIndex(0);
    form.AllowFISCBox()->setChecked(false);
  }
  EXPECT_FALSE(std::filesystem::exists(FRoot + "/COMTav")) << "the link goes with the window";
  EXPECT_EQ(platform::ReadIni(Ini, "Maria", "DeviceCode"), "FP1");
  EXPECT_EQ(platform::ReadIni(Ini, "Maria", "AllowFISC"), "false");
}

// The window opens in the middle of the screen and within it, Tab goes
// through it line by line, and its one button says what it does and has F5.
TEST_F(MainMariaFormTest, OpensCentredReadsInOrderAndItsButtonHasTextAndKey) {
  TMainMariaForm form(Links());
  form.show();
  Settle();
  // Only tab-order and off-screen faults fail the test; any other kind of fault GeometryFaults
  // reports is not checked here.
  const QStringList faults = GeometryFaults(&form);
  EXPECT_TRUE(faults.filter("tab order:").isEmpty() && faults.filter("off-screen:").isEmpty())
      << faults.join("\n").toStdString();
  EXPECT_GE(TabStops(&form).size(), 3);
  const QRect avail = form.screen()->availableGeometry();
  // The frame's centre may lie at most 2 pixels, counted as x plus y distance, from the centre of
  // the available screen area.
  EXPECT_LE((form.frameGeometry().center() - avail.center()).manhattanLength(), 2);
  int buttons = 0;
  // Every tool button must be the reopen button with visible text and the Refresh key, and the
  // count after the loop proves there is exactly one.
  for (auto* b : form.findChildren<QToolButton*>()) {
    ++buttons;
    EXPECT_EQ(b->text().toStdString(), "Reopen port");
    EXPECT_NE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(b->shortcut(), QKeySequence(QKeySequence::Refresh));
  }
  EXPECT_EQ(buttons, 1);
}

TEST_F(MainMariaFormTest, LogFilterAndItsLimit) {
  TMainMariaForm form(Links());
  // A CONF request, its answer, and the DONE that follows are all kept out of the log. A bare DONE
  // stays hidden until some other line comes, and a DONE after SYNC 1 is shown.
  form.AddLog("[<<<]CONF ");
  form.AddLog("[>>>]CONF 000");
  form.AddLog("[>>>]DONE ");
  EXPECT_FALSE(form.Log().contains("CONF"));
  EXPECT_FALSE(form.Log().contains("DONE")) << "the DONE of a CONF is not shown";
  form.AddLog("[>>>]DONE ");
  EXPECT_FALSE(form.Log().contains("DONE")) << "nor any DONE until another line comes";
  form.AddLog("[<<<]SYNC 1");
  form.AddLog("[>>>]DONE ");
  EXPECT_TRUE(form.Log().contains("SYNC 1\n[>>>]DONE"));
  // The second argument marks the line as an error, and the status bar prefixes it with "Error: ".
  form.AddLog("no such device", true);
  EXPECT_EQ(form.StatusText().toStdString(), "Error: no such device");

  for (int i = 0; i < TMainMariaForm::CMaxLogLines + 10; ++i) form.AddLog(QString("line %1").arg(i));
  // Lines are joined by newlines with none at the end, so the newline count plus one is the line
  // count.
  EXPECT_EQ(form.Log().count('\n') + 1, TMainMariaForm::CMaxLogLines);
  EXPECT_EQ(form.StatusText().toStdString(), "line 5009") << "the status still shows the latest line";
}

// Writing a key must keep other sections and lines. Values with spaces or "=" must read back as
// written, and a key absent from a section must read as nullopt.
TEST(IniFileTest, KeepsOtherSectionsAndLines) {
  // This test has no storage fixture, so mkdtemp makes its own unique folder, which is removed at
  // the end.
  char tmpl[] = "/tmp/tavrix-ini-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string f = dir + "/settings.ini";
  std::ofstream(f) << "[Main]\nWidth=10\n\n[Maria]\nAllowFISC=true\n";
  ASSERT_TRUE(platform::WriteIni(f, "Maria", "DeviceCode", "FP 1"));
  ASSERT_TRUE(platform::WriteIni(f, "Maria", "AllowFISC", "false"));
  ASSERT_TRUE(platform::WriteIni(f, "Other", "Key", "v=1"));
  EXPECT_EQ(platform::ReadIni(f, "Main", "Width"), "10");
  EXPECT_EQ(platform::ReadIni(f, "Maria", "DeviceCode"), "FP 1");
  EXPECT_EQ(platform::ReadIni(f, "Maria", "AllowFISC"), "false");
  EXPECT_EQ(platform::ReadIni(f, "Other", "Key"), "v=1");
  EXPECT_EQ(platform::ReadIni(f, "Main", "DeviceCode"), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  // The platform must be set before QApplication is constructed, because it is chosen then. This
  // lets the window tests run with no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
