// TfrmCheckService: the state of the connector's service and the one action that fits
// it ("Start" when stopped, "Stop" when running), read again while a state is pending.
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace tavrio {

class TfrmCheckService : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCheckService(QWidget* AOwner = nullptr);

  // FServiceName := AServiceName; shows the dialog modally.
  void Execute(const std::string& AServiceName);
  // What Execute does before the modal loop (tests show the dialog themselves).
  void SetServiceName(const std::string& AServiceName) { FServiceName = AServiceName; }
  const std::string& ServiceName() const { return FServiceName; }

  void ReadServiceState();
  void ShowServiceState(int AState);
  // The action button's tag: 1 start, 2 stop, 0 nothing.
  int ActionTag() const;

  QLabel* imgService;
  QLabel* lblStatus;
  QPushButton* btnAction;
  QPushButton* btnRefresh;

 public slots:
  void RunCheckService();  // the first query, posted once the dialog shows
  void RefreshStatus();    // the next query of a pending state, 250 ms later
  void btnActionClick();
  void btnRefreshClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  std::string FServiceName;
};

}  // namespace tavrio
