/*
 * Converts between the settings record and what the configurator window's controls show, with no
 * widgets involved. Scan intervals map milliseconds to whole hours, capped at
 * ScanIntervalMaxHours. ValidateTimeText rewrites a time-slot text step by step into "hh:nn
 * AM/PM", and TryReadTimeOfDay must then accept it; ShowTimeText formats the parsed value back
 * into the edit. Connection values are trimmed and given defaults before the required fields are
 * checked. Store rows look up their client ID under a "subsidiary.store" key, and
 * RowsToClientIDList writes the grid back under the same key form.
 */
#include "configurator/core/uTavrioConfigRules.h"

#include <cctype>

namespace tavrio {

namespace {

constexpr int64_t MSecsPerHour = 3600000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Pads single digits only: 8 gives "08", while 10 stays "10".
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// The first two characters as an hour number; false when they are not two digits.
bool HourOf(const std::string& s, int& AHour) {
  if (s.size() < 2 || !IsDigit(s[0]) || !IsDigit(s[1])) return false;
  AHour = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

// The test the time check uses for "hour 13 or more": first character "2", or first "1"
// and second above "2".
bool HourAbove12(const std::string& s) {
  // Compares characters, not numbers: "13" to "19" and any "2x" pass. The second character is not
  // checked to be a digit here, so every caller follows with HourOf.
  return !s.empty() && (s[0] == '2' || (s[0] == '1' && s.size() > 1 && s[1] > '2'));
}

}  // namespace

int ScanIntervalToHours(int64_t AMilliseconds) {
  const int64_t hours = AMilliseconds / MSecsPerHour;
  // Example: 600000 ms (10 minutes) gives 0, 5400000 gives 1 with the half hour dropped, and
  // 36000000 gives 10, which is capped to 9.
  if (hours < 1) return 0;
  if (hours > ScanIntervalMaxHours) return ScanIntervalMaxHours;
  return static_cast<int>(hours);
}

int32_t HoursToScanInterval(int AHours) { return static_cast<int32_t>(AHours * MSecsPerHour); }

std::string ShowTimeText(double AValue) {
  // The threshold is -0.05 rather than 0, so the -1 unset marker shows as empty while values just
  // below zero still format as a time.
  if (AValue <= -0.05) return {};
  return FormatDateTime("hh:nn ampm", AValue);
}

bool TryReadTimeOfDay(const std::string& AText, double& AValue) {
  const auto t = ParseTimeOfDay(AText);
  if (t) AValue = *t;
  return t.has_value();
}

double TimeFromText(const std::string& AText) {
  // Empty and unreadable texts both give -1, the unset marker that ShowTimeText turns back into an
  // empty edit.
  if (AText.empty()) return -1;
  double value = -1;
  return TryReadTimeOfDay(AText, value) ? value : -1;
}

std::string InvalidTimeMessage(const std::string& ARejected) {
  return "Invalid date time entered: \"" + ARejected + "\"";
}

std::string TTimeCheck::Message() const { return Accepted ? std::string() : InvalidTimeMessage(Rejected); }

TTimeCheck ValidateTimeText(const std::string& AText) {
  TTimeCheck r;
  // Each rejection records the text as it stands at that step, so the message shows the rewritten
  // form rather than the raw input.
  auto reject = [&r](const std::string& s) {
    r.Accepted = false;
    r.Rejected = s;
    return r;
  };
  // Positions in the comments count from 1, indexes in the code from 0.
  std::string s = UpperCase(Trim(AText));
  if (s.empty()) {
    r.Accepted = true;
    return r;
  }
  // "7:30" gets its leading zero.
  if (s.size() >= 2 && s[1] == ':') s.insert(0, "0");
  // After padding, the colon must be the third character, so "7" and "123:00" are rejected here.
  if (s.size() < 3 || s[2] != ':') return reject(s);
  // A run of blanks after the minutes shrinks to one.
  while (s.size() >= 7 && s[5] == ' ' && s[6] == ' ') s.erase(5, 1);
  // Five characters is "hh:nn" and eight is "hh:nn AM"; "07:30PM" (seven characters) also passes
  // and gets its blank later.
  if (s.size() < 5 || s.size() > 8) return reject(s);

  int hour = 0;
  if (s.size() == 5) {
    // No designator: a 24-hour time.
    if (HourAbove12(s)) {
      if (!HourOf(s, hour)) return reject(s);
      // Trace: "14:30" passes HourAbove12, gives hour 14 and becomes "02:30 PM".
      s = TwoDigits(hour - 12) + s.substr(2) + " PM";
    } else if (s[0] == '0' && s[1] == '0') {
      // "00:15" becomes "12:15 AM", because on the 12-hour clock midnight is written as hour 12.
      s = "12" + s.substr(2) + " AM";
    } else {
      // Any other five-character time, such as "09:05", gets " AM".
      s += " AM";
    }
  } else if (HourAbove12(s)) {
    // The designator typed stays (20:00 AM becomes 08:00 AM).
    if (!HourOf(s, hour)) return reject(s);
    s = TwoDigits(hour - 12) + s.substr(2);
  }
  // "07:30PM" gets its blank here and becomes "07:30 PM".
  if (s.size() > 5 && s[5] != ' ') s.insert(5, " ");

  // Final shape check on the rewritten text: the first digit is 0 to 2, the minutes are digits,
  // and positions 7 and 8 are A or P followed by M.
  if (s.size() < 8 || (s[0] != '0' && s[0] != '1' && s[0] != '2') || !IsDigit(s[1]) || !IsDigit(s[3]) ||
      !IsDigit(s[4]) || (s[6] != 'A' && s[6] != 'P') || s[7] != 'M')
    return reject(s);

  double value = 0;
  if (!TryReadTimeOfDay(s, value)) return reject(s);
  r.Accepted = true;
  // The accepted text is ShowTimeText's rendering of the parsed value, not the typed text.
  r.Text = ShowTimeText(value);
  return r;
}

std::string LastUploadText(TDateTime AValue) { return FormatDateTime("mm-dd-yyyy hh:nn:ss", AValue); }

// TDateTime counts days, so ANow - 2 is two days earlier, and an upload exactly two days old is
// not yet overdue.
bool LastUploadOverdue(TDateTime AValue, TDateTime ANow) { return ANow - 2 > AValue; }

std::string PrepareConnectValues(TPrismConnectValues& AValues) {
  AValues.Host = Trim(AValues.Host);
  AValues.Username = Trim(AValues.Username);
  AValues.Password = Trim(AValues.Password);
  AValues.Workstation = Trim(AValues.Workstation);
  // Defaults are applied before the checks, so only the user name or the password can stop
  // Connect, and the user name is reported first.
  if (AValues.Host.empty()) AValues.Host = "localhost";
  if (AValues.Port == 0) AValues.Port = 80;
  if (AValues.Username.empty()) return MsgEnterPrismUsername;
  if (AValues.Password.empty()) return MsgEnterPrismPassword;
  return {};
}

TStoreRowData StoreRowFromPrism(const TStringList& ARow, const TStringList& AClientIDList) {
  TStoreRowData d;
  d.SbsNo = ARow.Values("subsidiary_number");
  d.SbsName = ARow.Values("subsidiary_name");
  d.SbsSID = ARow.Values("subsidiary_sid");
  d.StoreNo = ARow.Values("store_number");
  d.StoreCode = ARow.Values("store_code");
  d.StoreName = ARow.Values("store_name");
  d.StoreSID = ARow.Values("sid");
  d.ClientID = AClientIDList.Values(d.SbsNo + "." + d.StoreNo);
  return d;
}

std::string ClientIDEntry(const TClientIDRow& ARow) {
  const std::string id = Trim(ARow.ClientID);
  // A blank client ID yields no entry, so in a full rebuild a cleared cell drops that store from
  // the list.
  if (id.empty()) return {};
  return Trim(ARow.SbsNo) + "." + Trim(ARow.StoreNo) + "=" + id;
}

void RowsToClientIDList(const std::vector<TClientIDRow>& ARows, bool AStoreListComplete,
                        TStringList& AClientIDList) {
  if (AStoreListComplete) {
    // In a full rebuild, stores absent from the grid lose their entries.
    AClientIDList.Clear();
    for (const TClientIDRow& row : ARows) {
      const std::string entry = ClientIDEntry(row);
      if (!entry.empty()) AClientIDList.Add(entry);
    }
    return;
  }
  for (const TClientIDRow& row : ARows) {
    // The key is trimmed the same way as in ClientIDEntry, so a merge hits the entry a full
    // rebuild would have written.
    const std::string key = Trim(row.SbsNo) + "." + Trim(row.StoreNo);
    // SetValues deletes the entry for an empty value and appends a missing one.
    AClientIDList.SetValues(key, Trim(row.ClientID));
  }
}

}  // namespace tavrio
