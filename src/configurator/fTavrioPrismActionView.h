// The main window as the configurator's actions see it: message boxes, wait boxes and
// progress windows through the dialogs seam, the status line lblStatus.
#pragma once
#include <memory>
#include <vector>

#include "configurator/core/uKwDialogs.h"
#include "configurator/core/uTavrioActionView.h"

class QLabel;

namespace tavrio {

class TDialogsActionView : public TActionView {
 public:
  // AStatus: the status line (may be null: status texts are then only logged).
  explicit TDialogsActionView(QLabel* AStatus);
  ~TDialogsActionView() override;

  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
  void SetStatus(const std::string& AText) override;
  void ProcessMessages() override;
  void BeginWait(const std::string& AText) override;
  void EndWait() override;
  std::unique_ptr<TProgressSink> NewProgress() override;

 private:
  QLabel* FStatus;
  std::vector<std::unique_ptr<TKwWaitBox>> FWaits;
};

}  // namespace tavrio
