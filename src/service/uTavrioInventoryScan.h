// The inventory scan's own rules, reachable without the engine: the store lookup from
// Prism's store list, a client ID's subsidiary and stores, the SID lookup with the reason
// a client ID is skipped, and the reading of an inventory dataset into a batch stream,
// row by row, that a stop request ends between rows.
//
// The engine's ScanInventory runs these for each client ID of the grouping and decides
// what a failure does to the run; the units here only report (results, counts) and raise
// on a failure that makes the batch unusable (a stream that cannot be written, a page
// that cannot be fetched).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "shared/uKwStringList.h"

namespace tavrio {

class TAnsiTextStream;
class TTavrioDataset;

// "subsidiary_number:store_number" -> "subsidiary_sid:sid" for every row of the store
// list (log area "GetStoreSIDs").
TStringList BuildStoreLookup(TTavrioDataset& AStores);

// A grouping item's value ("sbs:store[,store]") split into the subsidiary and the stores.
struct TClientStores {
  std::string Subsidiary;
  std::string Stores;  // one store number, or several joined by ","
};
TClientStores ParseClientStores(const std::string& AValue);

// The SIDs of a client ID's store, from the lookup.
struct TStoreSIDs {
  std::string Sids;      // the lookup's value, empty when the store is not listed
  std::string SbsSID;
  std::string StoreSID;
  // Empty when both SIDs were found; else why the client ID is skipped.
  std::string SkipReason;
};
TStoreSIDs LookupStoreSIDs(const TStringList& ALookup, const TClientStores& AStores);

// The subsidiary number as an integer; EConvertError when it is not one.
int SubsidiaryNumber(const std::string& ASubsidiary);

// What reading one store's inventory into its batch gave.
struct TBatchCounts {
  int Processed = 0;  // lines written
  int Skipped = 0;    // rows without a UPC
  int Zero = 0;       // lines whose quantity is 0
  int Rejected = 0;   // rows with a UPC whose line could not be written
};

// The engine's flags that end a scan, and the fields that show where it is.
struct TScanContext {
  const std::atomic<bool>& Abort;
  const std::atomic<bool>& Closing;
  int& RowsToProcess;
  int& CurrentRow;
  TStringList*& Current;  // the row being read (owned by its dataset); null after
};

// One line per usable row of AInventory, from its current row to its end (further pages
// fetched as needed), into AStream; stops between rows when Abort or Closing is set.
// APadLength as UsablePadLength gives; ADebug logs every row at level 9. A row that fails
// is rejected and logged; a stream that cannot be written, or a page that cannot be
// fetched, raises (after logging the counts so far).
void WriteInventoryLines(TTavrioDataset& AInventory, TAnsiTextStream& AStream, TBatchCounts& ACounts,
                         TScanContext& AContext, int32_t APadLength, bool ADebug);

}  // namespace tavrio
