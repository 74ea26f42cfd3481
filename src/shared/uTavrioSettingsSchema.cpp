/*
 * Describes every key of the settings text as one row of a table built once on first use: the
 * key's name, its form (list, True/False word, 1/0 flag, integer, time of day, UTC stamp or text),
 * what an absent key means, and a member pointer to its field in TTavrioSettings. ReadSettingKey
 * turns a key's text into its field and RenderSettingKey turns the field back into text.
 * CheckSettingValue validates and canonicalizes a value for writeconfig before it is stored, while
 * AcceptedValues and MissingValueText put a key's rules into words for messages.
 */
#include "uTavrioSettingsSchema.h"

#include <cstdio>
#include <limits>

#include "platform/codepage.h"
#include "platform/detail/utf8.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"

namespace tavrio {

namespace {

using S = TTavrioSettings;
using D = TDeploymentSettings;
using F = TSettingForm;
using A = TSettingAbsent;

// Used as scaninterval's upper bound and as StrToIntDef's limit; AcceptedValues reads a Max equal
// to it as "no upper bound".
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();

// --- row builders: one call per key below ------------------------------------------------

TSettingKey ListKey(const char* n, TStringList S::*f) { return {.Name = n, .Form = F::List, .List = f}; }
TSettingKey WordKey(const char* n, bool S::*f) { return {.Name = n, .Form = F::FlagWord, .Flag = f}; }
TSettingKey FlagKey(const char* n, bool S::*f, A absent = A::Default) {
  return {.Name = n, .Form = F::Flag01, .Absent = absent, .Flag = f};
}
TSettingKey IntKey(const char* n, int32_t S::*f, int32_t def, int64_t min, int64_t max) {
  return {.Name = n, .Form = F::Integer, .Int = f, .IntDefault = def, .Min = min, .Max = max};
}
TSettingKey TextKey(const char* n, std::string S::*f) { return {.Name = n, .Form = F::Text, .Text = f}; }
TSettingKey SecretKey(const char* n, std::string S::*f) {
  return {.Name = n, .Form = F::Text, .Text = f, .Secret = true};
}
TSettingKey TimeKey(const char* n, TDateTime S::*f) {
  return {.Name = n, .Form = F::TimeOfDay, .Absent = A::Keep, .Time = f, .Schedule = true};
}
TSettingKey StampKey(const char* n, TDateTime S::*f, A absent) {
  return {.Name = n, .Form = F::UTCStamp, .Absent = absent, .Time = f};
}
// Rows given a deployment field take that field's value when their text is read empty (see
// ReadSettingKey's Text case).
template <class T>
T&& From(T&& row, std::string D::*deployment) {
  row.DeploymentDefault = deployment;
  return std::forward<T>(row);
}
template <class T>
T&& Step(T&& row, const char* step) {
  row.Step = step;
  return std::forward<T>(row);
}

// Index 0 is Sunday, and the index is the first subscript of ScheduleTimes.
constexpr const char* DayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// FindSettingKey returns the first row whose name matches, so each name must appear only once.
std::vector<TSettingKey> BuildTable() {
  std::vector<TSettingKey> t;
  t.push_back(Step(ListKey("clientids", &S::ClientIDList), "setting client IDs"));
  t.push_back(Step(ListKey("vendors", &S::VendorList), "setting vendors"));
  t.push_back(WordKey("usevendorfilters", &S::usevendorfilters));
  t.push_back(Step(IntKey("scanscheduling", &S::scanscheduling, 1, 0, 1), "setting flags"));
  TSettingKey interval = IntKey("scaninterval", &S::scaninterval, 600000, MinScanInterval, Int32Max);
  // Marked Schedule so that ReadSettingKey sets its changed flag when the interval read differs
  // from the one held.
  interval.Schedule = true;
  t.push_back(interval);
  t.push_back(TimeKey("sleepbegin", &S::sleepbegin));
  t.push_back(TimeKey("sleepend", &S::sleepend));
  t.push_back(Step(StampKey("lastquery", &S::lastquery, A::Default), "setting schedule"));
  // Adds 42 rows with no Time pointer, so TimeField picks ScheduleTimes[Day][Slot]; day 1, slot 2
  // gives the key "mondaytime3".
  for (int day = 0; day < 7; ++day)
    for (int slot = 0; slot < 6; ++slot)
      t.push_back({.Name = std::string(DayNames[day]) + "time" + std::to_string(slot + 1), .Form = F::TimeOfDay,
                   .Absent = A::Keep, .Day = day, .Slot = slot, .Schedule = true});
  // With no Int pointer, reading sets the global log level and rendering reports it.
  t.push_back(IntKey("loglevel", nullptr, 1, 0, 9));  // the log's level, not a field
  t.push_back(FlagKey("runimmediate", &S::runimmediate));
  t.push_back(Step(TextKey("prismhostname", &S::prismhostname), "setting RPS connection values"));
  t.push_back(IntKey("prismportnum", &S::prismportnum, 80, 1, 65535));
  t.push_back(TextKey("prismusername", &S::prismusername));
  t.push_back(SecretKey("prismpassword", &S::prismpassword));
  t.push_back(TextKey("workstationname", &S::workstationname));
  t.push_back(FlagKey("debug", &S::debug));
  t.push_back(FlagKey("debugsmtp", &S::debugsmtp));
  t.push_back(Step(FlagKey("useftptouploadfiles", &S::useftptouploadfiles, A::True), "setting FTP Values"));
  t.push_back(From(TextKey("ftphost", &S::ftphost), &D::ftphost));
  t.push_back(From(TextKey("ftpusername", &S::ftpusername), &D::ftpusername));
  t.push_back(From(SecretKey("ftppassword", &S::ftppassword), &D::ftppassword));
  t.push_back(TextKey("ftpdirectory", &S::ftpdirectory));
  t.push_back(WordKey("usesftp", &S::usesftp));
  t.push_back(FlagKey("atomicupload", &S::atomicupload, A::True));
  t.push_back(FlagKey("useftps", &S::useftps));
  t.push_back(TextKey("ftpspinnedkey", &S::ftpspinnedkey));
  TSettingKey retry = FlagKey("uploadretry", &S::uploadretry, A::True);
  // Renders as empty text while the flag holds its absent value (true here), so only a turned-off
  // retry is written.
  retry.OnlyWhenSet = true;
  t.push_back(retry);
  t.push_back(FlagKey("useemailtouploadfiles", &S::useemailtouploadfiles));
  t.push_back(TextKey("uploademailaddr", &S::uploademailaddr));
  t.push_back(TextKey("smtphost", &S::smtphost));
  t.push_back(TextKey("smtpusername", &S::smtpusername));
  t.push_back(SecretKey("smtppassword", &S::smtppassword));
  TSettingKey tls = FlagKey("smtpusetls", &S::smtpusetls);
  // Read through StrToIntDef, so " 1" or "+1" also counts as set, whereas other 1/0 flags need
  // exactly "1".
  tls.IntegerOne = true;
  t.push_back(tls);
  t.push_back(TextKey("uploadfromaddr", &S::uploadfromaddr));
  t.push_back(TextKey("uploadfromname", &S::uploadfromname));
  TSettingKey pad = IntKey("upcpadlength", &S::upcpadlength, 12, 0, 64);
  // An absent or unparsable pad length keeps the current value instead of falling back to 12.
  pad.Absent = A::Keep;
  t.push_back(pad);
  t.push_back(Step(From(TextKey("orvexftpusername", &S::orvexftpusername), &D::orvexftpusername),
                   "setting Orvex FTP Values"));
  t.push_back(From(SecretKey("orvexftppassword", &S::orvexftppassword), &D::orvexftppassword));
  t.push_back(Step(WordKey("restartonmissingdata", &S::restartonmissingdata), "setting notifier values"));
  t.push_back(WordKey("notifyonstartup", &S::notifyonstartup));
  t.push_back(FlagKey("notifyonsuccessfulupload", &S::notifyonsuccessfulupload));
  TSettingKey isolate = FlagKey("isolateclientids", &S::isolateclientids);
  isolate.OnlyWhenSet = true;
  t.push_back(isolate);
  t.push_back(StampKey("lastsuccessfulupload", &S::lastsuccessfulupload, A::Keep));
  return t;
}

// --- value conversions ------------------------------------------------------------------

// Decimal 32-bit integer: leading blanks, an optional sign, digits and nothing after;
// anything else (overflow included) gives the default.
int32_t StrToIntDef(const std::string& s, int32_t def) {
  // Only spaces are skipped; a tab or a trailing blank makes the text unparsable.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Empty text, or a sign with no digits, gives the default.
  if (i >= s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    v = v * 10 + (s[i] - '0');
    // Allows one past Int32Max so "-2147483648" parses (v = 2147483648, then negated); any longer
    // text stops here before int64 can overflow, and "2147483648" fails the range check below.
    if (v > Int32Max + 1) return def;
  }
  if (neg) v = -v;
  if (v > Int32Max || v < std::numeric_limits<int32_t>::min()) return def;
  return static_cast<int32_t>(v);
}

// "hh:nn ampm"; unset (below -0.5) is written as nothing, so the key is left out.
std::string TimeToText(TDateTime t) { return t < -0.5 ? std::string() : FormatDateTime("hh:nn ampm", t); }

// Empty or unparsable text keeps the current time.
TDateTime TextToTime(const std::string& v, TDateTime current) {
  if (v.empty()) return current;
  std::optional<TDateTime> t = ParseTimeOfDay(v);
  return t ? *t : current;
}

// Values gives the text after the key's first "=", and a list is taken only when that text holds
// another "="; for "clientids=1.2=abc" this is "1.2=abc", while "clientids=abc" gives an empty
// list.
std::string ListValue(const TStringList& list, const std::string& key) {
  std::string v = list.Values(key);
  return v.find('=') == std::string::npos ? std::string() : v;
}

TDateTime& TimeField(const TSettingKey& k, TTavrioSettings& s) {
  return k.Time ? s.*(k.Time) : s.ScheduleTimes[k.Day][k.Slot];
}

// The value a 1/0 flag takes when its key is absent: true only for rows marked A::True.
bool AbsentFlagValue(const TSettingKey& k) { return k.Absent == A::True; }

}  // namespace

const std::vector<TSettingKey>& SettingKeys() {
  // A function-local static: built on first call and then shared.
  static const std::vector<TSettingKey> table = BuildTable();
  return table;
}

// Linear, case-insensitive search; nullptr for an unknown name.
const TSettingKey* FindSettingKey(const std::string& AName) {
  for (const TSettingKey& k : SettingKeys())
    if (SameText(k.Name, AName)) return &k;
  return nullptr;
}

// changed is only ever set to true, never cleared, so the caller starts it false and can collect
// it over all keys.
void ReadSettingKey(const TSettingKey& k, const TStringList& cfg, TTavrioSettings& s, bool& changed) {
  const std::string v = cfg.Values(k.Name);
  switch (k.Form) {
    case F::List:
      (s.*(k.List)).Clear();
      (s.*(k.List)).SetDelimitedText(ListValue(cfg, k.Name));
      break;
    case F::FlagWord:
      s.*(k.Flag) = TextToBool(v);
      break;
    case F::Flag01:
      // Only a key missing from the text takes the A::True default; a key that is present but
      // empty reads as false.
      if (k.Absent == A::True && cfg.IndexOfName(k.Name) < 0)
        s.*(k.Flag) = true;
      else
        s.*(k.Flag) = k.IntegerOne ? StrToIntDef(v, 0) == 1 : v == "1";
      break;
    case F::Integer: {
      if (!k.Int) {
        SetGlobalLogLevel(StrToIntDef(v, k.IntDefault));
        break;
      }
      const int32_t before = s.*(k.Int);
      // An unparsable or absent value gives IntDefault, or the current value for A::Keep rows; for
      // example, "abc" for prismportnum gives 80.
      s.*(k.Int) = StrToIntDef(v, k.Absent == A::Keep ? before : k.IntDefault);
      if (k.Schedule && s.*(k.Int) != before) changed = true;
      break;
    }
    case F::TimeOfDay: {
      TDateTime& field = TimeField(k, s);
      const TDateTime before = field;
      field = TextToTime(v, before);
      if (k.Schedule && field != before) changed = true;
      break;
    }
    case F::UTCStamp:
      // An empty stamp clears the field to 0 unless the row is A::Keep, as lastsuccessfulupload
      // is.
      if (!v.empty())
        s.*(k.Time) = UTCTextToDateTime(v);
      else if (k.Absent != A::Keep)
        s.*(k.Time) = 0;
      break;
    case F::Text:
      s.*(k.Text) = v;
      if (v.empty() && k.DeploymentDefault) s.*(k.Text) = Deployment().*(k.DeploymentDefault);
      break;
  }
}

std::string RenderSettingKey(const TSettingKey& k, const TTavrioSettings& s) {
  switch (k.Form) {
    case F::List:
      return (s.*(k.List)).DelimitedText();
    case F::FlagWord:
      return BoolToText(s.*(k.Flag));
    case F::Flag01:
      // An empty result leaves the key out of the file, so an absent key rereads as the same
      // value.
      if (k.OnlyWhenSet && s.*(k.Flag) == AbsentFlagValue(k)) return {};
      return s.*(k.Flag) ? "1" : "0";
    case F::Integer:
      return std::to_string(k.Int ? s.*(k.Int) : GetGlobalLogLevel());
    case F::TimeOfDay:
      return TimeToText(k.Time ? s.*(k.Time) : s.ScheduleTimes[k.Day][k.Slot]);
    case F::UTCStamp:
      return DateTimeToUTCText(s.*(k.Time));
    case F::Text:
      return s.*(k.Text);
  }
  return {};
}

// --- writeconfig's checks -----------------------------------------------------------------

namespace {

// The first character the file cannot hold, described; empty when every one fits.
std::string UnfitCharacter(const std::string& v) {
  // Bytes 0x00 to 0x1F and 0x7F are refused outright; multi-byte sequences must be valid UTF-8,
  // outside the C1 range, and survive a round trip through the settings file's code page.
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0; i < v.size();) {
    if (p[i] < 0x20 || p[i] == 0x7F) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "the control character 0x%02X", p[i]);
      return buf;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = platform::detail::Utf8SequenceLength(p + i, v.size() - i);
    if (len == 0) return "bytes that are not UTF-8 text";
    const std::string ch = v.substr(i, len);
    // U+0080..U+009F: the C1 controls.
    if (p[i] == 0xC2 && p[i + 1] < 0xA0) return "a control character";
    if (platform::AnsiToUtf8(platform::Utf8ToAnsi(ch)) != ch)
      return "\"" + ch + "\", which the settings file's code page (Windows-1252) cannot hold";
    i += len;
  }
  return {};
}

// 1 / 0 for the words of a flag, -1 for anything else.
int FlagWordValue(const std::string& v) {
  // Callers trim first; the match ignores case, so "YES" gives 1 and "2" gives -1.
  const std::string t = LowerCase(v);
  for (const char* w : {"1", "true", "yes", "on"})
    if (t == w) return 1;
  for (const char* w : {"0", "false", "no", "off"})
    if (t == w) return 0;
  return -1;
}

// Digits, exactly one dot, and digits on both sides: "12.3" passes, while ".3", "12." and "1.2.3"
// fail, because a second dot is not a digit.
bool IsStoreName(const std::string& n) {
  const size_t dot = n.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (i != dot && (n[i] < '0' || n[i] > '9')) return false;
  return true;
}

// Client ID items must be "store=client ID" with a store name and a non-empty ID, trimmed around
// the "="; other lists take items as split. Empty items are dropped, and the canonical text is
// rebuilt with '|' and '"'.
bool CheckList(const TSettingKey& k, const std::string& v, std::string& canonical) {
  TStringList list;
  list.Delimiter = '|';
  list.QuoteChar = '"';
  for (const std::string& item : SplitTypedList(v)) {
    if (item.empty()) continue;
    if (k.List == &S::ClientIDList) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos || !IsStoreName(Trim(item.substr(0, eq))) || Trim(item.substr(eq + 1)).empty())
        return false;
      list.Add(Trim(item.substr(0, eq)) + "=" + Trim(item.substr(eq + 1)));
    } else {
      list.Add(item);
    }
  }
  canonical = list.DelimitedText();
  return true;
}

}  // namespace

// StrictDelimiter makes '|' the only separator, so spaces inside an item stay; each item is
// trimmed and empty items are kept.
std::vector<std::string> SplitTypedList(const std::string& AValue) {
  TStringList list;
  list.Delimiter = '|';
  list.QuoteChar = '"';
  list.StrictDelimiter = true;
  list.SetDelimitedText(AValue);
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(Trim(list[i]));
  return items;
}

bool CheckSettingValue(const TSettingKey& k, const std::string& v, std::string& canonical, std::string& error) {
  canonical = v;
  // An empty value is always accepted and stored as it is.
  if (v.empty()) return true;
  if (std::string bad = UnfitCharacter(v); !bad.empty()) {
    error = "holds " + bad;
    return false;
  }
  bool ok = true;
  switch (k.Form) {
    case F::List:
      ok = CheckList(k, v, canonical);
      break;
    case F::FlagWord:
    case F::Flag01: {
      const int b = FlagWordValue(Trim(v));
      ok = b >= 0;
      if (ok) canonical = k.Form == F::Flag01 ? (b ? "1" : "0") : BoolToText(b == 1);
      break;
    }
    case F::Integer: {
      std::string t = Trim(v);
      // At most 18 characters keeps std::stoll below int64's limit (at most
      // 999,999,999,999,999,999).
      ok = !t.empty() && t.size() <= 18;
      size_t i = (ok && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
      ok = ok && i < t.size();
      for (size_t j = i; ok && j < t.size(); ++j) ok = t[j] >= '0' && t[j] <= '9';
      if (ok) {
        const int64_t n = std::stoll(t);
        ok = n >= k.Min && n <= k.Max;
        // The canonical form drops a '+' and leading zeros: "+007" becomes "7".
        canonical = std::to_string(n);
      }
      break;
    }
    case F::TimeOfDay:
      ok = ParseTimeOfDay(v).has_value();
      break;
    case F::UTCStamp:
      // A stamp that converts to 0 counts as unparsable.
      ok = UTCTextToDateTime(v) != 0;
      break;
    case F::Text:
      break;
  }
  if (!ok) error = "is not " + AcceptedValues(k);
  return ok;
}

std::string AcceptedValues(const TSettingKey& k) {
  switch (k.Form) {
    case F::List:
      return k.List == &S::ClientIDList ? "a list of subsidiary.store=client ID items separated by \"|\""
                                        : "a list of name=value items separated by \"|\"";
    case F::FlagWord:
      return "True or False (also 1/0, yes/no, on/off in any case)";
    case F::Flag01:
      return "1 or 0 (also true/false, yes/no, on/off in any case)";
    case F::Integer:
      // A Max of Int32Max is worded as having no upper bound.
      if (k.Max == Int32Max) return "a whole number of at least " + std::to_string(k.Min);
      return "a whole number from " + std::to_string(k.Min) + " to " + std::to_string(k.Max);
    case F::TimeOfDay:
      return "a time of day such as 07:30 AM or 19:30";
    case F::UTCStamp:
      return "a UTC time yyyy-mm-dd hh:nn:ss.zzz";
    case F::Text:
      return "any text";
  }
  return {};
}

std::string MissingValueText(const TSettingKey& k) {
  // Every A::Keep row reads as unchanged when absent; the time-of-day rows built in BuildTable are
  // all A::Keep.
  if (k.Absent == A::Keep) return "unchanged";
  switch (k.Form) {
    case F::List:
      return "empty list";
    case F::FlagWord:
      return "False";
    case F::Flag01:
      return AbsentFlagValue(k) ? "1" : "0";
    case F::Integer:
      return std::to_string(k.IntDefault);
    case F::UTCStamp:
      return "0";
    case F::Text:
      return k.DeploymentDefault ? "the deployment's value" : "empty";
    case F::TimeOfDay:
      break;
  }
  return {};
}

}  // namespace tavrio
