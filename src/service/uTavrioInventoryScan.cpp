/*
 * Turns Prism's store list and a client ID's grouping value into the subsidiary and store SIDs, or
 * a reason to skip that client ID, and writes an inventory dataset into a batch stream.
 * WriteInventoryLines resets the counts, puts each row in the shared scan context while it works
 * on it, and sorts each row by BatchLineFor into rejected, skipped or written. An exception on one
 * row rejects only that row, but a stream failure rethrows, after the counts are logged, because
 * the batch is then unusable. A final flush brings buffered write errors out inside this call.
 */
#include "service/uTavrioInventoryScan.h"

#include <charconv>
#include <cstdio>

#include "prism/uTavrioPrismAPI.h"
#include "service/uTavrioBatchFile.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioBatchRules.h"

namespace tavrio {

namespace {

std::string IntText(int64_t v) { return std::to_string(v); }

// Both stream and in/out errors count as a failed batch file rather than a bad row.
bool IsStreamFailure(const std::exception& e) {
  return dynamic_cast<const EStreamError*>(&e) != nullptr || dynamic_cast<const EInOutError*>(&e) != nullptr;
}

// Committed is the sum of the SO and TO quantities: 3 ordered plus 2 outgoing logs "5.00".
void LogRowDetails(int ARow, const TBatchLine& ALine, const char* AArea) {
  char buf[64];
  auto amount = [&](const char* label, double v) {
    std::snprintf(buf, sizeof buf, "%.2f", v);
    LogMsg(9, std::string(label) + buf, LOG_INFO, AArea);
  };
  LogMsg(9, "record #" + IntText(ARow), LOG_INFO, AArea);
  LogMsg(9, "     UPC..........." + ALine.Upc, LOG_INFO, AArea);
  amount("     qty...........", ALine.Quantity);
  amount("     SO qty........", ALine.SoOrdered);
  amount("     TO outgoing...", ALine.ToOutgoing);
  amount("     committed.....", ALine.SoOrdered + ALine.ToOutgoing);
  amount("     availqty......", ALine.Available);
  LogMsg(9, "     Writing record...", LOG_INFO, AArea);
  LogMsg(9, "     output: " + ALine.Text, LOG_INFO, AArea);
}

}  // namespace

// Reads from the dataset's current position to its end, advancing it; a null row ends the walk
// early.
TStringList BuildStoreLookup(TTavrioDataset& AStores) {
  const char* la = "GetStoreSIDs";
  TStringList lookup;
  LogMsg(9, "Traversing result...", LOG_INFO, la);
  while (!AStores.Eof()) {
    TStringList* row = AStores.Current();
    if (!row) break;
    const std::string key = row->Values("subsidiary_number") + ":" + row->Values("store_number");
    const std::string value = row->Values("subsidiary_sid") + ":" + row->Values("sid");
    LogMsg(9, "     " + key + " = " + value, LOG_INFO, la);
    lookup.SetValues(key, value);
    AStores.Next();
  }
  return lookup;
}

// Traces: "2:5" gives "2" and "5"; "2:5:7" gives stores "5"; "2:5:7,9" gives "5,9"; "2:5:7," gives
// "5"; "2" gives "2" and empty stores. Only the first extra ":part" is cut out, and a trailing
// comma adds nothing.
TClientStores ParseClientStores(const std::string& AValue) {
  TClientStores r;
  const size_t colon = AValue.find(':');
  r.Subsidiary = colon == std::string::npos ? AValue : AValue.substr(0, colon);
  r.Stores = colon == std::string::npos ? std::string() : AValue.substr(colon + 1);
  if (const size_t c2 = r.Stores.find(':'); c2 != std::string::npos) {
    const size_t comma = r.Stores.find(',');
    std::string rest;
    if (comma != std::string::npos && comma < r.Stores.size() - 1) rest = r.Stores.substr(comma);
    r.Stores = r.Stores.substr(0, c2) + rest;
  }
  return r;
}

// The value is split at its first colon: "A:B" gives SbsSID "A" and StoreSID "B", while "A" or
// "A:" leaves StoreSID empty and gives the third skip reason.
TStoreSIDs LookupStoreSIDs(const TStringList& ALookup, const TClientStores& AStores) {
  TStoreSIDs r;
  const std::string& subsidiary = AStores.Subsidiary;
  const std::string& stores = AStores.Stores;
  r.Sids = ALookup.Values(subsidiary + ":" + stores);
  const size_t sc = r.Sids.find(':');
  r.SbsSID = sc == std::string::npos ? r.Sids : r.Sids.substr(0, sc);
  r.StoreSID = sc == std::string::npos ? std::string() : r.Sids.substr(sc + 1);
  LogMsg(9, "     lookup [" + subsidiary + ":" + stores + "] = [" + r.Sids + "]", LOG_INFO, "LookupSids");
  if (!r.SbsSID.empty() && !r.StoreSID.empty()) return r;
  // A comma in the stores is checked first, so it wins over a missing lookup entry.
  if (stores.find(',') != std::string::npos)
    r.SkipReason = "it is mapped to more than one store (subsidiary " + subsidiary + ", stores " + stores + ")";
  else if (r.Sids.empty())
    r.SkipReason = "subsidiary " + subsidiary + ", store " + stores + " is not among Prism's active stores";
  else
    r.SkipReason = "Prism lists subsidiary " + subsidiary + ", store " + stores + " without its SIDs";
  return r;
}

// " 12 " gives 12; "", "12a", "+5" and values outside int's range all raise, since from_chars
// takes no plus sign and must consume the whole trimmed text.
int SubsidiaryNumber(const std::string& ASubsidiary) {
  int n = 0;
  const std::string t = Trim(ASubsidiary);
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw EConvertError("'" + ASubsidiary + "' is not a valid integer value");
  return n;
}

// RowsToProcess is the current page's row count, while the loop may read further pages; step names
// the current phase for the error logs.
void WriteInventoryLines(TTavrioDataset& AInventory, TAnsiTextStream& AStream, TBatchCounts& ACounts,
                         TScanContext& AContext, int32_t APadLength, bool ADebug) {
  const char* area = "Connector.ReadInOHQuantities";
  const char* step = "getting record count";
  LogEnter(9, area);
  ACounts = TBatchCounts{};
  // The rows go with the dataset: the engine never points at one after this.
  struct TClearCurrent {
    TStringList*& Current;
    ~TClearCurrent() { Current = nullptr; }
  } clearCurrent{AContext.Current};
  try {
    AContext.RowsToProcess = AInventory.PageRowCount();
    AContext.CurrentRow = 0;
    // Only an inventory dataset supplies UpcNotText; any other dataset passes an empty text.
    auto* inventory = dynamic_cast<TTavrioInventoryDataset*>(&AInventory);
    step = "starting loop";
    // Stop flags are checked only between rows, so the row in progress is always finished.
    while (!AContext.Abort && !AContext.Closing && !AInventory.Eof()) {
      ++AContext.CurrentRow;
      TStringList* row = AInventory.Current();
      if (!row) break;
      AContext.Current = row;
      try {
        step = "pulling values from dataset row";
        const std::string upcNotText = inventory ? inventory->UpcNotText() : std::string();
        step = "calculating committed and available quantities";
        const TBatchLine line = BatchLineFor(*row, upcNotText, APadLength);
        if (line.Kind == TBatchLine::Reject) {
          // A row whose line cannot be written correctly is left out, counted and logged.
          ++ACounts.Rejected;
          LogMsg(0, "Item SID: " + row->Values("sid") + ": " + line.Text + ", rejecting record", LOG_WARNING, area);
        } else if (line.Kind == TBatchLine::Skip) {
          ++ACounts.Skipped;
          if (ADebug) LogMsg(9, "Item SID: " + row->Values("sid") + ": UPC was null, skipping record", LOG_INFO, area);
        } else {
          if (ADebug) LogRowDetails(AContext.CurrentRow, line, area);
          AStream.WriteLn(line.Text);
          ++ACounts.Processed;
          if (line.Zero) ++ACounts.Zero;
        }
      } catch (const std::exception& e) {
        // A file that cannot be written is not a bad row: the whole batch is unusable.
        if (IsStreamFailure(e)) throw;
        ++ACounts.Rejected;
        LogExc(e, std::string(area) + " at row " + IntText(AContext.CurrentRow) + " while " + step + "; skipping row.");
      }
      step = "fetching next row";
      AInventory.Next();
      step = "starting loop";
    }
    if (AContext.Abort)
      LogMsg(1, "Terminating on-hand scan -- process aborted.", LOG_INFO, area);
    else if (AContext.Closing)
      LogMsg(1, "Terminating on-hand scan -- service is shutting down.", LOG_INFO, area);
    else
      LogMsg(5, "On-hand scan completed.", LOG_INFO, area);
    step = "writing the batch file";
    // Runs after a stopped scan as well; buffered lines that cannot be written raise here, inside
    // this function's error logging.
    FlushBatchStream(AStream);
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " at row " + IntText(AContext.CurrentRow) + " while " + step);
    LogMsg(1,
           "     Processed: " + IntText(ACounts.Processed) + "; Skipped: " + IntText(ACounts.Skipped) +
               "; Zero qty: " + IntText(ACounts.Zero) + "; Rejected: " + IntText(ACounts.Rejected),
           LOG_INFO, area);
    LogExit(9, area);
    // The counts stay in ACounts for the caller even though the call raises.
    throw;
  }
  LogExit(9, area);
}

}  // namespace tavrio
