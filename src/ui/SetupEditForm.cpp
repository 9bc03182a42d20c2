#include "ui/SetupEditForm.h"

#include <QLabel>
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

QLabel* BigLabel(const QString& AText, QWidget* AParent) {
  auto* l = new QLabel(AText, AParent);
  QFont f = l->font();
  f.setPointSize(20);
  l->setFont(f);
  l->setAccessibleName(AText);
  return l;
}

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
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  FOk = AddToolButton(tb, 3, "OK");
  FCancel = AddToolButton(tb, 5, "Cancel");
  root->addWidget(tb.Bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName("Settings list");
  auto* body = new QWidget(scroll);
  auto* lay = new QVBoxLayout(body);
  for (const TSetupKeyDef& k : FEdit.Keys()) {
    const QString caption = QString::fromStdString(k.Caption);
    lay->addWidget(BigLabel(caption, body));
    QWidget* field = nullptr;
    switch (k.Kind) {
      case TSetupKind::Integer: {
        auto* spin = new QSpinBox(body);
        spin->setRange(static_cast<int>(k.Min), static_cast<int>(std::min<std::int64_t>(k.Max, INT32_MAX)));
        spin->setFixedWidth(150);
        field = spin;
        break;
      }
      case TSetupKind::Secret: field = new TSecretEdit(caption, body); break;
      case TSetupKind::MultiLine: {
        auto* e = new QPlainTextEdit(body);
        e->setFixedWidth(560);
        e->setFixedHeight(e->fontMetrics().lineSpacing() * 6 + 12);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        field = e;
        break;
      }
      case TSetupKind::Text: {
        auto* e = new QLineEdit(body);
        e->setFixedWidth(385);
        field = e;
        if (k.Key == TSetupEdit::CSupportMailKey)
          connect(e, &QLineEdit::textEdited, this, [this](const QString& t) { FEdit.SupportMailEdited(t.toStdString()); });
        break;
      }
    }
    field->setAccessibleName(caption);
    lay->addWidget(field);
    FFields.push_back(field);
  }

  // The automation service's registration with the session bus.
  auto* com = new QWidget(body);
  com->setAccessibleName("COM Server");
  auto* cl = new QHBoxLayout(com);
  cl->setContentsMargins(0, 10, 0, 0);
  cl->addWidget(BigLabel("COM Server", com));
  FReg = new QPushButton("Register", com);
  FReg->setAccessibleName("Register");
  FUnReg = new QPushButton("Unregister", com);
  FUnReg->setAccessibleName("Unregister");
  cl->addWidget(FReg);
  cl->addWidget(FUnReg);
  FRegState = new QLabel(com);
  FRegState->setAccessibleName("COM Server registration");
  cl->addWidget(FRegState, 1);
  lay->addWidget(com);
  lay->addStretch(1);
  scroll->setWidget(body);
  root->addWidget(scroll, 1);

  connect(FOk, &QToolButton::clicked, this, [this] { Save(); });
  connect(FCancel, &QToolButton::clicked, this, [this] { reject(); });
  connect(FReg, &QPushButton::clicked, this, [this] { RegisterClick(true); });
  connect(FUnReg, &QPushButton::clicked, this, [this] { RegisterClick(false); });
}

QWidget* TSetupEditForm::Field(const std::string& AKey) const {
  const int i = FEdit.IndexOf(AKey);
  return i < 0 ? nullptr : FFields[static_cast<size_t>(i)];
}

void TSetupEditForm::FillFields() {
  FNotes = FEdit.Load();
  for (size_t i = 0; i < FFields.size(); ++i) {
    const QString v = QString::fromStdString(FEdit.Value(i));
    if (auto* spin = dynamic_cast<QSpinBox*>(FFields[i])) spin->setValue(v.toInt());
    else if (auto* s = dynamic_cast<TSecretEdit*>(FFields[i])) s->SetText(v);
    else if (auto* e = dynamic_cast<QLineEdit*>(FFields[i])) e->setText(v);
    else if (auto* p = dynamic_cast<QPlainTextEdit*>(FFields[i])) p->setPlainText(v);
  }
  ShowRegistration();
}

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
    QTimer::singleShot(0, this, [this, text] { TMessages::Current().Error(this, text.trimmed()); });
  }
}

void TSetupEditForm::Save() {
  for (size_t i = 0; i < FFields.size(); ++i) {
    QString v;
    if (auto* spin = dynamic_cast<QSpinBox*>(FFields[i])) v = QString::number(spin->value());
    else if (auto* s = dynamic_cast<TSecretEdit*>(FFields[i])) v = s->Text();
    else if (auto* e = dynamic_cast<QLineEdit*>(FFields[i])) v = e->text();
    else if (auto* p = dynamic_cast<QPlainTextEdit*>(FFields[i])) v = p->toPlainText();
    FEdit.SetValue(i, v.toStdString());
  }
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
    ShowRegistration();
    TMessages::Current().Error(this, QString::fromUtf8(e.what()));
  }
}

}  // namespace tavrix
