// What the configurator's actions need from the window, without knowing it is a window:
// message boxes, the status line, wait boxes, the progress window and the message pump.
// The window passes its message-box seam and controls; tests record what is shown.
#pragma once
#include <memory>
#include <string>

namespace tavrio {

// The progress window of the window's long steps (SetMax, UpdateGauge, title).
class TProgressSink {
 public:
  virtual ~TProgressSink() = default;  // frees (closes) the window
  virtual void SetTitle(const std::string& ATitle) = 0;
  virtual void SetMax(int AMax) = 0;
  virtual void UpdateGauge(const std::string& AStatus) = 0;
  virtual void Show() = 0;
};

class TActionView {
 public:
  virtual ~TActionView() = default;
  virtual void ShowMessage(const std::string& AText) = 0;
  // The program's default error box for an error the action does not handle itself.
  virtual void ShowError(const std::string& AText) { ShowMessage(AText); }
  virtual void SetStatus(const std::string& AText) = 0;
  virtual void ProcessMessages() {}
  // A wait box ("..., please wait...") shown until EndWait.
  virtual void BeginWait(const std::string& AText) = 0;
  virtual void EndWait() = 0;
  virtual std::unique_ptr<TProgressSink> NewProgress() = 0;
};

// Shows a wait box for the life of a scope (also when the step raises).
class TWaitScope {
 public:
  TWaitScope(TActionView& AView, const std::string& AText) : FView(AView) { FView.BeginWait(AText); }
  ~TWaitScope() { FView.EndWait(); }
  TWaitScope(const TWaitScope&) = delete;
  TWaitScope& operator=(const TWaitScope&) = delete;

 private:
  TActionView& FView;
};

// Limits of the network steps the window waits for; a peer that hangs ends the step with
// an error after this long instead of freezing the window (tests shorten them).
extern int ActionConnectTimeoutMs;  // default 15000
extern int ActionReplyTimeoutMs;    // default 30000

}  // namespace tavrio
