// TProgressWindow: the small progress window of the configurator's long operations:
// a bold title, a status line, a bar (shown once a maximum is set) and a Cancel button
// that asks "Abort process?".
#pragma once
#include <QDialog>

#include "configurator/core/uKwDialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavrio {

class TProgressWindow : public QDialog, public TKwProgress {
  Q_OBJECT
 public:
  explicit TProgressWindow(QWidget* AOwner = nullptr);
  void Show() override;

  QLabel* TaskTitle;
  QLabel* TaskStatus;
  QProgressBar* TaskProgress;
  QLabel* TaskStatus2;  // hidden; kept for operations with two bars
  QProgressBar* TaskProgress2;
  QPushButton* btnCancel;

 protected:
  void Refresh() override;
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
};

}  // namespace tavrio
