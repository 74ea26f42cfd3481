/*
 * Builds the configurator's main window in code and handles its buttons, its time-edit checks and
 * the loading of Prism stores into client-ID panels. BuildWindow creates the tabs, the status line
 * and the buttons before FormCreate runs. WMConfigInit connects with the typed values, loads the
 * stores and, when vendor filters are on, the vendors, then disconnects and emits
 * ConfigInitFinished. Each store becomes a TClientIDPanel whose controls copy their geometry from
 * the form's template panel. FValidating is shared by the time-edit checks and the destructor, and
 * it stops focus-out checks while it is set.
 */
#include "configurator/fTavrioPrismConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/fTavrioHistoryPage.h"
#include "configurator/core/uKwDialogs.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "transfer/uKwSFTP.h"
#include "configurator/fTavrioPrismConfigWidgets.h"

namespace tavrio {

using namespace cfgw;

namespace {

// Place, width and (when set on it) colour of the template's control of the same name.
void CopyFromTemplate(QWidget* ATarget, const QWidget* ATemplate, const char* AName, bool AHeightToo) {
  // The control is looked up by object name anywhere inside the template; if it is missing, the
  // error is logged and the target keeps its current geometry. The height comes from the template
  // only when AHeightToo is set; otherwise the target's size hint supplies it. The palette is
  // copied only when it was set explicitly on the template control.
  const QWidget* t = ATemplate->findChild<QWidget*>(AName);
  if (!t) {
    LogErr(std::string("Template control missing: ") + AName, "TClientIDPanel");
    return;
  }
  const int h = AHeightToo ? t->height() : ATarget->sizeHint().height();
  ATarget->setGeometry(t->x(), t->y(), t->width(), h);
  if (t->testAttribute(Qt::WA_SetPalette)) ATarget->setPalette(t->palette());
}

}  // namespace

// --- TKwImage ----------------------------------------------------------------------------

void TKwImage::mousePressEvent(QMouseEvent* AEvent) {
  // Only a left click emits clicked(); the base handler still runs for every button.
  if (AEvent->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(AEvent);
}

// --- TClientIDPanel ------------------------------------------------------------------------

TClientIDPanel::TClientIDPanel(TfrmTavrioConfig* AForm, const std::string& ASbsNo, const std::string& ASbsName,
                               const std::string& ASbsSID, const std::string& AStoreNo,
                               const std::string& AStoreCode, const std::string& AStoreName,
                               const std::string& AStoreSID, const std::string& AClientID)
    : TControlPanel(AForm->grdClientIDs), fSbsSID(ASbsSID), fStoreSID(AStoreSID) {
  // Each child takes the place of the same-named control in pnlClientIDTemplate, and the panel
  // takes the template's size, so the template's geometry must already be set when panels are
  // built.
  const QWidget* tpl = AForm->pnlClientIDTemplate;
  auto label = [&](const char* AName, const std::string& AText, bool AHint) {
    auto* l = new QLabel(Q(AText), this);
    l->setObjectName(AName);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Names can be longer than their label, so the SBS name and the store name also carry the full
    // text as a tooltip.
    if (AHint) l->setToolTip(Q(AText));
    CopyFromTemplate(l, tpl, AName, true);
    return l;
  };
  lblSbsNo = label("lblSbsNo", ASbsNo, false);
  lblSbsName = label("lblSbsName", ASbsName, true);
  lblStoreNo = label("lblStoreNo", AStoreNo, false);
  lblStoreCode = label("lblStoreCode", AStoreCode, false);
  lblStoreName = label("lblStoreName", AStoreName, true);
  edtClientID = new QLineEdit(Q(AClientID), this);
  edtClientID->setObjectName("edtClientID");
  edtClientID->setToolTip("Enter the client ID provided to you by Tavrio");
  CopyFromTemplate(edtClientID, tpl, "edtClientID", true);
  const auto* tplButton = tpl->findChild<QPushButton*>("btnPreview");
  // The button text comes from the template's btnPreview, or is "Preview" when the template has no
  // such button.
  btnPreview = new QPushButton(tplButton ? tplButton->text() : QString("Preview"), this);
  btnPreview->setObjectName("btnPreview");
  CopyFromTemplate(btnPreview, tpl, "btnPreview", true);
  // The lambda captures the button, so PreviewClick knows which panel was pressed. Because the
  // form is the context object, the connection ends with the form.
  QObject::connect(btnPreview, &QPushButton::clicked, AForm, [AForm, b = btnPreview] { AForm->PreviewClick(b); });
  resize(tpl->size());
}

TClientIDPanel::TClientIDPanel(TfrmTavrioConfig* AForm, const TStoreRowData& d)
    : TClientIDPanel(AForm, d.SbsNo, d.SbsName, d.SbsSID, d.StoreNo, d.StoreCode, d.StoreName, d.StoreSID,
                     d.ClientID) {}

// --- TfrmTavrioConfig: building the window -------------------------------------------------

TfrmTavrioConfig::TfrmTavrioConfig(QWidget* AParent) : QWidget(AParent) {
  // BuildWindow runs first, so the controls exist when FormCreate runs.
  BuildWindow();
  FormCreate();
}

TfrmTavrioConfig::~TfrmTavrioConfig() {
  // No exit checks while the children go.
  FValidating = true;
  // The time edits stop being filtered, so eventFilter is not called on a form that is being torn
  // down.
  for (QLineEdit* e : FTimeEdits) e->removeEventFilter(this);
}

void TfrmTavrioConfig::BuildWindow() {
  setObjectName("frmTavrioConfig");
  setWindowTitle("Tavrio Config");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  pgInventories = BuildInventoriesPage();
  pgFilters = BuildFiltersPage();
  pgTavrioEndpoints = BuildEndpointsPage();
  pgAdvanced = BuildAdvancedPage();
  pcMain->addTab(pgInventories, "Inventories");
  pcMain->addTab(pgFilters, "Filters");
  pcMain->addTab(pgTavrioEndpoints, "Tavrio End-Points");
  pcMain->addTab(pgAdvanced, "Advanced");
  pgHistory = new TfrmHistoryPage(RunHistoryFilePath(), pcMain);
  pcMain->addTab(pgHistory, "History");
  // The vendor page is kept but cannot be brought forward: the service does not act on it.
  pcMain->setTabVisible(pcMain->indexOf(pgFilters), false);
  root->addWidget(pcMain, 1);

  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->setMinimumHeight(lblStatus->fontMetrics().height() + 4);
  root->addWidget(lblStatus);

  auto* buttons = new QHBoxLayout;
  btnCheckService = Button("btnCheckService", "Check Service", this);
  btnSendLogs = Button("btnSendLogs", "Send Logs", this);
  btnSendLogs->hide();
  btnSave = Button("btnSave", "Save", this);
  btnCancel = Button("btnCancel", "Close", this);
  buttons->addWidget(btnCheckService);
  buttons->addStretch(1);
  buttons->addWidget(btnSendLogs);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);

  // Escape is the window's Close.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &TfrmTavrioConfig::btnCancelClick);

  connect(btnCheckService, &QPushButton::clicked, this, &TfrmTavrioConfig::btnCheckServiceClick);
  connect(btnSendLogs, &QPushButton::clicked, this, &TfrmTavrioConfig::btnSendLogsClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmTavrioConfig::btnSaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTavrioConfig::btnCancelClick);

  resize(707, 682);
  setMinimumWidth(700);
  setMaximumWidth(870);
  // Centres the window on the primary screen's usable area; with no primary screen, the window
  // keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TfrmTavrioConfig::ShowException(const std::exception& E, const std::string& AArea) {
  // The exception is logged before its text is shown in an error box.
  LogExc(E, AArea);
  MessageDlg(E.what(), mtError, mbOK);
}

void TfrmTavrioConfig::btnSaveClick() {
  Guarded("btnSaveClick", [this] { SaveSettings(); });
}

void TfrmTavrioConfig::btnCancelClick() { close(); }

void TfrmTavrioConfig::btnSendLogsClick() {}

void TfrmTavrioConfig::btnRunImmediateClick() {
  Guarded("btnRunImmediateClick", [this] {
    // The flag is set in Settings before SaveSettings runs, so the saved settings carry it; the
    // button turns red first.
    Settings().runimmediate = true;
    ShowRunImmediateState();
    SaveSettings();
    lblStatus->setText(MsgRunImmediateSet);
  });
}

void TfrmTavrioConfig::SetMirrorColors(QPushButton* AButton, const QColor& AMirror, const QColor& AHotToMirror) {
  // The colours are stored as dynamic properties so that MirrorColor and HotToMirrorColor can read
  // them back; the style sheet uses the first for the normal state and the second for hover.
  AButton->setProperty("MirrorColor", AMirror);
  AButton->setProperty("HotToMirrorColor", AHotToMirror);
  AButton->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid rgb(128, 128, 128); "
                                 "border-radius: 3px; padding: 3px 6px; }"
                                 "QPushButton:hover { background-color: %2; }"
                                 "QPushButton:pressed { border-style: inset; }")
                             .arg(AMirror.name(), AHotToMirror.name()));
}

QColor TfrmTavrioConfig::MirrorColor(const QPushButton* AButton) { return AButton->property("MirrorColor").value<QColor>(); }

QColor TfrmTavrioConfig::HotToMirrorColor(const QPushButton* AButton) {
  return AButton->property("HotToMirrorColor").value<QColor>();
}

void TfrmTavrioConfig::ShowRunImmediateState() {
  // While run-immediate is set, the button is red in both the normal and the hover state.
  if (Settings().runimmediate) SetMirrorColors(btnRunImmediate, QColor(255, 0, 0), QColor(255, 0, 0));
  else SetMirrorColors(btnRunImmediate, SilverColor(), SilverHotColor());
  ProcessMessages();
  // The button's height is pinned to btnPushLast's size hint.
  btnRunImmediate->setFixedHeight(btnPushLast->sizeHint().height());
}

void TfrmTavrioConfig::imgViewFTPPasswordClick() { TogglePasswordMask(edtFTPPassword); }

void TfrmTavrioConfig::imgViewSMTPPasswordClick() { TogglePasswordMask(edtSMTPPassword); }

// --- Time edits ----------------------------------------------------------------------------

bool TfrmTavrioConfig::ValidateTimeControl(QLineEdit* Sender) {
  const TTimeCheck check = ValidateTimeText(S(Sender->text()));
  if (check.Accepted) {
    // An accepted value is written back as the text the check returns.
    Sender->setText(Q(check.Text));
    return true;
  }
  // The message box and the focus change it causes must not run the check again.
  FValidating = true;
  ShowMessage(check.Message());
  // Focus goes back to the edit, so the value is corrected before the user moves on.
  Sender->setFocus(Qt::OtherFocusReason);
  FValidating = false;
  return false;
}

bool TfrmTavrioConfig::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusOut && !FValidating) {
    const auto reason = static_cast<QFocusEvent*>(AEvent)->reason();
    // Leaving the edit, not the window (a message box or another program taking over).
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      // Only QLineEdit targets are checked, and each check runs inside Guarded.
      if (auto* e = qobject_cast<QLineEdit*>(AWatched))
        Guarded("ValidateTimeControl", [this, e] { ValidateTimeControl(e); });
    }
  }
  // The event is never consumed, so focus still leaves the edit even when the value is rejected.
  return QWidget::eventFilter(AWatched, AEvent);
}

// --- Stores ----------------------------------------------------------------------------------

void TfrmTavrioConfig::SetStoresState(TStoresState AState) {
  FStoresState = AState;
  // FStoreListComplete is true only for ssComplete. ssComplete and any state not listed below hide
  // the notice label.
  FStoreListComplete = AState == ssComplete;
  const char* text = nullptr;
  switch (AState) {
    case ssNotConnected: text = MsgStoresNotLoaded; break;
    case ssNoStores: text = MsgStoresNone; break;
    case ssPartial: text = MsgStoresPartial; break;
    default: break;
  }
  lblStoresNotice->setText(text ? text : "");
  lblStoresNotice->setVisible(text != nullptr);
}

// Throws when there is no Prism session. The state stays ssPartial while panels are added, so an
// exception part-way leaves the partial notice. An empty result gives ssNoStores and a message,
// and a full pass gives ssComplete. Panels are appended, so callers clear the grid first.
void TfrmTavrioConfig::LoadStores() {
  const char* area = "LoadStores";
  LogEnter(9, area);
  if (!PrismAPI) throw Exception("There is no Prism session");
  SetStoresState(ssPartial);
  auto stores = PrismAPI->QueryStores();
  if (!stores->First()) {
    SetStoresState(ssNoStores);
    ShowMessage(MsgNoStores);
    LogExit(9, area);
    return;
  }
  const TStringList& ids = Settings().ClientIDList;
  while (!stores->Eof()) {
    TStringList* row = stores->Current();
    if (!row) break;
    const TStoreRowData data = StoreRowFromPrism(*row, ids);
    LogMsg(5, "Store " + data.SbsNo + "." + data.StoreNo + " " + data.StoreName + " client ID '" + data.ClientID + "'",
           LOG_INFO, area);
    grdClientIDs->AddPanel(new TClientIDPanel(this, data));
    stores->Next();
  }
  SetStoresState(ssComplete);
  LogMsg(1, "Stores loaded: " + std::to_string(grdClientIDs->PanelCount()), LOG_INFO, area);
  LogExit(9, area);
}

void TfrmTavrioConfig::btnConnectClick() {
  Guarded("btnConnectClick", [this] {
    // The grid and the state are reset before any check, so a failed attempt leaves an empty grid
    // and the not-loaded notice.
    grdClientIDs->Clear();
    SetStoresState(ssNotConnected);
    TPrismConnectValues v{S(edtPrismHost->text()), spnPrismPort->value(), S(edtPrismUsername->text()),
                          S(edtPrismPassword->text()), S(edtWorkstationName->text())};
    const std::string missing = PrepareConnectValues(v);
    if (!missing.empty()) {
      ShowMessage(missing);
      return;
    }
    if (!ConnectToPrism(v.Host, v.Port, v.Username, v.Password, v.Workstation)) {
      ShowMessage(MsgConnectFailed);
      return;
    }
    // The session is closed on both the success and the failure path; the exception is rethrown to
    // Guarded.
    try {
      LoadStores();
    } catch (...) {
      DisconnectFromPrism();
      throw;
    }
    DisconnectFromPrism();
  });
}

// Each stage has its own try block, so a std::exception there is logged, shows MsgStartupFailed
// and skips only the later stages. FConfigInitDone is then set and ConfigInitFinished emitted.
// Each TWaitMessage lives only inside its try block.
void TfrmTavrioConfig::WMConfigInit() {
  const std::string area = std::string("TfrmTavrioConfig") + "WMConfigInit";
  LogEnter(9, area);
  try {
    grdClientIDs->Clear();
    SetStoresState(ssNotConnected);
    // The values as typed: no default host and no port fallback here.
    const std::string host = Trimmed(edtPrismHost), user = Trimmed(edtPrismUsername),
                      password = Trimmed(edtPrismPassword), workstation = Trimmed(edtWorkstationName);
    const int port = spnPrismPort->value();

    bool connected = false;
    try {
      TWaitMessage wait(MsgWaitConnecting);
      pcMain->setCurrentWidget(pgInventories);
      connected = ConnectToPrism(host, port, user, password, workstation);
    } catch (const std::exception& E) {
      LogExc(E, area);
      ShowMessage(MsgStartupFailed);
    }
    if (!connected) {
      LogMsg(1, "No connection to Retail Pro Prism at start-up; the store grid stays empty", LOG_WARNING, area);
    } else {
      bool storesLoaded = false;
      try {
        TWaitMessage wait(MsgWaitLoadingStores);
        LoadStores();
        storesLoaded = true;
      } catch (const std::exception& E) {
        LogExc(E, area);
        ShowMessage(MsgStartupFailed);
      }
      // Vendors load only after the stores loaded and with vendor filters checked. FilterChar is
      // cleared, then takes the first character of the first saved vendor, and LoadVendors runs
      // only when such a vendor exists.
      if (storesLoaded && cbUseVendorFilters->isChecked()) {
        try {
          TWaitMessage wait(MsgWaitLoadingVendors);
          FilterChar.clear();
          const TStringList& vendors = Settings().VendorList;
          if (vendors.Count() > 0 && !vendors[0].empty()) {
            FilterChar = vendors[0].substr(0, 1);
            LoadVendors();
          }
        } catch (const std::exception& E) {
          LogExc(E, area);
          ShowMessage(MsgStartupFailed);
        }
      }
      // Once connected, the session is closed whether or not the stores or vendors loaded.
      DisconnectFromPrism();
    }
  } catch (const std::exception& E) {
    ShowException(E, area);
  }
  FConfigInitDone = true;
  LogExit(9, area);
  emit ConfigInitFinished();
}

}  // namespace tavrio
