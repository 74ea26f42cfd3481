/*
 * Shows the TKwProgress state in a small Qt dialog. The constructor builds the labels, bars and
 * Cancel button. Refresh copies the title, status, maximum, position and bar visibility from the
 * base into the widgets and resizes to fit. Show centres the window over the owner's window or the
 * primary screen and pumps events so it is painted before the work goes on. Closing from the title
 * bar and Escape are refused.
 */
#include "configurator/dKwStatus.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tavrio {

TProgressWindow::TProgressWindow(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("TProgressWindow");
  setWindowTitle("Orvex Software");
  auto* layout = new QVBoxLayout(this);
  TaskTitle = new QLabel(this);
  TaskTitle->setObjectName("TaskTitle");
  QFont bold = TaskTitle->font();
  bold.setBold(true);
  TaskTitle->setFont(bold);
  TaskTitle->setWordWrap(true);
  TaskStatus = new QLabel(this);
  TaskStatus->setObjectName("TaskStatus");
  TaskProgress = new QProgressBar(this);
  TaskProgress->setObjectName("TaskProgress");
  // A 0..0 range makes Qt show a busy bar until Refresh sets a real range.
  TaskProgress->setRange(0, 0);
  TaskProgress->setTextVisible(false);
  TaskProgress->hide();
  TaskStatus2 = new QLabel(this);
  TaskStatus2->setObjectName("TaskStatus2");
  TaskStatus2->hide();
  TaskProgress2 = new QProgressBar(this);
  TaskProgress2->setObjectName("TaskProgress2");
  TaskProgress2->setTextVisible(false);
  TaskProgress2->hide();
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  layout->addWidget(TaskTitle);
  layout->addWidget(TaskStatus);
  layout->addWidget(TaskProgress);
  layout->addWidget(TaskStatus2);
  layout->addWidget(TaskProgress2);
  layout->addWidget(btnCancel, 0, Qt::AlignHCenter);
  setFixedWidth(360);
  // Cancel goes to the base's CancelClick.
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TProgressWindow::Refresh() {
  TaskTitle->setText(QString::fromStdString(Title()));
  TaskStatus->setText(QString::fromStdString(Status()));
  // A negative maximum is clamped to 0, which Qt shows as a busy bar.
  TaskProgress->setRange(0, std::max(Max(), 0));
  TaskProgress->setValue(Position());
  TaskProgress->setVisible(BarVisible());
  adjustSize();
}

void TProgressWindow::Show() {
  adjustSize();
  const QRect area = parentWidget() ? parentWidget()->window()->frameGeometry()
                                    : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                        : QRect());
  // With no parent and no primary screen the area is invalid and the window keeps its position.
  if (area.isValid()) move(area.center() - rect().center());
  show();
  raise();
  tavrio::ProcessMessages();
}

// No title-bar close and no Escape: the operation ends the window.
void TProgressWindow::closeEvent(QCloseEvent* AEvent) {
  // Spontaneous closes come from the window system, such as the title bar; a close() from the
  // program is not spontaneous and goes through.
  if (AEvent->spontaneous()) AEvent->ignore();
  else QDialog::closeEvent(AEvent);
}

void TProgressWindow::keyPressEvent(QKeyEvent* AEvent) {
  // Escape is swallowed because QDialog would otherwise close the window.
  if (AEvent->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(AEvent);
}

}  // namespace tavrio
