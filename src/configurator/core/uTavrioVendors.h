// The vendor filter page's rules without its controls: the vendor rows loaded from
// Prism, the merge of the rows' ticks into the stored vendor list, and Save's clean-up.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "configurator/core/uTavrioActionView.h"
#include "shared/uKwStringList.h"

namespace tavrio {

struct TVendorRow {
  std::string VendCode;
  std::string VendName;
  bool Selected = false;
};

// The vendor grid as the rules see it (the window's grdVendors of TVendorPanel rows).
class TVendorGridAccess {
 public:
  virtual ~TVendorGridAccess() = default;
  virtual int Count() const = 0;
  virtual TVendorRow Row(int AIndex) const = 0;
  virtual void Clear() = 0;
  virtual void Add(const TVendorRow& ARow) = 0;
};

// The stored mark of a vendor read as a Flag-word; false when the list has no entry.
bool VendorSelected(const TStringList& AVendorList, const std::string& AVendCode);

// Merges the rows into the list: an existing entry's mark becomes "True" or "False", a
// ticked vendor without an entry is added as CODE=TRUE; the list is sorted afterwards.
// AOnTenthRow (may be empty) is called after every tenth row with that row.
void MergeVendorRows(TStringList& AVendorList, const std::vector<TVendorRow>& ARows,
                     const std::function<void(const TVendorRow&)>& AOnTenthRow = {});

// Step 2 of Save: merge, then drop every entry whose mark is exactly "FALSE", then sort.
void SaveVendorSelections(TStringList& AVendorList, const std::vector<TVendorRow>& ARows);

// Whether the filter character lets a vendor code through: an empty character lets
// every vendor through; otherwise the code's first character, letter case ignored.
bool VendorMatchesFilter(const std::string& AVendCode, const std::string& AFilterChar);

// The first character of the first stored entry (start-up loading's filter character).
std::string FilterCharFromVendorList(const TStringList& AVendorList);

// LoadVendors (an open Prism connection is needed): saves the grid's ticks into the
// settings' vendor list, clears the grid, and fills it with the vendors whose code
// starts with AFilterChar. Raises on a query failure (the grid keeps the rows added so
// far). Returns the number of rows added.
int LoadVendors(TVendorGridAccess& AGrid, const std::string& AFilterChar, TActionView& AView);

// cbUseVendorFiltersClick: nothing when not ticked; otherwise connect with the stored
// Prism values, LoadVendors when a filter character is set, disconnect.
void UseVendorFiltersClick(bool ATicked, TVendorGridAccess& AGrid, const std::string& AFilterChar,
                           const std::string& AAreaPrefix, TActionView& AView);

std::vector<TVendorRow> GridRows(const TVendorGridAccess& AGrid);

}  // namespace tavrio
