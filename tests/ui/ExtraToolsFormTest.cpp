// The device's tool windows on Qt's offscreen platform: extra tools (one
// operation run through the wait dialog against a simulated Maria register),
// the payment-type codes and the configuration editor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "WindowTestUtil.h"
#include "protocols/base/ProtUtils.h"
#include "storage/Box.h"
#include "tasks/JSONTools.h"
#include "tools/sim/MariaSim.h"
#include "ui/ExtraToolsForm.h"
#include "ui/QtUIBridge.h"
#include "ui/SecretEdit.h"

namespace tavrix {
namespace {


// Fixture with storage, a Qt UI bridge, a box and two catalog devices: FP1 on a serial interface
// served through a pseudo-terminal by the simulated register, with user Ann and password 1234, and
// PL1 on the web interface with a merchant id of 29610 in its special config. Messages records the
// questions, infos and errors the forms show.
class DeviceWindowsTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetUIBridge(std::make_shared<TQtUIBridge>());
    Box = std::make_unique<TBox>(true);
    Pty = std::make_unique<sim::TPtyServer>(Register, Recorder);
    test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfCOM, "FP1", Pty->PeerPath(), [](TADevInfo& D) {
      D.SetDUser("Ann");
      D.SetDPwd("1234");
    });
    test::SaveCatalogDevice(Box->DBS(), test::CPine, catalog::IntfWeb, "PL1", "", [](TADevInfo& D) {
      D.SetSpcConf(R"({"MerchID_DEBUG":29610})");
    });
  }
  void TearDown() override {
    // Drops the pseudo-terminal server before the box, and both before the storage is torn down.
    Pty.reset();
    Box.reset();
    StorageTest::TearDown();
  }
  // Finds a push button by its exact caption; returns null when none matches.
  QPushButton* Button(QWidget& W, const QString& AText) {
    for (auto* b : W.findChildren<QPushButton*>())
      if (b->text() == AText) return b;
    return nullptr;
  }
  std::unique_ptr<TBox> Box;
  sim::TMariaRegisterSim Register;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  test::TMessageRecorder Messages;
};

TEST_F(DeviceWindowsTest, PineLabsOperationsAskFirstAndCheckTheirInputs) {
  TExtraToolsForm f(nullptr, *Box, "PL1");
  std::vector<std::string> sent;
  // Replaces the packet runner so the packets the form would send are collected, not run.
  f.RunPacket = [&](TBox&, const std::string& P, TOnExecutorResult) { sent.push_back(P); };
  f.show();
  EXPECT_EQ(f.windowTitle(), "Extra Tools for device PL1");
  EXPECT_EQ(f.size(), QSize(452, 571));
  // Both merchant fields start from the MerchID_DEBUG value in PL1's config.
  EXPECT_EQ(f.ValueEdit("MerchantID")->text(), "29610");
  EXPECT_EQ(f.ValueEdit("MerchantIDAll")->text(), "29610");
  test::ExpectAccessibleNames(&f);

  // "No" sends nothing
  Messages.Answer = false;
  Button(f, "Cancel All open transactions")->click();
  EXPECT_EQ(Messages.Questions, std::vector<std::string>{"Are you sure you want to cancel all open transactions??"});
  EXPECT_TRUE(sent.empty());
  // "Yes": a cancel of every open transaction, sum 0, id "0"
  Messages.Answer = true;
  Button(f, "Cancel All open transactions")->click();
  ASSERT_EQ(sent.size(), 1u);
  TJson p;
  ASSERT_TRUE(TJSONTools::TryParse(sent[0], p));
  // Cancel-all is a task-3 payment with sum 0 and cancelid "0", using the merchant from the form.
  EXPECT_EQ(TJSONTools::ToJSON(p["pay"]), R"({"merch":29610,"task":3,"sum":0,"cancelid":"0"})");
  // a reference id of 0 stops with a message
  f.ValueEdit("Sum")->setText("5");
  f.ValueEdit("PlutusTransactionReferenceID")->setText("0");
  Button(f, "Cancel transaction")->click();
  // Still one packet: the id check stops before anything is sent.
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(Messages.Errors, std::vector<std::string>{"Incorrect PlutusTransactionReferenceID: \"0\""});
}

TEST_F(DeviceWindowsTest, CancelOpenCheckRunsOnTheRegisterUnderTheWaitDialog) {
  TExtraToolsForm f(nullptr, *Box, "FP1");
  f.show();
  QPushButton* cancel = Button(f, "Cancel open check");
  ASSERT_NE(cancel, nullptr);
  cancel->click();  // runs the packet under the wait dialog until its answer came
  EXPECT_TRUE(Messages.Questions.empty());
  EXPECT_EQ(Messages.Infos, std::vector<std::string>{"Successfully done test task"});
  EXPECT_TRUE(Messages.Errors.empty()) << Messages.Errors[0];
  // The simulated register keeps the command codes it got; a CANC among them shows the cancel
  // reached it.
  const auto codes = Register.Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), "CANC"), codes.end());

  // a register that refuses: its error comes back as the answer's code
  Register.FailOn("CANC", "SOFTPARAM", 2);  // the second cancel
  cancel->click();
  ASSERT_EQ(Messages.Errors.size(), 1u);
  // The error text starts with "Error " and carries the register's reason.
  EXPECT_EQ(Messages.Errors[0].rfind("Error ", 0), 0u);
  EXPECT_NE(Messages.Errors[0].find(" executing test task: "), std::string::npos);
  EXPECT_NE(Messages.Errors[0].find("SOFTPARAM"), std::string::npos) << Messages.Errors[0];
}

TEST_F(DeviceWindowsTest, PaymentCodesAreStoredInTheDeviceOnOk) {
  auto dev = TADevInfo::CreateRead(Box->DBS(), "FP1");
  // The form edits the device object passed to it.
  TPayTypesForm f(nullptr, *dev);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Payment Types for device FP1");
  EXPECT_EQ(f.CashEdit()->text(), "");
  EXPECT_EQ(f.CashEdit()->placeholderText(), "Use the device's default (cash)");
  test::ExpectAccessibleNames(&f);
  // A card code that is not a number keeps the dialog open with an error.
  f.CardEdit()->setText("two");
  f.OkButton()->click();
  EXPECT_TRUE(f.isVisible());  // stays open with the message
  EXPECT_EQ(Messages.Errors, std::vector<std::string>{"Incorrect Card code: \"two\""});
  f.CashEdit()->setText("4");
  f.CardEdit()->setText("");
  f.OkButton()->click();
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(dev->Settings().PayTypeCodeCash, 4);
  // An empty card field is stored as -1.
  EXPECT_EQ(dev->Settings().PayTypeCodeCard, -1);
  // Read again from storage, the cash code is still -1: OK changed only the object given to the
  // form.
  EXPECT_EQ(TADevInfo::CreateRead(Box->DBS(), "FP1")->Settings().PayTypeCodeCash, -1);  // the editor saves it
}

TEST_F(DeviceWindowsTest, TheConfigurationEditorBuildsTypedFieldsAndMasksSecrets) {
  const std::string tmpl = R"({"A":1,"B":"x","C":true,"SecurityToken":""})";
  // Template with a number, a string, a boolean and a secret; the values set A and the token and
  // add Old, which the template lacks.
  TJsonEditorForm f(nullptr, tmpl, R"({"A":5,"SecurityToken":"t0ken","Old":1})");
  f.show();
  EXPECT_EQ(f.windowTitle(), "Config");
  EXPECT_EQ(f.size(), QSize(661, 571));
  auto* a = dynamic_cast<QLineEdit*>(f.Control("A"));
  auto* b = dynamic_cast<QLineEdit*>(f.Control("B"));
  auto* c = dynamic_cast<QCheckBox*>(f.Control("C"));
  auto* token = dynamic_cast<TSecretEdit*>(f.Control("SecurityToken"));
  ASSERT_TRUE(a && b && c && token);
  EXPECT_EQ(a->text(), "5");
  // B shows empty even though the template has "x", while C shows the template's true.
  EXPECT_EQ(b->text(), "");
  EXPECT_TRUE(c->isChecked());
  EXPECT_EQ(token->Text(), "t0ken");
  test::ExpectAccessibleNames(&f);

  // the secret shows only while its button is held
  EXPECT_FALSE(token->Revealed());
  QTest::mousePress(token->RevealButton(), Qt::LeftButton);
  EXPECT_TRUE(token->Revealed());
  QTest::mouseRelease(token->RevealButton(), Qt::LeftButton);
  EXPECT_FALSE(token->Revealed());

  a->setText("seven");
  f.OkButton()->click();
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(Messages.Errors, std::vector<std::string>{"Incorrect number for \"A\": \"seven\""});
  a->setText("7");
  b->setText("y");
  c->setChecked(false);
  f.OkButton()->click();
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // The result follows the template's keys and order: Old, absent from the template, is dropped,
  // and A is written as a number.
  EXPECT_EQ(f.ResultText(), R"({"A":7,"B":"y","C":false,"SecurityToken":"t0ken"})");

  // no template to build from: OK stays off, so nothing can wipe the configuration
  TJsonEditorForm broken(nullptr, "", R"({"A":1})");
  EXPECT_FALSE(broken.OkButton()->isEnabled());
}

}  // namespace
}  // namespace tavrix
