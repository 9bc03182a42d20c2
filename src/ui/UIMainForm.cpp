#include "ui/UIMainForm.h"

#include <QAbstractButton>
#include <QResizeEvent>
#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QKeySequence>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/Paths.h"
#include "storage/Box.h"
#include "storage/DebugLog.h"
#include "tasks/IntException.h"
#include "ui/ADeviceEditForm.h"
#include "ui/FormHelpers.h"
#include "ui/dmImages.h"

namespace tavrix {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

enum TColumn { CodeCol, FISCol, DocCol, PayCol, SclCol, DevNameCol, ProtCol, PortCol, DetailsCol, ColCount };

// The columns of text, sized to it; the others hold one picture each.
bool TextColumn(int ACol) { return ACol == CodeCol || ACol == DevNameCol || ACol == ProtCol || ACol == DetailsCol; }

}  // namespace

TUIMainForm::TUIMainForm(std::unique_ptr<TBox> ABox, const std::string& AVersion, QWidget* AParent)
    : QWidget(AParent), mBox(std::move(ABox)), FLogic(std::make_unique<TUIMainFormLogic>(*mBox)) {
  FCaptionText = TUIMainFormLogic::Caption(AVersion);
  setAccessibleName("Tavrix");
  AskYesNo = [this](const QString& AQuestion) {
    // Without a screen to ask on, the question takes its default answer (No).
    const QString p = QGuiApplication::platformName();
    if (p == "offscreen" || p == "minimal") return false;
    return QMessageBox::question(this, "Confirmation", AQuestion, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  TToolBar toolBar = MakeToolBar(this);
  auto* bar = FToolBar = toolBar.Bar;
  auto* tb = toolBar.Layout;  // its margins and spacing follow the window's width (below)
  FCaption = toolBar.CaptionLabel;
  // Each button: the desktop theme's icon (our own picture where the theme
  // has none), its text under it, and a shortcut named in its tool tip.
  QList<QToolButton*> buttons;
  auto action = [&](const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                    const QKeySequence& AKey) {
    QAction* a = MakeAction(this, AName, AThemeIcon, AImage, AText, {AKey});
    buttons << ActionButton(a, bar);
    tb->addWidget(buttons.back());
    return a;
  };
  // left to right, as the shop technician knows them
  FActSendDB = action("ActionSendDB", "document-send", 7, "Send database", QKeySequence("Ctrl+E"));
  FActShowLog = action("ActionShowLog", "text-x-generic", 2, "Show log", QKeySequence("Ctrl+L"));
  FActDelete = action("ActionDeleteDevice", "edit-delete", 1, "Delete device", QKeySequence(QKeySequence::Delete));
  FActNew = action("ActionNewDevice", "list-add", 0, "New device", QKeySequence(QKeySequence::New));
  FActSettings = action("ActionEditSettings", "preferences-system", 8, "Settings", QKeySequence("Ctrl+,"));
  int barHeight = 40;
  for (auto* b : buttons) {
    FButtonWidth = std::max(FButtonWidth, b->sizeHint().width());
    barHeight = std::max(barHeight, b->sizeHint().height());
  }
  for (auto* b : buttons) b->setFixedWidth(FButtonWidth);
  bar->setFixedHeight(barHeight);
  root->addWidget(bar);

  FADevGrid = new QTableWidget(0, ColCount, this);
  FADevGrid->setObjectName("ADevGrid");
  FADevGrid->setAccessibleName("Devices");
  FADevGrid->setHorizontalHeaderLabels(
      {"Code", "FIS", "DOC", "Pay", "Scl", "Device name", "Protocol", "Port", "Details"});
  FADevGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FADevGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FADevGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FADevGrid->setShowGrid(true);
  FADevGrid->verticalHeader()->hide();
  FADevGrid->verticalHeader()->setDefaultSectionSize(50);
  FADevGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Details, the last column, is as wide as its text or the room left; where
  // the user narrows it, the text is cut with "..." and its tool tip shows it whole.
  FADevGrid->setTextElideMode(Qt::ElideRight);
  FADevGrid->setWordWrap(false);
  FADevGrid->setIconSize(QSize(40, 40));  // the text in the user's own font and size
  FADevGrid->setMinimumSize(120, 120);  // the window takes its size from the screen, not from the grid
  root->addWidget(FADevGrid, 1);
  // the table's own corner button selects every row
  for (auto* b : FADevGrid->findChildren<QAbstractButton*>()) b->setAccessibleName("Select all devices");

  // sizes from the screen
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const TMainFormGeometry g = TUIMainFormLogic::Geometry(avail.width(), avail.height());
  for (int c : {FISCol, DocCol, PayCol, SclCol, PortCol}) FADevGrid->setColumnWidth(c, g.ImageColumn);
  for (int c : {CodeCol, DevNameCol, ProtCol, DetailsCol}) FADevGrid->setColumnWidth(c, g.TextColumn);
  resize(g.Width, g.Height);
  ArrangeOnShow(this);

  FEditor = new TADeviceEditForm(*mBox, this);

  connect(FActNew, &QAction::triggered, this, [this] { NewDevice(); });
  connect(FActDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
  connect(FActShowLog, &QAction::triggered, this, [this] {
    if (OnShowLog) OnShowLog(this, *mBox);
  });
  connect(FActSettings, &QAction::triggered, this, [this] {
    if (OnEditSettings) OnEditSettings(this, *mBox);
    RefreshADevGrid();  // a manufacturer shown or hidden changes nothing listed, but settings may
  });
  connect(FActSendDB, &QAction::triggered, this, [this] {
    if (OnSendDB) OnSendDB(this, *mBox);
  });
  connect(FADevGrid, &QTableWidget::cellDoubleClicked, this, [this](int ARow, int) { EditRow(ARow); });
  UpdateActions();
  RefreshCaption();
}

TUIMainForm::~TUIMainForm() = default;

QAction* TUIMainForm::Action(const char* AName) const { return findChild<QAction*>(AName); }

void TUIMainForm::UpdateActions() {
  FActShowLog->setEnabled(OnShowLog != nullptr);
  FActSettings->setEnabled(OnEditSettings != nullptr);
  FActSendDB->setEnabled(OnSendDB != nullptr);
}

void TUIMainForm::RefreshCaption() {
  setWindowTitle(Q(FCaptionText));
  FCaption->setText("");
}

void TUIMainForm::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  RefreshCaption();
  // the buttons spread over the bar, each with up to 20 on either side
  auto* lay = static_cast<QHBoxLayout*>(FToolBar->layout());
  const int m = TUIMainFormLogic::ButtonMargin(FToolBar->width(), 5, FButtonWidth, FCaption->sizeHint().width(),
                                               lay->contentsMargins().left());
  lay->setSpacing(2 * std::max(m, 0));
  lay->setContentsMargins(5, 0, std::max(m, 0) + 5, 0);
  FitDetails();
}

void TUIMainForm::showEvent(QShowEvent* E) {
  QWidget::showEvent(E);
  RefreshCaption();
  UpdateActions();
  RefreshADevGrid();
  SizeColumnsOnce();
  try {
    if (OnShown) OnShown(*mBox);
  } catch (const EIntException& e) {
    mBox->Log().UIE(e);
  }
}

void TUIMainForm::SizeColumnsOnce() {
  if (FColumnsSized) return;
  FColumnsSized = true;
  auto* settings = new QSettings(QString::fromStdString(platform::DataDir(false) + "/windows.ini"),
                                 QSettings::IniFormat, this);
  settings->beginGroup("MainWindow");
  FSizingColumns = true;
  for (int c = 0; c < ColCount; ++c) {
    if (!TextColumn(c)) continue;
    FADevGrid->resizeColumnToContents(c);  // the widest cell or the header, with a margin
    FADevGrid->setColumnWidth(c, FADevGrid->columnWidth(c) + 8);
    if (c == DetailsCol) FDetailsNeeds = FADevGrid->columnWidth(c);
    const int kept = settings->value(QString("Column%1").arg(c), 0).toInt();
    if (kept > 0) FADevGrid->setColumnWidth(c, kept);
    if (kept > 0 && c == DetailsCol) FDetailsKept = true;
  }
  FSizingColumns = false;
  // a width the user sets is kept; the window's own sizing is not
  connect(FADevGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this, settings](int ACol, int, int AW) {
    if (FSizingColumns || !TextColumn(ACol)) return;
    settings->setValue(QString("Column%1").arg(ACol), AW);
    if (ACol == DetailsCol) FDetailsKept = true;
  });
  FitDetails();
  QTimer::singleShot(0, this, [this] { FitDetails(); });  // once the window has its final size
}

void TUIMainForm::FitDetails() {
  if (!FColumnsSized || FDetailsKept) return;
  int used = 0;
  for (int c = 0; c < ColCount; ++c)
    if (c != DetailsCol) used += FADevGrid->columnWidth(c);
  FSizingColumns = true;
  FADevGrid->setColumnWidth(DetailsCol, std::max(FDetailsNeeds, FADevGrid->viewport()->width() - used));
  FSizingColumns = false;
}

void TUIMainForm::changeEvent(QEvent* E) {
  if (E->type() == QEvent::ActivationChange && isActiveWindow()) TDebugLog::Write("MainFormFormActivate");
  QWidget::changeEvent(E);
}

void TUIMainForm::RefreshADevGrid() {
  if (!FLogic->Refresh()) return;  // logged; the grid stays as it was
  auto& img = Tdm_Images::Instance();
  FADevGrid->setUpdatesEnabled(false);
  const auto& devs = FLogic->Devices();
  FADevGrid->clearContents();
  FADevGrid->setRowCount(static_cast<int>(devs.size()));
  for (int r = 0; r < static_cast<int>(devs.size()); ++r) {
    const TADevInfo& d = *devs[static_cast<size_t>(r)];
    auto text = [&](int c, const std::string& t) { FADevGrid->setItem(r, c, new QTableWidgetItem(Q(t))); };
    auto image = [&](int c, bool on, const QString& AName, const QString& AText) {
      auto* it = new QTableWidgetItem;
      if (on) {
        it->setIcon(img.Image(AName));
        it->setData(Qt::AccessibleTextRole, AText);
        it->setToolTip(AText);
      }
      FADevGrid->setItem(r, c, it);
    };
    text(CodeCol, d.Code());
    image(FISCol, d.IsFis(), "imgFIS", "Fiscal register");
    image(DocCol, d.IsDoc(), "imgDOC", "Document printer");
    image(PayCol, d.IsPay(), "imgPAY", "Payment terminal");
    image(SclCol, d.IsScl(), "imgScale", "Scale");
    text(DevNameCol, d.DevName());
    text(ProtCol, d.ProtName());
    image(PortCol, true, Tdm_Images::GetImageNameByIfClass(d.IfClass()), Q(d.IfName()));
    text(DetailsCol, d.IfDet());
    FADevGrid->item(r, DetailsCol)->setToolTip(Q(d.IfDet()));  // whole, where the column cuts it
  }
  FADevGrid->setUpdatesEnabled(true);
}

void TUIMainForm::NewDevice() {
  TADevInfo dev(mBox->DBS());
  FEditor->Edit(dev);
  FEditor->ClearADev();
  RefreshADevGrid();
}

void TUIMainForm::EditRow(int ARow) {
  if (ARow < 0 || ARow >= static_cast<int>(FLogic->Count())) return;
  FEditor->Edit(*FLogic->Devices()[static_cast<size_t>(ARow)]);
  FEditor->ClearADev();
  RefreshADevGrid();
}

void TUIMainForm::DeleteSelected() {
  const int row = FADevGrid->currentRow();
  const auto sel = FADevGrid->selectionModel()->selectedRows();
  if (row < 0 || sel.isEmpty() || row >= static_cast<int>(FLogic->Count())) return;
  if (!AskYesNo(Q(FLogic->DeleteQuestion(static_cast<size_t>(row))))) return;
  try {
    FLogic->Delete(static_cast<size_t>(row));
  } catch (const std::exception& e) {
    mBox->Log().UIE(e);
    QMessageBox::critical(this, windowTitle(), Q(e.what()));
  }
  RefreshADevGrid();
}

}  // namespace tavrix
