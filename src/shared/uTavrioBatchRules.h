// The rules of a batch file's content, with no file and no engine: how a quantity text is
// read, clamped and written, which rows become lines, how client IDs are grouped, and the
// archive name. The service's scan writes by them; the configurator's preview shows by
// them, so that it shows what the file will hold.
#pragma once
#include <cstdint>
#include <string>

#include "shared/uKwDateTime.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioBatchNames.h"

namespace tavrio {

// A quantity text as a number: true with the value for a finite number, true with 0 for a
// missing value or a JSON null ("null"), false with 0 for anything else.
bool ParseQuantity(const std::string& AText, double& AValue);
// A quantity text as a number; missing, unreadable or non-finite texts count as 0.
double ReadQuantity(const std::string& AText);
// False for a quantity text that is present but not a finite number.
bool IsQuantityText(const std::string& AText);
// quantity - (so + to), never below 0.
double AvailableQuantity(double AQuantity, double ASoOrdered, double AToOutgoing);
// A whole number, halves rounded away from zero (2.5 gives 3), no separators.
std::string FormatQuantity(double AValue);
// upcpadlength when within 0..64, else 12.
int32_t UsablePadLength(int32_t AValue);
// A value from Prism as it may stand in a log line: cut short, control characters shown.
std::string ShownValue(const std::string& AText);

// What one inventory row becomes in the batch file.
struct TBatchLine {
  enum TKind { Line, Skip, Reject } Kind = Skip;
  std::string Text;    // Line: the line in the ANSI code page; Reject: why
  std::string Upc;     // the UPC as written (padded, UTF-8)
  double Quantity = 0, SoOrdered = 0, ToOutgoing = 0, Available = 0;
  bool Zero = false;   // a line whose quantity is 0
};
// The row's line: skipped without a UPC (empty or a JSON null), rejected when the UPC is
// not a text (AUpcNotText says what it is), when a quantity is not a number or when the
// UPC holds a character that cannot stand in the file. APadLength as UsablePadLength gives.
TBatchLine BatchLineFor(const TStringList& ARow, const std::string& AUpcNotText, int32_t APadLength);

// "K12-20240507-201250.csv" for "K12.csv" at that time.
std::string ArchiveFileName(const std::string& AFileName, TDateTime ATime);
// Items of ClientIDList grouped by client ID: name = client ID, value = "sbs:store[,store]".
TStringList GroupClientIDs(const TStringList& AClientIDList);

}  // namespace tavrio
