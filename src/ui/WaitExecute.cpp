#include "ui/WaitExecute.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Start.h"
#include "platform/Process.h"
#include "ui/DocCanvas.h"
#include "ui/FormHelpers.h"
#include "ui/dmImages.h"

namespace tavrix {

// The spinning arc: blue, 20 thick, round caps.
class TArcWidget : public QWidget {
 public:
  explicit TArcWidget(const TArcAnimator& AArc, QWidget* P) : QWidget(P), FArc(AArc) { setFixedSize(200, 200); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::blue, 20, Qt::SolidLine, Qt::RoundCap);
    g.setPen(pen);
    const QRectF r(10, 10, 180, 180);
    const double start = FArc.StartAngle(), span = FArc.EndAngle() - FArc.StartAngle();
    g.drawArc(r, static_cast<int>(-start * 16), static_cast<int>(-span * 16));
  }

 private:
  const TArcAnimator& FArc;
};

TWaitExecuteForm::TWaitExecuteForm(QWidget* AParent) : QDialog(AParent) {
  setWindowTitle("Wait");
  resize(446, 393);
  ArrangeOnShow(this);
  setModal(true);
  AskYesNo = [this](const QString& AQuestion) {
    // Without a screen to ask on, the question takes its default answer.
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal") return false;
    return QMessageBox::question(this, "Confirmation", AQuestion, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };

  FTimerWaitAnimation = new QTimer(this);
  FTimerWaitAnimation->setInterval(50);
  FTimerCaption = new QTimer(this);
  FTimerCaption->setInterval(1000);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  FTbMain = new QWidget(this);
  auto* tb = new QHBoxLayout(FTbMain);
  tb->setContentsMargins(5, 0, 20, 0);
  FWindowCaptionLabel = new QLabel(FTbMain);
  FSbCancel = new QToolButton(FTbMain);
  FSbCancel->setIcon(ThemeIcon("process-stop", Tdm_Images::Instance().ByIndex(5)));
  FSbCancel->setIconSize(QSize(32, 32));
  FSbCancel->setText("Cancel");
  FSbCancel->setToolTip("Cancel (Esc)");
  FSbCancel->setAccessibleName("Cancel");
  FSbCancel->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  FSbCancel->setAutoRaise(true);
  FTbMain->setFixedHeight(std::max(40, FSbCancel->sizeHint().height()));
  tb->addWidget(FWindowCaptionLabel, 1);
  tb->addWidget(FSbCancel);
  root->addWidget(FTbMain);

  FLayoutMain = new QWidget(this);
  auto* lm = new QVBoxLayout(FLayoutMain);
  FLStatus = new QLabel(FLayoutMain);
  QFont f = FLStatus->font();
  f.setPointSize(20);
  FLStatus->setFont(f);
  FLStatus->setStyleSheet("color: navy;");
  FLStatus->setAlignment(Qt::AlignCenter);
  FLStatus->setWordWrap(true);
  lm->addWidget(FLStatus);
  FArcWait = new TArcWidget(FArc, FLayoutMain);
  FArcWait->hide();
  lm->addWidget(FArcWait, 1, Qt::AlignCenter);
  root->addWidget(FLayoutMain, 1);

  FSbMain = new QScrollArea(this);
  FImView = new QLabel;
  FImView->hide();
  FSbMain->setWidget(FImView);
  FSbMain->hide();
  root->addWidget(FSbMain, 1);

  connect(FTimerWaitAnimation, &QTimer::timeout, this, [this] {
    FArc.Tick();
    FArcWait->update();
  });
  connect(FTimerCaption, &QTimer::timeout, this, [this] { CaptionTick(); });
  connect(FSbCancel, &QToolButton::clicked, this, [this] { CancelClick(); });

  // Creation: no cancel request yet, unless a stop signal came while the
  // task was being prepared; a driver that wants no dialog gets an invisible one.
  CancelRequested = platform::StopSignalArrived();
  // Window flags are set before the first show: changing them later hides the window.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (TStart* s = TStart::Current(); s && !s->SpecStates().Has(TSpecState::ShowWaitDialog)) {
    FTbMain->hide();
    FLayoutMain->hide();
    FSbMain->hide();
    setFixedSize(1, 1);
    setWindowOpacity(0);
    setStyleSheet("background: white;");
  }
}

TWaitExecuteForm::~TWaitExecuteForm() {
  if (FTaskCommand.joinable()) FTaskCommand.join();
}

QString TWaitExecuteForm::StatusText() const { return FLStatus->text(); }
bool TWaitExecuteForm::PictureShown() const { return FSbMain->isVisibleTo(this) && FImView->isVisibleTo(this); }
bool TWaitExecuteForm::AnimationRunning() const { return FTimerWaitAnimation->isActive(); }
bool TWaitExecuteForm::CancelEnabled() const { return FSbCancel->isEnabled(); }

void TWaitExecuteForm::SetCaption(const QString& ACaption, bool ACancelled) {
  // The title goes to the window caption; the tool-bar label stays empty.
  setWindowTitle(ACaption);
  FWindowCaptionLabel->clear();
  FWindowCaptionLabel->setStyleSheet(ACancelled ? "color: #800000;" : "");
  if (OnTextShown && !ACaption.isEmpty()) OnTextShown(ACaption.toStdString());
}

void TWaitExecuteForm::showEvent(QShowEvent* E) {
  QDialog::showEvent(E);
  if (FStarted) return;
  FStarted = true;
  TStart* start = TStart::Current();
  if (!start) return;
  FRules.Configure(start->SpecStates(), start->WaitTimeOut());
  SetCaption(QString::fromStdString(FRules.Title()));
  FLStatus->clear();
  if (TDevProt* drv = start->Executor().DevProt())
    drv->SetOnWaitingCallBack(
        [this](TWatingCallBackType T, const std::string& V, void* P) { OnWaiting(T, V, P); });
  if (FRules.Visible()) {
    FArc.Start();
    FArcWait->show();
    FTimerWaitAnimation->start();
  }
  if (!FRules.RunInThread()) {
    // On the main thread, once the window has painted; the entry point's
    // result callback closes it.
    QTimer::singleShot(0, this, [start] { start->Execute(); });
    return;
  }
  if (FRules.HasCountdown()) {
    FTimerCaption->start();
    CaptionTick();
  }
  FTaskRunning = true;
  FTaskCommand = std::thread([this, start] {
    try {
      start->Execute();
    } catch (...) {
    }
    // The task counts as running until the main thread takes its end: a
    // close that came first (the result callback's) is refused, so the
    // dialog cannot end, and its owner join this thread, while the thread
    // still waits for the main thread.
    QMetaObject::invokeMethod(this, [this] { TaskEnded(); }, Qt::BlockingQueuedConnection);
  });
}

void TWaitExecuteForm::TaskEnded() {
  FTaskRunning = false;
  FTimerCaption->stop();
  FRules.Set(TWaitDialogRules::wfFinished);
  close();
  TStart::SetCurrent(nullptr);
}

void TWaitExecuteForm::CaptionTick() {
  FRules.Tick();
  SetCaption(QString::fromStdString(FRules.Title()));
}

void TWaitExecuteForm::OnWaiting(TWatingCallBackType AType, const std::string& AValue, void* APonter) {
  const bool titleChanged = FRules.OnWaiting(AType, AValue);
  switch (AType) {
    case TWatingCallBackType::BitmapDone:
      FTimerWaitAnimation->stop();
      FArcWait->hide();
      if (APonter) {
        // The screen printer's page: it stays up until the user closes it.
        auto& picture = *static_cast<TDocPicture*>(APonter);
        const QImage img = TQtDocCanvas::ToImage(picture);
        FImView->setPixmap(QPixmap::fromImage(img));
        FImView->resize(img.width(), img.height());
        picture.Shown = true;
      }
      FImView->show();
      FLayoutMain->hide();
      FSbMain->show();
      // The whole page where the screen allows, else scrolled.
      if (FTbMain->isVisible()) {
        const int frame = 2 * FSbMain->frameWidth() + 24;
        QSize want(FImView->width() + frame, FImView->height() + FTbMain->height() + frame);
        if (const QScreen* sc = screen()) want = want.boundedTo(sc->availableGeometry().size() * 9 / 10);
        resize(want.expandedTo(size()));
      }
      break;
    case TWatingCallBackType::DisableCancel:
      FSbCancel->setEnabled(false);
      break;
    case TWatingCallBackType::StatusText:
      FLStatus->setText(QString::fromStdString(AValue));
      if (OnTextShown && !AValue.empty()) OnTextShown(AValue);
      break;
    default:
      break;
  }
  if (titleChanged) SetCaption(QString::fromStdString(FRules.Title()));
}

void TWaitExecuteForm::CancelClick() {
  switch (FRules.CancelPressed()) {
    case TWaitDialogRules::TCancelAction::UserCommand:
      if (TStart* s = TStart::Current(); s && s->Executor().DevProt())
        s->Executor().DevProt()->DoUserCommand(TUserCommand::Cancel);
      FRules.UserCommandSent();
      SetCaption("Canceled", true);
      break;
    case TWaitDialogRules::TCancelAction::RequestNow:
      FRules.RequestCancel(false);
      break;
    case TWaitDialogRules::TCancelAction::AskFirst:
      if (!AskYesNo(TWaitDialogRules::CQuestion)) break;
      FRules.RequestCancel(true);
      if (!QCoreApplication::closingDown()) {
        FTimerCaption->stop();
        SetCaption("Canceled", true);
      }
      break;
  }
}

void TWaitExecuteForm::closeEvent(QCloseEvent* E) {
  TStart* s = TStart::Current();
  if (FRules.CanClose(FTaskCommand.joinable(), FTaskRunning, s != nullptr, s && s->IsFinish()))
    E->accept();
  else
    E->ignore();  // the task still runs
}

void TWaitExecuteForm::keyPressEvent(QKeyEvent* E) {
  // Escape asks to cancel the task, as the button does; it never just hides
  // the window while the task goes on.
  if (E->key() == Qt::Key_Escape) {
    if (FSbCancel->isEnabled() && FSbCancel->isVisible()) CancelClick();
    return;
  }
  QDialog::keyPressEvent(E);
}

void TWaitExecuteForm::keyReleaseEvent(QKeyEvent* E) {
  if (E->key() == 137) return;  // the Back key of mobile devices
  QDialog::keyReleaseEvent(E);
}

void TWaitExecuteForm::CloseAsync() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isVisible()) close();
      },
      Qt::QueuedConnection);
}

void TWaitExecuteForm::RunTask(TStart& AStart, std::function<void(const std::string&)> AOnTextShown) {
  TStart::SetCurrent(&AStart);
  TWaitExecuteForm dlg;  // created while the task is current: it sees the driver's spec states
  dlg.OnTextShown = std::move(AOnTextShown);
  AStart.OnFinish = [&dlg] { dlg.CloseAsync(); };
  if (!AStart.IsFinish()) dlg.exec();
  AStart.OnFinish = nullptr;
  TStart::SetCurrent(nullptr);
}

void TWaitExecuteForm::SelfTest(TBox& ABox, const std::string& AJsonStr, TOnExecutorResult AResultCallback) {
  TStart probe(ABox);
  TStart::SetCurrent(&probe);
  if (!probe.Init(AJsonStr, AResultCallback)) {
    TStart::SetCurrent(nullptr);
    return;  // the refusal went to AResultCallback
  }
  TWaitExecuteForm dlg;  // created while the probe is current: it sees the driver's spec states
  TStart::SetCurrent(nullptr);
  dlg.FSelfTestParentResultCallback = std::move(AResultCallback);
  TStart run(ABox);
  const bool ok = run.Init(AJsonStr, [&dlg](const std::string& AJson, bool AIsError) {
    // called on the executor's thread: hand over to the main thread, then close
    QMetaObject::invokeMethod(
        &dlg,
        [&dlg, AJson, AIsError] {
          if (dlg.FSelfTestParentResultCallback) dlg.FSelfTestParentResultCallback(AJson, AIsError);
          if (dlg.isVisible()) dlg.close();
        },
        Qt::QueuedConnection);
  });
  if (ok) {
    TStart::SetCurrent(&run);
    dlg.exec();
    TStart::SetCurrent(nullptr);
  }
}

}  // namespace tavrix
