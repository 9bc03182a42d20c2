/*
 * Builds the settings dialog from FEdit's key definitions: one field per key, its widget chosen by
 * the key's kind, placed either in the shop form or in the folded Advanced form, with a red label
 * beside it giving why its text can't be saved. FillFields loads the values at every show, each
 * edit re-runs CheckField for that field alone, and Save hands every field's text to FEdit before
 * accepting. FFields and FReasons are filled in key order, so an index from FEdit.IndexOf
 * addresses both.
 */
#include "ui/SetupEditForm.h"

#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "com/AutomationRegistration.h"
#include "storage/Box.h"
#include "tasks/IntException.h"
#include "ui/FormHelpers.h"
#include "ui/SecretEdit.h"

namespace tavrix {

namespace {

// Reads the resolved path of the running program through Linux's /proc/self/exe link, or returns
// an empty string when that fails, which RegisterClick then refuses.
std::string ThisProgram() {
  std::error_code ec;
  const auto p = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

void ShowSetupEditForm(QWidget* AParent, TBox& ABox) {
  TSetupEditForm dlg(AParent, ABox);
  dlg.exec();
}

TSetupEditForm::TSetupEditForm(QWidget* AParent, TBox& ABox, std::vector<TSetupKeyDef> AKeys)
    : QDialog(AParent), Program(ThisProgram()), FBox(ABox), FEdit(ABox.DBS(), std::move(AKeys)) {
  setWindowTitle("Settings");
  setAccessibleName("Settings");
  resize(793, 480);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  FOk = AddToolButton(tb, "ActionOK", "dialog-ok emblem-default", 3, "OK", AcceptKeys());
  FCancel = AddToolButton(tb, "ActionCancel", "dialog-cancel process-stop", 5, "Cancel", CloseKeys());
  root->addWidget(tb.Bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName("Settings list");
  scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to its fields, which it scrolls into view
  auto* body = new QWidget(scroll);
  auto* lay = new QVBoxLayout(body);
  // The shopkeeper's settings first; the maintainer's (the update and the
  // support upload) under "Advanced", folded until asked for.
  auto* shop = new QFormLayout;
  lay->addLayout(shop);

  // The automation service's registration with the session bus.
  auto* com = new QWidget(body);
  com->setAccessibleName("COM Server");
  auto* cl = new QHBoxLayout(com);
  cl->setContentsMargins(0, 10, 0, 10);
  auto* comLabel = new QLabel("COM Server", com);
  comLabel->setAccessibleName("COM Server");
  cl->addWidget(comLabel);
  FReg = new QPushButton("&Register", com);
  FReg->setAccessibleName("Register");
  FUnReg = new QPushButton("&Unregister", com);
  FUnReg->setAccessibleName("Unregister");
  cl->addWidget(FReg);
  cl->addWidget(FUnReg);
  FRegState = new QLabel(com);
  FRegState->setAccessibleName("COM Server registration");
  cl->addWidget(FRegState, 1);
  lay->addWidget(com);

  FAdvancedButton = new QToolButton(body);
  FAdvancedButton->setText("&Advanced");
  FAdvancedButton->setAccessibleName("Advanced");
  FAdvancedButton->setCheckable(true);
  FAdvancedButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FAdvancedButton->setArrowType(Qt::RightArrow);
  FAdvancedButton->setAutoRaise(true);
  lay->addWidget(FAdvancedButton);
  FAdvanced = new QWidget(body);
  FAdvanced->setObjectName("AdvancedSettings");
  FAdvanced->setAccessibleName("Advanced settings");
  auto* advanced = new QFormLayout(FAdvanced);
  advanced->setContentsMargins(0, 0, 0, 0);
  // Folded at start; the Advanced button's toggle shows the section and turns its arrow down.
  FAdvanced->setVisible(false);
  lay->addWidget(FAdvanced);
  connect(FAdvancedButton, &QToolButton::toggled, this, [this](bool AOpen) {
    FAdvancedButton->setArrowType(AOpen ? Qt::DownArrow : Qt::RightArrow);
    FAdvanced->setVisible(AOpen);
  });

  // Index i is the key's position in FEdit.Keys(), and FFields and FReasons are pushed in the same
  // order, so CheckField(i), Field and Reason can rely on it.
  for (size_t i = 0; i < FEdit.Keys().size(); ++i) {
    const TSetupKeyDef& k = FEdit.Keys()[i];
    QWidget* parent = k.Advanced ? FAdvanced : body;
    const QString caption = QString::fromStdString(k.Caption);
    QWidget* field = nullptr;
    switch (k.Kind) {
      case TSetupKind::Integer: {
        auto* spin = new QSpinBox(parent);
        // QSpinBox holds an int, so the upper bound is capped; a Max of 5,000,000,000 becomes
        // 2,147,483,647.
        spin->setRange(static_cast<int>(k.Min), static_cast<int>(std::min<std::int64_t>(k.Max, INT32_MAX)));
        field = spin;
        break;
      }
      case TSetupKind::Secret: field = new TSecretEdit(caption, parent); break;
      case TSetupKind::MultiLine: {
        auto* e = new QPlainTextEdit(parent);
        // Six lines tall plus 12 pixels; with 16-pixel lines the box is 108 pixels high. Long
        // lines scroll rather than wrap.
        e->setFixedHeight(e->fontMetrics().lineSpacing() * 6 + 12);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        field = e;
        break;
      }
      case TSetupKind::Text: {
        auto* e = new QLineEdit(parent);
        field = e;
        // Only the support mail key reports to FEdit, and only on user typing (textEdited), not on
        // text that FillFields sets.
        if (k.Key == TSetupEdit::CSupportMailKey)
          connect(e, &QLineEdit::textEdited, this, [this](const QString& t) { FEdit.SupportMailEdited(t.toStdString()); });
        break;
      }
    }
    field->setAccessibleName(caption);
    // the field, and beside it why its text cannot be saved
    auto* row = new QWidget(parent);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(field, 1);
    auto* reason = new QLabel(row);
    reason->setObjectName(QString::fromStdString("Reason_" + k.Key));
    reason->setAccessibleName(caption + " check");
    reason->setWordWrap(true);
    QPalette pal = reason->palette();
    pal.setColor(QPalette::WindowText, QColor(200, 0, 0));
    reason->setPalette(pal);
    rl->addWidget(reason, 1);
    auto* label = new QLabel(caption, parent);
    label->setAccessibleName(caption);
    label->setBuddy(field);
    (k.Advanced ? advanced : shop)->addRow(label, row);
    FFields.push_back(field);
    FReasons.push_back(reason);
    auto check = [this, i] { CheckField(i); };
    // setValue, setText and setPlainText emit these signals too, so loading the values in
    // FillFields also checks every field.
    if (auto* spin = dynamic_cast<QSpinBox*>(field)) connect(spin, &QSpinBox::valueChanged, this, check);
    else if (auto* sec = dynamic_cast<TSecretEdit*>(field)) connect(sec->Edit(), &QLineEdit::textChanged, this, check);
    else if (auto* e = dynamic_cast<QLineEdit*>(field)) connect(e, &QLineEdit::textChanged, this, check);
    else if (auto* p = dynamic_cast<QPlainTextEdit*>(field)) connect(p, &QPlainTextEdit::textChanged, this, check);
  }
  lay->addStretch(1);
  scroll->setWidget(body);
  root->addWidget(scroll, 1);

  connect(FOk->defaultAction(), &QAction::triggered, this, [this] { Save(); });
  connect(FCancel->defaultAction(), &QAction::triggered, this, [this] { reject(); });
  connect(FReg, &QPushButton::clicked, this, [this] { RegisterClick(true); });
  connect(FUnReg, &QPushButton::clicked, this, [this] { RegisterClick(false); });
}

// Returns the widget for a key, or null for a key FEdit does not know.
QWidget* TSetupEditForm::Field(const std::string& AKey) const {
  const int i = FEdit.IndexOf(AKey);
  return i < 0 ? nullptr : FFields[static_cast<size_t>(i)];
}

void TSetupEditForm::FillFields() {
  // Load's notes are kept for showEvent to report; the values are then read from FEdit by index.
  FNotes = FEdit.Load();
  for (size_t i = 0; i < FFields.size(); ++i) {
    const QString v = QString::fromStdString(FEdit.Value(i));
    // toInt gives 0 for text that is not a number, so such a stored value shows as 0.
    if (auto* spin = dynamic_cast<QSpinBox*>(FFields[i])) spin->setValue(v.toInt());
    else if (auto* s = dynamic_cast<TSecretEdit*>(FFields[i])) s->SetText(v);
    else if (auto* e = dynamic_cast<QLineEdit*>(FFields[i])) e->setText(v);
    else if (auto* p = dynamic_cast<QPlainTextEdit*>(FFields[i])) p->setPlainText(v);
  }
  ShowRegistration();
}

// Filling at every show means reopening the dialog drops unsaved edits; a thrown load error
// becomes the only note.
void TSetupEditForm::showEvent(QShowEvent* E) {
  QDialog::showEvent(E);
  try {
    FillFields();
  } catch (const std::exception& e) {
    FNotes = {e.what()};
  }
  if (!FNotes.empty()) {
    QString text;
    for (const auto& n : FNotes) text += QString::fromStdString(n) + "\n";
    FNotes.clear();
    // The zero-time timer shows the message after the show event has ended, with the dialog
    // already on screen. The notes were cleared first, so a later show does not repeat them.
    QTimer::singleShot(0, this, [this, text] { TMessages::Current().Error(this, text.trimmed()); });
  }
}

// Returns the field's text in the form FEdit stores: a spin value as a decimal number, and an
// empty string for any other widget kind.
QString TSetupEditForm::FieldText(size_t AIndex) const {
  QWidget* f = FFields[AIndex];
  if (auto* spin = dynamic_cast<QSpinBox*>(f)) return QString::number(spin->value());
  if (auto* sec = dynamic_cast<TSecretEdit*>(f)) return sec->Text();
  if (auto* e = dynamic_cast<QLineEdit*>(f)) return e->text();
  if (auto* p = dynamic_cast<QPlainTextEdit*>(f)) return p->toPlainText();
  return {};
}

// Asks FEdit why this text can't be saved; an empty answer clears the red label.
void TSetupEditForm::CheckField(size_t AIndex) {
  const std::string why = FEdit.Problem(AIndex, FieldText(AIndex).toStdString());
  FReasons[AIndex]->setText(QString::fromStdString(why));
  // a wrong maintainer's setting is not left folded away
  if (!why.empty() && FEdit.Keys()[AIndex].Advanced && !FAdvancedButton->isChecked()) FAdvancedButton->setChecked(true);
}

QLabel* TSetupEditForm::Reason(const std::string& AKey) const {
  const int i = FEdit.IndexOf(AKey);
  return i < 0 ? nullptr : FReasons[static_cast<size_t>(i)];
}

void TSetupEditForm::Save() {
  // Every text goes to FEdit, even one with a problem shown; FEdit.Save decides, and the dialog
  // closes only if it succeeds.
  for (size_t i = 0; i < FFields.size(); ++i) FEdit.SetValue(i, FieldText(i).toStdString());
  try {
    FEdit.Save();
    accept();
  } catch (const EIntException& e) {
    FBox.Log().UIE(e);
    TMessages::Current().Error(this, QString::fromUtf8(e.what()));
  }
}

void TSetupEditForm::ShowRegistration() {
  FRegState->setText(QString::fromStdString(
      TAutomationRegistration::StateText(TAutomationRegistration::State(Program))));
}

void TSetupEditForm::RegisterClick(bool ARegister) {
  // Per user: the activation files live in the user's own data folder, so
  // no administrator rights are asked for.
  try {
    // An unknown program path stops registration before anything is done, and the catch below
    // reports it.
    if (ARegister) {
      if (Program.empty()) throw std::runtime_error("The program's own file is not known");
      TAutomationRegistration::Register(Program);
    } else {
      TAutomationRegistration::Unregister();
    }
    FBox.Log().Info(ARegister ? "ComServer Register" : "ComServer UnRegister");
    ShowRegistration();
    TMessages::Current().Information(
        this, ARegister ? "COM server successfully registered" : "COM server successfully unregistered");
  } catch (const std::exception& e) {
    FBox.Log().UIE(e);
    // The state label is refreshed after a failure too, so it shows the service's state as it is
    // now.
    ShowRegistration();
    TMessages::Current().Error(this, QString::fromUtf8(e.what()));
  }
}

}  // namespace tavrix
