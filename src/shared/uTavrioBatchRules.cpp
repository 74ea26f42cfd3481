/*
 * Implements the batch content rules. ParseQuantity underlies ReadQuantity, IsQuantityText and
 * BatchLineFor. BatchLineFor decides Skip, Reject or Line for a row by checks in a fixed order,
 * and builds "UPC,quantity" from AvailableQuantity and FormatQuantity. ArchiveFileName and
 * GroupClientIDs stand apart and share no state.
 */
#include "shared/uTavrioBatchRules.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/codepage.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio {

bool ParseQuantity(const std::string& AText, double& AValue) {
  AValue = 0;
  size_t b = 0, e = AText.size();
  while (b < e && (AText[b] == ' ' || AText[b] == '\t')) ++b;
  while (e > b && (AText[e - 1] == ' ' || AText[e - 1] == '\t')) --e;
  // A blank text or an exact "null" after trimming is 0 and succeeds; "NULL" goes on to from_chars
  // and fails.
  if (b == e || AText.compare(b, e - b, "null") == 0) return true;
  const char* first = AText.data() + b;
  if (*first == '+') ++first;  // from_chars does not take a leading plus
  double v = 0;
  // General format takes both fixed and exponent forms ("1e3" gives 1000). r.ptr must reach the
  // end, so "12abc" fails, and "inf" or "nan" parse but fail the isfinite check.
  const auto r = std::from_chars(first, AText.data() + e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != AText.data() + e || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

double ReadQuantity(const std::string& AText) {
  double v;
  ParseQuantity(AText, v);
  return v;
}

bool IsQuantityText(const std::string& AText) {
  double v;
  return ParseQuantity(AText, v);
}

double AvailableQuantity(double AQuantity, double ASoOrdered, double AToOutgoing) {
  const double avail = AQuantity - (ASoOrdered + AToOutgoing);
  return avail > 0 ? avail : 0.0;  // also turns -0 into 0
}

std::string FormatQuantity(double AValue) {
  double v = std::round(AValue);  // halves away from zero
  if (v == 0) v = 0;              // no "-0"
  char buf[64];
  // Whole numbers in the 64-bit range (all real quantities) as integers: the same digits
  // as "%.0f" without the floating-point formatter.
  if (std::fabs(v) < 9.0e18) {
    // Below 9e18 the int64_t cast cannot overflow, since the limit is about 9.22e18.
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    return std::string(buf, r.ptr);
  }
  // Larger magnitudes and NaN go through printf.
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// 0 means no padding in BatchLineFor; -1 or 65 give 12.
int32_t UsablePadLength(int32_t AValue) { return AValue >= 0 && AValue <= 64 ? AValue : 12; }

std::string ShownValue(const std::string& AText) {
  std::string out;
  // Keeps the first 64 bytes, shows control bytes and DEL as '?', and marks a cut with "...".
  for (unsigned char c : AText.substr(0, 64)) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  return AText.size() > 64 ? out + "..." : out;
}

TBatchLine BatchLineFor(const TStringList& ARow, const std::string& AUpcNotText, int32_t APadLength) {
  // Names looked up in every row, built once.
  static const std::string kUpc = "upc", kQuantity = "quantity", kToOutgoing = "to_outgoing_ordered_quantity",
                           kSoOrdered = "so_ordered_quantity";
  // Same order as qtys (quantity, to_outgoing, so_ordered), so badQty indexes both and names the
  // field.
  static const std::string* const kQtyNames[3] = {&kQuantity, &kToOutgoing, &kSoOrdered};
  TBatchLine r;
  r.Upc = ARow.Values(kUpc);
  std::string qtyTexts[3];
  double qtys[3];
  int badQty = -1;  // the first quantity that is not a number
  for (int q = 0; q < 3; ++q) {
    qtyTexts[q] = ARow.Values(*kQtyNames[q]);
    if (!ParseQuantity(qtyTexts[q], qtys[q]) && badQty < 0) badQty = q;
  }
  r.Quantity = qtys[0];
  r.ToOutgoing = qtys[1];
  r.SoOrdered = qtys[2];
  bool badUpcChar = false;
  // A comma would split the CSV line, and a control byte could break it.
  for (unsigned char c : r.Upc) badUpcChar = badUpcChar || c < 0x20 || c == ',' || c == 0x7F;
  // The order decides the outcome: a row without a UPC is skipped even when a quantity is bad.
  if (!AUpcNotText.empty()) {
    r.Kind = TBatchLine::Reject;
    r.Text = "UPC is " + AUpcNotText + ", not a text";
  } else if (r.Upc.empty() || r.Upc == "null") {
    r.Kind = TBatchLine::Skip;  // a JSON null arrives as the text "null": no UPC either
  } else if (badQty >= 0) {
    r.Kind = TBatchLine::Reject;
    r.Text = *kQtyNames[badQty] + " \"" + ShownValue(qtyTexts[badQty]) + "\" is not a number";
  } else if (badUpcChar) {
    r.Kind = TBatchLine::Reject;
    r.Text = "UPC \"" + ShownValue(r.Upc) + "\" holds a character that cannot stand in the batch file";
  } else {
    r.Kind = TBatchLine::Line;
    r.Available = AvailableQuantity(r.Quantity, r.SoOrdered, r.ToOutgoing);
    const std::string qtyText = FormatQuantity(r.Available);
    // Compares the written text, so an available 0.4 gives "0" and Zero is true.
    r.Zero = qtyText == "0";
    // Only a UPC shorter than APadLength reaches LPad; 0 or a longer UPC leaves it as it is.
    if (APadLength > 0 && static_cast<int32_t>(r.Upc.size()) < APadLength) r.Upc = LPad(r.Upc, APadLength, '0');
    bool ascii = true;
    for (unsigned char c : r.Upc) ascii = ascii && c < 0x80;
    // An all-ASCII UPC skips conversion; Upc itself stays UTF-8.
    r.Text = ascii ? r.Upc : platform::Utf8ToAnsi(r.Upc);
    r.Text += ',';
    r.Text += qtyText;
  }
  return r;
}

std::string ArchiveFileName(const std::string& AFileName, TDateTime ATime) {
  // The last dot splits the name: "a.b.csv" gives "a.b" and ".csv", and a name with no dot gets no
  // extension.
  const size_t dot = AFileName.rfind('.');
  const std::string stem = dot == std::string::npos ? AFileName : AFileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : AFileName.substr(dot);
  return stem + "-" + FormatDateTime("yyyymmdd-hhnnss", ATime) + ext;
}

TStringList GroupClientIDs(const TStringList& AClientIDList) {
  TStringList groups;
  for (int i = 0; i < AClientIDList.Count(); ++i) {
    const std::string& item = AClientIDList[i];
    // "1.002=K12" then "1.005=K12" give "K12=1:002,005": later items add only their store, and the
    // first item's sbs stays. Items without '=' or with an empty client ID are skipped.
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string clientID = item.substr(eq + 1);
    if (clientID.empty()) continue;
    const std::string name = item.substr(0, eq);
    const size_t dot = name.find('.');
    const std::string sbs = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string store = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const int idx = groups.IndexOfName(clientID);
    if (idx < 0)
      groups.Add(clientID + "=" + sbs + ":" + store);
    else
      groups.SetStrings(idx, groups[idx] + "," + store);
  }
  return groups;
}

}  // namespace tavrio
