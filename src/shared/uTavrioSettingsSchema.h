// The settings file's keys, spelled once: each row names a key, its form, what a missing
// value gives, the record's field it fills and whether it is a secret. The file's reader
// and writer, the key list, the configurator's controls and writeconfig's checks all walk
// this table, so adding a key is one row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "uTavrioDeployment.h"
#include "uTavrioPrismConnectorCommon.h"

namespace tavrio {

enum class TSettingForm {
  List,       // "|"-joined items with the list's quoting rules
  FlagWord,   // "True" / "False"
  Flag01,     // "1" / "0"
  Integer,    // decimal
  TimeOfDay,  // "hh:nn ampm"
  UTCStamp,   // "yyyy-mm-dd hh:nn:ss.zzz" in UTC
  Text,
};

// What a missing (or unreadable) value gives on load.
enum class TSettingAbsent {
  Default,  // the row's default: IntDefault, false, empty, 0
  Keep,     // the value in memory stays
  True,     // Flag-01 keys that are on when the key is absent
};

struct TSettingKey {
  std::string Name;
  TSettingForm Form;
  TSettingAbsent Absent = TSettingAbsent::Default;
  // The record's field; exactly one is set, except for loglevel (the log's own level) and
  // the schedule slots (Day, Slot of ScheduleTimes).
  TStringList TTavrioSettings::*List = nullptr;
  bool TTavrioSettings::*Flag = nullptr;
  int32_t TTavrioSettings::*Int = nullptr;
  std::string TTavrioSettings::*Text = nullptr;
  TDateTime TTavrioSettings::*Time = nullptr;
  int Day = -1, Slot = -1;
  int32_t IntDefault = 0;
  // Integer keys: the range writeconfig accepts.
  int64_t Min = 0, Max = 0;
  bool Secret = false;
  // An empty Text value gives the deployment's value.
  std::string TDeploymentSettings::*DeploymentDefault = nullptr;
  // A change on load is reported through LoadConfig's AChanged.
  bool Schedule = false;
  // Read as an integer that must be 1 (" 1", "+1", "01" are on too).
  bool IntegerOne = false;
  // Left out of the file while it holds the value a missing key gives (keys added later,
  // so that files of those who never touch them stay as they were).
  bool OnlyWhenSet = false;
  // LoadConfig's step text from this key on.
  const char* Step = nullptr;
};

// The keys in file order.
const std::vector<TSettingKey>& SettingKeys();
// The row of a key (any case); nullptr for an unknown key.
const TSettingKey* FindSettingKey(const std::string& AName);

// The key's value from the file's lines into the record. AChanged is set when a Schedule
// key changed. Never raises on a bad value (the form's fallback applies).
void ReadSettingKey(const TSettingKey& AKey, const TStringList& ALines, TTavrioSettings& ARecord, bool& AChanged);
// The key's value as the file holds it; empty means no line.
std::string RenderSettingKey(const TSettingKey& AKey, const TTavrioSettings& ARecord);

// Checks a value an administrator typed against the key's form. On success returns true
// and ACanonical holds the text to store (flags as their digit or word, lists re-quoted by
// the list's rules); otherwise AError says what is wrong. An empty value is accepted (it
// removes the line). Characters outside the file's code page and control characters are
// refused for every key.
bool CheckSettingValue(const TSettingKey& AKey, const std::string& AValue, std::string& ACanonical,
                       std::string& AError);
// What the key accepts and what a missing key gives, in words (messages, the key listing).
std::string AcceptedValues(const TSettingKey& AKey);
std::string MissingValueText(const TSettingKey& AKey);

// The items of a list value as typed: split at "|" only (an item may hold blanks), double
// quotes honoured, blanks around each item dropped.
std::vector<std::string> SplitTypedList(const std::string& AValue);

}  // namespace tavrio
