// TfrmTavrioConfig: the configurator's main window. Four pages of controls bound to the
// settings record, the store grid with one client ID per Prism store, the schedule
// editor, Save / Close / Run Immediately and the status line.
//
// The handlers of the action buttons (preview, service dialog, upload tests, Push Last,
// support package, vendor page) are declared in the "Actions" section below and defined
// in fTavrioPrismConfigActions.cpp; the pages are built in fTavrioPrismConfigPages.cpp,
// window creation and Save are in fTavrioPrismConfigSettings.cpp.
#pragma once
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "configurator/core/uTavrioConfigRules.h"
#include "configurator/uKwControlGrid.h"
#include "shared/uTavrioPrismConnectorCommon.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace tavrio {

class TfrmTavrioConfig;
class TfrmHistoryPage;
struct TSettingKey;

// A picture that reacts to a click (the eye beside a password box).
class TKwImage : public QLabel {
  Q_OBJECT
 public:
  explicit TKwImage(QWidget* AParent = nullptr) : QLabel(AParent) {}
 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
};

// One row of the store grid: a Prism store and the client ID typed beside it. The
// children copy their place and width from the window's hidden pnlClientIDTemplate.
class TClientIDPanel : public TControlPanel {
  Q_OBJECT
 public:
  TClientIDPanel(TfrmTavrioConfig* AForm, const std::string& ASbsNo, const std::string& ASbsName,
                 const std::string& ASbsSID, const std::string& AStoreNo, const std::string& AStoreCode,
                 const std::string& AStoreName, const std::string& AStoreSID, const std::string& AClientID);
  TClientIDPanel(TfrmTavrioConfig* AForm, const TStoreRowData& AData);

  QLabel* lblSbsNo;
  QLabel* lblSbsName;
  QLabel* lblStoreNo;
  QLabel* lblStoreCode;
  QLabel* lblStoreName;
  QLineEdit* edtClientID;
  QPushButton* btnPreview;
  std::string fSbsSID;
  std::string fStoreSID;
};

class TfrmTavrioConfig : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmTavrioConfig(QWidget* AParent = nullptr);
  ~TfrmTavrioConfig() override;

  // Controls to settings, then the settings file. Raises when the file cannot be written
  // (the button handlers show the error).
  void SaveSettings();
  void ShowRunImmediateState();
  void ShowTimeInEdit(QLineEdit* AEdit, double AValue);
  double TimeFromEdit(QLineEdit* AEdit) const;
  // The exit check of a time edit; false when the text was rejected (the message is shown
  // and the focus goes back to the edit).
  bool ValidateTimeControl(QLineEdit* Sender);
  // Scheduling: 0 = Intervals, 1 = Times.
  int SchedulingIndex() const;
  void SetSchedulingIndex(int AIndex);

  // True once the start-up store loading has run (whatever its outcome).
  bool ConfigInitDone() const { return FConfigInitDone; }
  // True while the store grid holds the whole store list of a successful load.
  bool StoreListComplete() const { return FStoreListComplete; }
  std::vector<TClientIDPanel*> ClientIDPanels() const;

  // Mirror colours of a glow-style button (the Run Immediately and vendor filter buttons).
  static void SetMirrorColors(QPushButton* AButton, const QColor& AMirror, const QColor& AHotToMirror);
  static QColor MirrorColor(const QPushButton* AButton);
  static QColor HotToMirrorColor(const QPushButton* AButton);
  static QColor SilverColor() { return QColor(192, 192, 192); }
  static QColor SilverHotColor() { return QColor(244, 248, 255); }

  // --- Window controls -------------------------------------------------------------------
  QTabWidget* pcMain;
  QWidget* pgInventories;
  QWidget* pgFilters;
  QWidget* pgTavrioEndpoints;
  QWidget* pgAdvanced;
  TfrmHistoryPage* pgHistory;  // the service's run history
  QLabel* lblStatus;
  QPushButton* btnCheckService;
  QPushButton* btnSendLogs;
  QPushButton* btnSave;
  QPushButton* btnCancel;

  // Inventories: Prism connection and stores.
  QLineEdit* edtPrismHost;
  QSpinBox* spnPrismPort;
  QLineEdit* edtPrismUsername;
  QLineEdit* edtPrismPassword;
  QLineEdit* edtWorkstationName;
  QPushButton* btnConnect;
  QLabel* lblStoresNotice;  // says why the grid is empty
  TControlGrid* grdClientIDs;
  QFrame* pnlClientIDTemplate;
  // Inventories: schedule.
  QGroupBox* rgScheduling;
  QRadioButton* rbIntervals;
  QRadioButton* rbTimes;
  QWidget* pnlInterval;
  QLabel* lblScanInterval;
  QSpinBox* spnScanInterval;
  QLabel* lblSleepRange1;
  QLineEdit* edtSleepBegin;
  QLabel* lblSleepRange2;
  QLineEdit* edtSleepEnd;
  QWidget* pnlScheduleTimes;
  QLineEdit* edtTimes[7][6];  // [day from Sunday][slot]; edtSundayTime1 ... edtSaturdayTime6
  QPushButton* btnRunImmediate;
  QPushButton* btnPushLast;
  QLabel* lblLastSuccessfulUpload;

  // Filters (tab hidden).
  QCheckBox* cbUseVendorFilters;
  TControlGrid* grdVendors;
  QFrame* pnlVendorTemplate;
  QPushButton* btnSelectAllVendors;
  QPushButton* btnUnselectAllVendors;
  std::vector<QPushButton*> VendorFilterButtons;  // "A" ... "Z", "0" ... "9"
  std::string FilterChar;
  QPushButton* CurrentFilterButton = nullptr;

  // Tavrio End-Points.
  QCheckBox* cbUseFTPToUploadFiles;
  QLineEdit* edtFTPHost;
  QCheckBox* cbSFTP;
  QLineEdit* edtFTPUsername;
  QLineEdit* edtFTPPassword;
  TKwImage* imgViewFTPPassword;
  QLineEdit* edtFTPDirectory;
  QCheckBox* cbAtomicUpload;
  QCheckBox* cbUploadRetry;
  QCheckBox* cbFTPS;
  QLineEdit* edtFTPSPinnedKey;
  QPushButton* btnTestTavrioFTP;
  QCheckBox* cbUseEmailToUploadFiles;
  QLineEdit* edtSMTPHost;
  QCheckBox* cbUseTLS;
  QLineEdit* edtSMTPUsername;
  QLineEdit* edtSMTPPassword;
  TKwImage* imgViewSMTPPassword;
  QLineEdit* edtUploadFromAddr;
  QLineEdit* edtUploadFromName;
  QLineEdit* edtUploadEmailAddr;
  QPushButton* btnTestTavrioEmail;

  // Advanced.
  QSpinBox* spnLoggingLevel;
  QCheckBox* cbDebug;
  QCheckBox* cbDebugSMTP;
  QLineEdit* edtOrvexFTPUsername;
  QLineEdit* edtOrvexFTPPassword;
  QPushButton* btnTestOrvexFTP;
  QCheckBox* cbRestartOnMissingData;
  QCheckBox* cbNotifyOnStartup;
  QCheckBox* cbNotifyOnSuccessfulUpload;
  QCheckBox* cbIsolateClientIDs;
  QPushButton* btnTestOrvexServices;
  QPushButton* btnTransmitConfigurationToSupport;

 signals:
  // Emitted when the start-up store loading has run.
  void ConfigInitFinished();

 public slots:
  void btnSaveClick();
  void btnCancelClick();
  void btnRunImmediateClick();
  void btnConnectClick();
  void btnSendLogsClick();
  void imgViewFTPPasswordClick();
  void imgViewSMTPPasswordClick();
  void rgSchedulingClick();
  // Start-up loading of the stores, queued at the end of window creation.
  void WMConfigInit();

  // --- Actions (defined in fTavrioPrismConfigActions.cpp) ---------------------------------
 public slots:
  void btnCheckServiceClick();                    // "Check Service": the service dialog
  void PreviewClick(QObject* Sender);             // a store row's "Preview" (Sender: its button)
  void btnTestTavrioFTPClick();                   // "Test FTP"
  void btnPushLastClick();                        // "Push Last"
  void btnTestTavrioEmailClick();                 // "Test Email"
  void btnTestOrvexServicesClick();               // "Test connection to Orvex services"
  void btnTestOrvexFTPClick();                    // "Test connection" of the support FTP account
  void btnTransmitConfigurationToSupportClick();  // "Transmit Configuration to Support"
  void btnVendorFilterZeroClick(QPushButton* Sender);  // every vendor filter button
  void cbUseVendorFiltersClick();
  void btnSelectAllVendorsClick();
  void btnUnselectAllVendorsClick();

 public:
  // Vendor page: fills grdVendors (needs an open Prism connection); called by start-up
  // loading when "Use vendor filter" is ticked and a vendor entry is stored.
  void LoadVendors();
  // Step 2 of SaveSettings after usevendorfilters: the vendor rows into VendorList.
  void SaveVendorSettings();

 public:
  // Runs a handler's work; an exception is logged with AArea and its message shown in an
  // error box (what the program's default error box does), so no failure ends unseen.
  template <class F>
  void Guarded(const std::string& AArea, F&& AWork) {
    try {
      AWork();
    } catch (const std::exception& E) {
      ShowException(E, AArea);
    }
  }
  void ShowException(const std::exception& E, const std::string& AArea);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // The e-mail edits and "SMTP debug" as they are on screen.
  struct TEmailEdits EmailEdits() const;
  void BuildWindow();
  QWidget* BuildInventoriesPage();
  void BuildPrismConnection(QWidget* page, QVBoxLayout* v);
  void BuildStoreGrid(QWidget* page, QVBoxLayout* v);
  void BuildSchedule(QWidget* page, QVBoxLayout* v);
  void BuildInventoriesButtons(QWidget* page, QVBoxLayout* v);
  QWidget* BuildFiltersPage();
  QWidget* BuildEndpointsPage();
  QWidget* BuildAdvancedPage();
  void FormCreate();
  // The controls bound one to one to a key of the settings file, and the conversions.
  struct TBoundControl {
    const char* Key;
    QWidget* Control;
  };
  std::vector<TBoundControl> BoundControls() const;
  static void LoadControl(const TSettingKey& AKey, QWidget* AControl, const TTavrioSettings& ASettings);
  static void SaveControl(const TSettingKey& AKey, QWidget* AControl, TTavrioSettings& ASettings);
  // Raises (nothing saved) when two client IDs would write one batch file.
  static void RefuseCollidingClientIDs(const TStringList& AClientIDs);
  void LoadStores();

  // What the store grid holds after the last load attempt.
  enum TStoresState { ssNotLoaded, ssNotConnected, ssNoStores, ssPartial, ssComplete };
  void SetStoresState(TStoresState AState);

  bool FConfigInitDone = false;
  bool FStoreListComplete = false;
  TStoresState FStoresState = ssNotLoaded;
  bool FValidating = false;
  std::vector<QLineEdit*> FTimeEdits;  // the 42 slots and the two sleep edits
};

}  // namespace tavrio
