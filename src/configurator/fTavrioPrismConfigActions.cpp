// The main window's action handlers: the service dialog, the store preview, the upload
// tests and Push Last, the support package and the vendor page. The window wires every
// button to these methods; the work itself lives in the configurator's core units.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "configurator/core/uKwDialogs.h"
#include "configurator/core/uTavrioSupportActions.h"
#include "configurator/core/uTavrioUploadTests.h"
#include "configurator/core/uTavrioVendors.h"
#include "configurator/fTavrioCheckService.h"
#include "configurator/fTavrioPrismActionView.h"
#include "configurator/fTavrioPrismConfig.h"
#include "configurator/fTavrioPrismPreview.h"
#include "configurator/fTavrioPrismVendorPanel.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioServiceDefs.h"

namespace tavrio {

namespace {
// Reads an edit's text as a std::string. The text is not trimmed, so callers that need trimmed
// text wrap it in Trim.
std::string Text(const QLineEdit* AEdit) { return AEdit->text().toStdString(); }
// Accepts only text that is wholly an integer. For example, "12" gives 12, while "12a" stops at 2
// of 3 characters and gives ADefault. Empty or non-numeric text makes stoi throw, and the catch
// returns ADefault. Out-of-range text also makes stoi throw and returns ADefault.
int IntOr(const std::string& AText, int ADefault) {
  try {
    size_t used = 0;
    const int v = std::stoi(AText, &used);
    return used == AText.size() ? v : ADefault;
  } catch (...) {
    return ADefault;
  }
}
}  // namespace

void TfrmTavrioConfig::btnCheckServiceClick() {
  Guarded("btnCheckServiceClick", [this] {
    TfrmCheckService dlg(this);
    dlg.Execute(TavrioServiceName);
  });
}

// Opens its own Prism connection from the on-screen credentials, finds the store row whose Preview
// button was clicked and shows the preview for that subsidiary and store. Failures are logged
// together with the current step, not shown in a box as Guarded would. The connection is closed
// afterwards only if it was opened.
void TfrmTavrioConfig::PreviewClick(QObject* Sender) {
  const char* area = "PreviewClick";
  LogEnter(5, area);
  std::string step;
  bool connected = false;
  try {
    step = "Pulling values from panel controls";
    std::string host = Trim(Text(edtPrismHost));
    const int port = spnPrismPort->value();
    const std::string user = Trim(Text(edtPrismUsername));
    const std::string password = Trim(Text(edtPrismPassword));
    const std::string workstation = Trim(Text(edtWorkstationName));
    // An empty host falls back to localhost, the same default the host edit starts with.
    if (host.empty()) host = "localhost";
    if (user.empty()) {
      ShowMessage("Enter Prism username");
    } else if (password.empty()) {
      ShowMessage("Enter Prism password");
    } else {
      step = "connecting to RPS";
      // The port spin allows 0, which is sent as 80 here.
      connected = ConnectToPrism(host, port == 0 ? 80 : port, user, password, workstation);
      if (!connected) {
        ShowMessage("Unable to connect to RPS and obtain a seat.\nCheck the credentials and workstation name.");
      } else {
        // Sender is the row's Preview button, and its parent has to be the TClientIDPanel.
        // qobject_cast gives null for any other parent, and that case is only logged.
        auto* panel = Sender ? qobject_cast<TClientIDPanel*>(Sender->parent()) : nullptr;
        if (!panel)
          LogErr("Sender parent is not a TClientIDPanel", area);
        else if (!panel->lblSbsNo || !panel->lblStoreNo)
          LogErr("The client ID panel has no subsidiary or store number label", area);
        else if (!PrismAPI)
          LogErr("No RPS connection (PrismAPI is not set)", area);
        else {
          step = "pulling subsidiary and store from client ID panel";
          // A number label that is not a whole integer becomes -999. It is passed on to the
          // preview rather than stopping the preview.
          const int sbsNo = IntOr(Trim(panel->lblSbsNo->text().toStdString()), -999);
          const int storeNo = IntOr(Trim(panel->lblStoreNo->text().toStdString()), -999);
          step = "instantiating preview form";
          TfrmPreview preview(this);
          step = "displaying preview form";
          preview.Execute(sbsNo, panel->fSbsSID, storeNo, panel->fStoreSID);
          step = "freeing preview form";
        }
      }
    }
  } catch (const std::exception& e) {
    // step holds the last stage reached, so the log shows how far the click got before the
    // exception.
    LogExc(e, std::string("PreviewClick while ") + step);
  }
  // This runs after the try block, so a preview that threw still disconnects. The disconnect has
  // its own catch, so its failure is only logged.
  if (connected) {
    try {
      step = "disconnecting from RPS";
      DisconnectFromPrism();
    } catch (const std::exception& e) {
      LogExc(e, std::string("PreviewClick while ") + step);
    }
  }
  LogExit(5, area);
}

void TfrmTavrioConfig::btnTestTavrioFTPClick() {
  Guarded("btnTestTavrioFTPClick", [this] {
    // The core test reads only the values passed here, which are the unsaved on-screen values, and
    // reports through a view built on the status label.
    TDialogsActionView view(lblStatus);
    tavrio::btnTestTavrioFTPClick(
        {Text(edtFTPHost), Text(edtFTPUsername), Text(edtFTPPassword), Text(edtFTPDirectory), cbSFTP->isChecked(),
         cbAtomicUpload->isChecked(), cbFTPS->isChecked(), Text(edtFTPSPinnedKey)},
        view);
  });
}

// Aggregate order must match the field order of TEmailEdits. Test Email and Push Last both read
// the e-mail settings through this one place.
TEmailEdits TfrmTavrioConfig::EmailEdits() const {
  return {Text(edtSMTPHost),       Text(edtSMTPUsername),   Text(edtSMTPPassword),    cbUseTLS->isChecked(),
          Text(edtUploadFromAddr), Text(edtUploadFromName), Text(edtUploadEmailAddr), cbDebugSMTP->isChecked()};
}

void TfrmTavrioConfig::btnTestTavrioEmailClick() {
  Guarded("btnTestTavrioEmailClick", [this] {
    TDialogsActionView view(lblStatus);
    tavrio::btnTestTavrioEmailClick(EmailEdits(), view);
  });
}

void TfrmTavrioConfig::btnPushLastClick() {
  Guarded("btnPushLastClick", [this] {
    TDialogsActionView view(lblStatus);
    // Push Last works from the controls as they are on screen, not from the saved settings file.
    TPushLastInput in;
    in.UseFTPToUploadFiles = cbUseFTPToUploadFiles->isChecked();
    in.SFTP = cbSFTP->isChecked();
    in.AtomicUpload = cbAtomicUpload->isChecked();
    in.FTPS = cbFTPS->isChecked();
    in.PinnedKey = Text(edtFTPSPinnedKey);
    in.UseEmailToUploadFiles = cbUseEmailToUploadFiles->isChecked();
    in.Email = EmailEdits();
    // Every grid row's client ID is taken in grid order, including blank ones.
    for (TClientIDPanel* p : ClientIDPanels()) in.ClientIDs.push_back(Text(p->edtClientID));
    tavrio::btnPushLastClick(in, view);
  });
}

void TfrmTavrioConfig::btnTestOrvexServicesClick() {
  Guarded("btnTestOrvexServicesClick", [this] {
    TDialogsActionView view(lblStatus);
    tavrio::btnTestOrvexServicesClick(view);
  });
}

void TfrmTavrioConfig::btnTestOrvexFTPClick() {
  Guarded("btnTestOrvexFTPClick", [this] {
    TDialogsActionView view(lblStatus);
    tavrio::btnTestOrvexFTPClick(Text(edtOrvexFTPUsername), Text(edtOrvexFTPPassword), view);
  });
}

void TfrmTavrioConfig::btnTransmitConfigurationToSupportClick() {
  Guarded("btnTransmitConfigurationToSupportClick", [this] {
    TDialogsActionView view(lblStatus);
    tavrio::btnTransmitConfigurationToSupportClick(view);
  });
}

// One handler serves all 36 filter buttons. It turns the previous button back to silver, marks the
// clicked one red and keeps its caption (such as "A" or "7") as FilterChar. A null Sender clears
// FilterChar and marks nothing.
void TfrmTavrioConfig::btnVendorFilterZeroClick(QPushButton* Sender) {
  if (CurrentFilterButton) SetMirrorColors(CurrentFilterButton, SilverColor(), SilverHotColor());
  CurrentFilterButton = Sender;
  FilterChar = Sender ? Sender->text().toStdString() : std::string();
  if (Sender) SetMirrorColors(Sender, QColor(255, 0, 0), QColor(255, 0, 0));
  // The vendor list is rerun through the checkbox handler so that the grid follows the new letter.
  cbUseVendorFiltersClick();
}

void TfrmTavrioConfig::cbUseVendorFiltersClick() {
  Guarded("TfrmTavrioConfigcbUseVendorFiltersClick", [this] {
    TDialogsActionView view(lblStatus);
    TVendorGridRows grid(this);
    UseVendorFiltersClick(cbUseVendorFilters->isChecked(), grid, FilterChar, "TfrmTavrioConfig", view);
  });
}

// Not wrapped in Guarded. Rows whose Panel(i) is null are skipped.
void TfrmTavrioConfig::btnSelectAllVendorsClick() {
  TVendorGridRows grid(this);
  for (int i = 0; i < grid.Count(); ++i)
    if (TVendorPanel* p = grid.Panel(i)) p->cbSelected->setChecked(true);
}

void TfrmTavrioConfig::btnUnselectAllVendorsClick() {
  TVendorGridRows grid(this);
  for (int i = 0; i < grid.Count(); ++i)
    if (TVendorPanel* p = grid.Panel(i)) p->cbSelected->setChecked(false);
}

// Not guarded, so exceptions go to the caller, which is the start-up loading.
void TfrmTavrioConfig::LoadVendors() {
  TDialogsActionView view(lblStatus);
  TVendorGridRows grid(this);
  tavrio::LoadVendors(grid, FilterChar, view);
}

// Overwrites the VendorList of the shared settings from the grid rows. The file is written later
// by SaveSettings.
void TfrmTavrioConfig::SaveVendorSettings() {
  TVendorGridRows grid(this);
  SaveVendorSelections(Settings().VendorList, GridRows(grid));
}

}  // namespace tavrio
