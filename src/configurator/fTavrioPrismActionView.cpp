/*
 * Each method forwards to the dialogs seam or to tavrio's free helper functions. Wait boxes are
 * kept as a stack: BeginWait pushes the box that Dialogs returns and EndWait drops the newest, so
 * nested waits end in reverse order.
 */
#include "configurator/fTavrioPrismActionView.h"

#include <QLabel>

#include "shared/uKwLogging.h"

namespace tavrio {

namespace {

// A progress window of the dialogs seam behind the actions' progress interface.
class TSeamProgress : public TProgressSink {
 public:
  // Each sink owns the progress object it creates here for as long as the sink lives.
  TSeamProgress() : FProgress(Dialogs().CreateProgress()) {}
  void SetTitle(const std::string& ATitle) override { FProgress->SetTitle(ATitle); }
  void SetMax(int AMax) override { FProgress->SetMax(AMax); }
  void UpdateGauge(const std::string& AStatus) override { FProgress->UpdateGauge(AStatus); }
  void Show() override { FProgress->Show(); }

 private:
  std::unique_ptr<TKwProgress> FProgress;
};

}  // namespace

TDialogsActionView::TDialogsActionView(QLabel* AStatus) : FStatus(AStatus) {}
TDialogsActionView::~TDialogsActionView() = default;

void TDialogsActionView::ShowMessage(const std::string& AText) { tavrio::ShowMessage(AText); }

void TDialogsActionView::ShowError(const std::string& AText) { tavrio::MessageDlg(AText, mtError, mbOK); }

void TDialogsActionView::SetStatus(const std::string& AText) {
  // Without a status label, the text goes only to the log at level 9.
  if (FStatus)
    FStatus->setText(QString::fromStdString(AText));
  else
    LogMsg(9, "Status: " + AText, LOG_INFO, "SetStatus");
}

void TDialogsActionView::ProcessMessages() { tavrio::ProcessMessages(); }

void TDialogsActionView::BeginWait(const std::string& AText) { FWaits.push_back(Dialogs().ShowWaitBox(AText)); }

void TDialogsActionView::EndWait() {
  // An EndWait with no matching BeginWait does nothing.
  if (!FWaits.empty()) FWaits.pop_back();
}

std::unique_ptr<TProgressSink> TDialogsActionView::NewProgress() { return std::make_unique<TSeamProgress>(); }

}  // namespace tavrio
