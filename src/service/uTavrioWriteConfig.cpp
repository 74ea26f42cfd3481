/*
 * Implements a writeconfig command that takes key=value pairs from the command line or, after "-",
 * from standard input, checks every pair against the settings schema, and writes them into the
 * settings file only when all pass. ReadRequest collects the pairs, switches and parse errors;
 * CheckPairs validates the values, puts them in canonical form and checks client ID lists for
 * colliding batch file names; WriteConfigCommand merges the pairs into the file's lines. It
 * returns 0 on success or after listing keys, 2 for usage or check errors with nothing written,
 * and 1 when writing or reading back fails.
 */
#include "service/uTavrioWriteConfig.h"

#include <cstdio>
#include <iostream>

#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioSettingsSchema.h"

namespace tavrio {

namespace {

struct TPair {
  std::string Key, Value;
};

struct TRequest {
  std::vector<TPair> Pairs;
  std::vector<std::string> Errors;
  bool Force = false;
  bool ListKeys = false;
};

// "-console", "/FORCE", "--force" all name the switch force.
std::string Switch(std::string AArg) {
  while (!AArg.empty() && (AArg[0] == '-' || AArg[0] == '/')) AArg.erase(0, 1);
  return LowerCase(AArg);
}

// A value as it may be shown: control characters as \xNN.
std::string Shown(const std::string& AText) {
  std::string out;
  for (unsigned char c : AText) {
    // Bytes below 0x20 and DEL are escaped, a tab showing as "\x09"; bytes from 0x80 up pass
    // through unchanged.
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void AddPair(TRequest& R, const std::string& AText, const std::string& AWhere) {
  // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c"; the key is trimmed
  // and lowercased, and the value is kept as given.
  const size_t eq = AText.find('=');
  if (eq == std::string::npos) {
    R.Errors.push_back(AWhere + "\"" + Shown(AText) + "\" is not key=value");
    return;
  }
  R.Pairs.push_back({LowerCase(Trim(AText.substr(0, eq))), AText.substr(eq + 1)});
}

TRequest ReadRequest(const std::vector<std::string>& AArgs, std::istream& AIn) {
  TRequest R;
  bool fromStdin = false;
  // Index 0 is skipped as the program's name; arguments that are neither a switch nor a pair are
  // ignored.
  for (size_t i = 1; i < AArgs.size(); ++i) {
    const std::string& a = AArgs[i];
    // "-" may come anywhere, but standard input is read after all arguments, so its pairs follow
    // the command line's.
    if (a == "-")
      fromStdin = true;
    else if (Switch(a) == "force")
      R.Force = true;
    else if (Switch(a) == "keys")
      R.ListKeys = true;
    else if (a.find('=') != std::string::npos && Switch(a).rfind("loglevel=", 0) != 0)
      AddPair(R, a, "");  // loglevel= on the command line is the log's switch
  }
  if (!fromStdin) return R;
  std::string line;
  for (int n = 1; std::getline(AIn, line); ++n) {
    // Drops the carriage return of CRLF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    // Skipped blank and '#' lines still advance n, so errors name the real line.
    if (t.empty() || t[0] == '#') continue;
    // The untrimmed line is passed on, so the value keeps its surrounding spaces.
    AddPair(R, line, "line " + std::to_string(n) + ": ");
  }
  return R;
}

// The client IDs of a clientids value as the service reads them.
std::vector<std::string> ClientIDsOf(const std::string& AValue) {
  // A fresh settings object's list is parsed, so the loaded settings play no part in how the value
  // is split.
  TStringList list = TTavrioSettings().ClientIDList;
  list.SetDelimitedText(AValue);
  std::vector<std::string> ids;
  // Each entry's value part is the client ID.
  for (int i = 0; i < list.Count(); ++i) ids.push_back(list.ValueFromIndex(i));
  return ids;
}

// Every pair checked; values take their canonical form. Errors name the pair and what
// its key accepts.
void CheckPairs(TRequest& R, std::ostream& AOut) {
  for (TPair& p : R.Pairs) {
    const std::string shown = p.Key + "=" + Shown(p.Value);
    const TSettingKey* key = FindSettingKey(p.Key);
    std::string canonical, error;
    if (!key) {
      // A key that is unknown but forced is checked as plain text.
      TSettingKey text{.Name = p.Key, .Form = TSettingForm::Text};
      if (!R.Force)
        R.Errors.push_back(shown + ": unknown key \"" + p.Key + "\" (give --force to write it anyway)");
      else if (!CheckSettingValue(text, p.Value, canonical, error))
        R.Errors.push_back(shown + ": the value " + error);
      continue;
    }
    if (!CheckSettingValue(*key, p.Value, canonical, error)) {
      R.Errors.push_back(shown + ": the value " + error);
      continue;
    }
    // The canonical form replaces the given value, so that form is what gets written.
    p.Value = canonical;
    // Only the client ID list key gets the file-name collision check.
    if (key->List != &TTavrioSettings::ClientIDList) continue;
    for (const TBatchNameCollision& c : BatchNameCollisions(ClientIDsOf(p.Value))) {
      // With --force a collision is only a warning on AOut and the pair is still written.
      if (R.Force)
        AOut << "Warning: " << DescribeCollision(c) << "; the service refuses both\n";
      else
        R.Errors.push_back(p.Key + ": " + DescribeCollision(c) +
                           "; client IDs must give distinct file names (give --force to write it anyway)");
    }
  }
}

void ListKeys(std::ostream& AOut) {
  AOut << "| Key | Accepts | Missing or empty gives |\n|---|---|---|\n";
  for (const TSettingKey& k : SettingKeys()) {
    // Rows with a positive Day or Slot are skipped; the row with Day 0 stands for all 42 day-time
    // keys, and every other row shows its own name.
    if (k.Day > 0 || k.Slot > 0) continue;
    const std::string name = k.Day == 0 ? "sundaytime1 … saturdaytime6 (42 keys)" : k.Name;
    AOut << "| " << name << (k.Secret ? " (secret)" : "") << " | " << AcceptedValues(k) << " | "
         << MissingValueText(k) << " |\n";
  }
}

// The client IDs as the service reads the file just written.
int PrintClientIDs(std::ostream& AOut, std::ostream& AErr) {
  bool changed = false;
  // Reads the file back from disk, so the output is what the service itself would load.
  if (!LoadConfig(changed)) {
    AErr << "writeconfig: the settings file could not be read back (see the log)\n";
    return 1;
  }
  const TStringList& list = Settings().ClientIDList;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string id = list.ValueFromIndex(i), file = BatchFileNameFor(id);
    AOut << list.Names(i) << " \u2192 \"" << id << "\" \u2192 " << (file.empty() ? "no usable file name" : "file " + file)
         << "\n";
  }
  return 0;
}

}  // namespace

// Under the writers' lock the file's current lines (if any) take the given values and are
// read into the settings and written back in the form the programs write, so two writers
// at once both keep their keys. Lines of keys this program does not know are kept.
int WriteConfigCommand(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                       std::ostream& AErr) {
  TRequest R = ReadRequest(AArgs, AIn);
  if (R.ListKeys) {
    ListKeys(AOut);
    return 0;
  }
  if (R.Pairs.empty() && R.Errors.empty()) {
    AErr << "writeconfig: give key=value pairs (or - to read them from standard input)\n";
    return 2;
  }
  CheckPairs(R, AOut);
  // Errors from reading and from checking are all reported together, and if any exist nothing is
  // written.
  if (!R.Errors.empty()) {
    for (const std::string& e : R.Errors) AErr << "writeconfig: " << e << "\n";
    AErr << "writeconfig: nothing written\n";
    return 2;
  }
  const std::string path = ConfigFilePath();
  try {
    CreateDirectories();
    UpdateConfigFile([&R](TStringList& lines) {
      for (const TPair& p : R.Pairs) {
        const int idx = lines.IndexOfName(p.Key);
        // An empty value removes the key's line instead of writing "key=".
        if (p.Value.empty()) {
          if (idx >= 0) lines.Delete(idx);
        } else if (idx >= 0) {
          lines.SetStrings(idx, p.Key + "=" + p.Value);
        } else {
          lines.Add(p.Key + "=" + p.Value);
        }
      }
      // Lines whose keys IsConfigKey does not accept, forced unknown pairs among them, are set
      // aside before NormalizeConfigLines and appended after it, so they survive.
      TStringList others;
      for (int i = 0; i < lines.Count(); ++i)
        if (!lines[i].empty() && !IsConfigKey(lines.Names(i))) others.Add(lines[i]);
      NormalizeConfigLines(lines);
      for (int i = 0; i < others.Count(); ++i) lines.Add(others[i]);
    });
  } catch (const std::exception& e) {
    AErr << "writeconfig: " << e.what() << "\n";
    return 1;
  }
  AOut << "Settings written to " << path << "\n";
  for (const TPair& p : R.Pairs)
    if (p.Key == "clientids") return PrintClientIDs(AOut, AErr);
  return 0;
}

}  // namespace tavrio
