// The settings dialog on Qt's offscreen platform with a real database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDialog>
#include <QScrollArea>
#include <QStringList>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QToolButton>

#include <QKeyEvent>

#include <filesystem>
#include <fstream>

#include "../storage/StorageFixture.h"
#include "WindowTestUtil.h"
#include "com/AutomationRegistration.h"
#include "storage/Box.h"
#include "storage/Catalog.h"
#include "storage/DBSettings.h"
#include "storage/LogFilter.h"
#include "storage/Setup.h"
#include "ui/QtUIBridge.h"
#include "ui/SecretEdit.h"
#include "ui/SetupEditForm.h"
#include "ui/dmImages.h"

namespace tavrix {
namespace {

// Fixture for the settings dialog: each test gets the base fixture's storage and a fresh TBox on
// it, and reads Messages.Errors and Messages.Infos to see what the dialog reported.
class SetupEditFormTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Box = std::make_unique<TBox>(true);
  }
  // Released in the reverse order of SetUp, so the box is gone before the base teardown runs.
  void TearDown() override {
    Box.reset();
    StorageTest::TearDown();
  }
  // Loads the log with an empty filter and returns row 0, which the tests read as the newest
  // event, as "<level> <info>", or "" when the log is empty; level 3 with info "ComServer
  // Register" gives "3 ComServer Register", and the tests check the prefix "1 " for a logged
  // error.
  std::string LastEvent() {
    TLogRows rows;
    rows.Load(Box->DBS(), TLogFilter{});
    return rows.Count() ? std::to_string(rows.Level(0)) + " " + std::string(rows.Field(0, TLogRows::fInfo)) : "";
  }
  std::unique_ptr<TBox> Box;
  test::TMessageRecorder Messages;
};

// A fresh database shows its stored values; after the edits, OK writes both fields, closes the
// dialog as Accepted and reports no error.
TEST_F(SetupEditFormTest, ShowsEditsAndSavesTheSettings) {
  TSetupEditForm dlg(nullptr, *Box);
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), "Settings");
  EXPECT_EQ(dlg.size(), QSize(793, 480));
  auto* mail = dynamic_cast<QLineEdit*>(dlg.Field("supmail"));
  auto* days = dynamic_cast<QSpinBox*>(dlg.Field("logdays"));
  ASSERT_TRUE(mail && days);
  // 7 is the value in a fresh database, which the cancel test below also relies on.
  EXPECT_EQ(days->value(), 7);
  EXPECT_EQ(mail->text().toStdString(), TSetup(Box->DBS()).GetStr("supmail"));
  test::ExpectAccessibleNames(&dlg);

  days->setValue(0);
  EXPECT_EQ(days->value(), 1);  // no fewer than one day
  days->setValue(14);
  mail->setText("it@shop.example");
  // The values are only written on OK, and the dialog hides itself after a successful save.
  dlg.OkButton()->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(TSetup(Box->DBS()).GetStr("supmail"), "it@shop.example");
  EXPECT_EQ(TSetup(Box->DBS()).GetInt("logdays"), 14);
  EXPECT_TRUE(Messages.Errors.empty());
}

TEST_F(SetupEditFormTest, CancelSavesNothingAndAFailedSaveStaysOpen) {
  {
    TSetupEditForm dlg(nullptr, *Box);
    dlg.show();
    dynamic_cast<QSpinBox*>(dlg.Field("logdays"))->setValue(3);
    dlg.CancelButton()->click();
    // Still the fresh value 7: Cancel discarded the edited 3.
    EXPECT_EQ(TSetup(Box->DBS()).GetInt("logdays"), 7);
  }
  // Every insert into the setup table now aborts with this text, so the next save fails inside the
  // database and the text can be found in the error shown.
  Box->DBS().ExecSQL({"CREATE TRIGGER ro BEFORE INSERT ON setup BEGIN SELECT RAISE(ABORT, 'disk is full'); END"}, true);
  TSetupEditForm dlg(nullptr, *Box);
  dlg.show();
  dynamic_cast<QSpinBox*>(dlg.Field("logdays"))->setValue(3);
  dlg.OkButton()->click();
  // A failed save keeps the dialog open with the user's edits instead of closing it.
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(Messages.Errors.size(), 1u);
  EXPECT_NE(Messages.Errors[0].find("Error saving settings: "), std::string::npos) << Messages.Errors[0];
  EXPECT_NE(Messages.Errors[0].find("disk is full"), std::string::npos);
  EXPECT_EQ(LastEvent().substr(0, 2), "1 ");  // written to the log as an error
  // Still 7: the failed save left no part of the new value behind.
  EXPECT_EQ(TSetup(Box->DBS()).GetInt("logdays"), 7);
}

// Register writes the service file and Unregister removes it; both update the label, show an info
// message and log a level 3 event; a failure is shown, logged at level 1 and leaves the label
// unchanged.
TEST_F(SetupEditFormTest, RegistersAndUnregistersTheAutomationService) {
  TSetupEditForm dlg(nullptr, *Box);
  dlg.Program = "/opt/tavrix/bin/tavrix";
  dlg.show();
  EXPECT_EQ(dlg.RegistrationLabel()->text(), "Not registered");
  dlg.RegisterButton()->click();
  // The file whose presence is checked after each click.
  const std::string file = TAutomationRegistration::ServiceFile(CBusNameTavrix);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(dlg.RegistrationLabel()->text(), "Registered");
  EXPECT_EQ(Messages.Infos, std::vector<std::string>{"COM server successfully registered"});
  EXPECT_EQ(LastEvent(), "3 ComServer Register");

  dlg.UnregisterButton()->click();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(dlg.RegistrationLabel()->text(), "Not registered");
  EXPECT_EQ(Messages.Infos.back(), "COM server successfully unregistered");
  EXPECT_EQ(LastEvent(), "3 ComServer UnRegister");

  // a folder that cannot be written: the error is shown and logged
  const std::string dir = TAutomationRegistration::ServicesDir();
  // The services folder is swapped for a plain file of the same name; its parent is created first
  // so that file can be written, and the next register then has no folder to write into.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
  { std::ofstream(dir) << "a file where the folder belongs"; }
  dlg.RegisterButton()->click();
  ASSERT_EQ(Messages.Errors.size(), 1u);
  // The error names the path that could not be used.
  EXPECT_NE(Messages.Errors[0].find(dir), std::string::npos) << Messages.Errors[0];
  EXPECT_EQ(LastEvent().substr(0, 2), "1 ");
  EXPECT_EQ(dlg.RegistrationLabel()->text(), "Not registered");
}

// Each field's widget type comes from its setting's row: a port is a spin box capped at 65535, a
// password is a masked TSecretEdit, and the key is a multi-line editor.
TEST_F(SetupEditFormTest, EachSettingGetsItsFieldFromItsRowAndASecretIsMasked) {
  TSetupEditForm dlg(nullptr, *Box);
  dlg.show();
  auto* port = dynamic_cast<QSpinBox*>(dlg.Field("ftpport"));
  auto* pwd = dynamic_cast<TSecretEdit*>(dlg.Field("ftppwd"));
  auto* key = dynamic_cast<QPlainTextEdit*>(dlg.Field("updkey"));
  ASSERT_TRUE(port && pwd && key);
  EXPECT_EQ(port->maximum(), 65535);
  EXPECT_EQ(port->value(), 3021);  // absent: its default, without a note
  EXPECT_TRUE(key->toPlainText().startsWith("-----BEGIN PUBLIC KEY-----\n")) << "the key keeps its lines";
  // Lets queued events run for 30 ms, so any error raised while the fields were filled in is
  // recorded before the check.
  test::Pump(30);
  EXPECT_TRUE(Messages.Errors.empty());
  EXPECT_EQ(pwd->Edit()->echoMode(), QLineEdit::Password);
  test::ExpectAccessibleNames(&dlg);
  EXPECT_EQ(pwd->RevealButton()->accessibleName(), "Reveal Support FTP password");
  // The single quote checks that the text is stored and read back exactly, not cut or altered on
  // the way to the database.
  pwd->SetText("pa'ss");
  port->setValue(2121);
  dlg.OkButton()->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(TSetup(Box->DBS()).GetStr("ftppwd"), "pa'ss");
  EXPECT_EQ(TSetup(Box->DBS()).GetInt("ftpport"), 2121);
  // The key was never touched, so after OK its stored value must equal the setting's default byte
  // for byte.
  EXPECT_EQ([&] {
    TSetup setup(Box->DBS());
    return GlobalSettingValue(setup, "updkey");
  }(), FindGlobalSetting("updkey")->Default)
      << "saved unchanged, line breaks and all";
}

// The maintainer's settings start folded and hidden; each field shows its reason as soon as it is
// typed; a bad value anywhere blocks the whole save.
TEST_F(SetupEditFormTest, TheMaintainersSettingsAreFoldedAndEachFieldIsCheckedAsTyped) {
  TSetupEditForm dlg(nullptr, *Box);
  dlg.show();
  test::Pump(30);
  // Everyday settings and the register button are visible at once; the update service's address
  // and key wait behind the Advanced button.
  EXPECT_TRUE(dlg.Field("supmail")->isVisible());
  EXPECT_TRUE(dlg.RegisterButton()->isVisible());
  EXPECT_FALSE(dlg.AdvancedButton()->isChecked());
  EXPECT_FALSE(dlg.Field("updurl")->isVisible());
  EXPECT_FALSE(dlg.Field("updkey")->isVisible());

  auto* mail = dynamic_cast<QLineEdit*>(dlg.Field("supmail"));
  mail->setText("it shop");
  // An invalid address gets a reason next to its field at once, and a valid one clears it back to
  // empty.
  EXPECT_TRUE(dlg.Reason("supmail")->text().startsWith("not an e-mail address")) << dlg.Reason("supmail")->text().toStdString();
  mail->setText("it@shop.example");
  EXPECT_EQ(dlg.Reason("supmail")->text(), "");

  // a wrong address of the update service unfolds its section, shows why
  // and is not saved
  dynamic_cast<QLineEdit*>(dlg.Field("updurl"))->setText("update.shop.example");
  EXPECT_TRUE(dlg.AdvancedButton()->isChecked());
  EXPECT_TRUE(dlg.Field("updurl")->isVisible());
  EXPECT_TRUE(dlg.Reason("updurl")->text().startsWith("not a URL")) << dlg.Reason("updurl")->text().toStdString();
  dlg.OkButton()->click();
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(Messages.Errors.size(), 1u);
  // The error names the field by its label, not by its key.
  EXPECT_NE(Messages.Errors[0].find("Update service address"), std::string::npos) << Messages.Errors[0];
  EXPECT_EQ(TSetup(Box->DBS()).GetStr("updurl"), "");
  EXPECT_NE(TSetup(Box->DBS()).GetStr("supmail"), "it@shop.example");  // all or nothing
}

// Typing this address into the support mail field is expected to enable the manufacturer's row in
// the database.
TEST_F(SetupEditFormTest, TypingTheTriggerWordEnablesTheHiddenManufacturer) {
  TSetupEditForm dlg(nullptr, *Box);
  dlg.show();
  auto* mail = dynamic_cast<QLineEdit*>(dlg.Field("supmail"));
  mail->clear();
  mail->setFocus();
  // Each character goes in as its own key press that carries only its text, with key code 0, so
  // the field sees typing rather than a setText call.
  for (QChar c : QString("me@Desktop.example")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(mail, &press);
  }
  EXPECT_EQ(mail->text(), "me@Desktop.example");
  // Scalar returns the status as text, so an enabled row reads "1".
  EXPECT_EQ(test::Scalar(Box->DBS(), "SELECT status FROM manuf WHERE rid = '" + std::string(catalog::ManufDesktop) + "'"),
            "1");
}

// The check behind the pictures' reports: a control reaching outside its
// window and a label too narrow for its text are named; a scrolled view's
// content, a wrapped label and a label wide enough are not.
TEST(FormGeometryTest, ControlsOutsideTheWindowAndCutLabelsAreNamed) {
  // A 300x200 window holding one case of each kind the check must report or must let pass.
  QDialog w;
  w.resize(300, 200);
  // About 40 px wide for a sentence of text, so the label is reported as clipped, under its object
  // name.
  auto* cut = new QLabel("Support E-Mail to send database if needed", &w);
  cut->setObjectName("CutLabel");
  cut->setGeometry(10, 10, 40, 20);
  auto* fits = new QLabel("OK", &w);
  fits->setGeometry(10, 40, 200, 20);
  // Narrower than its text too, but word wrap lets the text flow onto more lines, so it is not
  // reported.
  auto* wrapped = new QLabel("a long text that wraps onto further lines", &w);
  wrapped->setWordWrap(true);
  wrapped->setGeometry(10, 70, 60, 60);
  // Its right edge is 250 + 100 = 350, beyond the window's 300, so it is reported as outside.
  auto* out = new QPushButton("Register", &w);
  out->setObjectName("OutsideButton");
  out->setGeometry(250, 150, 100, 30);
  auto* scroll = new QScrollArea(&w);
  scroll->setGeometry(10, 140, 100, 50);
  // Wider than its 100 px view, but it lives inside the scroll area, so it is not reported.
  auto* inner = new QLabel("scrolled content, wider than its view", scroll);
  scroll->setWidget(inner);
  scroll->setFocusPolicy(Qt::NoFocus);  // out of the Tab order: the order is not what this checks
  w.show();
  test::Pump(30);
  const QStringList faults = GeometryFaults(&w);
  // Exactly two faults: the clipped label and the button outside; any other entry means a passing
  // case was reported.
  ASSERT_EQ(faults.size(), 2) << faults.join("\n").toStdString();
  EXPECT_TRUE(faults.filter("clipped: CutLabel").size() == 1) << faults.join("\n").toStdString();
  // The report gives the control's position and size and the window's size.
  EXPECT_TRUE(faults.filter("outside: OutsideButton at 250,150 100x30 in 300x200").size() == 1)
      << faults.join("\n").toStdString();
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  // The platform is chosen when QApplication is built, so it must be set before that line.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The shared image set is created once here, with the application already in place, before any
  // test asks for it.
  tavrix::Tdm_Images::Instance();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
