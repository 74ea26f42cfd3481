/*
 * Keeps the vendor filter's ticks in the settings' vendor list, whose entries are CODE=flag, and
 * refills the grid from Prism. LoadVendors first merges the grid's current ticks into the list. It
 * then clears the grid and adds the queried vendors that pass the filter character, each ticked
 * from the list. UseVendorFiltersClick wraps this in a Prism connect and disconnect and turns any
 * std::exception into a message box. Save runs the same merge, then drops the unticked entries.
 */
#include "configurator/core/uTavrioVendors.h"

#include <memory>

#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {

bool VendorSelected(const TStringList& AVendorList, const std::string& AVendCode) {
  const int i = AVendorList.IndexOfName(AVendCode);
  // A vendor with no entry is false; otherwise the stored value is read by TextToBool.
  return i >= 0 && TextToBool(AVendorList.ValueFromIndex(i));
}

void MergeVendorRows(TStringList& AVendorList, const std::vector<TVendorRow>& ARows,
                     const std::function<void(const TVendorRow&)>& AOnTenthRow) {
  for (size_t i = 0; i < ARows.size(); ++i) {
    const TVendorRow& row = ARows[i];
    if (row.VendCode.empty()) continue;  // not a vendor row
    // Counted by position, so rows 10, 20 and so on fire even when rows without a code come before
    // them.
    if (AOnTenthRow && (i + 1) % 10 == 0) AOnTenthRow(row);
    const int at = AVendorList.IndexOfName(row.VendCode);
    // An existing entry is updated even when unticked, so it stays in the list until Save drops
    // it; an unticked vendor with no entry is not added.
    if (at >= 0)
      AVendorList.SetStrings(at, AVendorList.Names(at) + "=" + BoolToText(row.Selected));
    else if (row.Selected)
      AVendorList.Add(row.VendCode + "=TRUE");
  }
  AVendorList.Sort();
}

void SaveVendorSelections(TStringList& AVendorList, const std::vector<TVendorRow>& ARows) {
  MergeVendorRows(AVendorList, ARows);
  for (int i = AVendorList.Count() - 1; i >= 0; --i)
    if (AVendorList.ValueFromIndex(i) == "FALSE") AVendorList.Delete(i);
  AVendorList.Sort();
}

bool VendorMatchesFilter(const std::string& AVendCode, const std::string& AFilterChar) {
  if (AFilterChar.empty()) return true;
  if (AVendCode.empty()) return false;
  // Only the first character of each side is compared, so the filter "ab" acts as "A".
  return UpperCase(AVendCode.substr(0, 1)) == UpperCase(AFilterChar.substr(0, 1));
}

std::string FilterCharFromVendorList(const TStringList& AVendorList) {
  // An empty list or an empty first entry gives no filter character.
  if (AVendorList.Count() == 0 || AVendorList[0].empty()) return {};
  return AVendorList[0].substr(0, 1);
}

std::vector<TVendorRow> GridRows(const TVendorGridAccess& AGrid) {
  std::vector<TVendorRow> rows;
  rows.reserve(static_cast<size_t>(AGrid.Count()));
  for (int i = 0; i < AGrid.Count(); ++i) rows.push_back(AGrid.Row(i));
  return rows;
}

int LoadVendors(TVendorGridAccess& AGrid, const std::string& AFilterChar, TActionView& AView) {
  // Checked before the progress window is created, so nothing is shown when there is no
  // connection.
  if (!PrismAPI) throw Exception("LoadVendors: no open RPS connection");
  std::unique_ptr<TProgressSink> progress = AView.NewProgress();

  // SaveVendorSelections: the ticks on screen go into the list before the grid is refilled.
  const std::vector<TVendorRow> rows = GridRows(AGrid);
  const int n = static_cast<int>(rows.size());
  progress->SetTitle("Saving " + std::to_string(n) + " vendors");
  // The gauge moves once per ten rows: 25 rows give a maximum of 3, with moves at rows 10 and 20.
  progress->SetMax(n / 10 + 1);
  progress->Show();
  AView.ProcessMessages();
  MergeVendorRows(Settings().VendorList, rows, [&](const TVendorRow& r) { progress->UpdateGauge(r.VendCode); });

  progress->SetTitle("Loading vendors...");
  AView.ProcessMessages();
  AGrid.Clear();

  std::unique_ptr<TTavrioDataset> vendors = PrismAPI->QueryVendors();
  int added = 0;
  // The grid is already cleared here, so an empty query leaves it empty.
  if (!vendors || vendors->PageRowCount() == 0) {
    AView.ShowMessage("No vendors match the current filter");
    return 0;
  }
  // AddVendorPanels
  const int first = vendors->PageRowCount();
  progress->SetTitle("Loading " + std::to_string(first) + " vendors");
  progress->SetMax(first / 10 + 1);
  progress->Show();
  AView.ProcessMessages();
  int walked = 0;
  for (TStringList* row = vendors->Current(); row; row = vendors->Next()) {
    TVendorRow v;
    v.VendCode = row->Values("vend_code");
    v.VendName = row->Values("vend_name");
    // Every queried row is counted, including those the filter then skips.
    if (++walked % 10 == 0) progress->UpdateGauge(v.VendCode);
    if (!VendorMatchesFilter(v.VendCode, AFilterChar)) continue;
    v.Selected = VendorSelected(Settings().VendorList, v.VendCode);
    AGrid.Add(v);
    ++added;
  }
  // Shown as well when vendors came back but none passed the filter.
  if (added == 0) AView.ShowMessage("No vendors match the current filter");
  return added;
}

void UseVendorFiltersClick(bool ATicked, TVendorGridAccess& AGrid, const std::string& AFilterChar,
                           const std::string& AAreaPrefix, TActionView& AView) {
  if (!ATicked) return;
  TWaitScope wait(AView, "Loading vendors, please wait...");
  AView.ProcessMessages();
  bool connected = false;
  try {
    const TTavrioSettings& s = Settings();
    // When the connection is not made, nothing more happens and no message is shown.
    connected = ConnectToPrism(s.prismhostname, s.prismportnum, s.prismusername, s.prismpassword, s.workstationname);
    if (connected) {
      try {
        if (!AFilterChar.empty()) LoadVendors(AGrid, AFilterChar, AView);
      } catch (...) {
        try {
          DisconnectFromPrism();
        } catch (const std::exception& e) {
          LogExc(e, AAreaPrefix + "cbUseVendorFiltersClick");
        }
        throw;
      }
      DisconnectFromPrism();
    }
  } catch (const std::exception& e) {
    LogExc(e, AAreaPrefix + "cbUseVendorFiltersClick");
    AView.ShowMessage("Unable to load vendors -- please contact tech support");
  }
}

}  // namespace tavrio
