/*
 * Routes the configurator's message boxes, wait boxes, progress windows and message pumping to
 * whichever TKwDialogs is installed, and falls back to a logging implementation when none is.
 * TKwProgress keeps the title, status, maximum and position, and calls the virtual Refresh after
 * each change so a derived window can show them. TKwRecordingDialogs installs itself on
 * construction and puts back the previous implementation on destruction, so nested instances must
 * be destroyed in reverse order. Its wait boxes and progress objects use friend access to write
 * into their owner's Records and its open wait box count, so the owner must outlive them.
 */
#include "configurator/core/uKwDialogs.h"

#include "configurator/core/uTavrioConfigRules.h"
#include "shared/uKwLogging.h"

namespace tavrio {

namespace {

// Used when no implementation is installed: nothing is shown, so everything is logged.
class TLoggingDialogs : public TKwDialogs {
 public:
  int MessageDlg(const std::string& AMsg, TMsgDlgType, TMsgDlgButtons AButtons) override {
    LogMsg(0, "Message (no window to show it): " + AMsg, LOG_WARNING, "MessageDlg");
    // The text goes to the log as a warning, and the caller receives the same answer a recording
    // box with no script would give.
    return DefaultAnswer(AButtons);
  }
  std::unique_ptr<TKwWaitBox> ShowWaitBox(const std::string& AMsg) override {
    LogMsg(5, AMsg, LOG_INFO, "WaitBox");
    // The base wait box does nothing, so this box exists only as a log line.
    return std::make_unique<TKwWaitBox>();
  }
  std::unique_ptr<TKwProgress> CreateProgress() override { return std::make_unique<TKwProgress>(); }
  void ProcessMessages() override {}
};

// Dialogs() returns this object whenever gDialogs is null.
TLoggingDialogs gFallback;
TKwDialogs* gDialogs = nullptr;

}  // namespace

// Buttons are checked in a fixed order, not in the order offered: mbOKCancel gives mrOk, mbYesNo
// gives mrYes, mbNo | mbCancel gives mrNo, and no buttons gives mrOk.
int DefaultAnswer(TMsgDlgButtons AButtons) {
  if (AButtons & mbOK) return mrOk;
  if (AButtons & mbYes) return mrYes;
  if (AButtons & mbNo) return mrNo;
  if (AButtons & mbCancel) return mrCancel;
  if (AButtons & mbAbort) return mrAbort;
  if (AButtons & mbRetry) return mrRetry;
  if (AButtons & mbIgnore) return mrIgnore;
  return mrOk;
}

void TKwProgress::SetTitle(const std::string& ATitle) {
  FTitle = ATitle;
  Refresh();
}

void TKwProgress::SetMax(int AMax) {
  FMax = AMax;
  // The position is clamped to the new maximum: a position of 8 with SetMax(5) becomes 5. A
  // maximum of 0 never hides a bar that is already visible.
  if (FPosition > FMax) FPosition = FMax;
  if (AMax != 0) FBarVisible = true;
  Refresh();
}

void TKwProgress::UpdateGauge(const std::string& AStatus) {
  // With a maximum of 3, the position runs 0, 1, 2, 3, then wraps to 1. Without a visible bar,
  // only the status changes.
  if (FBarVisible) FPosition = FPosition >= FMax ? 1 : FPosition + 1;
  FStatus = AStatus;
  Refresh();
  // After Refresh the message queue is pumped through the installed dialogs, so the window can
  // repaint.
  tavrio::ProcessMessages();
}

// Any answer other than Yes clears the flag. Under recording dialogs with no scripted answers,
// mbYesNo defaults to mrYes, so the flag is set.
void TKwProgress::CancelClick() { FAbortRequested = tavrio::MessageDlg(MsgAbortProcess, mtConfirmation, mbYesNo) == mrYes; }

TKwDialogs& Dialogs() { return gDialogs ? *gDialogs : gFallback; }

// Returning the previous value lets the caller restore it later; passing null brings back the
// logging fallback.
TKwDialogs* SetDialogs(TKwDialogs* AValue) {
  TKwDialogs* old = gDialogs;
  gDialogs = AValue;
  return old;
}

int MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) {
  return Dialogs().MessageDlg(AMsg, AType, AButtons);
}

// The message goes through MessageDlg, so recording dialogs log it as rkMessage and use up a
// scripted answer if one is queued.
void ShowMessage(const std::string& AMsg) { Dialogs().MessageDlg(AMsg, mtCustom, mbOK); }

void ProcessMessages() { Dialogs().ProcessMessages(); }

// --- Recording implementation ------------------------------------------------------------

class TRecordedWaitBox : public TKwWaitBox {
 public:
  TRecordedWaitBox(TKwRecordingDialogs* AOwner, std::string AMsg) : FOwner(AOwner), FMsg(std::move(AMsg)) {
    // The count changes before Add, so OnRecord sees the box as open when it is shown and as
    // closed when it is closed.
    ++FOwner->FOpenWaitBoxes;
    FOwner->Add({TKwRecordingDialogs::rkWaitShown, FMsg});
  }
  ~TRecordedWaitBox() override {
    --FOwner->FOpenWaitBoxes;
    FOwner->Add({TKwRecordingDialogs::rkWaitClosed, FMsg});
  }

 private:
  TKwRecordingDialogs* FOwner;
  std::string FMsg;
};

class TRecordedProgress : public TKwProgress {
 public:
  explicit TRecordedProgress(TKwRecordingDialogs* AOwner) : FOwner(AOwner) {}

 protected:
  void Refresh() override {
    // Only changes are recorded: setting the same title again, or an UpdateGauge call with an
    // unchanged status, adds no record.
    if (Title() != FLastTitle) {
      FLastTitle = Title();
      FOwner->Add({TKwRecordingDialogs::rkProgressTitle, FLastTitle});
    }
    if (Status() != FLastStatus) {
      FLastStatus = Status();
      FOwner->Add({TKwRecordingDialogs::rkProgressStatus, FLastStatus});
    }
  }

 private:
  TKwRecordingDialogs* FOwner;
  std::string FLastTitle, FLastStatus;
};

// The implementation that was installed before is kept so the destructor can restore it.
TKwRecordingDialogs::TKwRecordingDialogs() { FPrevious = SetDialogs(this); }

TKwRecordingDialogs::~TKwRecordingDialogs() { SetDialogs(FPrevious); }

void TKwRecordingDialogs::Add(TRecord ARecord) {
  Records.push_back(ARecord);
  // OnRecord receives a reference into Records, which the next push_back may invalidate.
  if (OnRecord) OnRecord(Records.back());
}

int TKwRecordingDialogs::MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) {
  // The box is recorded before it is answered, so OnRecord sees it first.
  Add({rkMessage, AMsg, AType, AButtons});
  if (Answers.empty()) return DefaultAnswer(AButtons);
  const int answer = Answers.front();
  Answers.pop_front();
  return answer;
}

std::unique_ptr<TKwWaitBox> TKwRecordingDialogs::ShowWaitBox(const std::string& AMsg) {
  return std::make_unique<TRecordedWaitBox>(this, AMsg);
}

std::unique_ptr<TKwProgress> TKwRecordingDialogs::CreateProgress() {
  return std::make_unique<TRecordedProgress>(this);
}

void TKwRecordingDialogs::ProcessMessages() {
  if (OnProcessMessages) OnProcessMessages();
}

// Matching texts are returned in the order they were recorded.
std::vector<std::string> TKwRecordingDialogs::Texts(TKind AKind) const {
  std::vector<std::string> out;
  for (const TRecord& r : Records)
    if (r.Kind == AKind) out.push_back(r.Text);
  return out;
}

}  // namespace tavrio
