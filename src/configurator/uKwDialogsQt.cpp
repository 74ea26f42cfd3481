/*
 * Implements the dialogs interface with Qt widgets, each parented to the application's active
 * window. MessageDlg maps the requested button flags to QMessageBox standard buttons and the
 * clicked button back to a result code through one table. A wait box is a non-modal dialog held by
 * the returned object, so it stays up until the caller drops it. ProcessMessages runs the pending
 * Qt events.
 */
#include "configurator/uKwDialogsQt.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>

#include "configurator/dKwStatus.h"

namespace tavrio {

namespace {

// Message texts use a carriage return for a line break.
QString BoxText(const std::string& AMsg) {
  QString s = QString::fromStdString(AMsg);
  // "\r\n" is replaced before lone '\r', so "a\r\nb" becomes "a\nb" rather than "a\n\nb".
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

class TQtWaitBox : public TKwWaitBox {
 public:
  explicit TQtWaitBox(const std::string& AMsg)
      : FBox(QApplication::activeWindow(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    FBox.setObjectName("WaitBox");
    FBox.setWindowTitle(QApplication::applicationDisplayName());
    auto* layout = new QHBoxLayout(&FBox);
    auto* icon = new QLabel(&FBox);
    const int size = FBox.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setPixmap(FBox.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(size, size));
    auto* text = new QLabel(BoxText(AMsg), &FBox);
    text->setObjectName("WaitText");
    layout->addWidget(icon);
    layout->addWidget(text);
    layout->setContentsMargins(20, 16, 24, 16);
    layout->setSpacing(14);
    // Non-modal and shown at once, so the caller's work goes on with the box on screen.
    FBox.setModal(false);
    FBox.show();
    FBox.raise();
    // Paint before the step blocks the window's thread.
    QApplication::processEvents();
  }

 private:
  // Held by value, so the box closes when the wait-box object is destroyed.
  QDialog FBox;
};

}  // namespace

int TKwQtDialogs::MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) {
  QMessageBox box(QApplication::activeWindow());
  box.setText(BoxText(AMsg));
  switch (AType) {
    case mtWarning: box.setIcon(QMessageBox::Warning); box.setWindowTitle("Warning"); break;
    case mtError: box.setIcon(QMessageBox::Critical); box.setWindowTitle("Error"); break;
    case mtInformation: box.setIcon(QMessageBox::Information); box.setWindowTitle("Information"); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); box.setWindowTitle("Confirm"); break;
    case mtCustom: box.setWindowTitle(QApplication::applicationDisplayName()); break;
  }
  struct TMap { TMsgDlgBtn Btn; QMessageBox::StandardButton Std; int Result; };
  static const TMap map[] = {{mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
                             {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
                             {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
                             {mbIgnore, QMessageBox::Ignore, mrIgnore}};
  QMessageBox::StandardButtons buttons;
  for (const TMap& m : map)
    if (AButtons & m.Btn) buttons |= m.Std;
  // With no known flag in AButtons the box offers OK alone.
  if (!buttons) buttons = QMessageBox::Ok;
  box.setStandardButtons(buttons);
  // exec returns the standard button clicked, looked up in the same table to give the result code.
  const int clicked = box.exec();
  for (const TMap& m : map)
    if (clicked == m.Std) return m.Result;
  // When the result matches no table entry, the answer is mrCancel if Cancel was offered, else
  // DefaultAnswer(AButtons).
  return (AButtons & mbCancel) ? mrCancel : DefaultAnswer(AButtons);
}

std::unique_ptr<TKwWaitBox> TKwQtDialogs::ShowWaitBox(const std::string& AMsg) {
  return std::make_unique<TQtWaitBox>(AMsg);
}

std::unique_ptr<TKwProgress> TKwQtDialogs::CreateProgress() {
  // The progress window takes the active window as its parent, none when the application has no
  // active window.
  return std::make_unique<TProgressWindow>(QApplication::activeWindow());
}

void TKwQtDialogs::ProcessMessages() { QApplication::processEvents(); }

}  // namespace tavrio
