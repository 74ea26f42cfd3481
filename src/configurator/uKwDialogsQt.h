// The Qt implementation of the dialogs seam: real message boxes, wait boxes and
// progress windows over the active window.
#pragma once
#include "configurator/core/uKwDialogs.h"

namespace tavrio {

class TKwQtDialogs : public TKwDialogs {
 public:
  int MessageDlg(const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) override;
  std::unique_ptr<TKwWaitBox> ShowWaitBox(const std::string& AMsg) override;
  std::unique_ptr<TKwProgress> CreateProgress() override;
  void ProcessMessages() override;
};

}  // namespace tavrio
