// The main window's action handlers: the service dialog, the store preview, the upload
// tests and Push Last, the support package and the vendor page. The window wires every
// button to these methods; each is empty until its feature is built.
#include "configurator/fTavrioPrismConfig.h"

namespace tavrio {

void TfrmTavrioConfig::btnCheckServiceClick() {}

void TfrmTavrioConfig::PreviewClick(QObject* /*Sender*/) {}

void TfrmTavrioConfig::btnTestTavrioFTPClick() {}

void TfrmTavrioConfig::btnPushLastClick() {}

void TfrmTavrioConfig::btnTestOrvexServicesClick() {}

void TfrmTavrioConfig::btnTransmitConfigurationToSupportClick() {}

void TfrmTavrioConfig::btnVendorFilterZeroClick(QPushButton* /*Sender*/) {}

void TfrmTavrioConfig::cbUseVendorFiltersClick() {}

void TfrmTavrioConfig::btnSelectAllVendorsClick() {}

void TfrmTavrioConfig::btnUnselectAllVendorsClick() {}

void TfrmTavrioConfig::LoadVendors() {}

void TfrmTavrioConfig::SaveVendorSettings() {}

}  // namespace tavrio
