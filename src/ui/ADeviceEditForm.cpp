/*
 * A modal dialog that edits one device record through a TADeviceEditLogic object, which holds the
 * values, the choice lists and the rules for what is shown. Each widget edit is forwarded through
 * Changed, and each picker choice through Picked, which also reloads every value; both then call
 * RefreshState to show, hide and enable rows from the logic's view. FFilling is set while the form
 * itself writes into widgets, so those writes are not forwarded back. Nothing acts until Open
 * creates the logic, and the logic is closed when the dialog ends. Message boxes, the port and
 * file choosers and the extra actions go through replaceable function members.
 */
#include "ui/ADeviceEditForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/SerialPort.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include "ui/SecretEdit.h"
#include "ui/WaitExecute.h"
#include "ui/FormHelpers.h"
#include "ui/dmImages.h"

namespace tavrix {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// No one can answer a box on a screen that does not exist: it goes to the
// standard error stream instead.
bool Headless() {
  // Qt's offscreen and minimal platform plugins have no display to show a box on.
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

// The list of serial ports under a "Select" tool bar.
QString DefaultSelectPort(QWidget* AParent, const QStringList& APorts) {
  // Returns the chosen port name, or an empty string when the list is closed, cancelled or has no
  // current item; a double-click accepts the clicked item.
  QDialog d(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  d.setWindowTitle("Select");
  d.setAccessibleName("Select");
  auto* root = new QVBoxLayout(&d);
  root->setContentsMargins(0, 0, 0, 0);
  ArrangeOnShow(&d);
  TToolBar toolBar = MakeToolBar(&d);
  toolBar.CaptionLabel->setText("Select");
  QAction* ok = AddToolButton(toolBar, "ActionOK", "dialog-ok emblem-default", 3, "OK", AcceptKeys())->defaultAction();
  QAction* close = AddToolButton(toolBar, "ActionClose", "window-close", 5, "Close", CloseKeys())->defaultAction();
  root->addWidget(toolBar.Bar);
  auto* list = new QListWidget(&d);
  list->setAccessibleName("Serial ports");
  QFont f = list->font();
  f.setPixelSize(30);
  for (const auto& p : APorts) {
    auto* it = new QListWidgetItem(p, list);
    it->setFont(f);
    it->setSizeHint(QSize(0, 50));
  }
  root->addWidget(list, 1);
  d.resize(420, 360);
  QObject::connect(ok, &QAction::triggered, &d, &QDialog::accept);
  QObject::connect(close, &QAction::triggered, &d, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &d, &QDialog::accept);
  if (d.exec() != QDialog::Accepted || !list->currentItem()) return {};
  return list->currentItem()->text();
}

}  // namespace

// Builds every row at once and installs the default hooks. No device is loaded until Open, and
// each slot checks FLogic or FADev, so clicks before then do nothing.
TADeviceEditForm::TADeviceEditForm(TBox& ABox, QWidget* AParent) : QDialog(AParent), FBox(ABox) {
  setWindowTitle("Device settings");
  setAccessibleName("Device settings");
  setModal(true);
  resize(560, 640);
  ArrangeOnShow(this);

  // Headless runs print the text to standard error with a "tavrix:" prefix instead of blocking on
  // a modal box.
  ShowMessage = [this](QMessageBox::Icon AIcon, const QString& AText) {
    if (Headless()) {
      std::fprintf(stderr, "tavrix: %s\n", AText.toLocal8Bit().constData());
      return;
    }
    QMessageBox box(AIcon, windowTitle(), AText, QMessageBox::Ok, this);
    box.exec();
  };
  SelectPort = DefaultSelectPort;
  // An empty name from a cancelled file dialog leaves the logo unchanged.
  SelectLogoFile = [](QWidget* AOwner) {
    return QFileDialog::getOpenFileName(AOwner, "Logo", QString(), "Bitmap files (*.bmp)");
  };
  // OnExtraTools, OnEditConfig and OnPaymentTypes get no default here; RefreshState disables their
  // buttons while they are unset.
  OnShowLog = [this](QWidget*, TBox&, const TADevInfo&) { ShowDeviceLog(); };

  auto& img = Tdm_Images::Instance();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);

  // tool bar: caption on the left, the actions on the right. Enter alone does
  // not save a device: it would come while a test button has the focus.
  TToolBar toolBar = MakeToolBar(this);
  FCaption = toolBar.CaptionLabel;
  auto action = [&](const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                    const QList<QKeySequence>& AKeys) {
    return AddToolButton(toolBar, AName, AThemeIcon, AImage, AText, AKeys)->defaultAction();
  };
  FActExtraTools = action("ActionExtraTools", "applications-utilities", 12, "Extra tools", {QKeySequence("Ctrl+T")});
  FActShowLog = action("ActionShowLog", "text-x-generic", 2, "Device log", {QKeySequence("Ctrl+L")});
  FActOk = action("ActionOK", "dialog-ok emblem-default", 3, "OK", {QKeySequence(Qt::CTRL | Qt::Key_Return)});
  FActSave = action("ActionSave", "document-save", 4, "Save", {QKeySequence(QKeySequence::Save)});
  FActCancel = action("ActionCancel", "dialog-cancel process-stop", 5, "Cancel", CloseKeys());
  root->addWidget(toolBar.Bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to its fields, which it scrolls into view
  auto* body = new QWidget(scroll);
  auto* rows = new QVBoxLayout(body);
  rows->setSpacing(4);
  scroll->setWidget(body);
  root->addWidget(scroll, 1);
  auto add = [&](QWidget* ARow) { rows->addWidget(ARow); };

  FCodeEdit = new QLineEdit;
  FCodeEdit->setObjectName("CodeEdit");
  add(Row("pCode", "Code", FCodeEdit));

  // Sizing to a minimum contents length keeps one long list item from widening the whole dialog.
  auto picker = [](const char* AName) {
    auto* c = new QComboBox;
    c->setObjectName(AName);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
  };
  FPbManuf = picker("pbManuf");
  add(Row("pManuf", "Manufacturer", FPbManuf));

  FPbRDevice = picker("pbRDevice");
  auto* caps = new QWidget;
  auto* capsRow = new QHBoxLayout(caps);
  capsRow->setContentsMargins(0, 0, 0, 0);
  // RefreshState shows only those capability icons that the chosen model's view marks.
  auto capImage = [&](const char* AName, const QString& AText) {
    auto* l = new QLabel(caps);
    l->setPixmap(img.Image(AName).pixmap(24, 24));
    l->setToolTip(AText);
    l->setAccessibleName(AText);
    capsRow->addWidget(l);
    return l;
  };
  FImgFIS = capImage("imgFIS", "Fiscal register");
  FImgDOC = capImage("imgDOC", "Document printer");
  FImgPAY = capImage("imgPAY", "Payment terminal");
  FImgScale = capImage("imgScale", "Scale");
  add(Row("pModel", "Model", FPbRDevice, caps));

  FPbProt = picker("pbProt");
  FBSpecConf = new QPushButton("Config...");
  FBSpecConf->setObjectName("bSpecConf");
  FBSpecConf->setAccessibleName("Protocol configuration");
  add(Row("pProt", "Protocol", FPbProt, FBSpecConf));

  FPbInterf = picker("pbInterf");
  FIfImage = new QLabel;
  FIfImage->setAccessibleName("Interface image");
  add(Row("pInterf", "Interface", FPbInterf, FIfImage));

  FIfDetEdit = new QLineEdit;
  FIfDetEdit->setObjectName("IfDetEdit");
  FBSelect = new QPushButton(" Select... ");
  FBSelect->setObjectName("bSelect");
  FBSelect->setAccessibleName("Select port");
  // The row's label is handed back so RefreshState can rename it from the view's DetailsLabel.
  FIfDetPanel = Row("IfDetPanel", "Port", FIfDetEdit, FBSelect, &FIfDetLabel);
  // Set after Row, so it replaces the "Port" name Row gave the edit; Row fills only an empty
  // accessible name.
  FIfDetEdit->setAccessibleName("Interface details");
  add(FIfDetPanel);

  FPbAuthRules = picker("pbAuthRules");
  add(FPAuthRules = Row("pAuthRules", "Auth rule", FPbAuthRules));

  FCbGenFCode = new QCheckBox("Auto increment");
  FCbGenFCode->setObjectName("cbGenFCode");
  FCounterLabel = new QLabel;
  FCounterLabel->setAccessibleName("Article code counter");
  add(FPGenFisCode = Row("pGenFisCode", "Article code", FCbGenFCode, FCounterLabel));
  FCbGenFCode->setAccessibleName("Auto increment article codes");

  FDUserEdit = new QLineEdit;
  FDUserEdit->setObjectName("DUserEdit");
  add(FPDUser = Row("pDUser", "Dev. user", FDUserEdit));

  FDPwdEdit = new TSecretEdit("User pwd");
  FDPwdEdit->setObjectName("DPwdEdit");
  add(FPDPwd = Row("pDPwd", "User pwd", FDPwdEdit));

  FPbCPage = picker("pbCPage");
  add(FCPagePanel = Row("CPagePanel", "Code page", FPbCPage));

  FFisIdEdit = new QLineEdit;
  FFisIdEdit->setObjectName("FisIdEdit");
  add(FPFiscalId = Row("pFiscalId", "Fiscal ID", FFisIdEdit));

  // Builds a check box, a file edit and a "..." button, storing the first two into the caller's
  // members through the reference parameters; ATop picks the top or the bottom logo setter.
  auto logoRow = [&](const char* APanel, const QString& ALabel, QCheckBox*& ACheck, QLineEdit*& AEdit, bool ATop) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    ACheck = new QCheckBox(w);
    ACheck->setAccessibleName(ALabel + " active");
    AEdit = new QLineEdit(w);
    AEdit->setAccessibleName(ALabel + " file");
    auto* pick = new QPushButton("...", w);
    pick->setAccessibleName("Choose " + ALabel.toLower() + " file");
    pick->setFixedWidth(32);
    h->addWidget(ACheck);
    h->addWidget(AEdit, 1);
    h->addWidget(pick);
    // The slot keeps this copy of the widget pointer rather than the reference parameter, which
    // ends with the lambda call.
    QLineEdit* edit = AEdit;
    connect(pick, &QPushButton::clicked, this, [this, edit, ATop] {
      const QString f = SelectLogoFile ? SelectLogoFile(this) : QString();
      if (f.isEmpty()) return;
      edit->setText(f);
      // The change runs at once inside Changed, so capturing f by reference is enough.
      Changed([&] {
        if (ATop)
          FLogic->SetLogoTopFile(f.toStdString());
        else
          FLogic->SetLogoBottomFile(f.toStdString());
      });
    });
    return Row(APanel, ALabel, w);
  };
  add(FPLogoTop = logoRow("pLogoTop", "Logo top", FCbLogoTop, FLogoTopEdit, true));
  add(FPLogoBottom = logoRow("pLogoBottom", "Logo bottom", FCbLogoBottom, FLogoBottomEdit, false));

  auto spin = [](const QString& AName) {
    auto* s = new QSpinBox;
    // QSpinBox clamps setValue to this range, so a stored width outside 1 to 500 is shown clamped;
    // while the form is filling, that change is not forwarded.
    s->setRange(1, 500);
    s->setAccessibleName(AName);
    return s;
  };
  FSpinNw = spin("Symbols in row, normal font");
  FSpinSw = spin("Symbols in row, small font");
  FSpinNw->setObjectName("SpinFontNw");
  FSpinSw->setObjectName("SpinFontSw");
  auto* widths = new QWidget;
  auto* widthsRow = new QHBoxLayout(widths);
  widthsRow->setContentsMargins(0, 0, 0, 0);
  for (QSpinBox* sb : {FSpinNw, FSpinSw}) {
    sb->setMinimumWidth(90);
    widthsRow->addWidget(sb);
  }
  widthsRow->addStretch(1);
  widths->setAccessibleName("Symbols in row");
  FDocFontWPanel = Row("DocFontWPanel", "Symbols in row", widths);
  add(FDocFontWPanel);

  FCbFictitiousRefund = new QCheckBox;
  add(FPFictitiousRefund = Row("pFictitiousRefund", "Fictitious refund", FCbFictitiousRefund));

  // Puts a large icon button in its own named panel, so RefreshState can hide the panel while the
  // button keeps its own enabled state.
  auto button = [&](const char* APanel, const QString& AText, int AImage, QPushButton*& AButton) {
    AButton = new QPushButton(img.ByIndex(AImage), AText);
    AButton->setIconSize(QSize(28, 28));
    AButton->setMinimumHeight(40);
    auto* w = new QWidget;
    w->setObjectName(APanel);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(AButton);
    AButton->setAccessibleName(AText);
    return w;
  };
  add(FPPaymentTypes = button("pPaymentTypes", "Payment types", 13, FBPaymentTypes));
  add(FPTestSCL = button("pTestSCL", "Test weighing", 11, FBTestSCL));
  add(FPTestPAY = button("pTestPAY", "Test payment", 10, FBTestPAY));
  add(FPTestFIS = button("pTestFIS", "Print empty receipt", 6, FBTestFIS));
  add(FPTestDOC = button("pTestDOC", "Print test document", 9, FBTestDOC));
  rows->addStretch(1);

  // ---- forwarding the user's changes
  connect(FActOk, &QAction::triggered, this, [this] { Ok(); });
  connect(FActSave, &QAction::triggered, this, [this] { Save(); });
  connect(FActCancel, &QAction::triggered, this, [this] { Cancel(); });
  connect(FActShowLog, &QAction::triggered, this, [this] {
    // Needs a loaded device as well as the hook.
    if (FADev && OnShowLog) OnShowLog(this, FBox, *FADev);
  });
  connect(FActExtraTools, &QAction::triggered, this, [this] {
    if (FADev && OnExtraTools) OnExtraTools(this, FBox, *FADev);
  });
  connect(FBSpecConf, &QPushButton::clicked, this, [this] {
    if (!FLogic || !OnEditConfig) return;
    // The hook edits the text in place and returns false on cancel, which leaves the configuration
    // as it was.
    std::string text = FLogic->ConfigStartText();
    if (!OnEditConfig(this, FLogic->ConfigTemplate(), text)) return;
    FLogic->SetSpcConf(text);
    RefreshState();
  });
  connect(FBPaymentTypes, &QPushButton::clicked, this, [this] {
    if (!FADev || !OnPaymentTypes) return;
    // Only a confirmed edit tells the logic to reread the payment types.
    if (!OnPaymentTypes(this, FBox, *FADev)) return;
    FLogic->PaymentTypesChanged();
    RefreshState();
  });
  connect(FBTestFIS, &QPushButton::clicked, this, [this] { RunTest(TDevTestKind::FIS); });
  connect(FBTestDOC, &QPushButton::clicked, this, [this] { RunTest(TDevTestKind::DOC); });
  connect(FBTestPAY, &QPushButton::clicked, this, [this] { RunTest(TDevTestKind::PAY); });
  connect(FBTestSCL, &QPushButton::clicked, this, [this] { RunTest(TDevTestKind::SCL); });
  connect(FBSelect, &QPushButton::clicked, this, [this] { SelectDetails(); });

  // Binds an edit's textChanged to a logic setter given as a member pointer. A programmatic
  // setText fires it too, and Changed ignores that while FFilling is set.
  auto text = [this](QLineEdit* AEdit, void (TADeviceEditLogic::*ASet)(const std::string&)) {
    connect(AEdit, &QLineEdit::textChanged, this, [this, ASet](const QString& t) {
      Changed([&] { (FLogic.get()->*ASet)(t.toStdString()); });
    });
  };
  text(FCodeEdit, &TADeviceEditLogic::SetCode);
  text(FIfDetEdit, &TADeviceEditLogic::SetIfDet);
  text(FDUserEdit, &TADeviceEditLogic::SetDUser);
  text(FDPwdEdit->Edit(), &TADeviceEditLogic::SetDPwd);
  text(FFisIdEdit, &TADeviceEditLogic::SetFisID);
  text(FLogoTopEdit, &TADeviceEditLogic::SetLogoTopFile);
  text(FLogoBottomEdit, &TADeviceEditLogic::SetLogoBottomFile);
  auto check = [this](QCheckBox* ACheck, void (TADeviceEditLogic::*ASet)(bool)) {
    connect(ACheck, &QCheckBox::toggled, this, [this, ASet](bool on) { Changed([&] { (FLogic.get()->*ASet)(on); }); });
  };
  check(FCbGenFCode, &TADeviceEditLogic::SetGenFCode);
  check(FCbLogoTop, &TADeviceEditLogic::SetLogoTopActive);
  check(FCbLogoBottom, &TADeviceEditLogic::SetLogoBottomActive);
  check(FCbFictitiousRefund, &TADeviceEditLogic::SetFictitiousRefund);
  connect(FSpinNw, &QSpinBox::valueChanged, this, [this](int v) { Changed([&] { FLogic->SetFontNw(v); }); });
  connect(FSpinSw, &QSpinBox::valueChanged, this, [this](int v) { Changed([&] { FLogic->SetFontSw(v); }); });
  // The auth rule changes no other list, so it goes through Changed and skips the reload that
  // Picked does.
  connect(FPbAuthRules, &QComboBox::currentIndexChanged, this, [this](int i) { Changed([&] { FLogic->SetAuth(i); }); });
  // Manufacturer, model, protocol, interface and code page go through Picked, since a choice there
  // can change the lists and values shown with it.
  auto cascade = [this](QComboBox* APicker, void (TADeviceEditLogic::*AOn)(int)) {
    connect(APicker, &QComboBox::currentIndexChanged, this, [this, AOn](int i) { Picked([&] { (FLogic.get()->*AOn)(i); }); });
  };
  cascade(FPbManuf, &TADeviceEditLogic::ManufacturerChanged);
  cascade(FPbRDevice, &TADeviceEditLogic::ModelChanged);
  cascade(FPbProt, &TADeviceEditLogic::ProtocolChanged);
  cascade(FPbInterf, &TADeviceEditLogic::InterfaceChanged);
  cascade(FPbCPage, &TADeviceEditLogic::CodePageChanged);
}

TADeviceEditForm::~TADeviceEditForm() = default;

// Lays out a fixed 120-pixel label, the control stretched to fill the rest, and an optional extra
// widget. The label is the control's buddy, so its mnemonic moves the focus there.
QWidget* TADeviceEditForm::Row(const QString& AName, const QString& ALabel, QWidget* AControl, QWidget* AExtra,
                               QLabel** ALabelOut) {
  auto* w = new QWidget;
  w->setObjectName(AName);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  auto* l = new QLabel(ALabel, w);
  l->setFixedWidth(120);
  l->setBuddy(AControl);
  h->addWidget(l);
  h->addWidget(AControl, 1);
  if (AExtra) h->addWidget(AExtra);
  // An accessible name set before Row is kept; only an empty one takes the label text.
  if (AControl->accessibleName().isEmpty()) AControl->setAccessibleName(ALabel);
  if (ALabelOut) *ALabelOut = l;
  return w;
}

// Afterwards FADev is null and FLogic empty, which every slot checks before acting.
void TADeviceEditForm::ClearADev() {
  if (FLogic) FLogic->Close();
  FLogic.reset();
  FADev = nullptr;
}

// The form keeps a pointer to ADev, so ADev must outlive the form's use of it. Fill comes first
// because ShowValues and RefreshState read the lists, the values and the view from the logic.
void TADeviceEditForm::Open(TADevInfo& ADev) {
  FADev = &ADev;
  FLogic = std::make_unique<TADeviceEditLogic>(FBox, ADev);
  FLogic->Fill();
  ShowValues();
  RefreshState();
  setWindowTitle("Device settings");
}

void TADeviceEditForm::Edit(TADevInfo& ADev) {
  Open(ADev);
  // exec blocks until OK, Cancel or the window is closed, and the logic is closed afterwards in
  // each case.
  exec();
  if (FLogic) FLogic->Close();
}

void TADeviceEditForm::closeEvent(QCloseEvent* E) {
  if (FLogic) FLogic->Close();
  QDialog::closeEvent(E);
}

// Each item carries its entry's Id as its data. Clearing and adding fire currentIndexChanged,
// which the callers' FFilling flag keeps from reaching the logic; an index of -1 leaves no item
// selected.
void TADeviceEditForm::FillPicker(QComboBox* ABox, const TPickList& AList) {
  ABox->clear();
  for (const auto& i : AList.Items) ABox->addItem(Q(i.Text), Q(i.Id));
  ABox->setCurrentIndex(AList.Index);
}

void TADeviceEditForm::ShowPickers() {
  // Filled in the same top-down order as the cascade of pickers.
  FillPicker(FPbManuf, FLogic->Manufacturers());
  FillPicker(FPbRDevice, FLogic->Models());
  FillPicker(FPbProt, FLogic->Protocols());
  FillPicker(FPbInterf, FLogic->Interfaces());
  FillPicker(FPbCPage, FLogic->CodePages());
  FillPicker(FPbAuthRules, FLogic->Auth());
}

void TADeviceEditForm::ShowValues() {
  // The previous flag is restored rather than cleared, so a call made while already filling leaves
  // it set.
  const bool was = FFilling;
  FFilling = true;
  const TADevInfo& d = FLogic->Dev();
  ShowPickers();
  auto set = [](QLineEdit* AEdit, const std::string& AText) {
    // Skips an unchanged text, so the edit keeps its caret and fires no change signal.
    if (AEdit->text() != Q(AText)) AEdit->setText(Q(AText));
  };
  set(FCodeEdit, d.Code());
  set(FIfDetEdit, d.IfDet());
  set(FDUserEdit, d.DUser());
  set(FDPwdEdit->Edit(), d.DPwd());
  set(FFisIdEdit, d.FisID());
  FSpinNw->setValue(d.AFontNw());
  FSpinSw->setValue(d.AFontSw());
  FCbGenFCode->setChecked(d.GenFCode());
  // The counter text can throw; the form then shows "?" and logs the error instead of failing to
  // open.
  try {
    FCounterLabel->setText(Q(FLogic->CounterText()));
  } catch (const std::exception& e) {
    FCounterLabel->setText("?");
    FBox.Log().UIE(e);
  }
  FCbFictitiousRefund->setChecked(FLogic->FictitiousRefundChecked());
  FCbLogoTop->setChecked(d.Settings().TaskDOC_LogoTopActive);
  set(FLogoTopEdit, d.Settings().TaskDOC_LogoTopFileName);
  FCbLogoBottom->setChecked(d.Settings().TaskDOC_LogoBottomActive);
  set(FLogoBottomEdit, d.Settings().TaskDOC_LogoBottomFileName);
  FFilling = was;
}

// Reads one view snapshot from the logic and applies it. Row visibility comes from the view, while
// hook buttons are enabled only when their hook is also set.
void TADeviceEditForm::RefreshState() {
  if (!FLogic) return;
  const TADevEditView v = FLogic->View();
  auto& img = Tdm_Images::Instance();
  FCaption->setText("");
  FActOk->setEnabled(v.SaveEnabled);
  FActSave->setEnabled(v.SaveEnabled);
  FActExtraTools->setEnabled(v.ExtraToolsEnabled && OnExtraTools != nullptr);
  FActShowLog->setEnabled(OnShowLog != nullptr);
  FPAuthRules->setVisible(v.AuthRow);
  FPDUser->setVisible(v.DUserRow);
  FPDPwd->setVisible(v.DPwdRow);
  FPFiscalId->setVisible(v.FiscalIdRow);
  FPGenFisCode->setVisible(v.ArticleCodeRow);
  FCPagePanel->setVisible(v.CodePageRow);
  FDocFontWPanel->setVisible(v.SymbolsRow);
  FPLogoTop->setVisible(v.LogoTopRow);
  FPLogoBottom->setVisible(v.LogoBottomRow);
  FBSpecConf->setVisible(v.ConfigButton);
  FBSpecConf->setEnabled(OnEditConfig != nullptr);
  FPPaymentTypes->setVisible(v.PaymentTypesRow);
  FBPaymentTypes->setEnabled(OnPaymentTypes != nullptr);
  FPFictitiousRefund->setVisible(v.FictitiousRefundRow);
  FPTestFIS->setVisible(v.TestFIS);
  FPTestDOC->setVisible(v.TestDOC);
  FPTestPAY->setVisible(v.TestPAY);
  FPTestSCL->setVisible(v.TestSCL);
  for (QPushButton* b : {FBTestFIS, FBTestDOC, FBTestPAY, FBTestSCL}) b->setEnabled(v.TestsEnabled);
  FImgFIS->setVisible(v.ImgFIS);
  FImgDOC->setVisible(v.ImgDOC);
  FImgPAY->setVisible(v.ImgPAY);
  FImgScale->setVisible(v.ImgScale);
  FIfDetPanel->setVisible(v.DetailsRow);
  FBSelect->setVisible(v.SelectButton);
  // An empty DetailsLabel keeps the label shown last.
  if (!v.DetailsLabel.empty()) FIfDetLabel->setText(Q(v.DetailsLabel));
  FIfDetEdit->setPlaceholderText(Q(v.DetailsPrompt));
  FIfImage->setPixmap(img.Image(Tdm_Images::GetImageNameByIfClass(v.IfClass)).pixmap(24, 24));
  if (isVisible()) SetReadingTabOrder(this);  // rows came or went
}

// Ignored while the form is filling widgets or has no device, so only the user's edits reach the
// logic.
void TADeviceEditForm::Changed(const std::function<void()>& AChange) {
  if (FFilling || !FLogic) return;
  AChange();
  RefreshState();
}

void TADeviceEditForm::Picked(const std::function<void()>& AChange) {
  if (FFilling || !FLogic) return;
  AChange();
  ShowValues();  // the pickers below, and the widths a new model brings
  RefreshState();
}

// There are three outcomes: an exception shows a critical box and returns false, a non-empty text
// from the logic is shown as a warning and returns false, and an empty text is success. The state
// is refreshed either way, so Save and OK follow the logic.
bool TADeviceEditForm::Save() {
  if (!FLogic) return false;
  std::string msg;
  try {
    msg = FLogic->Save();
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, Q(e.what()));
    RefreshState();
    return false;
  }
  RefreshState();
  if (msg.empty()) return true;
  ShowMessage(QMessageBox::Warning, Q(msg));
  return false;
}

void TADeviceEditForm::Ok() {
  if (Save()) accept();
}

void TADeviceEditForm::Cancel() { reject(); }

void TADeviceEditForm::RunTest(TDevTestKind AKind) {
  // FLogic and FADev are set together in Open and cleared together in ClearADev, so FADev is valid
  // here.
  if (!FLogic || FADev->IsModif()) return;  // tests run on the saved device
  std::string answer;
  // Waits for the device's answer to the test packet and keeps its JSON; the callback's second
  // argument is not used.
  TWaitExecuteForm::SelfTest(FBox, FLogic->TestPacket(AKind),
                             [&answer](const std::string& AJson, bool) { answer = AJson; });
  bool isError = true;
  // TestOutcome turns the answer into the message text and sets isError, which chooses the box's
  // icon.
  const std::string text = TADeviceEditLogic::TestOutcome(AKind, answer, isError);
  ShowMessage(isError ? QMessageBox::Critical : QMessageBox::Information, Q(text));
}

void TADeviceEditForm::SelectDetails() {
  QStringList ports;
  // The port list is read again on each press.
  for (const auto& p : platform::TSerialPort::ListPorts()) ports << Q(p);
  const QString chosen = SelectPort ? SelectPort(this, ports) : QString();
  if (!chosen.isEmpty()) FIfDetEdit->setText(chosen);  // forwarded as an edit of the details
}

// Reads the device's log rows from the database; if loading fails, the error is shown as a message
// and no window opens.
void TADeviceEditForm::ShowDeviceLog() {
  if (!FADev) return;
  TLogArr events;
  try {
    events = FBox.DBS().LoadLogList(FADev->ID(), llDebug);
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, Q(e.what()));
    return;
  }
  QDialog d(this);
  d.setWindowTitle(Q("Log " + FADev->Code()));
  ArrangeOnShow(&d);
  d.setAccessibleName("Device log");
  auto* lay = new QVBoxLayout(&d);
  auto* grid = new QTableWidget(static_cast<int>(events.size()), 4, &d);
  grid->setAccessibleName("Events");
  grid->setHorizontalHeaderLabels({"Date", "Level", "Tag", "Info"});
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->verticalHeader()->hide();
  for (int i = 0; i < grid->rowCount(); ++i) {
    const TLogRec& r = events[static_cast<size_t>(i)];
    // Dates are shown as year-month-day and time with milliseconds, zero-padded.
    grid->setItem(i, 0, new QTableWidgetItem(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", r.DT.Year, r.DT.Month,
                                                                r.DT.Day, r.DT.Hour, r.DT.Minute, r.DT.Second,
                                                                r.DT.MSec)));
    // The level is shown as its stored number.
    grid->setItem(i, 1, new QTableWidgetItem(QString::number(r.L)));
    grid->setItem(i, 2, new QTableWidgetItem(Q(r.Tag)));
    grid->setItem(i, 3, new QTableWidgetItem(Q(r.Info)));
  }
  grid->resizeColumnsToContents();
  lay->addWidget(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &d);
  buttons->button(QDialogButtonBox::Close)->setAccessibleName("Close");
  // The Close button rejects, which ends exec.
  connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  lay->addWidget(buttons);
  d.resize(800, 500);
  d.exec();
}

}  // namespace tavrix
