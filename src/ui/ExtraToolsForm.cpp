/*
 * Three modal dialogs with their entry points: device extra tools, payment-type codes and a JSON
 * configuration editor. TExtraToolsForm reads the device by its code and builds one row for each
 * row that TExtraTools gives. A value row becomes a line edit found by its key, and an operation
 * row becomes a button that calls Run. Run asks for confirmation, builds a packet from the value
 * edits and passes it to RunPacket, then shows the answer. TJsonEditorForm loads the template and
 * data into a TJsonConfigEdit, builds one control per field and reads them all back in Confirm. An
 * object field opens a nested TJsonEditorForm through EditSpecConfigJson.
 */
#include "ui/ExtraToolsForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "ui/FormHelpers.h"
#include "ui/LogForm.h"
#include "ui/SecretEdit.h"
#include "ui/WaitExecute.h"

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

// ARows receives the layout of the scrolled body. Its trailing stretch keeps the rows at the top,
// which is why callers insert each row at count()-1.
QWidget* MakeScroll(QWidget* AParent, QVBoxLayout*& ARows, const QString& AName) {
  auto* scroll = new QScrollArea(AParent);
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName(AName);
  scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to its fields, which it scrolls into view
  auto* body = new QWidget(scroll);
  ARows = new QVBoxLayout(body);
  ARows->setContentsMargins(0, 0, 0, 0);
  ARows->setSpacing(0);
  ARows->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

}  // namespace

// ---------------------------------------------------------------- entry points

void ShowExtraToolsForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode) {
  TExtraToolsForm dlg(AParent, ABox, ADevCode);
  dlg.exec();
}

bool ShowPayTypesForm(QWidget* AParent, TADevInfo& ADev) {
  TPayTypesForm dlg(AParent, ADev);
  // True only when the OK path called accept. Close, Escape or the window's close button all give
  // false.
  return dlg.exec() == QDialog::Accepted;
}

bool EditSpecConfigJson(QWidget* AParent, const std::string& ATemplate, const std::string& AData,
                        std::string& AResult) {
  TJsonEditorForm dlg(AParent, ATemplate, AData);
  // AResult is left untouched when the user cancels.
  if (dlg.exec() != QDialog::Accepted) return false;
  AResult = dlg.ResultText();
  return true;
}

// ---------------------------------------------------------------- TExtraToolsForm

TExtraToolsForm::TExtraToolsForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode)
    : QDialog(AParent), FBox(ABox), FDevInfo(TADevInfo::CreateRead(ABox.DBS(), ADevCode)) {
  // FDevInfo is filled in the initializer list, so it is ready when FTools is built on it here.
  FTools = std::make_unique<TExtraTools>(*FDevInfo);
  // This is the default sender, and the field can be replaced. Whatever runs the packet must call
  // the callback with the answer so that the result is shown.
  RunPacket = [](TBox& B, const std::string& P, TOnExecutorResult R) { TWaitExecuteForm::SelfTest(B, P, std::move(R)); };
  const QString title = QString::fromStdString(TExtraTools::Title(ADevCode));
  setWindowTitle(title);
  setAccessibleName(title);
  resize(452, 571);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  QAction* log = AddToolButton(tb, "ActionShowLog", "text-x-generic", 2, "Event log", {QKeySequence("Ctrl+L")})->defaultAction();
  QAction* close = AddToolButton(tb, "ActionClose", "window-close", 5, "Close", CloseKeys())->defaultAction();
  root->addWidget(tb.Bar);
  QVBoxLayout* rows = nullptr;
  root->addWidget(MakeScroll(this, rows, "Operations"), 1);

  // Each row becomes a fixed-height panel: 40 pixels for a value row, or 50 pixels with a 10-pixel
  // bottom margin for a button row.
  for (const TExtraRow& r : FTools->Rows()) {
    auto* panel = new QWidget(this);
    auto* pl = new QHBoxLayout(panel);
    pl->setContentsMargins(5, 0, 5, 0);
    const QString label = QString::fromStdString(r.Label);
    if (r.Kind == TExtraRow::TKind::Value) {
      panel->setFixedHeight(40);
      auto* l = new QLabel(label, panel);
      l->setAccessibleName(label);
      auto* e = new QLineEdit(QString::fromStdString(r.Prefill), panel);
      e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      e->setAccessibleName(QString::fromStdString(r.Key));
      pl->addWidget(l);
      pl->addWidget(e, 1);
      // Keyed by the row key, so Packet finds the text through TextByKey. A repeated key keeps
      // only the last edit.
      FControlsLinks[r.Key] = e;
    } else {
      panel->setFixedHeight(50);
      pl->setContentsMargins(5, 0, 5, 10);
      auto* b = new QPushButton(label, panel);
      b->setAccessibleName(label);
      pl->addWidget(b);
      FButtons.push_back(b);
      // The operation is copied into the lambda, so each button runs its own operation even after
      // the loop moves on.
      const TExtraOp op = r.Op;
      connect(b, &QPushButton::clicked, this, [this, op] { Run(op); });
    }
    rows->insertWidget(rows->count() - 1, panel);
  }
  // When there are no rows, this label takes the place of the list at index 0, above the stretch.
  if (FTools->Rows().empty()) {
    auto* none = new QLabel("This device's driver offers no extra tools", this);
    none->setAccessibleName(none->text());
    none->setAlignment(Qt::AlignCenter);
    rows->insertWidget(0, none);
  }
  connect(close, &QAction::triggered, this, [this] { reject(); });
  connect(log, &QAction::triggered, this, [this] {
    try {
      // The exception is caught here so that it does not leave the Qt slot, and the user sees it
      // as an error box.
      ShowLogForm(this, FBox, FDevInfo->Code());
    } catch (const std::exception& e) {
      TMessages::Current().Error(this, QString::fromUtf8(e.what()));
    }
  });
}

TExtraToolsForm::~TExtraToolsForm() = default;

// A key that has no edit gives an empty string rather than an error.
std::string TExtraToolsForm::TextByKey(const std::string& AKey) const {
  const auto it = FControlsLinks.find(AKey);
  return it == FControlsLinks.end() ? std::string() : it->second->text().toStdString();
}

QLineEdit* TExtraToolsForm::ValueEdit(const std::string& AKey) const {
  const auto it = FControlsLinks.find(AKey);
  return it == FControlsLinks.end() ? nullptr : it->second;
}

void TExtraToolsForm::Run(TExtraOp AOp) {
  const std::string q = TExtraTools::Question(AOp);
  // An empty question means the operation runs without asking.
  if (!q.empty() && !TMessages::Current().AskYesNo(this, QString::fromStdString(q), true)) return;
  std::string packet;
  try {
    // Packet reads the value fields through TextByKey. If it throws, the error is shown and
    // nothing is sent.
    packet = FTools->Packet(AOp, [this](const std::string& K) { return TextByKey(K); });
  } catch (const std::exception& e) {
    TMessages::Current().Error(this, QString::fromUtf8(e.what()));
    return;
  }
  // The bool the sender passes is ignored; ResultText alone decides whether the answer counts as
  // success.
  RunPacket(FBox, packet, [this](const std::string& AAnswer, bool) {
    bool ok = false;
    const QString text = QString::fromStdString(TExtraTools::ResultText(AAnswer, ok));
    if (ok) TMessages::Current().Information(this, text);
    else TMessages::Current().Error(this, text);
  });
}

// ---------------------------------------------------------------- TPayTypesForm

TPayTypesForm::TPayTypesForm(QWidget* AParent, TADevInfo& ADev) : QDialog(AParent), FEdit(ADev) {
  const QString title = QString::fromStdString(FEdit.Title());
  setWindowTitle(title);
  setAccessibleName(title);
  resize(452, 571);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  FOk = AddToolButton(tb, "ActionOK", "dialog-ok emblem-default", 3, "OK", AcceptKeys());
  FClose = AddToolButton(tb, "ActionClose", "window-close", 5, "Close", CloseKeys());
  root->addWidget(tb.Bar);
  // Each call adds its panel to root at once, so the cash row always appears above the card row.
  auto row = [&](const QString& ALabel, const std::string& APrompt, const std::string& AText) {
    auto* p = new QWidget(this);
    p->setFixedHeight(40);
    auto* l = new QHBoxLayout(p);
    l->setContentsMargins(5, 0, 5, 0);
    l->addWidget(BigLabel(ALabel, p));
    auto* e = new QLineEdit(QString::fromStdString(AText), p);
    e->setPlaceholderText(QString::fromStdString(APrompt));
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    e->setAccessibleName(ALabel);
    e->setAccessibleDescription(QString::fromStdString(APrompt));
    l->addWidget(e, 1);
    root->addWidget(p);
    return e;
  };
  FCash = row("Cash code", FEdit.CashPrompt(), FEdit.CashText());
  FCard = row("Card code", FEdit.CardPrompt(), FEdit.CardText());
  root->addStretch(1);
  connect(FClose->defaultAction(), &QAction::triggered, this, [this] { reject(); });
  connect(FOk->defaultAction(), &QAction::triggered, this, [this] {
    const std::string msg = FEdit.Apply(FCash->text().toStdString(), FCard->text().toStdString());
    // A non-empty message means Apply refused the codes, so the dialog does not accept and the
    // user can correct them.
    if (!msg.empty()) return TMessages::Current().Error(this, QString::fromStdString(msg));  // stays open
    accept();
  });
}

// ---------------------------------------------------------------- TJsonEditorForm

TJsonEditorForm::TJsonEditorForm(QWidget* AParent, const std::string& ATemplate, const std::string& AData)
    : QDialog(AParent) {
  setWindowTitle(TJsonConfigEdit::CTitle);
  setAccessibleName(TJsonConfigEdit::CTitle);
  resize(661, 571);
  ArrangeOnShow(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  TToolBar tb = MakeToolBar(this);
  FOk = AddToolButton(tb, "ActionOK", "dialog-ok emblem-default", 3, "OK", AcceptKeys());
  FClose = AddToolButton(tb, "ActionClose", "window-close", 5, "Close", CloseKeys());
  root->addWidget(tb.Bar);
  root->addWidget(MakeScroll(this, FRows, "Configuration"), 1);
  // A load error does not stop the build. The fields Load produced are still shown, and the error
  // is reported once the dialog is running.
  FLoadError = FEdit.Load(ATemplate, AData);
  Build();
  connect(FClose->defaultAction(), &QAction::triggered, this, [this] { reject(); });
  connect(FOk->defaultAction(), &QAction::triggered, this, [this] { Confirm(); });
  if (!FLoadError.empty())
    QTimer::singleShot(0, this, [this] { TMessages::Current().Error(this, QString::fromStdString(FLoadError)); });
}

QWidget* TJsonEditorForm::Control(const std::string& AKey) const {
  const auto it = FJsonControlsLinks.find(AKey);
  return it == FJsonControlsLinks.end() ? nullptr : it->second;
}

void TJsonEditorForm::Build() {
  // OK stays off while the controls are rebuilt and is turned on again at the end only when a
  // template was read.
  FOk->defaultAction()->setEnabled(false);
  FJsonControlsLinks.clear();
  QWidget* body = FRows->parentWidget();
  for (size_t i = 0; i < FEdit.Fields().size(); ++i) {
    const TJsonField& f = FEdit.Fields()[i];
    const QString key = QString::fromStdString(f.Key);
    auto* panel = new QWidget(body);
    panel->setFixedHeight(90);
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(5, 0, 5, 10);
    pl->setSpacing(0);
    auto* caption = BigLabel(key, panel);
    caption->setFixedHeight(30);
    caption->setStyleSheet("color: #000080;");
    pl->addWidget(caption);
    QWidget* control = nullptr;
    switch (f.Kind) {
      case TJsonField::TKind::Number: {
        auto* e = new QLineEdit(QString::fromStdString(f.Text), panel);
        // This is only an input-method hint for on-screen keyboards; typing is not restricted.
        e->setInputMethodHints(Qt::ImhDigitsOnly);
        control = e;
        break;
      }
      case TJsonField::TKind::String:
        if (f.Secret) {
          auto* s = new TSecretEdit(key, panel);
          s->SetText(QString::fromStdString(f.Text));
          control = s;
        } else {
          control = new QLineEdit(QString::fromStdString(f.Text), panel);
        }
        break;
      case TJsonField::TKind::Bool: {
        auto* c = new QCheckBox(panel);
        c->setChecked(f.Checked);
        control = c;
        break;
      }
      // Object fields show their text read-only next to a "..." button. The button's tooltip holds
      // the sub-template, which is read back on each click. The text is replaced only when the
      // nested editor is confirmed.
      case TJsonField::TKind::Object: {
        auto* w = new QWidget(panel);
        auto* wl = new QHBoxLayout(w);
        wl->setContentsMargins(0, 0, 0, 0);
        auto* e = new QLineEdit(QString::fromStdString(f.Text), w);
        e->setReadOnly(true);
        e->setAccessibleName(key);
        auto* more = new QToolButton(w);
        more->setText("...");
        more->setFixedSize(40, 40);
        more->setToolTip(QString::fromStdString(f.SubTemplate));
        more->setAccessibleName("Edit " + key);
        wl->addWidget(e, 1);
        wl->addWidget(more);
        connect(more, &QToolButton::clicked, this, [this, e, more] {
          std::string result;
          if (EditSpecConfigJson(this, more->toolTip().toStdString(), e->text().toStdString(), result))
            e->setText(QString::fromStdString(result));
        });
        control = w;
        break;
      }
    }
    // For an object field this names the container widget; its inner edit already got the same
    // name above.
    control->setAccessibleName(key);
    pl->addWidget(control);
    FRows->insertWidget(FRows->count() - 1, panel);
    // Confirm finds each control again by field key, so two fields sharing a key would both read
    // the last control.
    FJsonControlsLinks[f.Key] = control;
  }
  // Without a template there is nothing to confirm: OK would wipe the configuration.
  FOk->defaultAction()->setEnabled(FEdit.TemplateRead());
}

void TJsonEditorForm::Confirm() {
  // Works on a copy, so a Result that throws leaves FEdit's loaded values as they were.
  TJsonConfigEdit edit = FEdit;
  for (TJsonField& f : edit.Fields()) {
    QWidget* c = Control(f.Key);
    // TSecretEdit is checked before QLineEdit. An object field's container matches none of the
    // casts, so the last branch reads its read-only line edit.
    if (auto* s = dynamic_cast<TSecretEdit*>(c)) f.Text = s->Text().toStdString();
    else if (auto* e = dynamic_cast<QLineEdit*>(c)) f.Text = e->text().toStdString();
    else if (auto* b = dynamic_cast<QCheckBox*>(c)) f.Checked = b->isChecked();
    else if (c) {
      // findChild returns the first QLineEdit inside the container, which here is the only one.
      if (auto* oe = c->findChild<QLineEdit*>()) f.Text = oe->text().toStdString();
    }
  }
  try {
    // Result throws on values it cannot accept. The error is shown and the dialog stays open with
    // FResult unchanged.
    FResult = edit.Result();
  } catch (const std::exception& e) {
    TMessages::Current().Error(this, QString::fromUtf8(e.what()));  // stays open
    return;
  }
  accept();
}

}  // namespace tavrix
