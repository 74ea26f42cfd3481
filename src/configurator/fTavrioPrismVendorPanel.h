// TVendorPanel: one row of the vendor grid (code, name, "selected" tick), its children
// placed from the window's hidden pnlVendorTemplate; and the vendor grid as the vendor
// rules see it.
#pragma once
#include <string>

#include "configurator/core/uTavrioVendors.h"
#include "configurator/uKwControlGrid.h"

class QCheckBox;
class QLabel;

namespace tavrio {

class TfrmTavrioConfig;

class TVendorPanel : public TControlPanel {
  Q_OBJECT
 public:
  TVendorPanel(TfrmTavrioConfig* AForm, const std::string& AVendCode, const std::string& AVendName, bool ASelected);

  QLabel* lblVendCode;
  QLabel* lblVendName;
  QCheckBox* cbSelected;
};

// grdVendors of a window: its TVendorPanel rows.
class TVendorGridRows : public TVendorGridAccess {
 public:
  explicit TVendorGridRows(TfrmTavrioConfig* AForm) : FForm(AForm) {}
  int Count() const override;
  TVendorRow Row(int AIndex) const override;
  void Clear() override;
  void Add(const TVendorRow& ARow) override;
  TVendorPanel* Panel(int AIndex) const;

 private:
  TfrmTavrioConfig* FForm;
};

}  // namespace tavrio
