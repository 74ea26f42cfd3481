/*
 * Shows a Windows service's state and offers to start or stop it. Execute stores the service name,
 * centres the dialog and runs it modally. showEvent queues the first state query so it runs after
 * painting. Each read turns the state through ServiceStateView into the label text and the action
 * button's tag, caption and visibility, and reads again every 250 ms while the state is pending.
 * The action button starts or stops the service by its tag.
 */
#include "configurator/fTavrioCheckService.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "configurator/core/uKwDialogs.h"
#include "configurator/core/uKwWinServicesUtils.h"
#include "shared/uKwLogging.h"

namespace tavrio {

TfrmCheckService::TfrmCheckService(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmCheckService");
  setWindowTitle("frmCheckService");
  resize(574, 104);
  auto* h = new QHBoxLayout(this);
  imgService = new QLabel(this);
  imgService->setObjectName("imgService");
  imgService->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  h->addWidget(imgService);
  auto* v = new QVBoxLayout;
  lblStatus = new QLabel("Requesting service status from Windows...", this);
  lblStatus->setObjectName("lblStatus");
  QFont f = lblStatus->font();
  f.setBold(true);
  f.setPointSize(12);
  lblStatus->setFont(f);
  v->addWidget(lblStatus);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnAction = new QPushButton("Action", this);
  btnAction->setObjectName("btnAction");
  // The tag chooses what btnActionClick does; any tag other than Start or Stop makes the click do
  // nothing.
  btnAction->setProperty("Tag", 0);
  btnAction->hide();
  btnRefresh = new QPushButton("Refresh", this);
  btnRefresh->setObjectName("btnRefresh");
  buttons->addWidget(btnAction);
  buttons->addWidget(btnRefresh);
  v->addLayout(buttons);
  h->addLayout(v, 1);
  connect(btnAction, &QPushButton::clicked, this, &TfrmCheckService::btnActionClick);
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmCheckService::btnRefreshClick);
}

void TfrmCheckService::Execute(const std::string& AServiceName) {
  FServiceName = AServiceName;
  // Centring uses the size set by resize, because the dialog is not yet shown.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  exec();
}

int TfrmCheckService::ActionTag() const { return btnAction->property("Tag").toInt(); }

void TfrmCheckService::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // The first query runs once the dialog has painted.
  QMetaObject::invokeMethod(this, "RunCheckService", Qt::QueuedConnection);
}

void TfrmCheckService::RunCheckService() {
  ProcessMessages();
  ReadServiceState();
}

void TfrmCheckService::RefreshStatus() { ReadServiceState(); }

void TfrmCheckService::ReadServiceState() { ShowServiceState(WinServiceState("", FServiceName)); }

void TfrmCheckService::ShowServiceState(int AState) {
  const TServiceStateView v = ServiceStateView(AState);
  lblStatus->setText(QString::fromStdString(FServiceName + ": " + v.Text));
  btnAction->setProperty("Tag", static_cast<int>(v.Action));
  // With KeepVisibility the caption and visibility stay as they were, though the tag is still
  // updated.
  if (!v.KeepVisibility) {
    // An empty caption keeps the button's present text.
    if (!v.ActionCaption.empty()) btnAction->setText(QString::fromStdString(v.ActionCaption));
    btnAction->setVisible(v.ActionVisible);
  }
  // A pending state is read again a quarter second later, until it settles.
  if (v.PollAgain) QTimer::singleShot(250, this, &TfrmCheckService::RefreshStatus);
}

void TfrmCheckService::btnActionClick() {
  const int tag = ActionTag();
  if (tag == static_cast<int>(TServiceAction::Start)) {
    lblStatus->setText("Starting...");
    ProcessMessages();
    // The callback pumps events while the start routine waits, so the dialog keeps painting.
    WinServiceStart("", FServiceName, 32767, [] { ProcessMessages(); });
  } else if (tag == static_cast<int>(TServiceAction::Stop)) {
    lblStatus->setText("Stopping...");
    ProcessMessages();
    WinServiceStop("", FServiceName);
  } else {
    return;
  }
  // The state a second later is what the dialog shows; the routines' results are not.
  QTimer::singleShot(1000, this, &TfrmCheckService::ReadServiceState);
}

void TfrmCheckService::btnRefreshClick() { ReadServiceState(); }

}  // namespace tavrio
