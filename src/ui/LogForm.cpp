/*
 * Shows the event log, either for every device or for one, as a grid filtered by a minimum level,
 * and opens any single event in its own window. TLogModel loads its rows through TLogRows with a
 * TLogFilter and turns each stamp, level and info into text in the user's locale, one line per
 * row. TLogForm builds the level box and the Close button, sizes the window and columns from the
 * screen, and reloads through RefreshGrid when the level changes. Activating a row passes that
 * row's record to TLogEventForm, which shows every field and the whole info read-only. Errors from
 * a reload triggered inside the window go to TMessages; those from ShowLogForm's first load reach
 * its caller.
 */
#include "ui/LogForm.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QPalette>
#include <QRegularExpression>
#include <QTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "ui/FormHelpers.h"
#include "ui/dmImages.h"

namespace tavrix {

namespace {

// Uses the view's data and size, so the text need not be null-terminated.
QString Q(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

QLabel* BigLabel(const QString& AText, QWidget* AParent, const QString& AName = {}) {
  auto* l = new QLabel(AText, AParent);
  QFont f = l->font();
  f.setPointSize(20);
  l->setFont(f);
  l->setAccessibleName(AName.isEmpty() ? AText : AName);
  return l;
}

// Gives an empty cell when the stamp's date parts cannot be read.
QString DateText(std::string_view AStamp) {
  int y = 0, m = 0, d = 0;
  if (!TLogView::DateParts(AStamp, y, m, d)) return {};
  return QLocale().toString(QDate(y, m, d), QLocale::ShortFormat);
}

// The user's time format with seconds (the long one, without its time zone,
// which a stamp of the log does not carry).
QString LocaleTimeFormat() {
  QString f = QLocale().timeFormat(QLocale::LongFormat);
  // Drops each time-zone field with the blanks before it, e.g. "h:mm:ss AP t" becomes "h:mm:ss
  // AP".
  f.remove(QRegularExpression("\\s*t+"));
  return f.trimmed();
}

QString TimeText(std::string_view AStamp) {
  // Only a time part in exactly "hh:mm:ss.zzz" form parses; anything else gives an invalid time
  // and an empty cell.
  const QTime t = QTime::fromString(QString::fromStdString(TLogView::TimeText(AStamp)), "hh:mm:ss.zzz");
  return t.isValid() ? QLocale().toString(t, LocaleTimeFormat()) : QString();
}

// The level as a word: "Error", "Warning", "Info", "Debug" (else its number).
QString LevelText(int ALevel) {
  const auto& names = TLogFilter::LevelNames();
  // Levels count from 1, so level 3 is names[2]; 0, negatives and values past the list fall
  // through to the number.
  if (ALevel >= 1 && ALevel <= static_cast<int>(names.size()))
    return QString::fromStdString(names[static_cast<size_t>(ALevel - 1)]);
  return QString::number(ALevel);
}

}  // namespace

void ShowLogForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode) {
  TLogForm dlg(AParent, ABox, ADevCode);
  dlg.RefreshGrid();  // a failing load reaches the caller before anything shows
  dlg.exec();
}

// ---------------------------------------------------------------- TLogModel

void TLogModel::Load(TDBS& ADBS, const TLogFilter& AFilter) {
  TLogRows rows;
  rows.Load(ADBS, AFilter);
  // Rows are read into a local first, so a Load that throws leaves the model and its old rows as
  // they were; the reset only wraps the move.
  beginResetModel();
  FRows = std::move(rows);
  endResetModel();
}

int TLogModel::rowCount(const QModelIndex& AParent) const {
  // A flat table: no index has child rows.
  return AParent.isValid() ? 0 : static_cast<int>(FRows.Count());
}

int TLogModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : TLogView::cColumnCount; }

QVariant TLogModel::data(const QModelIndex& AIndex, int ARole) const {
  // A row past the loaded count yields an empty variant for every role.
  if (!AIndex.isValid() || static_cast<size_t>(AIndex.row()) >= FRows.Count()) return {};
  const auto row = static_cast<size_t>(AIndex.row());
  // Every column of a row takes its level's colour; only the info column has a tool tip.
  if (ARole == Qt::ForegroundRole) return QColor::fromRgba(TLogView::LevelColour(FRows.Level(row)));
  if (ARole == Qt::ToolTipRole) {
    // The info is cut to the column; its tool tip holds it (up to a screenful),
    // the event window all of it.
    if (AIndex.column() != TLogView::cInfo) return {};
    std::string_view info = FRows.Field(row, TLogRows::fInfo);
    // The 2000 limit counts bytes of the stored text; an ellipsis marks the cut.
    return info.size() > 2000 ? Q(info.substr(0, 2000)) + QString::fromUtf8("\u2026") : Q(info);
  }
  // The accessible text is the displayed text, so a screen reader reads what the cell shows.
  if (ARole != Qt::DisplayRole && ARole != Qt::AccessibleTextRole) return {};
  switch (AIndex.column()) {
    case TLogView::cDate: return DateText(FRows.Stamp(row));
    case TLogView::cTime: return TimeText(FRows.Stamp(row));
    case TLogView::cSource: return Q(FRows.Field(row, TLogRows::fSource));
    case TLogView::cDev: return Q(FRows.Field(row, TLogRows::fDevCode));
    case TLogView::cTag: return Q(FRows.Field(row, TLogRows::fTag));
    case TLogView::cLevel: return LevelText(FRows.Level(row));
    case TLogView::cInfo: {
      // one line in the grid; the event window shows it whole
      std::string_view info = FRows.Field(row, TLogRows::fInfo);
      // Cut to 500 bytes, and newlines turned to blanks so the row fits the fixed row height.
      if (info.size() > 500) info = info.substr(0, 500);
      QString s = Q(info);
      s.replace('\n', ' ');
      return s;
    }
    default: return {};
  }
}

QVariant TLogModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  if (ASection < 0 || ASection >= TLogView::cColumnCount) return {};
  return QString::fromStdString(TLogView::Headers()[static_cast<size_t>(ASection)]);
}

// ---------------------------------------------------------------- TLogForm

TLogForm::TLogForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode) : QDialog(AParent), FBox(ABox) {
  // With no device code FDevInfo stays null: the filter then has no device and ApplySetup asks for
  // the all-devices column set.
  if (!ADevCode.empty()) FDevInfo = TADevInfo::CreateRead(ABox.DBS(), ADevCode);
  const QString title = QString::fromStdString(TLogView::Title(ADevCode));
  setWindowTitle(title);
  setAccessibleName(title);
  resize(932, 480);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  FLevel = new QComboBox(tb.Bar);
  for (const auto& n : TLogFilter::LevelNames()) FLevel->addItem(QString::fromStdString(n));
  // The fourth item is chosen by default; LevelOfItem turns the item into the filter's level.
  FLevel->setCurrentIndex(3);
  FLevel->setAccessibleName("Log level");
  auto* levelLabel = new QLabel("Show from &level", tb.Bar);
  levelLabel->setBuddy(FLevel);
  levelLabel->setAccessibleName("Show from level");
  tb.Layout->addWidget(levelLabel);
  tb.Layout->addSpacing(5);
  tb.Layout->addWidget(FLevel);
  tb.Layout->addSpacing(10);
  FClose = AddToolButton(tb, "ActionClose", "window-close", 5, "Close", CloseKeys());
  root->addWidget(tb.Bar);

  FModel = new TLogModel(this);
  FGrid = new QTableView(this);
  FGrid->setAccessibleName("Events");
  FGrid->setModel(FModel);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setWordWrap(false);
  FGrid->verticalHeader()->hide();
  // fixed row heights: the grid never measures a hundred thousand rows
  FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height for all rows: the font's line height plus 6 pixels.
  FGrid->verticalHeader()->setDefaultSectionSize(FGrid->fontMetrics().height() + 6);
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->horizontalHeader()->setAccessibleName("Columns");
  FGrid->verticalHeader()->setAccessibleName("Rows");
  // The table's corner button, which selects everything.
  for (auto* corner : FGrid->findChildren<QAbstractButton*>()) corner->setAccessibleName("Select all events");
  root->addWidget(FGrid, 1);

  connect(FClose->defaultAction(), &QAction::triggered, this, [this] { reject(); });
  // A failed reload is shown as an error message rather than thrown out of the signal handler.
  connect(FLevel, &QComboBox::currentIndexChanged, this, [this](int) {
    try {
      RefreshGrid();
    } catch (const std::exception& e) {
      TMessages::Current().Error(this, QString::fromUtf8(e.what()));
    }
  });
  // a double click or Enter on a row opens its event
  connect(FGrid, &QTableView::activated, this, [this](const QModelIndex& I) { ShowEvent(I.row()); });
  // Has to come after the grid exists, as it sets the grid's column widths.
  ApplySetup();
}

TLogForm::~TLogForm() = default;

void TLogForm::ApplySetup() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const std::vector<int> pc = TLogView::ColumnPercents(FDevInfo != nullptr);
  if (screen) {
    const QSize s = screen->size();
    // Half of each screen side, the longer taken as the width: 1080x1920 gives 960x540. This
    // replaces the 932x480 set above whenever there is a screen.
    const int big = std::max(s.width(), s.height()), small = std::min(s.width(), s.height());
    resize(big / 2, small / 2);
  }
  // A column gets base * percent / 100 pixels, e.g. 960 * 10 / 100 = 96; a column whose share
  // comes to 0 is hidden.
  const int base = screen ? std::max(screen->size().width(), screen->size().height()) / 2 : width();
  for (int c = 0; c < TLogView::cColumnCount; ++c) {
    const int w = base * pc[static_cast<size_t>(c)] / 100;
    FGrid->setColumnHidden(c, w == 0);
    if (w) FGrid->setColumnWidth(c, w);
  }
}

void TLogForm::RefreshGrid() {
  TLogFilter f;
  f.DevGuid = FDevInfo ? FDevInfo->ID() : std::string();
  f.Level = TLogFilter::LevelOfItem(FLevel->currentIndex());
  // Painting stays off during the load; the catch turns it back on before rethrowing so the grid
  // is not left frozen.
  FGrid->setUpdatesEnabled(false);
  try {
    FModel->Load(FBox.DBS(), f);
  } catch (...) {
    FGrid->setUpdatesEnabled(true);
    throw;
  }
  // nothing but the info (last, taking the rest of the width) is cut
  for (int c : {TLogView::cDate, TLogView::cTime, TLogView::cSource, TLogView::cDev, TLogView::cTag, TLogView::cLevel})
    if (!FGrid->isColumnHidden(c)) {
      const int set = FGrid->columnWidth(c);
      // Each column widens to its contents plus 8 pixels but never drops below the width it had.
      FGrid->resizeColumnToContents(c);
      FGrid->setColumnWidth(c, std::max(set, FGrid->columnWidth(c) + 8));
    }
  FGrid->setUpdatesEnabled(true);
}

void TLogForm::showEvent(QShowEvent* E) {
  QDialog::showEvent(E);
  // Acts only on the first show. ShowLogForm has already loaded, so a load here happens only when
  // the grid is still empty.
  if (FShown) return;
  FShown = true;
  if (FModel->rowCount() == 0) {
    try {
      RefreshGrid();
    } catch (const std::exception& e) {
      TMessages::Current().Error(this, QString::fromUtf8(e.what()));
    }
  }
}

void TLogForm::ShowEvent(int ARow) {
  // A row index outside the loaded rows opens nothing.
  if (ARow < 0 || static_cast<size_t>(ARow) >= FModel->Rows().Count()) return;
  TLogEventForm dlg(this, FModel->Rows().Rec(static_cast<size_t>(ARow)));
  dlg.exec();
}

// ---------------------------------------------------------------- TLogEventForm

TLogEventForm::TLogEventForm(QWidget* AParent, const TLogRec& ARec) : QDialog(AParent) {
  setWindowTitle("Event");
  setAccessibleName("Event");
  resize(640, 480);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto panel = [&]() {
    auto* p = new QWidget(this);
    p->setFixedHeight(40);
    auto* l = new QHBoxLayout(p);
    l->setContentsMargins(5, 0, 0, 0);
    root->addWidget(p);
    return std::make_pair(p, l);
  };
  // the stamp in the user's date and time formats
  const TDateTime& t = ARec.DT;
  // The record's date and time fields are used as they are; values out of range give an invalid
  // date or time, which the locale formats as empty text.
  const QDateTime dt(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second, t.MSec));
  {
    auto [p, l] = panel();
    l->addWidget(BigLabel("Date:", p));
    l->addWidget(BigLabel(QLocale().toString(dt.date(), QLocale::ShortFormat), p, "Event date"));
    l->addWidget(BigLabel(QLocale().toString(dt.time(), LocaleTimeFormat()), p, "Event time"));
    l->addStretch(1);
    QToolButton* close = ActionButton(MakeAction(this, "ActionClose", "window-close", 5, "Close", CloseKeys()), p);
    connect(close->defaultAction(), &QAction::triggered, this, [this] { reject(); });
    // The panel is 40 pixels high unless the Close button needs more.
    p->setFixedHeight(std::max(p->height(), close->sizeHint().height()));
    l->addWidget(close);
  }
  {
    auto [p, l] = panel();
    l->addWidget(BigLabel("Source", p));
    l->addWidget(BigLabel(QString::fromStdString(ARec.Source), p, "Event source"), 1);
  }
  {
    auto [p, l] = panel();
    l->addWidget(BigLabel("Device:", p));
    l->addWidget(BigLabel(QString::fromStdString(ARec.ADevCode), p, "Event device"), 1);
  }
  {
    auto [p, l] = panel();
    l->addWidget(BigLabel("Level:", p));
    QLabel* level = BigLabel(LevelText(ARec.L), p, "Event level");
    QPalette pal = level->palette();
    // The same colour the grid uses for this level.
    pal.setColor(QPalette::WindowText, QColor::fromRgba(TLogView::LevelColour(ARec.L)));
    level->setPalette(pal);
    l->addWidget(level);
    l->addWidget(BigLabel("Tag:", p));
    l->addWidget(BigLabel(QString::fromStdString(ARec.Tag), p, "Event tag"), 1);
  }
  FInfo = new QPlainTextEdit(this);
  FInfo->setReadOnly(true);
  FInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FInfo->setAccessibleName("Event info");
  // The whole info, not cut as in the grid, wrapped at the editor's width.
  FInfo->setPlainText(QString::fromStdString(ARec.Info));
  root->addWidget(FInfo, 1);
}

QString TLogEventForm::InfoText() const { return FInfo->toPlainText(); }

}  // namespace tavrix
