// The one seam through which the configurator talks to the user outside its window:
// message boxes, wait boxes, progress windows and the pumping of the message queue.
// The program installs the Qt implementation; tests install TKwRecordingDialogs, which
// records every text and answers from a script, so nothing blocks on a modal box.
// Without an installed implementation the texts go to the log and the default answer
// is returned.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrio {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

// The answer a box gives when nobody chooses: OK, else Yes, else the first button offered.
int DefaultAnswer(TMsgDlgButtons AButtons);

// A wait box: shown while the object lives.
class TKwWaitBox {
 public:
  virtual ~TKwWaitBox() = default;
};

// The state of a progress window: title, status text, bar and the Cancel answer. The Qt
// window derives from it and shows the state; Refresh lets it repaint.
class TKwProgress {
 public:
  virtual ~TKwProgress() = default;

  void SetTitle(const std::string& ATitle);  // TaskTitle's text
  const std::string& Title() const { return FTitle; }
  const std::string& Status() const { return FStatus; }  // TaskStatus's text
  // The bar's maximum; a maximum other than 0 makes the bar visible.
  void SetMax(int AMax);
  // When the bar is visible: advance by one, wrapping to 1 when it stands at its maximum.
  // Shows AStatus, then lets the window repaint.
  void UpdateGauge(const std::string& AStatus);
  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  bool BarVisible() const { return FBarVisible; }
  // The answer to "Abort process?" after Cancel was pressed (no caller acts on it).
  bool AbortRequested() const { return FAbortRequested; }
  // Cancel: asks "Abort process?" through the dialogs seam and records the answer.
  void CancelClick();
  virtual void Show() {}

 protected:
  virtual void Refresh() {}

 private:
  std::string FTitle, FStatus;
  int FMax = 0;
  int FPosition = 0;
  bool FBarVisible = false;
  bool FAbortRequested = false;
};

class TKwDialogs {
 public:
  virtual ~TKwDialogs() = default;
  // A modal box with the given buttons; returns a TModalResult.
  virtual int MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) = 0;
  // A box without buttons, shown modeless and painted before the call returns.
  virtual std::unique_ptr<TKwWaitBox> ShowWaitBox(const std::string& AMsg) = 0;
  // A progress window, not yet shown.
  virtual std::unique_ptr<TKwProgress> CreateProgress() = 0;
  // Lets windows paint and input be handled (the long steps call it between phases).
  virtual void ProcessMessages() = 0;
};

// The installed implementation (a logging fallback when none is).
TKwDialogs& Dialogs();
// Installs AValue (null = the fallback); returns the one installed before.
TKwDialogs* SetDialogs(TKwDialogs* AValue);

int MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons);
void ShowMessage(const std::string& AMsg);
void ProcessMessages();

// Shows a wait box for the lifetime of the object (freed also when the step raises).
class TWaitMessage {
 public:
  explicit TWaitMessage(const std::string& AMsg) : FBox(Dialogs().ShowWaitBox(AMsg)) {}
  TWaitMessage(const TWaitMessage&) = delete;
  TWaitMessage& operator=(const TWaitMessage&) = delete;

 private:
  std::unique_ptr<TKwWaitBox> FBox;
};

// Installs itself while it lives. Records every box, wait box and progress change in
// order; message boxes answer from Answers (front first), else the default answer.
class TKwRecordingDialogs : public TKwDialogs {
 public:
  enum TKind { rkMessage, rkWaitShown, rkWaitClosed, rkProgressTitle, rkProgressStatus };
  struct TRecord {
    TKind Kind;
    std::string Text;
    TMsgDlgType Type = mtCustom;
    TMsgDlgButtons Buttons = 0;
  };

  TKwRecordingDialogs();
  ~TKwRecordingDialogs() override;

  int MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) override;
  std::unique_ptr<TKwWaitBox> ShowWaitBox(const std::string& AMsg) override;
  std::unique_ptr<TKwProgress> CreateProgress() override;
  void ProcessMessages() override;

  std::vector<TRecord> Records;
  std::deque<int> Answers;
  // Called for every record as it is made (for example to look at the window while a
  // wait box stands) and for every message box before it answers.
  std::function<void(const TRecord&)> OnRecord;
  // Called by ProcessMessages (tests can pump Qt's queue here).
  std::function<void()> OnProcessMessages;

  std::vector<std::string> Texts(TKind AKind) const;
  std::vector<std::string> Messages() const { return Texts(rkMessage); }
  std::vector<std::string> WaitBoxes() const { return Texts(rkWaitShown); }
  int OpenWaitBoxes() const { return FOpenWaitBoxes; }
  void Clear() { Records.clear(); }

 private:
  void Add(TRecord ARecord);
  TKwDialogs* FPrevious = nullptr;
  int FOpenWaitBoxes = 0;
  friend class TRecordedWaitBox;
  friend class TRecordedProgress;
};

}  // namespace tavrio
