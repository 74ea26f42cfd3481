/*
 * Builds the rows of the vendor grid from the window's hidden template and reads their values
 * back. The TVendorPanel constructor creates three children (code label, name label, selected
 * check box) and copies each one's place, and any colour of its own, from the template control of
 * the same name. TVendorGridRows has no copy of the rows: counting, clearing and adding go
 * straight to grdVendors, and Row reads the code, name and tick back from the panel's widgets.
 */
#include "configurator/fTavrioPrismVendorPanel.h"

#include <QCheckBox>
#include <QLabel>

#include "configurator/fTavrioPrismConfig.h"
#include "shared/uKwLogging.h"

namespace tavrio {

namespace {

// Left, top, width and (when set) colour of the template's control of the same name.
void PlaceLikeTemplate(QWidget* ATarget, const QWidget* ATemplate, const char* AName) {
  // findChild searches the whole template by object name; when there is no template or no such
  // control, the error is logged and the target keeps its default geometry.
  const QWidget* t = ATemplate ? ATemplate->findChild<QWidget*>(AName) : nullptr;
  if (!t) {
    LogErr(std::string("Template control missing: ") + AName, "TVendorPanel");
    return;
  }
  ATarget->setGeometry(t->x(), t->y(), t->width(), t->height());
  // WA_SetPalette is only set on a control whose palette was set explicitly, so a template control
  // that just inherits its colours passes none on.
  if (t->testAttribute(Qt::WA_SetPalette)) ATarget->setPalette(t->palette());
}

}  // namespace

TVendorPanel::TVendorPanel(TfrmTavrioConfig* AForm, const std::string& AVendCode, const std::string& AVendName,
                           bool ASelected)
    : TControlPanel(AForm->grdVendors) {
  const QWidget* tpl = AForm->pnlVendorTemplate;
  lblVendCode = new QLabel(QString::fromStdString(AVendCode), this);
  lblVendCode->setObjectName("lblVendCode");
  PlaceLikeTemplate(lblVendCode, tpl, "lblVendCode");
  lblVendName = new QLabel(QString::fromStdString(AVendName), this);
  lblVendName->setObjectName("lblVendName");
  lblVendName->setToolTip(QString::fromStdString(AVendName));
  PlaceLikeTemplate(lblVendName, tpl, "lblVendName");
  cbSelected = new QCheckBox(this);
  cbSelected->setObjectName("cbSelected");
  cbSelected->setChecked(ASelected);
  cbSelected->setToolTip("Check to select this vendor");
  PlaceLikeTemplate(cbSelected, tpl, "cbSelected");
  // AddPanel may still override this size, because it re-sizes the row when the grid's
  // ResizePanels is on.
  if (tpl) resize(tpl->size());
}

int TVendorGridRows::Count() const { return FForm->grdVendors->PanelCount(); }

TVendorPanel* TVendorGridRows::Panel(int AIndex) const {
  // Panels throws std::out_of_range for a bad index; qobject_cast yields null for a row that is
  // not a TVendorPanel.
  return qobject_cast<TVendorPanel*>(FForm->grdVendors->Panels(AIndex));
}

TVendorRow TVendorGridRows::Row(int AIndex) const {
  TVendorRow r;
  // A null panel leaves the row default-constructed.
  if (TVendorPanel* p = Panel(AIndex)) {
    r.VendCode = p->lblVendCode->text().toStdString();
    r.VendName = p->lblVendName->text().toStdString();
    r.Selected = p->cbSelected->isChecked();
  }
  return r;
}

void TVendorGridRows::Clear() { FForm->grdVendors->Clear(); }

void TVendorGridRows::Add(const TVendorRow& ARow) {
  FForm->grdVendors->AddPanel(new TVendorPanel(FForm, ARow.VendCode, ARow.VendName, ARow.Selected));
}

}  // namespace tavrio
