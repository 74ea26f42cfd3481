// The configurator's rules that need no widgets: the conversions between the settings
// record and what the window's controls show, the time-slot check, the store rows read
// from Prism and the client-ID entries they save as.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shared/uKwDateTime.h"
#include "shared/uKwStringList.h"

namespace tavrio {

// --- Texts the window shows (its own wording, kept in one place) -------------------------
inline constexpr const char* MsgEnterPrismUsername = "Enter Prism username";
inline constexpr const char* MsgEnterPrismPassword = "Enter Prism password";
inline constexpr const char* MsgConnectFailed =
    "Unable to connect to RPS and obtain a seat.\rCheck the Prism service, your network connection,\r"
    "and the credentials and workstation name.";
inline constexpr const char* MsgNoStores =
    "No stores defined in Retail Pro Prism database -- please configure Prism";
inline constexpr const char* MsgStartupFailed = "Unable to connect to RPS -- please contact tech support";
inline constexpr const char* MsgWaitConnecting = "Connecting to database, please wait...";
inline constexpr const char* MsgWaitLoadingStores = "Loading stores, please wait...";
inline constexpr const char* MsgWaitLoadingVendors = "Loading vendors, please wait...";
inline constexpr const char* MsgRunImmediateSet = "\"Run Immediately\" set";
inline constexpr const char* MsgAbortProcess = "Abort process?";
// Shown above the store grid while it does not hold a whole store list from Prism.
inline constexpr const char* MsgStoresNotLoaded =
    "Not connected to Retail Pro Prism: no stores are listed. Check the Prism credentials above and "
    "press Connect. Saving keeps the client IDs already stored.";
inline constexpr const char* MsgStoresNone =
    "Retail Pro Prism lists no stores. Saving keeps the client IDs already stored.";
inline constexpr const char* MsgStoresPartial =
    "The store list could not be read to the end. Saving keeps the client IDs of the stores not listed.";

// --- Scan interval -----------------------------------------------------------------------
inline constexpr int ScanIntervalMaxHours = 9;
// What the interval box shows for a stored scaninterval (milliseconds): whole hours, the
// remainder dropped; below one hour (the 10-minute default included) it shows 0; above
// the box's range it shows the box's maximum.
int ScanIntervalToHours(int64_t AMilliseconds);
// What Save stores for the box's hours.
int32_t HoursToScanInterval(int AHours);

// --- Times of day in the schedule edits ----------------------------------------------------
// Value to edit text: empty for an unset value (at or below -0.05), else "hh:nn ampm".
std::string ShowTimeText(double AValue);
// Edit text to value: -1 for an empty text or one that does not read as a time of day;
// 12-hour text with AM/PM and 24-hour text both read.
double TimeFromText(const std::string& AText);
// Reads a time of day as the locale's time conversion does (an hour of 0 with a
// designator is accepted and read on the 12-hour clock); false when it does not read.
bool TryReadTimeOfDay(const std::string& AText, double& AValue);

// The exit check of a time edit: the canonical text ("hh:nn AM"/"hh:nn PM", or empty for
// an unset slot) or a rejection with the text as it stood at the step that rejected it.
struct TTimeCheck {
  bool Accepted = false;
  std::string Text;      // canonical text when accepted
  std::string Rejected;  // the text at rejection (trimmed, upper-cased, partly rewritten)
  std::string Message() const;  // "Invalid date time entered: "..."" for a rejection
};
TTimeCheck ValidateTimeText(const std::string& AText);
std::string InvalidTimeMessage(const std::string& ARejected);

// --- Last successful upload ------------------------------------------------------------------
std::string LastUploadText(TDateTime AValue);  // "mm-dd-yyyy hh:nn:ss"
// True when more than two days have passed since the value (the label turns red and bold).
bool LastUploadOverdue(TDateTime AValue, TDateTime ANow);

// --- Prism connection values ---------------------------------------------------------------
struct TPrismConnectValues {
  std::string Host;
  int Port = 0;
  std::string Username;
  std::string Password;
  std::string Workstation;
};
// The Connect button's rules: texts trimmed, an empty host becomes "localhost", port 0
// becomes 80. Returns the message to show when a value is missing (user name first, then
// password), else empty.
std::string PrepareConnectValues(TPrismConnectValues& AValues);

// --- Store rows and client IDs -------------------------------------------------------------
struct TStoreRowData {
  std::string SbsNo, SbsName, SbsSID, StoreNo, StoreCode, StoreName, StoreSID, ClientID;
};
// One row of the stores query, with the client ID the stored list holds for its
// "subsidiary.store" key (case-insensitive), else empty.
TStoreRowData StoreRowFromPrism(const TStringList& ARow, const TStringList& AClientIDList);

// What a store row of the grid holds at Save time (texts as shown, not yet trimmed).
struct TClientIDRow {
  std::string SbsNo, StoreNo, ClientID;
};
// The entry "subsidiary.store=clientid" of one row, or empty when the trimmed client ID is
// empty.
std::string ClientIDEntry(const TClientIDRow& ARow);
// Rows to ClientIDList. With AStoreListComplete (the grid holds the whole store list of a
// successful load) the list is rebuilt from the rows alone. Otherwise the grid does not
// speak for every store: the stored entries stay and the rows shown only replace (or, when
// blank, remove) the entries of their own stores.
void RowsToClientIDList(const std::vector<TClientIDRow>& ARows, bool AStoreListComplete,
                        TStringList& AClientIDList);

}  // namespace tavrio
