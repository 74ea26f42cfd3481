// TfrmTavrioConfig: window creation (the settings into the controls) and Save (the controls
// into the settings and the file), through the key table's binding of controls to keys.
#include "configurator/fTavrioPrismConfig.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioSettingsSchema.h"
#include "transfer/uKwSFTP.h"
#include "configurator/fTavrioPrismConfigWidgets.h"

namespace tavrio {

using namespace cfgw;

// --- Window creation -----------------------------------------------------------------------

void TfrmTavrioConfig::FormCreate() {
  // The step text names the stage under way, so a failure is logged as, for example, "FormCreate
  // while loading configuration". The first exception skips the remaining stages, but the window
  // still gets the queued WMConfigInit call below.
  const char* area = "FormCreate";
  LogEnter(9, area);
  TTavrioSettings& s = Settings();
  std::string step;
  try {
    step = "clearing flags";
    s.runimmediate = false;
    FilterChar.clear();
    CurrentFilterButton = nullptr;

    step = "Checking Chilkat installation";
    // The candidate folders are passed in this order: the working directory, its Plugins folder,
    // then the default install folder.
    RegisterChilkatIfNeeded({".", ".\\Plugins", "C:\\Program Files (x86)\\Chilkat Software, Inc\\Chilkat 32-bit ActiveX"});

    step = "creating directories";
    CreateDirectories();

    step = "loading configuration";
    bool changed = false;
    LoadConfig(changed);

    step = "populating schedule controls";
    cbUseVendorFilters->setChecked(s.usevendorfilters);
    spnScanInterval->setValue(ScanIntervalToHours(s.scaninterval));
    SetSchedulingIndex(s.scanscheduling);
    // Called by hand after the index is set, so the interval controls or the schedule-times panel
    // match the loaded mode.
    rgSchedulingClick();
    ShowTimeInEdit(edtSleepBegin, s.sleepbegin);
    ShowTimeInEdit(edtSleepEnd, s.sleepend);
    // The 7 by 6 grid of edits mirrors ScheduleTimes index for index; SaveSettings reads it back
    // with the same two loops.
    for (int d = 0; d < 7; ++d)
      for (int k = 0; k < 6; ++k) ShowTimeInEdit(edtTimes[d][k], s.ScheduleTimes[d][k]);

    step = "populating logging and DB controls";
    spnLoggingLevel->setValue(GetGlobalLogLevel());
    // FindSettingKey's result is dereferenced without a check, so every key listed in
    // BoundControls must exist in the key table.
    for (const TBoundControl& b : BoundControls()) LoadControl(*FindSettingKey(b.Key), b.Control, s);
    ShowRunImmediateState();

    step = "checking scan interval";
    // Any interval under one hour is shown as 0.
    if (spnScanInterval->value() < 1) spnScanInterval->setValue(0);

    step = "showing last successful upload";
    lblLastSuccessfulUpload->setText(Q(LastUploadText(s.lastsuccessfulupload)));
    // An overdue upload is shown in bold on red. setAutoFillBackground is needed for a label to
    // paint its palette's Window colour behind the text.
    if (LastUploadOverdue(s.lastsuccessfulupload, Now())) {
      lblLastSuccessfulUpload->setAutoFillBackground(true);
      QPalette pal = lblLastSuccessfulUpload->palette();
      pal.setColor(QPalette::Window, QColor(255, 0, 0));
      lblLastSuccessfulUpload->setPalette(pal);
      QFont f = lblLastSuccessfulUpload->font();
      f.setBold(true);
      lblLastSuccessfulUpload->setFont(f);
    }
  } catch (const std::exception& E) {
    // Logged and not rethrown, so window creation goes on with whatever the earlier stages filled.
    LogExc(E, std::string(area) + " while " + step);
  }
  // Store loading runs once the event loop has the window (after it is shown).
  QMetaObject::invokeMethod(this, &TfrmTavrioConfig::WMConfigInit, Qt::QueuedConnection);
  LogExit(9, area);
}

// --- Settings --------------------------------------------------------------------------------

void TfrmTavrioConfig::ShowTimeInEdit(QLineEdit* AEdit, double AValue) { AEdit->setText(Q(ShowTimeText(AValue))); }

// The inverse of ShowTimeInEdit: the edit's text goes through TimeFromText, the counterpart of
// ShowTimeText.
double TfrmTavrioConfig::TimeFromEdit(QLineEdit* AEdit) const { return TimeFromText(S(AEdit->text())); }

// Returns 0 for intervals, 1 for fixed times and -1 when neither button is checked. This is the
// value stored in scanscheduling and the index SetSchedulingIndex takes.
int TfrmTavrioConfig::SchedulingIndex() const {
  if (rbIntervals->isChecked()) return 0;
  if (rbTimes->isChecked()) return 1;
  return -1;
}

void TfrmTavrioConfig::SetSchedulingIndex(int AIndex) {
  // As a radio group does: below -1 is none, above the last item is the last item.
  if (AIndex > 1) AIndex = 1;
  // An exclusive button group will not let its last checked button be unchecked. Exclusivity is
  // therefore lifted while both buttons are cleared, then restored. For example, 5 checks rbTimes
  // and -4 leaves both buttons clear.
  if (AIndex < 0) {
    auto* group = rbIntervals->group();
    if (group) group->setExclusive(false);
    rbIntervals->setChecked(false);
    rbTimes->setChecked(false);
    if (group) group->setExclusive(true);
    return;
  }
  (AIndex == 0 ? rbIntervals : rbTimes)->setChecked(true);
}

void TfrmTavrioConfig::rgSchedulingClick() {
  // Any index but 0, including -1, hides the interval controls and shows the schedule-times panel.
  const bool intervals = SchedulingIndex() == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lblScanInterval, spnScanInterval, lblSleepRange1, edtSleepBegin,
                                                    lblSleepRange2, edtSleepEnd, pnlInterval})
    w->setVisible(intervals);
  pnlScheduleTimes->setVisible(!intervals);
}

// Rows come in the grid's panel order; panels that are not TClientIDPanel are skipped.
std::vector<TClientIDPanel*> TfrmTavrioConfig::ClientIDPanels() const {
  std::vector<TClientIDPanel*> rows;
  for (int i = 0; i < grdClientIDs->PanelCount(); ++i)
    if (auto* p = qobject_cast<TClientIDPanel*>(grdClientIDs->GetPanel(i))) rows.push_back(p);
  return rows;
}

// The controls that edit one key each, in the order the window fills them; the key's row
// names the field. Edits are trimmed on Save, never on load.
std::vector<TfrmTavrioConfig::TBoundControl> TfrmTavrioConfig::BoundControls() const {
  // Each string must name a row of the settings key table, since FindSettingKey looks it up by
  // this name.
  return {{"prismhostname", edtPrismHost},
          {"prismportnum", spnPrismPort},
          {"prismusername", edtPrismUsername},
          {"prismpassword", edtPrismPassword},
          {"workstationname", edtWorkstationName},
          {"debug", cbDebug},
          {"debugsmtp", cbDebugSMTP},
          {"useftptouploadfiles", cbUseFTPToUploadFiles},
          {"ftphost", edtFTPHost},
          {"ftpusername", edtFTPUsername},
          {"ftppassword", edtFTPPassword},
          {"ftpdirectory", edtFTPDirectory},
          {"usesftp", cbSFTP},
          {"atomicupload", cbAtomicUpload},
          {"useftps", cbFTPS},
          {"ftpspinnedkey", edtFTPSPinnedKey},
          {"uploadretry", cbUploadRetry},
          {"useemailtouploadfiles", cbUseEmailToUploadFiles},
          {"uploademailaddr", edtUploadEmailAddr},
          {"smtphost", edtSMTPHost},
          {"smtpusername", edtSMTPUsername},
          {"smtppassword", edtSMTPPassword},
          {"smtpusetls", cbUseTLS},
          {"uploadfromaddr", edtUploadFromAddr},
          {"uploadfromname", edtUploadFromName},
          {"orvexftpusername", edtOrvexFTPUsername},
          {"orvexftppassword", edtOrvexFTPPassword},
          {"restartonmissingdata", cbRestartOnMissingData},
          {"notifyonstartup", cbNotifyOnStartup},
          {"notifyonsuccessfulupload", cbNotifyOnSuccessfulUpload},
          {"isolateclientids", cbIsolateClientIDs}};
}

// The control's type picks the key's member pointer: an edit uses Text, a check box uses Flag and
// a spin box uses Int. A control of any other type is left untouched, so each key must hold the
// pointer that matches its control.
void TfrmTavrioConfig::LoadControl(const TSettingKey& AKey, QWidget* AControl, const TTavrioSettings& s) {
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) e->setText(Q(s.*(AKey.Text)));
  if (auto* c = qobject_cast<QCheckBox*>(AControl)) c->setChecked(s.*(AKey.Flag));
  if (auto* n = qobject_cast<QSpinBox*>(AControl)) n->setValue(s.*(AKey.Int));
}

// Mirrors LoadControl; edit text is trimmed first, so "  host " is stored as "host".
void TfrmTavrioConfig::SaveControl(const TSettingKey& AKey, QWidget* AControl, TTavrioSettings& s) {
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) s.*(AKey.Text) = Trimmed(e);
  if (auto* c = qobject_cast<QCheckBox*>(AControl)) s.*(AKey.Flag) = c->isChecked();
  if (auto* n = qobject_cast<QSpinBox*>(AControl)) s.*(AKey.Int) = n->value();
}

// Two client IDs that would write one batch file cannot both be saved: the service would
// refuse them at every run.
void TfrmTavrioConfig::RefuseCollidingClientIDs(const TStringList& AClientIDs) {
  // Only the values of the list's entries are checked for collisions. Every collision goes on its
  // own line of the exception's message.
  std::vector<std::string> ids;
  for (int i = 0; i < AClientIDs.Count(); ++i) ids.push_back(AClientIDs.ValueFromIndex(i));
  const std::vector<TBatchNameCollision> collisions = BatchNameCollisions(ids);
  if (collisions.empty()) return;
  std::string text = "Nothing was saved: each client ID needs a batch file name of its own.";
  for (const TBatchNameCollision& c : collisions) text += "\nClient IDs " + DescribeCollision(c) + ".";
  throw Exception(text);
}

void TfrmTavrioConfig::SaveSettings() {
  const char* area = "SaveSettings";
  LogEnter(9, area);
  TTavrioSettings& s = Settings();

  // 1. Store rows to client IDs.
  std::vector<TClientIDRow> rows;
  // Each panel gives a row of its subsidiary number, store number and client ID as typed.
  for (TClientIDPanel* p : ClientIDPanels())
    rows.push_back({S(p->lblSbsNo->text()), S(p->lblStoreNo->text()), S(p->edtClientID->text())});
  if (!FStoreListComplete)
    LogMsg(1, "The store grid does not hold a complete store list; stored client IDs of stores not shown are kept",
           LOG_INFO, area);
  // The list is merged into a copy, so a refused save leaves s.ClientIDList as it was. When the
  // grid is incomplete, stored IDs of stores not shown stay in the copy.
  TStringList clientIDs = s.ClientIDList;
  RowsToClientIDList(rows, FStoreListComplete, clientIDs);
  RefuseCollidingClientIDs(clientIDs);
  s.ClientIDList = clientIDs;

  // 2. Vendor page.
  s.usevendorfilters = cbUseVendorFilters->isChecked();
  SaveVendorSettings();

  // 3. Schedule.
  s.scanscheduling = SchedulingIndex();
  // Converted back with HoursToScanInterval, the counterpart of the ScanIntervalToHours used on
  // load.
  s.scaninterval = HoursToScanInterval(spnScanInterval->value());
  s.sleepbegin = TimeFromEdit(edtSleepBegin);
  s.sleepend = TimeFromEdit(edtSleepEnd);
  for (int d = 0; d < 7; ++d)
    for (int k = 0; k < 6; ++k) s.ScheduleTimes[d][k] = TimeFromEdit(edtTimes[d][k]);

  // 4. The configurator's own log takes the level at once.
  SetGlobalLogLevel(spnLoggingLevel->value());

  // 5. Connection, upload and support values.
  for (const TBoundControl& b : BoundControls()) SaveControl(*FindSettingKey(b.Key), b.Control, s);

  // 6. The file. The upload time and the last query time belong to the service: they stay
  // as it last saved them, not as this window loaded them.
  std::vector<std::string> keys;
  // Every key the file knows is written except the two the service owns, so a save never
  // overwrites the service's newer values.
  for (const std::string& key : ConfigKeyNames())
    if (key != "lastquery" && key != "lastsuccessfulupload") keys.push_back(key);
  SaveConfigKeys(keys);
  LogExit(9, area);
}

}  // namespace tavrio
