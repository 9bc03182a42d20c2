// The main window and the device editor on Qt's offscreen platform, driven
// the way a user drives them (Qt Test clicks and keys) on a throwaway
// database, with test tasks against the simulated ESC/POS printer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <vector>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "WindowTestUtil.h"
#include "platform/Net.h"
#include "storage/Box.h"
#include "tools/sim/EscPosSim.h"
#include "ui/ADeviceEditForm.h"
#include "ui/FormHelpers.h"
#include "ui/QtUIBridge.h"
#include "ui/SecretEdit.h"
#include "ui/UIMainForm.h"
#include "ui/dmImages.h"

namespace tavrix {
namespace {

using test::Scalar;

class MainWindowTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetUIBridge(std::make_shared<TQtUIBridge>());
  }
  void TearDown() override {
    Form.reset();
    StorageTest::TearDown();
  }

  // The window on its own connection, as the program opens it.
  TUIMainForm& Open() {
    Form = std::make_unique<TUIMainForm>(std::make_unique<TBox>(true), "0.1.0");
    Form->Editor().ShowMessage = [this](QMessageBox::Icon AIcon, const QString& AText) {
      Messages.push_back({AIcon, AText.toStdString()});
    };
    Form->show();
    return *Form;
  }
  TADeviceEditForm& Editor() { return Form->Editor(); }
  template <typename T>
  T* Find(const char* AName) {
    T* w = Editor().findChild<T*>(AName);
    EXPECT_NE(w, nullptr) << AName;
    return w;
  }
  QWidget* RowOf(const char* AName) { return Find<QWidget>(AName); }
  void Choose(const char* APicker, const QString& AText) {
    auto* c = Find<QComboBox>(APicker);
    const int i = c->findText(AText);
    ASSERT_GE(i, 0) << APicker << " has no " << AText.toStdString();
    c->setCurrentIndex(i);
  }
  void Type(const char* AEdit, const QString& AText) {
    auto* e = Find<QLineEdit>(AEdit);
    e->clear();
    QTest::keyClicks(e, AText);
  }
  QPushButton* Button(const QString& AText) {
    for (auto* b : Editor().findChildren<QPushButton*>())
      if (b->text() == AText) return b;
    ADD_FAILURE() << "no button " << AText.toStdString();
    return nullptr;
  }
  void Trigger(const char* AAction) {
    auto* a = Editor().findChild<QAction*>(AAction);
    ASSERT_NE(a, nullptr) << AAction;
    ASSERT_TRUE(a->isEnabled()) << AAction;
    a->trigger();
  }
  // Runs AUser inside the editor's modal loop, once it is shown.
  void WhileEditorOpen(std::function<void()> AUser) {
    QTimer::singleShot(0, &Editor(), [this, AUser] {
      EXPECT_TRUE(Editor().isVisible());
      AUser();
      if (Editor().isVisible()) Editor().reject();
    });
  }

  struct TMessage {
    QMessageBox::Icon Icon;
    std::string Text;
  };
  std::unique_ptr<TUIMainForm> Form;
  std::vector<TMessage> Messages;
};

// Every control a user can reach has a name for assistive technology.
void ExpectAccessibleNames(QWidget* ARoot) {
  for (QWidget* w : ARoot->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                         qobject_cast<QTableWidget*>(w);
    // the line edit inside a spin box is named through the spin box
    if (control && !qobject_cast<QAbstractSpinBox*>(w->parentWidget())) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
  }
}

TEST_F(MainWindowTest, OpensWithTheDevicesAndItsActions) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyS0");
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "10.0.0.9:9100");
  }
  TUIMainForm& f = Open();
  EXPECT_EQ(f.windowTitle(), "Tavrix v.0.1.0.0");
  QTableWidget* g = f.Grid();
  ASSERT_EQ(g->rowCount(), 2);
  ASSERT_EQ(g->columnCount(), 9);
  QStringList headers;
  for (int c = 0; c < g->columnCount(); ++c) headers << g->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers.join(","), "Code,FIS,DOC,Pay,Scl,Device name,Protocol,Port,Details");
  EXPECT_EQ(g->item(0, 0)->text(), "FP1");
  EXPECT_FALSE(g->item(0, 1)->icon().isNull());  // a fiscal register
  EXPECT_TRUE(g->item(0, 2)->icon().isNull());
  EXPECT_EQ(g->item(1, 5)->text(), "Epson ESC/POS");
  EXPECT_EQ(g->item(1, 8)->text(), "10.0.0.9:9100");
  EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), 50);

  // the buttons, left to right
  QStringList order;
  for (auto* b : f.findChild<QWidget*>("tbMain", Qt::FindDirectChildrenOnly)->findChildren<QToolButton*>())
    order << b->defaultAction()->objectName();
  EXPECT_EQ(order.join(",").toStdString(), "ActionSendDB,ActionShowLog,ActionDeleteDevice,ActionNewDevice,ActionEditSettings");
  ExpectAccessibleNames(&f);

  // the windows of the other actions come from their owners
  EXPECT_FALSE(f.Action("ActionEditSettings")->isEnabled());
  int settings = 0;
  f.OnEditSettings = [&](QWidget* AParent, TBox&) { settings += AParent == &f; };
  f.UpdateActions();
  f.Action("ActionEditSettings")->trigger();
  EXPECT_EQ(settings, 1);
}

// The grid shows every text whole (Details, cut only where the user narrows
// it, keeps the whole text in its tool tip); the width the user gives
// Details comes back in the next session; Tab goes along the tool bar, then
// into the grid; the device editor reads in order too, also after a
// protocol change brings other rows, and its buttons show text and keys.
TEST_F(MainWindowTest, NothingCutTabInReadingOrderAndTheDetailsWidthKept) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "Maria-304T-cashdesk-2",
                            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "192.168.100.200:9100");
  }
  TUIMainForm& f = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  auto faults = [&](const char* AKind) { return GeometryFaults(&f).filter(AKind); };
  EXPECT_TRUE(test::PumpUntil([&] { return faults("tab order:").isEmpty(); }, 2000))
      << faults("tab order:").join("\n").toStdString();
  EXPECT_TRUE(faults("clipped cell:").isEmpty()) << faults("clipped cell:").join("\n").toStdString();
  EXPECT_TRUE(faults("off-screen:").isEmpty()) << faults("off-screen:").join("\n").toStdString();
  f.OnShowLog = f.OnEditSettings = f.OnSendDB = [](QWidget*, TBox&) {};
  f.UpdateActions();  // every action at hand: none is passed over
  QStringList stops;
  for (QWidget* w : TabStops(&f)) stops << w->accessibleName();
  EXPECT_EQ(stops.join(",").toStdString(), "Send database,Show log,Delete device,New device,Settings,Devices");

  QTableWidget* g = f.Grid();
  EXPECT_FALSE(g->horizontalHeader()->stretchLastSection());
  EXPECT_EQ(g->item(0, 8)->toolTip().toStdString(), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  g->setColumnWidth(8, 77);  // as the user drags it
  Form.reset();
  TUIMainForm& again = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(again.Grid()->columnWidth(8), 77);
  EXPECT_TRUE(GeometryFaults(&again).filter("clipped cell:").isEmpty());  // cut, but with its tool tip

  auto dev = TADevInfo::CreateRead(again.Box().DBS(), "PRN");
  QTimer::singleShot(0, &again.Editor(), [&] {
    TADeviceEditForm& e = again.Editor();
    auto ordered = [&] { return GeometryFaults(&e).filter("tab order:").isEmpty(); };
    EXPECT_TRUE(test::PumpUntil(ordered, 2000)) << GeometryFaults(&e).join("\n").toStdString();
    EXPECT_TRUE(GeometryFaults(&e).filter("off-screen:").isEmpty());
    // the window of the main window it came from holds it in its middle
    EXPECT_LE((e.frameGeometry().center() - again.frameGeometry().center()).manhattanLength(), 2);
    for (const char* name : {"ActionExtraTools", "ActionShowLog", "ActionOK", "ActionSave", "ActionCancel"}) {
      auto* a = e.findChild<QAction*>(name);
      EXPECT_TRUE(a && !a->shortcut().isEmpty()) << name;
    }
    for (auto* b : e.findChildren<QToolButton*>()) {
      if (b->defaultAction()) {
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
      }
    }
    // another interface brings other rows; the order follows them
    auto* interf = e.findChild<QComboBox*>("pbInterf");
    EXPECT_NE(interf, nullptr);
    if (interf && interf->count() > 1) interf->setCurrentIndex((interf->currentIndex() + 1) % interf->count());
    EXPECT_TRUE(GeometryFaults(&e).filter("tab order:").isEmpty()) << GeometryFaults(&e).join("\n").toStdString();
    e.reject();
  });
  again.Editor().Edit(*dev);
  again.Editor().ClearADev();
}

TEST_F(MainWindowTest, AddADeviceThroughThePickersSaveItAndPrintATestDocument) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  TUIMainForm& f = Open();
  ASSERT_EQ(f.Grid()->rowCount(), 0);

  WhileEditorOpen([&] {
    ExpectAccessibleNames(&Editor());
    EXPECT_EQ(Editor().windowTitle(), "Device settings");
    EXPECT_FALSE(RowOf("IfDetPanel")->isVisible());
    // nothing chosen yet: the save says what is missing and the window stays
    Trigger("ActionSave");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Messages[0].Text, "Device manufacturer is not selected");
    EXPECT_TRUE(Editor().isVisible());

    Choose("pbManuf", "Epson");  // one model, one protocol: both follow
    EXPECT_EQ(Find<QComboBox>("pbRDevice")->currentText(), "Epson ESC/POS");
    EXPECT_EQ(Find<QComboBox>("pbProt")->currentText(), "Epson ESC/POS");
    EXPECT_EQ(Find<QComboBox>("pbInterf")->currentIndex(), -1);  // COM or Ethernet: the user's choice
    EXPECT_TRUE(RowOf("DocFontWPanel")->isVisible());
    EXPECT_TRUE(RowOf("CPagePanel")->isVisible());
    EXPECT_FALSE(RowOf("pAuthRules")->isVisible());
    EXPECT_EQ(Find<QSpinBox>("SpinFontNw")->value(), 48);  // the model's widths
    Choose("pbInterf", "Ethernet");
    EXPECT_TRUE(RowOf("IfDetPanel")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("bSelect")->isVisible());
    Type("IfDetEdit", QString::fromStdString("127.0.0.1:" + std::to_string(srv.Port())));
    Type("CodeEdit", "EPS");
    Choose("pbCPage", "cp866 (Cyrillic #2)");

    QPushButton* test = Button("Print test document");
    ASSERT_TRUE(test && test->isVisible());
    EXPECT_FALSE(test->isEnabled());  // not before the device is saved
    Trigger("ActionSave");
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_FALSE(Editor().findChild<QAction*>("ActionSave")->isEnabled());
    ASSERT_TRUE(test->isEnabled());

    QTest::mouseClick(test, Qt::LeftButton);  // runs under the wait dialog until answered
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Icon, QMessageBox::Information);
    EXPECT_EQ(Messages[1].Text, "Successfully done test task");
    EXPECT_TRUE(srv.WaitForClosed(1, 10000));
    EXPECT_NE(sim::TEscPosPrinterSim::Decode(rec.All()).find("[CP 866]"), std::string::npos);
    Trigger("ActionCancel");
  });
  f.Action("ActionNewDevice")->trigger();
  EXPECT_EQ(Editor().ADev(), nullptr);  // released when the editor closed
  ASSERT_EQ(f.Grid()->rowCount(), 1);
  EXPECT_EQ(f.Grid()->item(0, 0)->text(), "EPS");
  EXPECT_EQ(Scalar(f.Box().DBS(), "SELECT cp_id || ' ' || fontnw FROM adev WHERE code = 'EPS'"),
            "cp866 (Cyrillic #2) 48");

  // a printer that does not answer: the error box names the failure
  const std::uint16_t port = srv.Port();
  srv.Stop();
  WhileEditorOpen([&] {
    Messages.clear();
    QTest::mouseClick(Button("Print test document"), Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Messages[0].Text, "Error 100 executing test task: Unknown error: Connection refused (127.0.0.1:" +
                                    std::to_string(port) + ")");
  });
  f.EditRow(0);
}

TEST_F(MainWindowTest, EditWithAMaskedPasswordThenDelete) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyS0");
  }
  TUIMainForm& f = Open();
  ASSERT_EQ(f.Grid()->rowCount(), 1);

  WhileEditorOpen([&] {
    EXPECT_EQ(Find<QLineEdit>("CodeEdit")->text(), "FP1");
    EXPECT_TRUE(RowOf("pAuthRules")->isVisible());
    EXPECT_FALSE(RowOf("pGenFisCode")->isVisible());  // the register numbers its articles itself
    EXPECT_FALSE(Editor().findChild<QAction*>("ActionOK")->isEnabled());  // nothing changed yet
    EXPECT_TRUE(Button("Print empty receipt")->isEnabled());
    Choose("pbAuthRules", "Only from local");
    Type("DUserEdit", "Olena");
    auto* pwd = Editor().findChild<TSecretEdit*>("DPwdEdit");
    ASSERT_NE(pwd, nullptr);
    QTest::keyClicks(pwd->Edit(), "s3cret");
    EXPECT_EQ(pwd->Edit()->echoMode(), QLineEdit::Password);
    EXPECT_NE(pwd->Edit()->displayText(), "s3cret");
    QTest::mousePress(pwd->RevealButton(), Qt::LeftButton);  // shown only while held
    EXPECT_EQ(pwd->Edit()->displayText(), "s3cret");
    QTest::mouseRelease(pwd->RevealButton(), Qt::LeftButton);
    EXPECT_EQ(pwd->Edit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Button("Print empty receipt")->isEnabled());  // unsaved changes
    // " Select... " offers the serial ports; the chosen one becomes the details
    QStringList offered;
    Editor().SelectPort = [&](QWidget*, const QStringList& APorts) {
      offered = APorts;
      return QString("/dev/ttyUSB7");
    };
    QTest::mouseClick(Find<QPushButton>("bSelect"), Qt::LeftButton);
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
    EXPECT_EQ(Find<QLineEdit>("IfDetEdit")->text(), "/dev/ttyUSB7");
    Trigger("ActionOK");
    EXPECT_FALSE(Editor().isVisible());  // saved and closed
  });
  const QPoint cell = f.Grid()->visualItemRect(f.Grid()->item(0, 0)).center();
  QTest::mouseClick(f.Grid()->viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(f.Grid()->viewport(), Qt::LeftButton, {}, cell);
  EXPECT_EQ(Editor().ADev(), nullptr);
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Scalar(f.Box().DBS(), "SELECT duser || ' ' || dpwd || ' ' || dauth || ' ' || ifdet FROM adev WHERE code = 'FP1'"),
            std::string("Olena s3cret ") + dauth::OnlyFromLocal + " /dev/ttyUSB7");

  // the device's log shows its save
  WhileEditorOpen([&] {
    int rows = -1;
    QTimer::singleShot(0, [&] {
      QWidget* log = QApplication::activeModalWidget();
      ASSERT_NE(log, nullptr);
      EXPECT_EQ(log->accessibleName(), "Device log");
      auto* grid = log->findChild<QTableWidget*>();
      rows = grid->rowCount();
      bool saved = false;
      for (int r = 0; r < rows; ++r) saved |= grid->item(r, 2)->text() == "EditDev";
      EXPECT_TRUE(saved);
      static_cast<QDialog*>(log)->reject();
    });
    Trigger("ActionShowLog");
    EXPECT_GE(rows, 1);
  });
  f.EditRow(0);
  // no grid of the window shows the password
  for (int c = 0; c < f.Grid()->columnCount(); ++c)
    EXPECT_EQ(f.Grid()->item(0, c)->text().contains("s3cret"), false);

  // delete: nothing without a selection; "No" keeps the device; "Yes" removes it
  std::vector<std::string> asked;
  bool answer = false;
  f.AskYesNo = [&](const QString& q) {
    asked.push_back(q.toStdString());
    return answer;
  };
  f.Grid()->clearSelection();
  f.Grid()->setCurrentCell(-1, -1);
  f.Action("ActionDeleteDevice")->trigger();
  EXPECT_TRUE(asked.empty());
  f.Grid()->selectRow(0);
  f.Action("ActionDeleteDevice")->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Delete device \"FP1\"?");
  EXPECT_EQ(f.Grid()->rowCount(), 1);
  answer = true;
  f.Action("ActionDeleteDevice")->trigger();
  EXPECT_EQ(f.Grid()->rowCount(), 0);
  EXPECT_EQ(Scalar(f.Box().DBS(), "SELECT count(*) FROM adev WHERE code = 'FP1'"), "0");
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
