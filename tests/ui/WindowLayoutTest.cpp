// How every tool window reads to someone at the keyboard, on Qt's offscreen
// platform with a real database: the Tab key goes line by line from the top
// and left to right, each tool button shows its text beside its picture and
// has a key, Escape leaves, and the window fits its screen, centred on it or
// on the window it was opened from.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "WindowTestUtil.h"
#include "protocols/base/ProtUtils.h"
#include "storage/Box.h"
#include "storage/LogFilter.h"
#include "ui/ExtraToolsForm.h"
#include "ui/LogForm.h"
#include "ui/QtUIBridge.h"
#include "ui/SetupEditForm.h"

namespace tavrix {
namespace {

class WindowLayoutTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetUIBridge(std::make_shared<TQtUIBridge>());
    Box = std::make_unique<TBox>(true);
    test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyUSB0");
    test::SaveCatalogDevice(Box->DBS(), test::CPine, catalog::IntfWeb, "PL1", "", [](TADevInfo& D) {
      D.SetSpcConf(R"({"MerchID_DEBUG":29610})");
    });
    Fp1 = TADevInfo::CreateRead(Box->DBS(), "FP1");
    Pl1 = TADevInfo::CreateRead(Box->DBS(), "PL1");
    Box->Log().A("POS-1", 3, Fp1->ID(), "ExecTask", "a receipt of three rows");
  }
  void TearDown() override {
    Fp1.reset();
    Pl1.reset();
    Box.reset();
    SetUIBridge(nullptr);
    StorageTest::TearDown();
  }

  // Shows AWindow as the user gets it and checks what every window owes the
  // keyboard and the screen.
  void ExpectArranged(QDialog& AWindow) {
    SCOPED_TRACE(AWindow.windowTitle().toStdString());
    AWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&AWindow));
    auto ordered = [&] { return GeometryFaults(&AWindow).filter("tab order:").isEmpty(); };
    EXPECT_TRUE(test::PumpUntil(ordered, 2000)) << GeometryFaults(&AWindow).join("\n").toStdString();
    EXPECT_GE(TabStops(&AWindow).size(), 2);
    EXPECT_TRUE(GeometryFaults(&AWindow).filter("off-screen:").isEmpty())
        << GeometryFaults(&AWindow).join("\n").toStdString();

    int buttons = 0;
    for (auto* b : AWindow.findChildren<QToolButton*>()) {
      QAction* a = b->defaultAction();
      if (!a) continue;
      ++buttons;
      EXPECT_FALSE(b->text().isEmpty()) << a->objectName().toStdString();
      EXPECT_NE(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << a->objectName().toStdString();
      EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
      EXPECT_FALSE(a->shortcut().isEmpty()) << a->objectName().toStdString();
    }
    EXPECT_GE(buttons, 1);

    // Escape leaves the window from wherever the focus is.
    AWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&AWindow));
    QWidget* focus = TabStops(&AWindow).value(1);
    ASSERT_NE(focus, nullptr);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(AWindow.isVisible());
  }

  std::unique_ptr<TBox> Box;
  std::unique_ptr<TADevInfo> Fp1, Pl1;
  test::TMessageRecorder Messages;
};

TEST_F(WindowLayoutTest, EveryToolWindowReadsInOrderHasKeysAndFitsItsScreen) {
  {
    TSetupEditForm w(nullptr, *Box);
    ExpectArranged(w);
  }
  {
    TLogForm w(nullptr, *Box, "");
    ExpectArranged(w);
  }
  {
    TLogRows rows;
    rows.Load(Box->DBS(), TLogFilter{});
    ASSERT_GT(rows.Count(), 0u);
    TLogEventForm w(nullptr, rows.Rec(0));
    ExpectArranged(w);
  }
  {
    TExtraToolsForm w(nullptr, *Box, "PL1");  // value rows and buttons
    ExpectArranged(w);
  }
  {
    TPayTypesForm w(nullptr, *Fp1);
    ExpectArranged(w);
  }
  {
    TJsonEditorForm w(nullptr, GetSpcConfT(Pl1->ProtID()), Pl1->SpcConf());
    ExpectArranged(w);
  }
}

// The keys that accept: Enter in a one-line field confirms the payment codes;
// in the settings' multi-line key field it starts a new line instead.
TEST_F(WindowLayoutTest, EnterAcceptsFromAOneLineFieldButNotFromAMultiLineOne) {
  TPayTypesForm pay(nullptr, *Fp1);
  pay.show();
  pay.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&pay));
  auto* cash = pay.findChildren<QLineEdit*>().value(0);
  ASSERT_NE(cash, nullptr);
  cash->setFocus();
  QTest::keyClicks(cash, "3");
  QTest::keyClick(cash, Qt::Key_Return);
  EXPECT_EQ(pay.result(), QDialog::Accepted);
  EXPECT_FALSE(pay.isVisible());

  TSetupEditForm settings(nullptr, *Box);
  settings.show();
  settings.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
  for (auto* b : settings.findChildren<QToolButton*>())
    if (b->accessibleName() == "Advanced") b->setChecked(true);  // the key is among the maintainer's settings
  QPlainTextEdit* key = nullptr;
  for (auto* e : settings.findChildren<QPlainTextEdit*>()) key = e;
  ASSERT_NE(key, nullptr);
  key->setFocus();
  const int lines = key->blockCount();
  QTest::keyClick(key, Qt::Key_Return);
  EXPECT_TRUE(settings.isVisible());
  EXPECT_EQ(key->blockCount(), lines + 1);
  settings.reject();
}

// Enter in a field presses no button on its own behalf (Qt would press the
// dialog's first one, here a test receipt); on a button with the focus it does.
TEST(WindowKeysTest, EnterPressesOnlyTheFocusedButton) {
  QDialog d;
  auto* lay = new QVBoxLayout(&d);
  auto* field = new QLineEdit(&d);
  auto* print = new QPushButton("Print empty receipt", &d);
  lay->addWidget(field);
  lay->addWidget(print);
  int printed = 0;
  QObject::connect(print, &QPushButton::clicked, [&] { ++printed; });
  ArrangeOnShow(&d);
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(printed, 0);
  EXPECT_TRUE(d.isVisible());
  print->setFocus();
  QTest::keyClick(print, Qt::Key_Return);
  EXPECT_EQ(printed, 1);
}

// A dialog opened from a window sits in the middle of it; one opened alone,
// or one larger than the screen, is fitted into the screen's free part.
TEST(WindowPlacementTest, DialogsAreCentredOnTheirParentAndNeverLargerThanTheScreen) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget parent;
  parent.resize(avail.width() / 2, avail.height() / 2);
  parent.move(avail.topLeft() + QPoint(10, 20));
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

  QDialog child(&parent);
  child.resize(100, 80);
  ArrangeOnShow(&child);
  child.show();
  EXPECT_EQ(child.frameGeometry().center(), parent.frameGeometry().center());
  EXPECT_TRUE(GeometryFaults(&child).filter("off-screen:").isEmpty());

  QDialog huge;
  huge.resize(avail.width() * 3, avail.height() * 2);
  ArrangeOnShow(&huge);
  huge.show();
  EXPECT_TRUE(avail.contains(huge.frameGeometry())) << huge.frameGeometry().width() << "x"
                                                    << huge.frameGeometry().height();
  EXPECT_TRUE(GeometryFaults(&huge).filter("off-screen:").isEmpty());

  // and a window left where it does not fit is reported
  QDialog stray;
  stray.resize(200, 100);
  stray.move(avail.right() - 50, avail.top() + 10);
  stray.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stray));
  EXPECT_EQ(GeometryFaults(&stray).filter("off-screen:").size(), 1) << GeometryFaults(&stray).join("\n").toStdString();
}

// The check behind the reports and the tests above: a Tab order that goes
// back up or to the left is named, and the reading order cures it.
TEST(FormGeometryTest, TabOrderAgainstTheReadingOrderIsNamedAndSetRight) {
  QDialog w;
  w.resize(400, 200);
  // created bottom-right first, so the order they were made in is wrong
  const struct {
    const char* Name;
    QRect Place;
  } fields[] = {{"BottomRight", {210, 120, 150, 25}}, {"TopRight", {210, 10, 150, 25}},
                {"BottomLeft", {10, 120, 150, 25}},   {"TopLeft", {10, 14, 150, 20}}};
  for (const auto& f : fields) {
    auto* e = new QLineEdit(&w);
    e->setObjectName(f.Name);
    e->setGeometry(f.Place);
  }
  w.show();
  test::Pump(20);
  const QStringList before = GeometryFaults(&w).filter("tab order:");
  EXPECT_FALSE(before.isEmpty());
  EXPECT_EQ(before.filter("TopRight comes after BottomRight").size(), 1) << before.join("\n").toStdString();

  SetReadingTabOrder(&w);
  QStringList order;
  for (QWidget* s : TabStops(&w)) order << s->objectName();
  EXPECT_EQ(order.join(",").toStdString(), "TopLeft,TopRight,BottomLeft,BottomRight");
  EXPECT_TRUE(GeometryFaults(&w).filter("tab order:").isEmpty()) << GeometryFaults(&w).join("\n").toStdString();
}

// A table cell whose text is wider than its column is named, with the row,
// the column's title and the text; a cell that fits, or that is cut on
// purpose with its whole text in its tool tip, is not.
TEST(FormGeometryTest, CutTableCellsAreNamedUnlessTheirToolTipHoldsTheText) {
  QDialog w;
  w.resize(500, 200);
  auto* grid = new QTableWidget(3, 2, &w);
  grid->setObjectName("Grid");
  grid->setGeometry(0, 0, 500, 200);
  grid->setHorizontalHeaderLabels({"Port", "Details"});
  grid->setColumnWidth(0, 60);
  grid->setColumnWidth(1, 60);
  const QString longText = "192.168.100.200:9100";
  grid->setItem(0, 0, new QTableWidgetItem(longText));  // cut
  grid->setItem(1, 0, new QTableWidgetItem("COM1"));    // fits
  auto* elided = new QTableWidgetItem(longText);
  elided->setToolTip(longText);
  grid->setItem(2, 1, elided);  // cut on purpose
  w.show();
  test::Pump(20);
  const QStringList cut = GeometryFaults(&w).filter("clipped cell:");
  ASSERT_EQ(cut.size(), 1) << GeometryFaults(&w).join("\n").toStdString();
  EXPECT_TRUE(cut[0].startsWith("clipped cell: Grid row 0 column \"Port\" \"192.168.100.200:9100\"")) << cut[0].toStdString();

  // wide enough by the font's own measure: nothing to report
  grid->resizeColumnToContents(0);
  EXPECT_TRUE(GeometryFaults(&w).filter("clipped cell:").isEmpty()) << GeometryFaults(&w).join("\n").toStdString();
}

}  // namespace
}  // namespace tavrix
